// Vector types of device code (uint3, float4, ...) and their make_ functions.
//
// Sizes and alignments are those of the GPU's types, so that structures holding them, and copies
// of them between host and device, lay out as they do with the CUDA toolkit: a 16-byte aligned
// float4 or int4 is loaded as one vector, a float3 is three floats and aligned as one.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_VECTOR_TYPES_HPP
#define VOKCUEMU_DETAIL_VECTOR_TYPES_HPP

// The qualifiers are also defined, the same way, beside the other function qualifiers; this
// header comes first.
#ifndef __host__
#define __host__
#endif  // __host__
#ifndef __device__
#define __device__
#endif  // __device__

// VOKCUEMU_VECTOR_FAMILY(name, T, a1, a2, a3, a4): the types name1 .. name4 with components of
// type T, aligned to a1 .. a4 bytes, and make_name1 .. make_name4.
#define VOKCUEMU_VECTOR_FAMILY(name, T, a1, a2, a3, a4)                                                   \
    struct alignas(a1) name##1 {                                                                          \
        T x;                                                                                              \
    };                                                                                                    \
    struct alignas(a2) name##2 {                                                                          \
        T x, y;                                                                                           \
    };                                                                                                    \
    struct alignas(a3) name##3 {                                                                          \
        T x, y, z;                                                                                        \
    };                                                                                                    \
    struct alignas(a4) name##4 {                                                                          \
        T x, y, z, w;                                                                                     \
    };                                                                                                    \
    __host__ __device__ constexpr inline name##1 make_##name##1(T x) { return name##1{x}; }               \
    __host__ __device__ constexpr inline name##2 make_##name##2(T x, T y) { return name##2{x, y}; }       \
    __host__ __device__ constexpr inline name##3 make_##name##3(T x, T y, T z) { return name##3{x, y, z}; } \
    __host__ __device__ constexpr inline name##4 make_##name##4(T x, T y, T z, T w) { return name##4{x, y, z, w}; }

VOKCUEMU_VECTOR_FAMILY(char, signed char, 1, 2, 1, 4)
VOKCUEMU_VECTOR_FAMILY(uchar, unsigned char, 1, 2, 1, 4)
VOKCUEMU_VECTOR_FAMILY(short, short, 2, 4, 2, 8)
VOKCUEMU_VECTOR_FAMILY(ushort, unsigned short, 2, 4, 2, 8)
VOKCUEMU_VECTOR_FAMILY(int, int, 4, 8, 4, 16)
VOKCUEMU_VECTOR_FAMILY(uint, unsigned int, 4, 8, 4, 16)
VOKCUEMU_VECTOR_FAMILY(long, long, alignof(long), 2 * sizeof(long), alignof(long), 16)
VOKCUEMU_VECTOR_FAMILY(ulong, unsigned long, alignof(long), 2 * sizeof(long), alignof(long), 16)
VOKCUEMU_VECTOR_FAMILY(longlong, long long, 8, 16, 8, 16)
VOKCUEMU_VECTOR_FAMILY(ulonglong, unsigned long long, 8, 16, 8, 16)
VOKCUEMU_VECTOR_FAMILY(float, float, 4, 8, 4, 16)
VOKCUEMU_VECTOR_FAMILY(double, double, 8, 16, 8, 16)

#undef VOKCUEMU_VECTOR_FAMILY

#endif  // VOKCUEMU_DETAIL_VECTOR_TYPES_HPP
