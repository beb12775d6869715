// Intrinsic functions of device code: bit operations, integer arithmetic, reinterpretation,
// conversions with a named rounding, fast math, the math functions CUDA adds to the C library's,
// loads and stores with cache hints, clocks, fences and the trap (arithmetic with a named rounding
// is arithmetic.hpp's).
//
// On the host backend device code is host code, so these are ordinary inline functions. Where a
// conversion rounds "to nearest" it relies on the default floating-point environment, as every
// other operation of an emulated kernel does; the other rounding modes are computed exactly,
// without touching the environment.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_INTRINSICS_HPP
#define VOKCUEMU_DETAIL_INTRINSICS_HPP

#include <math.h>  // the C library's names in the global namespace, as device code calls them
#include <time.h>  // clock(): see the clocks below

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>  // before __noinline__ below: libstdc++ spells an attribute with that name

// ---------------------------------------------------------------------------------------------
// Qualifiers that only steer GPU code generation: accepted and ignored. __restrict__ is a keyword
// of the host compilers already.
// ---------------------------------------------------------------------------------------------
#ifndef __launch_bounds__
#define __launch_bounds__(...)
#endif  // __launch_bounds__
#ifndef __maxnreg__
#define __maxnreg__(...)
#endif  // __maxnreg__
#ifndef __noinline__
// A header that spells GCC's attribute as __noinline__ must come before the runtime header.
#define __noinline__ __attribute__((noinline))
#endif  // __noinline__
// Managed memory is host memory on the host backend, as all device memory is.
#ifndef __managed__
#define __managed__
#endif  // __managed__
#ifndef __grid_constant__
#define __grid_constant__
#endif  // __grid_constant__

namespace vokcuemu {
namespace detail {

template <class To, class From>
inline To bit_cast(const From& from) {
    static_assert(sizeof(To) == sizeof(From), "same size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

}  // namespace detail
}  // namespace vokcuemu

// ---------------------------------------------------------------------------------------------
// Bit operations
// ---------------------------------------------------------------------------------------------
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }

inline unsigned int __brev(unsigned int x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
    return (x >> 16) | (x << 16);
}
inline unsigned long long __brevll(unsigned long long x) {
    return static_cast<unsigned long long>(__brev(static_cast<unsigned int>(x))) << 32 | __brev(static_cast<unsigned int>(x >> 32));
}

// Byte n of the result is byte (s >> 4n) & 7 of the eight bytes y:x, x holding bytes 0 to 3.
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
    const unsigned long long bytes = static_cast<unsigned long long>(y) << 32 | x;
    unsigned int r = 0;
    for (unsigned int n = 0; n < 4; ++n) {
        const unsigned int pick = (s >> (4 * n)) & 7u;
        r |= static_cast<unsigned int>((bytes >> (8 * pick)) & 0xffu) << (8 * n);
    }
    return r;
}

// The 64 bits hi:lo shifted by shift & 31 (the _c forms: by min(shift, 32)); _l keeps the upper
// half, _r the lower.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = static_cast<unsigned long long>(hi) << 32 | lo;
    return static_cast<unsigned int>((v << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = static_cast<unsigned long long>(hi) << 32 | lo;
    return static_cast<unsigned int>((v << (shift < 32u ? shift : 32u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = static_cast<unsigned long long>(hi) << 32 | lo;
    return static_cast<unsigned int>(v >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = static_cast<unsigned long long>(hi) << 32 | lo;
    return static_cast<unsigned int>(v >> (shift < 32u ? shift : 32u));
}

// ---------------------------------------------------------------------------------------------
// Integer arithmetic: results wrap as on a GPU
// ---------------------------------------------------------------------------------------------

// The low 24 bits of each operand, as a signed 24-bit value; the upper 8 bits are ignored.
inline int __mul24(int x, int y) {
    auto low24 = [](int v) {
        return static_cast<long long>((static_cast<unsigned int>(v) & 0xffffffu) ^ 0x800000u) - 0x800000;
    };
    return static_cast<int>(static_cast<unsigned int>(low24(x) * low24(y)));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) { return (x & 0xffffffu) * (y & 0xffffffu); }

inline int __mulhi(int x, int y) {
    const long long p = static_cast<long long>(x) * y;
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(p) >> 32));
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) * y) >> 32);
}
inline long long __mul64hi(long long x, long long y) {
    const __int128 p = static_cast<__int128>(x) * y;
    return static_cast<long long>(static_cast<unsigned long long>(static_cast<unsigned __int128>(p) >> 64));
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
    return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}

// |x - y| + z
inline unsigned int __sad(int x, int y, unsigned int z) {
    const unsigned int ux = static_cast<unsigned int>(x);
    const unsigned int uy = static_cast<unsigned int>(y);
    return (x > y ? ux - uy : uy - ux) + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) { return (x > y ? x - y : y - x) + z; }

// (x + y) >> 1 and (x + y + 1) >> 1 without overflow: halves rounded down.
namespace vokcuemu {
namespace detail {
inline int floor_half(long long s) { return static_cast<int>((s - (s & 1)) / 2); }
}  // namespace detail
}  // namespace vokcuemu
inline int __hadd(int x, int y) { return vokcuemu::detail::floor_half(static_cast<long long>(x) + y); }
inline int __rhadd(int x, int y) { return vokcuemu::detail::floor_half(static_cast<long long>(x) + y + 1); }
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) + y + 1) >> 1);
}

// ---------------------------------------------------------------------------------------------
// Dot products of packed bytes and halves, and SIMD operations on the two halves or four bytes of
// a word. Lanes never carry into one another; sums wrap as the GPU's do.
// ---------------------------------------------------------------------------------------------
namespace vokcuemu {
namespace detail {

// Lane i (of Bits bits) of v, as unsigned and as two's complement.
template <int Bits>
constexpr unsigned int lane_u(unsigned int v, int i) {
    return (v >> (Bits * i)) & ((1u << Bits) - 1u);
}
template <int Bits>
constexpr int lane_s(unsigned int v, int i) {
    const unsigned int u = lane_u<Bits>(v, i);
    return u >= (1u << (Bits - 1)) ? static_cast<int>(u) - (1 << Bits) : static_cast<int>(u);
}
// The word whose lane i is op(lane i of a, lane i of b), cut to Bits; `Signed` reads the lanes as
// two's complement.
template <int Bits, bool Signed, class Op>
inline unsigned int simd(unsigned int a, unsigned int b, Op op) {
    unsigned int r = 0;
    for (int i = 0; i < 32 / Bits; ++i) {
        const long long x = Signed ? lane_s<Bits>(a, i) : static_cast<long long>(lane_u<Bits>(a, i));
        const long long y = Signed ? lane_s<Bits>(b, i) : static_cast<long long>(lane_u<Bits>(b, i));
        r |= (static_cast<unsigned int>(static_cast<unsigned long long>(op(x, y))) & ((1u << Bits) - 1u)) << (Bits * i);
    }
    return r;
}
// The sum over the lanes of op(x, y).
template <int Bits, bool Signed, class Op>
inline unsigned int simd_sum(unsigned int a, unsigned int b, Op op) {
    unsigned int r = 0;
    for (int i = 0; i < 32 / Bits; ++i) {
        const long long x = Signed ? lane_s<Bits>(a, i) : static_cast<long long>(lane_u<Bits>(a, i));
        const long long y = Signed ? lane_s<Bits>(b, i) : static_cast<long long>(lane_u<Bits>(b, i));
        r += static_cast<unsigned int>(op(x, y));
    }
    return r;
}
template <int Bits, bool Signed>
constexpr long long lane_min() {
    return Signed ? -(1ll << (Bits - 1)) : 0;
}
template <int Bits, bool Signed>
constexpr long long lane_max() {
    return Signed ? (1ll << (Bits - 1)) - 1 : (1ll << Bits) - 1;
}
template <int Bits, bool Signed>
constexpr long long saturate(long long v) {
    return v < lane_min<Bits, Signed>() ? lane_min<Bits, Signed>() : v > lane_max<Bits, Signed>() ? lane_max<Bits, Signed>() : v;
}
inline int wrap_int(long long v) { return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v))); }

}  // namespace detail
}  // namespace vokcuemu

// The sum of the four products of corresponding bytes, plus c.
inline int __dp4a(int srcA, int srcB, int c) {
    long long sum = c;
    for (int i = 0; i < 4; ++i) {
        sum += vokcuemu::detail::lane_s<8>(static_cast<unsigned int>(srcA), i) *
               vokcuemu::detail::lane_s<8>(static_cast<unsigned int>(srcB), i);
    }
    return vokcuemu::detail::wrap_int(sum);
}
inline unsigned int __dp4a(unsigned int srcA, unsigned int srcB, unsigned int c) {
    unsigned int sum = c;
    for (int i = 0; i < 4; ++i) sum += vokcuemu::detail::lane_u<8>(srcA, i) * vokcuemu::detail::lane_u<8>(srcB, i);
    return sum;
}
inline int __dp4a(char4 srcA, char4 srcB, int c) {
    return __dp4a(static_cast<int>(vokcuemu::detail::bit_cast<unsigned int>(srcA)),
                  static_cast<int>(vokcuemu::detail::bit_cast<unsigned int>(srcB)), c);
}
inline unsigned int __dp4a(uchar4 srcA, uchar4 srcB, unsigned int c) {
    return __dp4a(vokcuemu::detail::bit_cast<unsigned int>(srcA), vokcuemu::detail::bit_cast<unsigned int>(srcB), c);
}

// The two halves of srcA times bytes 0 and 1 (_lo) or 2 and 3 (_hi) of srcB, plus c.
namespace vokcuemu {
namespace detail {
template <bool Signed>
inline long long dp2a(unsigned int a, unsigned int b, int first_byte) {
    long long sum = 0;
    for (int i = 0; i < 2; ++i) {
        sum += Signed ? static_cast<long long>(lane_s<16>(a, i)) * lane_s<8>(b, first_byte + i)
                      : static_cast<long long>(lane_u<16>(a, i)) * lane_u<8>(b, first_byte + i);
    }
    return sum;
}
}  // namespace detail
}  // namespace vokcuemu
inline int __dp2a_lo(int srcA, int srcB, int c) {
    return vokcuemu::detail::wrap_int(
        c + vokcuemu::detail::dp2a<true>(static_cast<unsigned int>(srcA), static_cast<unsigned int>(srcB), 0));
}
inline int __dp2a_hi(int srcA, int srcB, int c) {
    return vokcuemu::detail::wrap_int(
        c + vokcuemu::detail::dp2a<true>(static_cast<unsigned int>(srcA), static_cast<unsigned int>(srcB), 2));
}
inline unsigned int __dp2a_lo(unsigned int srcA, unsigned int srcB, unsigned int c) {
    return c + static_cast<unsigned int>(vokcuemu::detail::dp2a<false>(srcA, srcB, 0));
}
inline unsigned int __dp2a_hi(unsigned int srcA, unsigned int srcB, unsigned int c) {
    return c + static_cast<unsigned int>(vokcuemu::detail::dp2a<false>(srcA, srcB, 2));
}
inline int __dp2a_lo(short2 srcA, char4 srcB, int c) {
    return __dp2a_lo(static_cast<int>(vokcuemu::detail::bit_cast<unsigned int>(srcA)),
                     static_cast<int>(vokcuemu::detail::bit_cast<unsigned int>(srcB)), c);
}
inline int __dp2a_hi(short2 srcA, char4 srcB, int c) {
    return __dp2a_hi(static_cast<int>(vokcuemu::detail::bit_cast<unsigned int>(srcA)),
                     static_cast<int>(vokcuemu::detail::bit_cast<unsigned int>(srcB)), c);
}
inline unsigned int __dp2a_lo(ushort2 srcA, uchar4 srcB, unsigned int c) {
    return __dp2a_lo(vokcuemu::detail::bit_cast<unsigned int>(srcA), vokcuemu::detail::bit_cast<unsigned int>(srcB), c);
}
inline unsigned int __dp2a_hi(ushort2 srcA, uchar4 srcB, unsigned int c) {
    return __dp2a_hi(vokcuemu::detail::bit_cast<unsigned int>(srcA), vokcuemu::detail::bit_cast<unsigned int>(srcB), c);
}

// VOKCUEMU_SIMD(name, signed, expr): name2 on halves and name4 on bytes, expr of the lanes x, y
// (as long long) and the lane width `bits`.
#define VOKCUEMU_SIMD(name, is_signed, expr)                                                          \
    inline unsigned int name##2(unsigned int a, unsigned int b) {                                     \
        return vokcuemu::detail::simd<16, is_signed>(a, b, [](long long x, long long y) {             \
            constexpr int bits = 16;                                                                  \
            (void)bits;                                                                               \
            return expr;                                                                              \
        });                                                                                           \
    }                                                                                                 \
    inline unsigned int name##4(unsigned int a, unsigned int b) {                                     \
        return vokcuemu::detail::simd<8, is_signed>(a, b, [](long long x, long long y) {              \
            constexpr int bits = 8;                                                                   \
            (void)bits;                                                                               \
            return expr;                                                                              \
        });                                                                                           \
    }
#define VOKCUEMU_SAT(v) (vokcuemu::detail::saturate<bits, true>(v))
#define VOKCUEMU_SATU(v) (vokcuemu::detail::saturate<bits, false>(v))
#define VOKCUEMU_ALL(cond) ((cond) ? -1ll : 0ll)
VOKCUEMU_SIMD(__vadd, false, x + y)
VOKCUEMU_SIMD(__vsub, false, x - y)
VOKCUEMU_SIMD(__vaddss, true, VOKCUEMU_SAT(x + y))
VOKCUEMU_SIMD(__vaddus, false, VOKCUEMU_SATU(x + y))
VOKCUEMU_SIMD(__vsubss, true, VOKCUEMU_SAT(x - y))
VOKCUEMU_SIMD(__vsubus, false, VOKCUEMU_SATU(x - y))
VOKCUEMU_SIMD(__vabsdiffs, true, x > y ? x - y : y - x)
VOKCUEMU_SIMD(__vabsdiffu, false, x > y ? x - y : y - x)
VOKCUEMU_SIMD(__vavgu, false, (x + y + 1) >> 1)
VOKCUEMU_SIMD(__vhaddu, false, (x + y) >> 1)
VOKCUEMU_SIMD(__vmaxs, true, x > y ? x : y)
VOKCUEMU_SIMD(__vmaxu, false, x > y ? x : y)
VOKCUEMU_SIMD(__vmins, true, x < y ? x : y)
VOKCUEMU_SIMD(__vminu, false, x < y ? x : y)
VOKCUEMU_SIMD(__vcmpeq, false, VOKCUEMU_ALL(x == y))
VOKCUEMU_SIMD(__vcmpne, false, VOKCUEMU_ALL(x != y))
VOKCUEMU_SIMD(__vcmpges, true, VOKCUEMU_ALL(x >= y))
VOKCUEMU_SIMD(__vcmpgeu, false, VOKCUEMU_ALL(x >= y))
VOKCUEMU_SIMD(__vcmpgts, true, VOKCUEMU_ALL(x > y))
VOKCUEMU_SIMD(__vcmpgtu, false, VOKCUEMU_ALL(x > y))
VOKCUEMU_SIMD(__vcmples, true, VOKCUEMU_ALL(x <= y))
VOKCUEMU_SIMD(__vcmpleu, false, VOKCUEMU_ALL(x <= y))
VOKCUEMU_SIMD(__vcmplts, true, VOKCUEMU_ALL(x < y))
VOKCUEMU_SIMD(__vcmpltu, false, VOKCUEMU_ALL(x < y))
VOKCUEMU_SIMD(__vseteq, false, x == y)
VOKCUEMU_SIMD(__vsetne, false, x != y)
VOKCUEMU_SIMD(__vsetges, true, x >= y)
VOKCUEMU_SIMD(__vsetgeu, false, x >= y)
VOKCUEMU_SIMD(__vsetgts, true, x > y)
VOKCUEMU_SIMD(__vsetgtu, false, x > y)
VOKCUEMU_SIMD(__vsetles, true, x <= y)
VOKCUEMU_SIMD(__vsetleu, false, x <= y)
VOKCUEMU_SIMD(__vsetlts, true, x < y)
VOKCUEMU_SIMD(__vsetltu, false, x < y)
#undef VOKCUEMU_ALL
#undef VOKCUEMU_SATU
#undef VOKCUEMU_SAT
#undef VOKCUEMU_SIMD

// One-operand forms: negation and absolute value, wrapping or saturating.
inline unsigned int __vneg2(unsigned int a) { return __vsub2(0u, a); }
inline unsigned int __vneg4(unsigned int a) { return __vsub4(0u, a); }
inline unsigned int __vnegss2(unsigned int a) { return __vsubss2(0u, a); }
inline unsigned int __vnegss4(unsigned int a) { return __vsubss4(0u, a); }
inline unsigned int __vabs2(unsigned int a) { return __vabsdiffs2(a, 0u); }
inline unsigned int __vabs4(unsigned int a) { return __vabsdiffs4(a, 0u); }
inline unsigned int __vabsss2(unsigned int a) { return __vminu2(__vabsdiffs2(a, 0u), 0x7fff7fffu); }
inline unsigned int __vabsss4(unsigned int a) { return __vminu4(__vabsdiffs4(a, 0u), 0x7f7f7f7fu); }

// Sums of absolute differences of the lanes.
inline unsigned int __vsads2(unsigned int a, unsigned int b) {
    return vokcuemu::detail::simd_sum<16, true>(a, b, [](long long x, long long y) { return x > y ? x - y : y - x; });
}
inline unsigned int __vsadu2(unsigned int a, unsigned int b) {
    return vokcuemu::detail::simd_sum<16, false>(a, b, [](long long x, long long y) { return x > y ? x - y : y - x; });
}
inline unsigned int __vsads4(unsigned int a, unsigned int b) {
    return vokcuemu::detail::simd_sum<8, true>(a, b, [](long long x, long long y) { return x > y ? x - y : y - x; });
}
inline unsigned int __vsadu4(unsigned int a, unsigned int b) {
    return vokcuemu::detail::simd_sum<8, false>(a, b, [](long long x, long long y) { return x > y ? x - y : y - x; });
}

// ---------------------------------------------------------------------------------------------
// Reinterpretation of bits
// ---------------------------------------------------------------------------------------------
inline int __float_as_int(float x) { return vokcuemu::detail::bit_cast<int>(x); }
inline unsigned int __float_as_uint(float x) { return vokcuemu::detail::bit_cast<unsigned int>(x); }
inline float __int_as_float(int x) { return vokcuemu::detail::bit_cast<float>(x); }
inline float __uint_as_float(unsigned int x) { return vokcuemu::detail::bit_cast<float>(x); }
inline long long __double_as_longlong(double x) { return vokcuemu::detail::bit_cast<long long>(x); }
inline double __longlong_as_double(long long x) { return vokcuemu::detail::bit_cast<double>(x); }
inline int __double2hiint(double x) {
    return static_cast<int>(static_cast<unsigned int>(vokcuemu::detail::bit_cast<unsigned long long>(x) >> 32));
}
inline int __double2loint(double x) {
    return static_cast<int>(static_cast<unsigned int>(vokcuemu::detail::bit_cast<unsigned long long>(x)));
}
inline double __hiloint2double(int hi, int lo) {
    return vokcuemu::detail::bit_cast<double>(static_cast<unsigned long long>(static_cast<unsigned int>(hi)) << 32 |
                                              static_cast<unsigned int>(lo));
}

// ---------------------------------------------------------------------------------------------
// Conversions with a named rounding. Floating-point to integer saturates as the GPU's conversion
// does: values beyond the range give its nearest end.
// ---------------------------------------------------------------------------------------------
namespace vokcuemu {
namespace detail {

enum class rounding { nearest, zero, up, down };

// x rounded to an integral value. x - trunc(x) is exact (it keeps only bits of x), and so is the
// step to the next integer wherever x has a fraction.
template <class F>
inline F round_integral(F x, rounding mode) {
    switch (mode) {
        case rounding::zero: return std::trunc(x);
        case rounding::up: return std::ceil(x);
        case rounding::down: return std::floor(x);
        case rounding::nearest: break;
    }
    const F t = std::trunc(x);
    const F frac = std::fabs(x - t);
    const bool away = frac > F(0.5) || (frac == F(0.5) && std::fmod(t, F(2)) != F(0));
    return away ? t + std::copysign(F(1), x) : t;
}

// NaN gives 0 from float to a 32-bit integer, and the integer with only its top bit set from
// double or to a 64-bit integer, as the GPU's conversion instruction does.
template <class I, class F>
inline I to_integer(F x, rounding mode) {
    const F r = round_integral(x, mode);
    if (std::isnan(r)) {
        if (sizeof(F) == 4 && sizeof(I) == 4) return 0;
        return static_cast<I>(1ull << (sizeof(I) * CHAR_BIT - 1));
    }
    if (r < static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (r >= std::ldexp(F(1), std::numeric_limits<I>::digits)) return std::numeric_limits<I>::max();
    return static_cast<I>(r);
}

// The integer (-1)^negative * magnitude in F, rounded in the given mode from its bits.
template <class F>
inline F from_integer(bool negative, unsigned long long magnitude, rounding mode) {
    constexpr int digits = std::numeric_limits<F>::digits;
    if (magnitude == 0) return F(0);
    const int bits = 64 - __builtin_clzll(magnitude);
    F v;
    if (bits <= digits) {
        v = static_cast<F>(magnitude);  // exact
    } else {
        const int shift = bits - digits;
        unsigned long long kept = magnitude >> shift;
        const unsigned long long rest = magnitude & ((1ull << shift) - 1);
        const unsigned long long half = 1ull << (shift - 1);
        bool up = false;
        switch (mode) {
            case rounding::nearest: up = rest > half || (rest == half && (kept & 1u) != 0); break;
            case rounding::zero: break;
            case rounding::up: up = !negative && rest != 0; break;
            case rounding::down: up = negative && rest != 0; break;
        }
        if (up) ++kept;  // at most 2^digits, still exact
        v = std::ldexp(static_cast<F>(kept), shift);
    }
    return negative ? -v : v;
}
template <class F>
inline F from_signed(long long x, rounding mode) {
    const unsigned long long u = static_cast<unsigned long long>(x);
    return from_integer<F>(x < 0, x < 0 ? 0 - u : u, mode);
}

// d rounded to float: the nearest float, moved to its neighbour where that lies on the wrong side.
inline float narrow(double d, rounding mode) {
    const float f = static_cast<float>(d);
    const double back = f;
    if (std::isnan(d) || back == d) return f;
    switch (mode) {
        case rounding::nearest: break;
        case rounding::zero:
            if (std::fabs(back) > std::fabs(d)) return std::nextafter(f, 0.0f);
            break;
        case rounding::up:
            if (back < d) return std::nextafter(f, std::numeric_limits<float>::infinity());
            break;
        case rounding::down:
            if (back > d) return std::nextafter(f, -std::numeric_limits<float>::infinity());
            break;
    }
    return f;
}

}  // namespace detail
}  // namespace vokcuemu

// name_rn, _rz, _ru and _rd of one conversion; `expr` converts the parameter x with `mode`.
#define VOKCUEMU_ROUNDED(name, R, P, expr)                                                 \
    inline R name##_rn(P x) {                                                              \
        constexpr vokcuemu::detail::rounding mode = vokcuemu::detail::rounding::nearest;   \
        return expr;                                                                       \
    }                                                                                      \
    inline R name##_rz(P x) {                                                              \
        constexpr vokcuemu::detail::rounding mode = vokcuemu::detail::rounding::zero;      \
        return expr;                                                                       \
    }                                                                                      \
    inline R name##_ru(P x) {                                                              \
        constexpr vokcuemu::detail::rounding mode = vokcuemu::detail::rounding::up;        \
        return expr;                                                                       \
    }                                                                                      \
    inline R name##_rd(P x) {                                                              \
        constexpr vokcuemu::detail::rounding mode = vokcuemu::detail::rounding::down;      \
        return expr;                                                                       \
    }

VOKCUEMU_ROUNDED(__float2int, int, float, vokcuemu::detail::to_integer<int>(x, mode))
VOKCUEMU_ROUNDED(__float2uint, unsigned int, float, vokcuemu::detail::to_integer<unsigned int>(x, mode))
VOKCUEMU_ROUNDED(__float2ll, long long, float, vokcuemu::detail::to_integer<long long>(x, mode))
VOKCUEMU_ROUNDED(__float2ull, unsigned long long, float, vokcuemu::detail::to_integer<unsigned long long>(x, mode))
VOKCUEMU_ROUNDED(__double2int, int, double, vokcuemu::detail::to_integer<int>(x, mode))
VOKCUEMU_ROUNDED(__double2uint, unsigned int, double, vokcuemu::detail::to_integer<unsigned int>(x, mode))
VOKCUEMU_ROUNDED(__double2ll, long long, double, vokcuemu::detail::to_integer<long long>(x, mode))
VOKCUEMU_ROUNDED(__double2ull, unsigned long long, double, vokcuemu::detail::to_integer<unsigned long long>(x, mode))

VOKCUEMU_ROUNDED(__int2float, float, int, vokcuemu::detail::from_signed<float>(x, mode))
VOKCUEMU_ROUNDED(__uint2float, float, unsigned int, vokcuemu::detail::from_integer<float>(false, x, mode))
VOKCUEMU_ROUNDED(__ll2float, float, long long, vokcuemu::detail::from_signed<float>(x, mode))
VOKCUEMU_ROUNDED(__ull2float, float, unsigned long long, vokcuemu::detail::from_integer<float>(false, x, mode))
VOKCUEMU_ROUNDED(__ll2double, double, long long, vokcuemu::detail::from_signed<double>(x, mode))
VOKCUEMU_ROUNDED(__ull2double, double, unsigned long long, vokcuemu::detail::from_integer<double>(false, x, mode))
VOKCUEMU_ROUNDED(__double2float, float, double, vokcuemu::detail::narrow(x, mode))

#undef VOKCUEMU_ROUNDED

// 32-bit integers are exact in double.
inline double __int2double_rn(int x) { return x; }
inline double __uint2double_rn(unsigned int x) { return x; }

// ---------------------------------------------------------------------------------------------
// Fast math. The GPU trades accuracy for speed in these; here they are the C library's functions,
// at least as accurate. The C library declares the same names for itself without defining them,
// so they are defined with its linkage.
// ---------------------------------------------------------------------------------------------
extern "C" {
inline float __expf(float x) noexcept { return std::exp(x); }
inline float __exp10f(float x) noexcept { return static_cast<float>(std::pow(10.0, static_cast<double>(x))); }
inline float __logf(float x) noexcept { return std::log(x); }
inline float __log2f(float x) noexcept { return std::log2(x); }
inline float __log10f(float x) noexcept { return std::log10(x); }
inline float __powf(float x, float y) noexcept { return std::pow(x, y); }
inline float __sinf(float x) noexcept { return std::sin(x); }
inline float __cosf(float x) noexcept { return std::cos(x); }
inline float __tanf(float x) noexcept { return std::tan(x); }
inline void __sincosf(float x, float* s, float* c) noexcept {
    *s = std::sin(x);
    *c = std::cos(x);
}
}  // extern "C"

// x * (1/y), where the GPU's reciprocal flushes to zero for 2^126 < |y| < 2^128: the quotient is 0
// there, and NaN for an infinite x.
inline float __fdividef(float x, float y) {
    const float ay = std::fabs(y);
    if (ay > 0x1p126f && ay < std::numeric_limits<float>::infinity()) return x * std::copysign(0.0f, y);
    return x / y;
}
// Clamped to [+0, 1]; NaN gives +0.
inline float __saturatef(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

// ---------------------------------------------------------------------------------------------
// Math functions CUDA offers beside the C library's. A C library may declare some of the same
// names (GNU's sincos and exp10, C23's sinpi, cospi and rsqrt): those forms are templates, so that
// where the library has the function, its own version is the better match and is called.
// ---------------------------------------------------------------------------------------------
namespace vokcuemu {
namespace detail {

// sin(pi x) and cos(pi x): x = k/2 + y with |y| <= 1/4 exactly, then one quadrant's function of
// pi y. Integers give zeros signed as IEEE 754 asks: sinpi(n) has the sign of n, cospi(n + 1/2)
// is +0.
template <class F, class Wide>
inline void sincospi(F x, F* s, F* c) {
    if (!std::isfinite(x)) {
        *s = *c = x - x;  // NaN
        return;
    }
    if (std::fabs(x) >= std::ldexp(F(1), std::numeric_limits<F>::digits)) {  // an even integer
        *s = std::copysign(F(0), x);
        *c = F(1);
        return;
    }
    const F k = std::round(x + x);
    const Wide y = static_cast<Wide>(x) - static_cast<Wide>(k) / 2;  // exact in F already
    const Wide pi = static_cast<Wide>(3.141592653589793238462643383279502884L);
    const F sy = static_cast<F>(std::sin(pi * y));
    const F cy = static_cast<F>(std::cos(pi * y));
    const long long quadrant = static_cast<long long>(std::fmod(k, F(4))) & 3;
    switch (quadrant) {
        case 0: *s = sy, *c = cy; break;
        case 1: *s = cy, *c = -sy; break;
        case 2: *s = -sy, *c = -cy; break;
        default: *s = -cy, *c = sy; break;
    }
    if (y == 0) {
        if (quadrant % 2 == 0) *s = std::copysign(F(0), x);
        else *c = F(0);
    }
}

// sqrt of the sum of squares, each scaled by the same power of two so that nothing overflows.
template <class F>
inline F norm_of(int dim, const F* p) {
    F largest = 0;
    bool nan = false;
    for (int i = 0; i < dim; ++i) {
        const F a = std::fabs(p[i]);
        if (std::isinf(a)) return a;
        nan = nan || std::isnan(a);
        if (a > largest) largest = a;
    }
    if (nan) return std::numeric_limits<F>::quiet_NaN();
    if (largest == 0) return 0;
    const int e = std::ilogb(largest);
    F sum = 0;
    for (int i = 0; i < dim; ++i) {
        const F t = std::ldexp(p[i], -e);
        sum += t * t;
    }
    return std::ldexp(std::sqrt(sum), e);
}
// Floats in double: no overflow, and one rounding at the end.
inline float norm_of_floats(int dim, const float* p) {
    double sum = 0;
    bool nan = false;
    for (int i = 0; i < dim; ++i) {
        if (std::isinf(p[i])) return std::numeric_limits<float>::infinity();
        nan = nan || std::isnan(p[i]);
        sum += static_cast<double>(p[i]) * p[i];
    }
    return nan ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(std::sqrt(sum));
}

}  // namespace detail
}  // namespace vokcuemu

template <class = void>
inline void sincosf(float x, float* s, float* c) {
    *s = std::sin(x);
    *c = std::cos(x);
}
template <class = void>
inline void sincos(double x, double* s, double* c) {
    *s = std::sin(x);
    *c = std::cos(x);
}
template <class = void>
inline float exp10f(float x) {
    return static_cast<float>(std::pow(10.0, static_cast<double>(x)));
}
template <class = void>
inline double exp10(double x) {
    return static_cast<double>(std::pow(10.0L, static_cast<long double>(x)));
}
template <class = void>
inline float rsqrtf(float x) {
    return __frsqrt_rn(x);
}
template <class = void>
inline double rsqrt(double x) {
    return static_cast<double>(1.0L / std::sqrt(static_cast<long double>(x)));
}
template <class = void>
inline float sinpif(float x) {
    float s, c;
    vokcuemu::detail::sincospi<float, double>(x, &s, &c);
    return s;
}
template <class = void>
inline float cospif(float x) {
    float s, c;
    vokcuemu::detail::sincospi<float, double>(x, &s, &c);
    return c;
}
template <class = void>
inline double sinpi(double x) {
    double s, c;
    vokcuemu::detail::sincospi<double, long double>(x, &s, &c);
    return s;
}
template <class = void>
inline double cospi(double x) {
    double s, c;
    vokcuemu::detail::sincospi<double, long double>(x, &s, &c);
    return c;
}
inline void sincospif(float x, float* s, float* c) { vokcuemu::detail::sincospi<float, double>(x, s, c); }
inline void sincospi(double x, double* s, double* c) { vokcuemu::detail::sincospi<double, long double>(x, s, c); }

inline float rcbrtf(float x) { return static_cast<float>(1.0 / std::cbrt(static_cast<double>(x))); }
inline double rcbrt(double x) { return static_cast<double>(1.0L / std::cbrt(static_cast<long double>(x))); }
inline float fdividef(float x, float y) { return x / y; }

inline float normf(int dim, const float* p) { return vokcuemu::detail::norm_of_floats(dim, p); }
inline float rnormf(int dim, const float* p) { return 1.0f / normf(dim, p); }
inline float norm3df(float a, float b, float c) {
    const float p[3] = {a, b, c};
    return normf(3, p);
}
inline float norm4df(float a, float b, float c, float d) {
    const float p[4] = {a, b, c, d};
    return normf(4, p);
}
inline float rnorm3df(float a, float b, float c) { return 1.0f / norm3df(a, b, c); }
inline float rnorm4df(float a, float b, float c, float d) { return 1.0f / norm4df(a, b, c, d); }
inline float rhypotf(float x, float y) { return 1.0f / std::hypot(x, y); }
inline double norm(int dim, const double* p) { return vokcuemu::detail::norm_of(dim, p); }
inline double rnorm(int dim, const double* p) { return 1.0 / norm(dim, p); }
inline double norm3d(double a, double b, double c) { return std::hypot(a, b, c); }
inline double norm4d(double a, double b, double c, double d) {
    const double p[4] = {a, b, c, d};
    return norm(4, p);
}
inline double rnorm3d(double a, double b, double c) { return 1.0 / norm3d(a, b, c); }
inline double rnorm4d(double a, double b, double c, double d) { return 1.0 / norm4d(a, b, c, d); }
inline double rhypot(double x, double y) { return 1.0 / std::hypot(x, y); }

// The standard normal distribution function.
inline float normcdff(float x) { return static_cast<float>(0.5 * std::erfc(-static_cast<double>(x) * 0.70710678118654752440)); }
inline double normcdf(double x) {
    return static_cast<double>(0.5L * std::erfc(-static_cast<long double>(x) * 0.707106781186547524400844362104849039L));
}

// ---------------------------------------------------------------------------------------------
// Inverses of the error functions and the scaled complementary error function, in double (long
// double steps only where a double would cancel); the float forms round the double result.
// ---------------------------------------------------------------------------------------------
namespace vokcuemu {
namespace detail {

// Halley steps on erf(y) = x (complement false) or erfc(y) = x (true): with u = f / f' the step
// is u / (1 + y u), since f'' = -2 y f' for both. The start is within a few percent, so a handful
// of cubically converging steps reach the last bit.
inline double halley_erf(double y, double x, bool complement) {
    const double two_over_sqrt_pi = 1.12837916709551257390;
    for (int i = 0; i < 8; ++i) {
        const double f = complement ? std::erfc(y) - x : std::erf(y) - x;
        const double slope = (complement ? -two_over_sqrt_pi : two_over_sqrt_pi) * std::exp(-y * y);
        if (f == 0 || slope == 0) break;
        const double u = f / slope;
        const double step = u / (1 + y * u);
        y -= step;
        if (std::fabs(step) <= 0x1p-60 * std::fabs(y)) break;
    }
    return y;
}

// exp(x^2) erfc(x). Below 12, the square is split exactly into hi + lo so that exp(x^2) carries no
// error beyond its own rounding; from 12 on (where erfc nears underflow) the continued fraction
// 1/sqrt(pi) / (x + (1/2) / (x + 1 / (x + (3/2) / (x + ...)))) converges in a few dozen terms.
inline double erfcx_d(double x) {
    if (std::isnan(x)) return x;
    if (x < 12) {
        if (x < -26.7) return std::numeric_limits<double>::infinity();
        const double hi = x * x;
        const double lo = std::fma(x, x, -hi);
        return std::exp(hi) * (1 + lo) * std::erfc(x);
    }
    if (std::isinf(x)) return 0;
    double k = x;
    for (int n = 40; n >= 1; --n) k = x + (0.5 * n) / k;
    return 0.56418958354775628695 / k;
}

// erfc(y) = q for 0 < q < 1/2: y from the leading term of the asymptotic expansion
// erfc(y) ~ exp(-y^2) / (y sqrt(pi)), Newton steps on log erfc(y) = log q (nearly quadratic in
// y, so they converge from anywhere in the tail), then Halley steps on erfc(y) = q for the last
// bits, which the logarithms would blur. Below the normal range erfc(y) itself has lost bits: the
// logarithm is then log erfcx(y) - y^2, with y^2 split exactly, to the end.
inline double erfcinv_tail(double q) {
    const bool subnormal = q < std::numeric_limits<double>::min();
    const double t = -std::log(q);
    double y = std::sqrt(t);
    for (int i = 0; i < 3; ++i) y = std::sqrt(std::fmax(t - std::log(1.77245385090551602730 * y), 0.05));
    for (int i = 0; i < 40; ++i) {
        const double e = erfcx_d(y);
        const double hi = y * y;
        const double lo = std::fma(y, y, -hi);
        const double h = ((std::log(e) + t) - hi) - lo;  // log erfc(y) - log q
        const double slope = -1.12837916709551257390 / e;  // d/dy log erfc(y)
        const double step = h / slope;
        y -= step;
        if (std::fabs(step) <= (subnormal ? 0x1p-54 : 1e-6) * y) break;
    }
    return subnormal ? y : halley_erf(y, q, true);
}

inline double erfinv_d(double x) {
    if (std::isnan(x)) return x;
    const double a = std::fabs(x);
    if (a > 1) return std::numeric_limits<double>::quiet_NaN();
    if (a == 1) return std::copysign(std::numeric_limits<double>::infinity(), x);
    if (a == 0) return x;
    if (a > 0.5) return std::copysign(erfcinv_tail(1 - a), x);  // 1 - a is exact
    // The series sqrt(pi)/2 (x + pi/12 x^3 + 7 pi^2/480 x^5) is within 0.6% for |x| <= 1/2.
    const double x2 = x * x;
    const double y = 0.88622692545275801365 * x * (1 + x2 * (0.26179938779914943654 + x2 * 0.14393173084921978));
    return halley_erf(y, x, false);
}

inline double erfcinv_d(double q) {
    if (std::isnan(q)) return q;
    if (q < 0 || q > 2) return std::numeric_limits<double>::quiet_NaN();
    if (q == 0) return std::numeric_limits<double>::infinity();
    if (q == 2) return -std::numeric_limits<double>::infinity();
    if (q > 1) return -erfcinv_d(2 - q);  // exact: 1 < q < 2
    if (q >= 0.5) return erfinv_d(1 - q);  // exact
    return erfcinv_tail(q);
}

}  // namespace detail
}  // namespace vokcuemu

inline double erfinv(double x) { return vokcuemu::detail::erfinv_d(x); }
inline float erfinvf(float x) { return static_cast<float>(vokcuemu::detail::erfinv_d(x)); }
inline double erfcinv(double x) { return vokcuemu::detail::erfcinv_d(x); }
inline float erfcinvf(float x) { return static_cast<float>(vokcuemu::detail::erfcinv_d(x)); }
// The inverse of the standard normal distribution function: -sqrt(2) erfcinv(2p).
inline double normcdfinv(double p) { return -1.41421356237309504880 * vokcuemu::detail::erfcinv_d(2 * p); }
inline float normcdfinvf(float p) {
    return static_cast<float>(-1.41421356237309504880 * vokcuemu::detail::erfcinv_d(2.0 * p));
}
inline double erfcx(double x) { return vokcuemu::detail::erfcx_d(x); }
inline float erfcxf(float x) { return static_cast<float>(vokcuemu::detail::erfcx_d(x)); }

// ---------------------------------------------------------------------------------------------
// min and max of device code, with the overloads CUDA declares: mixed signed and unsigned
// operands compare as unsigned, floating-point ones as fmin and fmax do (a NaN loses).
// ---------------------------------------------------------------------------------------------
inline unsigned int umin(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int umax(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline long long llmin(long long a, long long b) { return a < b ? a : b; }
inline long long llmax(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) { return a > b ? a : b; }

#define VOKCUEMU_MIN_MAX(R, A, B)                                                        \
    inline R min(A a, B b) { return static_cast<R>(a) < static_cast<R>(b) ? static_cast<R>(a) : static_cast<R>(b); } \
    inline R max(A a, B b) { return static_cast<R>(a) > static_cast<R>(b) ? static_cast<R>(a) : static_cast<R>(b); }
VOKCUEMU_MIN_MAX(int, int, int)
VOKCUEMU_MIN_MAX(unsigned int, unsigned int, unsigned int)
VOKCUEMU_MIN_MAX(unsigned int, int, unsigned int)
VOKCUEMU_MIN_MAX(unsigned int, unsigned int, int)
VOKCUEMU_MIN_MAX(long, long, long)
VOKCUEMU_MIN_MAX(unsigned long, unsigned long, unsigned long)
VOKCUEMU_MIN_MAX(unsigned long, long, unsigned long)
VOKCUEMU_MIN_MAX(unsigned long, unsigned long, long)
VOKCUEMU_MIN_MAX(long long, long long, long long)
VOKCUEMU_MIN_MAX(unsigned long long, unsigned long long, unsigned long long)
VOKCUEMU_MIN_MAX(unsigned long long, long long, unsigned long long)
VOKCUEMU_MIN_MAX(unsigned long long, unsigned long long, long long)
#undef VOKCUEMU_MIN_MAX
inline float min(float a, float b) { return std::fmin(a, b); }
inline float max(float a, float b) { return std::fmax(a, b); }
inline double min(double a, double b) { return std::fmin(a, b); }
inline double max(double a, double b) { return std::fmax(a, b); }
inline double min(float a, double b) { return std::fmin(static_cast<double>(a), b); }
inline double max(float a, double b) { return std::fmax(static_cast<double>(a), b); }
inline double min(double a, float b) { return std::fmin(a, static_cast<double>(b)); }
inline double max(double a, float b) { return std::fmax(a, static_cast<double>(b)); }

// ---------------------------------------------------------------------------------------------
// Loads and stores with cache hints: plain accesses here
// ---------------------------------------------------------------------------------------------
namespace vokcuemu {
namespace detail {
template <class T>
struct same {
    using type = T;
};
}  // namespace detail
}  // namespace vokcuemu

#define VOKCUEMU_PLAIN_LOAD(name) \
    template <class T>            \
    inline T name(const T* p) {   \
        return *p;                \
    }
#define VOKCUEMU_PLAIN_STORE(name)                                              \
    template <class T>                                                          \
    inline void name(T* p, typename vokcuemu::detail::same<T>::type value) {    \
        *p = value;                                                             \
    }
VOKCUEMU_PLAIN_LOAD(__ldg)
VOKCUEMU_PLAIN_LOAD(__ldca)
VOKCUEMU_PLAIN_LOAD(__ldcg)
VOKCUEMU_PLAIN_LOAD(__ldcs)
VOKCUEMU_PLAIN_LOAD(__ldlu)
VOKCUEMU_PLAIN_LOAD(__ldcv)
VOKCUEMU_PLAIN_STORE(__stwb)
VOKCUEMU_PLAIN_STORE(__stcg)
VOKCUEMU_PLAIN_STORE(__stcs)
VOKCUEMU_PLAIN_STORE(__stwt)
#undef VOKCUEMU_PLAIN_LOAD
#undef VOKCUEMU_PLAIN_STORE

// The address space of a generic pointer, as far as the host backend can tell. Global: memory
// from the runtime's allocations (__device__ variables are host variables here and are not
// recognised). Shared: the block's dynamic shared memory, or a __shared__ variable, which is a
// thread-local variable of the host thread running the block (so any other thread-local variable
// counts as well). Local: the running thread's stack, within 64 KiB above the call. Constant: never,
// since __constant__ variables are plain host variables.
namespace vokcuemu {
namespace detail {
bool shared_address(const void* p);
bool local_address(const void* p);
}  // namespace detail
}  // namespace vokcuemu
inline unsigned int __isGlobal(const void* p) { return vokcuemu::device_of(p) >= 0 ? 1u : 0u; }
inline unsigned int __isShared(const void* p) { return vokcuemu::detail::shared_address(p) ? 1u : 0u; }
inline unsigned int __isLocal(const void* p) { return vokcuemu::detail::local_address(p) ? 1u : 0u; }
inline unsigned int __isConstant(const void*) { return 0u; }

// ---------------------------------------------------------------------------------------------
// Clocks. clock64() counts cycles of the device's clock rate, as a kernel's clock() does (the
// emulator's runtime library stands in for the C library's clock, and answers as that one does
// outside kernels).
// ---------------------------------------------------------------------------------------------
namespace vokcuemu {
namespace detail {
long long device_cycles();
}  // namespace detail
}  // namespace vokcuemu
inline long long clock64() { return vokcuemu::detail::device_cycles(); }

// A GPU sleeps between 0 and twice the time asked; here the thread does not sleep but lets the
// engine run other threads of its block, so that a thread polling a flag between naps lets the
// thread that sets it run.
inline void __nanosleep(unsigned int) { vokcuemu::detail::yield_point(); }

// ---------------------------------------------------------------------------------------------
// Fences, the trap, profiler triggers. A fence is also a yield point: a thread that polls memory
// between fences lets the thread it waits for run. __trap ends the launch with "unspecified launch
// failure", as on a GPU.
// ---------------------------------------------------------------------------------------------
inline void __threadfence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    vokcuemu::detail::yield_point();
}
inline void __threadfence_block() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    vokcuemu::detail::yield_point();
}
inline void __threadfence_system() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    vokcuemu::detail::yield_point();
}
[[noreturn]] inline void __trap() { vokcuemu::detail::device_trap(); }
inline void __prof_trigger(int) {}

#endif  // VOKCUEMU_DETAIL_INTRINSICS_HPP
