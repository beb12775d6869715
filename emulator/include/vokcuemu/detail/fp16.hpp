// Half precision of device code: __half (IEEE binary16) and __half2, its pair in one 32-bit word.
#ifndef VOKCUEMU_INSIDE
#error "include <cuda_fp16.h>, not the emulator's detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_FP16_HPP
#define VOKCUEMU_DETAIL_FP16_HPP

#include "float16_functions.hpp"

struct __half_raw {
    unsigned short x;
};
// Two shorts alone would be aligned to 2 bytes; with 4 the pair can be accessed as one aligned
// 32-bit word.
struct alignas(4) __half2_raw {
    unsigned short x, y;
};

struct __half {
    VOKCUEMU_FLOAT16_MEMBERS(__half, __half_raw)
#if !defined(__CUDA_NO_HALF_CONVERSIONS__)
    VOKCUEMU_FLOAT16_CONVERSIONS(__half, vokcuemu::detail::binary16)
#endif  // !__CUDA_NO_HALF_CONVERSIONS__

protected:
    // The sole data member, which keeps the size at the 2 bytes that one_of and lanes_neg test
    // for.
    unsigned short __x;
};

struct alignas(4) __half2 {
    // With x in the low half, the pair (1.0, -2.0) reads as the word 0xc0003c00.
    VOKCUEMU_FLOAT16_PAIR_MEMBERS(__half2, __half, __half2_raw, __half_raw)
};

// Traits first, then the functions that rely on them, then the operators, which call those
// functions by name.
VOKCUEMU_FLOAT16_TRAITS(__half, vokcuemu::detail::binary16, __half_raw)
VOKCUEMU_FLOAT16_FUNCTIONS(__half, __half2, half)

#if !defined(__CUDA_NO_HALF_OPERATORS__)
VOKCUEMU_FLOAT16_OPERATORS(__half)
#endif  // !__CUDA_NO_HALF_OPERATORS__
#if !defined(__CUDA_NO_HALF2_OPERATORS__)
VOKCUEMU_FLOAT16_PAIR_OPERATORS(__half2)
#endif  // !__CUDA_NO_HALF2_OPERATORS__

typedef __half __nv_half;
typedef __half2 __nv_half2;
typedef __half_raw __nv_half_raw;
typedef __half2_raw __nv_half2_raw;
#if !defined(CUDA_NO_HALF)
typedef __half half;
typedef __half2 half2;
typedef __half nv_half;
typedef __half2 nv_half2;
#endif  // !CUDA_NO_HALF

#endif  // VOKCUEMU_DETAIL_FP16_HPP
