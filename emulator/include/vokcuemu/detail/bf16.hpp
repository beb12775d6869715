// bfloat16 of device code: __nv_bfloat16 (the top 16 bits of a float: float's exponent range with
// 8 significant bits) and __nv_bfloat162, its pair in one 32-bit word.
#ifndef VOKCUEMU_INSIDE
#error "include <cuda_bf16.h>, not the emulator's detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_BF16_HPP
#define VOKCUEMU_DETAIL_BF16_HPP

#include "fp16.hpp"

struct __nv_bfloat16_raw {
    unsigned short x;
};
struct alignas(4) __nv_bfloat162_raw {
    unsigned short x, y;
};

struct __nv_bfloat16 {
    VOKCUEMU_FLOAT16_MEMBERS(__nv_bfloat16, __nv_bfloat16_raw)
#if !defined(__CUDA_NO_BFLOAT16_CONVERSIONS__)
    VOKCUEMU_FLOAT16_CONVERSIONS(__nv_bfloat16, vokcuemu::detail::bfloat16)
#endif  // !__CUDA_NO_BFLOAT16_CONVERSIONS__
    // A half rounds to the nearest bfloat16 (it has three significant bits more).
    explicit __nv_bfloat16(const __half h)
        : __x(vokcuemu::detail::narrow<vokcuemu::detail::bfloat16>(vokcuemu::detail::wide(h), vokcuemu::detail::rounding::nearest)) {}

protected:
    unsigned short __x;
};

struct alignas(4) __nv_bfloat162 {
    VOKCUEMU_FLOAT16_PAIR_MEMBERS(__nv_bfloat162, __nv_bfloat16, __nv_bfloat162_raw, __nv_bfloat16_raw)
};

VOKCUEMU_FLOAT16_TRAITS(__nv_bfloat16, vokcuemu::detail::bfloat16, __nv_bfloat16_raw)
VOKCUEMU_FLOAT16_FUNCTIONS(__nv_bfloat16, __nv_bfloat162, bfloat16)

#if !defined(__CUDA_NO_BFLOAT16_OPERATORS__)
VOKCUEMU_FLOAT16_OPERATORS(__nv_bfloat16)
#endif  // !__CUDA_NO_BFLOAT16_OPERATORS__
#if !defined(__CUDA_NO_BFLOAT162_OPERATORS__)
VOKCUEMU_FLOAT16_PAIR_OPERATORS(__nv_bfloat162)
#endif  // !__CUDA_NO_BFLOAT162_OPERATORS__

#if !defined(CUDA_NO_BFLOAT16)
typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;
#endif  // !CUDA_NO_BFLOAT16

#endif  // VOKCUEMU_DETAIL_BF16_HPP
