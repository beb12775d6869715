// bfloat16 of CUDA programs on the host backend: __nv_bfloat16 and __nv_bfloat162 with the same
// functions as half precision (cuda_fp16.h, which this header includes, as the toolkit's does).
#ifndef VOKCUEMU_CUDA_BF16_H
#define VOKCUEMU_CUDA_BF16_H
#define __CUDA_BF16_H__  // the toolkit's guard, which programs test

#include <cuda_fp16.h>

#define VOKCUEMU_INSIDE
#include <vokcuemu/detail/bf16.hpp>
#undef VOKCUEMU_INSIDE

#define __CUDA_BF16_TYPES_EXIST__

#endif  // VOKCUEMU_CUDA_BF16_H
