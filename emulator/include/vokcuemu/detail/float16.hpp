// The arithmetic shared by the two 16-bit floating-point types of device code, half (binary16: 5
// exponent bits, 10 fraction bits) and bfloat16 (8 and 7): exact rounding from wider formats in
// each of the four modes, and the operations a GPU gives on them.
//
// A GPU computes a half or bfloat16 operation as if in infinite precision and rounds once, to
// nearest even. Here the operands are widened exactly and the operation runs in float where one
// float rounding followed by the rounding to 16 bits still gives the correctly rounded result
// (a format of at least 2p + 2 bits does so for a sum, difference, product, quotient or square
// root of p-bit operands: 24 >= 2 * 11 + 2): addition, subtraction, multiplication and square root
// of both types, and division of halves. Where float does not suffice, the operation runs in
// double: bfloat16 quotients, whose subnormal results lie among float's subnormals, where float
// keeps too few bits; and fused multiply-adds, whose exact value can need 80 bits: the sum is
// rounded to double by rounding to odd (an inexact result keeps its last bit set), which makes
// the second rounding exact as well.
//
// Every NaN produced, by arithmetic or by a conversion, is the canonical 0x7fff, as the GPU's.
#ifndef VOKCUEMU_INSIDE
#error "include <cuda_fp16.h> or <cuda_bf16.h>, not the emulator's detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_FLOAT16_HPP
#define VOKCUEMU_DETAIL_FLOAT16_HPP

#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__F16C__)
#include <immintrin.h>
#endif  // __F16C__

namespace vokcuemu {
namespace detail {

// rounding, round_integral and bit_cast are intrinsics.hpp's.

template <int ExpBits, int FracBits>
struct float16_format {
    static constexpr int frac_bits = FracBits;
    static constexpr int bias = (1 << (ExpBits - 1)) - 1;
    static constexpr unsigned int inf = ((1u << ExpBits) - 1u) << FracBits;
    static constexpr unsigned int max_finite = inf - 1u;
    static constexpr unsigned int nan = 0x7fffu;
    static constexpr unsigned int one = static_cast<unsigned int>(bias) << FracBits;
};
using binary16 = float16_format<5, 10>;
using bfloat16 = float16_format<8, 7>;

// The bits u of an IEEE format with SrcFrac fraction bits and exponent bias SrcBias (float or
// double) rounded to Fmt in the given mode. Results beyond the largest finite value become
// infinity or stay at the largest finite value as the mode says; results below the smallest
// subnormal become zero or the smallest subnormal.
template <class Fmt, int SrcFrac, int SrcBias, class U>
inline unsigned short narrow_bits(U u, rounding mode) {
    constexpr U sign_bit = U(1) << (sizeof(U) * 8 - 1);
    constexpr U src_inf = (sign_bit - 1) >> SrcFrac << SrcFrac;
    constexpr int shift_normal = SrcFrac - Fmt::frac_bits;
    constexpr int rebias = SrcBias - Fmt::bias;
    const bool negative = (u & sign_bit) != 0;
    const U a = u & (sign_bit - 1);
    const unsigned int sign = negative ? 0x8000u : 0u;
    if (a > src_inf) return static_cast<unsigned short>(Fmt::nan);
    if (a == src_inf) return static_cast<unsigned short>(sign | Fmt::inf);
    const int e = static_cast<int>(a >> SrcFrac);
    if (e - rebias > 2 * Fmt::bias) {  // at least twice the largest finite value's binade
        const bool to_inf = mode == rounding::nearest || (mode == rounding::up && !negative) ||
                            (mode == rounding::down && negative);
        return static_cast<unsigned short>(sign | (to_inf ? Fmt::inf : Fmt::max_finite));
    }
    U kept, rest, halfway;
    if (e - rebias >= 1) {
        // A normal result: moving the exponent's bias keeps the bits in place, and a carry out of
        // the fraction moves into the exponent as it should (up to infinity).
        const U base = a - (static_cast<U>(rebias) << SrcFrac);
        kept = base >> shift_normal;
        rest = base & ((U(1) << shift_normal) - 1);
        halfway = U(1) << (shift_normal - 1);
    } else {
        // A subnormal result, counted in units of the smallest subnormal. Shifts beyond the
        // significand's width all leave a nonzero rest below halfway.
        U m = a & ((U(1) << SrcFrac) - 1);
        int exponent = 1;
        if (e != 0) {
            m |= U(1) << SrcFrac;
            exponent = e;
        }
        int shift = shift_normal + 1 - (exponent - rebias);
        if (shift > SrcFrac + 2) shift = SrcFrac + 2;
        kept = m >> shift;
        rest = m & ((U(1) << shift) - 1);
        halfway = U(1) << (shift - 1);
    }
    bool up = false;
    switch (mode) {
        case rounding::nearest: up = rest > halfway || (rest == halfway && (kept & 1u) != 0); break;
        case rounding::zero: break;
        case rounding::up: up = !negative && rest != 0; break;
        case rounding::down: up = negative && rest != 0; break;
    }
    return static_cast<unsigned short>(sign | static_cast<unsigned int>(kept + (up ? 1u : 0u)));
}

template <class Fmt>
inline unsigned short narrow(double d, rounding mode) {
    return narrow_bits<Fmt, 52, 1023>(bit_cast<std::uint64_t>(d), mode);
}
template <class Fmt>
inline unsigned short narrow(float f, rounding mode) {
    return narrow_bits<Fmt, 23, 127>(bit_cast<std::uint32_t>(f), mode);
}

// The integer (-1)^negative * magnitude rounded to Fmt. Magnitudes of more than 53 bits are cut to
// 53 with the bits cut off or-ed into the last one (rounding to odd), exact in double and rounded
// to 16 bits as the full integer would be.
template <class Fmt>
inline unsigned short narrow_integer(bool negative, unsigned long long magnitude, rounding mode) {
    int shift = 0;
    if (magnitude >> 53) {
        shift = 11 - __builtin_clzll(magnitude);
        const unsigned long long cut = magnitude & ((1ull << shift) - 1);
        magnitude = (magnitude >> shift) | (cut != 0 ? 1u : 0u);
    }
    const double d = std::ldexp(static_cast<double>(magnitude), shift);
    return narrow<Fmt>(negative ? -d : d, mode);
}
template <class Fmt, class I>
inline unsigned short narrow_integer(I x, rounding mode) {
    const unsigned long long u = static_cast<unsigned long long>(x);
    const bool negative = x < I(0);
    return narrow_integer<Fmt>(negative, negative ? 0 - u : u, mode);
}

// v rounded to an integer in the given mode; NaN gives 0, or the integer with only its top bit set
// for 64-bit integers, and values beyond the range give its nearest end, as the GPU converts.
template <class I>
inline I integer_of(float v, rounding mode) {
    const float r = round_integral(v, mode);
    if (std::isnan(r)) return sizeof(I) == 8 ? static_cast<I>(1ull << 63) : I(0);
    if (r <= static_cast<float>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (r >= std::ldexp(1.0f, std::numeric_limits<I>::digits)) return std::numeric_limits<I>::max();
    return static_cast<I>(r);
}

// Half to and from float on the common path, without looking at a rounding mode. In a kernel
// these run one logical thread at a time, each operation's result feeding the next, so what
// counts is the length of that chain and the instructions it holds: moving a value between the
// integer and floating-point registers is the longest step. Without the processor's conversions, a
// load of a widened value from a table indexed by the bits takes the place of one of the two moves.
#define VOKCUEMU_F16_INLINE inline __attribute__((always_inline))

#if defined(__F16C__)
// Where the compiler may use the processor's conversions (-mf16c, -march=native on most of today's
// x86 processors), a value stays in the floating-point registers from one operation to the next.
// They round to nearest even whatever the rounding mode; only NaNs need the canonical bits.
VOKCUEMU_F16_INLINE float half_bits_to_float(unsigned short h) {
    if (__builtin_expect((h & 0x7fffu) > 0x7c00u, 0)) return bit_cast<float>(0x7fffffffu);
    return _cvtsh_ss(h);
}
VOKCUEMU_F16_INLINE unsigned short half_bits_from_float(float f) {
    const unsigned short h = static_cast<unsigned short>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
    return __builtin_expect((h & 0x7fffu) > 0x7c00u, 0) ? static_cast<unsigned short>(0x7fffu) : h;  // NaN only from NaN
}
#else   // !__F16C__
// The float bits of each half, computed by the compiler: a normal half moves its exponent's bias
// and keeps its bits in place; a subnormal one is normalised; NaN becomes float's canonical NaN,
// whatever its sign.
constexpr std::uint32_t half_magnitude_decoded(std::uint32_t a) {
    if (a > 0x7c00u) return 0x7fffffffu;
    if (a == 0x7c00u) return 0x7f800000u;
    if (a >= 0x400u) return (a << 13) + 0x38000000u;
    if (a == 0u) return 0u;
    std::uint32_t m = a, e = 113u;  // the exponent field of 2^-14
    while ((m & 0x400u) == 0u) {
        m <<= 1;
        --e;
    }
    return (e << 23) | ((m & 0x3ffu) << 13);
}
struct half_float_bits {
    std::uint32_t bits[65536];
    constexpr half_float_bits() : bits() {
        for (std::uint32_t a = 0; a < 0x8000u; ++a) {
            const std::uint32_t w = half_magnitude_decoded(a);
            bits[a] = w;
            bits[a | 0x8000u] = a > 0x7c00u ? w : w | 0x80000000u;
        }
    }
};
inline constexpr half_float_bits half_widened{};

VOKCUEMU_F16_INLINE float half_bits_to_float(unsigned short h) { return bit_cast<float>(half_widened.bits[h]); }

// Rounding to nearest even. Results that are normal halves, the common path, round by an integer
// addition on the bits, whose carry out of the fraction moves into the exponent as it should.
// Below 2^-14 (the subnormal halves), adding 0.5f, whose unit in the last place is 2^-24, rounds
// the magnitude to a multiple of 2^-24 in the float addition itself (in the default rounding
// mode); from 65520 on the result is infinity.
VOKCUEMU_F16_INLINE unsigned short half_bits_from_float(float f) {
    const std::uint32_t u = bit_cast<std::uint32_t>(f);
    const std::uint32_t a = u & 0x7fffffffu;
    const std::uint32_t sign = (u >> 16) & 0x8000u;
    const std::uint32_t above_min_normal = a - 0x38800000u;  // wraps below 2^-14
    if (__builtin_expect(above_min_normal < 0x477ff000u - 0x38800000u, 1))
        return static_cast<unsigned short>(((above_min_normal + 0x00800fffu + ((u >> 13) & 1u)) >> 13) | sign);
    if (a > 0x7f800000u) return 0x7fffu;
    const std::uint32_t h = a < 0x38800000u ? bit_cast<std::uint32_t>(bit_cast<float>(a) + 0.5f) - 0x3f000000u : 0x7c00u;
    return static_cast<unsigned short>(h | sign);
}
#endif  // __F16C__

// bfloat16 is the top half of a float.
VOKCUEMU_F16_INLINE float bf16_bits_to_float(unsigned short b) { return bit_cast<float>(static_cast<std::uint32_t>(b) << 16); }
VOKCUEMU_F16_INLINE unsigned short bf16_bits_from_float(float f) {
    const std::uint32_t u = bit_cast<std::uint32_t>(f);
    if (__builtin_expect((u & 0x7fffffffu) > 0x7f800000u, 0)) return 0x7fffu;
    return static_cast<unsigned short>((u + 0x7fffu + ((u >> 16) & 1u)) >> 16);
}

// Widening and rounding to nearest on the common path of each format; quotient is the type in
// which a quotient of two values rounds correctly before its rounding to the format.
template <class Fmt>
struct format_ops;
template <>
struct format_ops<binary16> {
    using quotient = float;
    VOKCUEMU_F16_INLINE static float to_float(unsigned short b) { return half_bits_to_float(b); }
    VOKCUEMU_F16_INLINE static unsigned short from_float(float f) { return half_bits_from_float(f); }
};
template <>
struct format_ops<bfloat16> {
    using quotient = double;
    VOKCUEMU_F16_INLINE static float to_float(unsigned short b) { return bf16_bits_to_float(b); }
    VOKCUEMU_F16_INLINE static unsigned short from_float(float f) { return bf16_bits_from_float(f); }
};

// The format and the raw type (one unsigned short x) of each type T, specialised beside it.
template <class T>
struct float16_traits;
template <class T>
using format_of = typename float16_traits<T>::Fmt;

template <class T>
VOKCUEMU_F16_INLINE unsigned short bits_of(T v) { return static_cast<typename float16_traits<T>::Raw>(v).x; }
template <class T>
VOKCUEMU_F16_INLINE T of_bits(unsigned int b) { return T(typename float16_traits<T>::Raw{static_cast<unsigned short>(b)}); }

template <class T>
VOKCUEMU_F16_INLINE float wide(T v) { return format_ops<format_of<T>>::to_float(bits_of(v)); }
template <class T>
VOKCUEMU_F16_INLINE T round_float(float f) { return of_bits<T>(format_ops<format_of<T>>::from_float(f)); }
template <class T, class F>
inline T round_to(F v, rounding mode) { return of_bits<T>(narrow<format_of<T>>(v, mode)); }
template <class T, class I>
inline T from_integer16(I i, rounding mode) { return of_bits<T>(narrow_integer<format_of<T>>(i, mode)); }
template <class T>
inline T canonical_nan() { return of_bits<T>(0x7fffu); }
template <class T>
inline T one() { return of_bits<T>(format_of<T>::one); }

// -- arithmetic ---------------------------------------------------------------------------------
template <class T>
VOKCUEMU_F16_INLINE T add(T a, T b) { return round_float<T>(wide(a) + wide(b)); }
template <class T>
VOKCUEMU_F16_INLINE T sub(T a, T b) { return round_float<T>(wide(a) - wide(b)); }
template <class T>
VOKCUEMU_F16_INLINE T mul(T a, T b) { return round_float<T>(wide(a) * wide(b)); }
template <class T>
inline T div(T a, T b) {
    using Q = typename format_ops<format_of<T>>::quotient;
    return round_to<T>(static_cast<Q>(wide(a)) / static_cast<Q>(wide(b)), rounding::nearest);
}
// a * b + c with one rounding: the product is exact in double, the sum is rounded to odd.
template <class T>
inline T fma(T a, T b, T c) {
    const double p = static_cast<double>(wide(a)) * static_cast<double>(wide(b));
    const double q = wide(c);
    double s = p + q;
    const double pq = s - p;
    const double err = (p - (s - pq)) + (q - pq);
    if (err != 0.0 && std::isfinite(s)) {
        std::uint64_t sb = bit_cast<std::uint64_t>(s);
        if ((sb & 1u) == 0) sb = (err > 0.0) == (s > 0.0) ? sb + 1u : sb - 1u;
        s = bit_cast<double>(sb);
    }
    return round_to<T>(s, rounding::nearest);
}
template <class T>
inline T neg(T a) { return of_bits<T>(bits_of(a) ^ 0x8000u); }
template <class T>
inline T abs(T a) { return of_bits<T>(bits_of(a) & 0x7fffu); }
// Clamped to [+0, 1]; NaN gives +0.
template <class T>
inline T saturate(T a) {
    const float f = wide(a);
    if (!(f > 0.0f)) return of_bits<T>(0u);
    return f > 1.0f ? one<T>() : a;
}
// Negative results and -0 give +0; NaN gives the canonical NaN.
template <class T>
inline T relu(T a) {
    const float f = wide(a);
    if (f != f) return canonical_nan<T>();
    return f > 0.0f ? a : of_bits<T>(0u);
}
// (a.x + i a.y)(b.x + i b.y) + (c.x + i c.y): the products are exact in double.
template <class T2>
inline T2 cmadd(T2 a, T2 b, T2 c) {
    using T = decltype(a.x);
    const double ax = wide(a.x), ay = wide(a.y), bx = wide(b.x), by = wide(b.y);
    const double re = (ax * bx + static_cast<double>(wide(c.x))) - ay * by;
    const double im = (ax * by + static_cast<double>(wide(c.y))) + ay * bx;
    return T2(round_to<T>(re, rounding::nearest), round_to<T>(im, rounding::nearest));
}

// -- comparisons --------------------------------------------------------------------------------
enum class relation { eq, ne, lt, le, gt, ge };

// The ordered relations are false where an operand is NaN; the unordered ones true.
template <relation R, bool Unordered, class T>
inline bool compare(T a, T b) {
    const float x = wide(a), y = wide(b);
    if (x != x || y != y) return Unordered;
    switch (R) {
        case relation::eq: return x == y;
        case relation::ne: return x != y;
        case relation::lt: return x < y;
        case relation::le: return x <= y;
        case relation::gt: return x > y;
        case relation::ge: return x >= y;
    }
    return false;
}
template <class T>
inline bool isnan(T a) { return (bits_of(a) & 0x7fffu) > format_of<T>::inf; }
template <class T>
inline int isinf(T a) {
    const unsigned int b = bits_of(a);
    if ((b & 0x7fffu) != format_of<T>::inf) return 0;
    return (b & 0x8000u) != 0 ? -1 : 1;
}

// The larger (Max) or smaller of a and b, +0 above -0. A NaN operand gives the other operand, or
// the canonical NaN where both are NaN; with Propagate any NaN operand gives the canonical NaN.
template <bool Max, bool Propagate, class T>
inline T extremum(T a, T b) {
    const bool na = isnan(a), nb = isnan(b);
    if (na || nb) {
        if (Propagate || (na && nb)) return canonical_nan<T>();
        return na ? b : a;
    }
    const float x = wide(a), y = wide(b);
    if (x == y) {
        const bool a_negative = (bits_of(a) & 0x8000u) != 0;
        return a_negative == Max ? b : a;
    }
    return (x > y) == Max ? a : b;
}

// -- maths --------------------------------------------------------------------------------------
// Functions of a float value that the float computes exactly or correctly rounded.
template <class T, float (*F)(float)>
inline T in_float(T a) { return round_float<T>(F(wide(a))); }
// Functions computed in double: correctly rounded to double but in cases far beyond what a
// 16-bit result can tell apart.
template <class T, double (*F)(double)>
inline T in_double(T a) { return round_to<T>(F(static_cast<double>(wide(a))), rounding::nearest); }

inline float sqrt_f(float x) { return std::sqrt(x); }
inline float floor_f(float x) { return std::floor(x); }
inline float ceil_f(float x) { return std::ceil(x); }
inline float trunc_f(float x) { return std::trunc(x); }
inline float rint_f(float x) { return std::nearbyint(x); }  // in the default rounding, to nearest even
inline double rsqrt_d(double x) { return 1.0 / std::sqrt(x); }
inline double rcp_d(double x) { return 1.0 / x; }
inline double exp_d(double x) { return std::exp(x); }
inline double exp2_d(double x) { return std::exp2(x); }
inline double exp10_d(double x) { return std::pow(10.0, x); }
inline double log_d(double x) { return std::log(x); }
inline double log2_d(double x) { return std::log2(x); }
inline double log10_d(double x) { return std::log10(x); }
inline double sin_d(double x) { return std::sin(x); }
inline double cos_d(double x) { return std::cos(x); }
inline double tanh_d(double x) { return std::tanh(x); }

// -- atomics ------------------------------------------------------------------------------------
template <class T, class Add>
inline T atomic_add16(T* address, T value, Add add) {
    return atomic_update(address, [value, add](T old) { return add(old, value); });
}

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_FLOAT16_HPP
