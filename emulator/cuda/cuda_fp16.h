// Half precision of CUDA programs on the host backend: __half and __half2 with their conversions
// in the four rounding modes, arithmetic, comparisons, maths, packing, shuffles and atomics, all
// callable from host and device code alike. Results are the correctly rounded ones a GPU gives;
// the maths functions, which a GPU approximates, are rounded correctly from a double result.
#ifndef VOKCUEMU_CUDA_FP16_H
#define VOKCUEMU_CUDA_FP16_H
#define __CUDA_FP16_H__  // the toolkit's guard, which programs test

#include <vokcuemu/runtime.hpp>

#define VOKCUEMU_INSIDE
#include <vokcuemu/detail/fp16.hpp>
#undef VOKCUEMU_INSIDE

// What programs test for before they use the types.
#define __CUDA_FP16_TYPES_EXIST__

#endif  // VOKCUEMU_CUDA_FP16_H
