// The second half of the toolkit's cuda_fp16.h, which some programs include by name: on the host
// backend everything is in cuda_fp16.h.
#define __CUDA_FP16_HPP__  // the toolkit's guard, which programs test
#include <cuda_fp16.h>
