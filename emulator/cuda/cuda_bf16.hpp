// The second half of the toolkit's cuda_bf16.h, which some programs include by name: on the host
// backend everything is in cuda_bf16.h.
#define __CUDA_BF16_HPP__  // the toolkit's guard, which programs test
#include <cuda_bf16.h>
