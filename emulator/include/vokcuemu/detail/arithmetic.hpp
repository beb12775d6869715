// Arithmetic intrinsics with a named rounding: __fadd_rn ... __dsqrt_rd.
//
// The _rn forms are the plain operations: they round to nearest as every other operation of an
// emulated kernel does, in the default floating-point environment. The host backend builds
// without contraction, so an __fadd_rn or __fmul_rn is never fused into a multiply-add, as CUDA
// promises for them.
//
// The directed forms (_rz, _ru, _rd) round correctly (subnormals, overflow to infinity or to the
// largest finite value, signed zeros) as a GPU does, without changing the processor's rounding,
// which costs far more than the operation. The result rounded to nearest is at most one step from
// the directed one, and the sign of its error (exact result minus rounded) says which way the step
// goes: error-free transformations give it exactly in round-to-nearest arithmetic (the error of a
// sum by TwoSum, of a product by Dekker's product or a fused multiply-add, the remainders of a
// quotient and a square root through the product), and a float operation is exact in double or
// off by less than any float can tell. Where those cannot hold (operands or results near the ends
// of the exponent range, infinities and NaN), the operation runs once with the processor's
// rounding set to the direction.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_ARITHMETIC_HPP
#define VOKCUEMU_DETAIL_ARITHMETIC_HPP

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vokcuemu {
namespace detail {

// ---------------------------------------------------------------------------------------------
// The slow path: the operation under the processor's rounding.
// ---------------------------------------------------------------------------------------------

// The value stays in the register file the operation reads it from: SSE registers on x86-64,
// SIMD registers on AArch64; elsewhere it goes through memory.
template <class F>
inline void fp_barrier(F& v) {
#if defined(__x86_64__)
    asm volatile("" : "+x"(v) : : "memory");
#elif defined(__aarch64__)
    asm volatile("" : "+w"(v) : : "memory");
#else   // other processors
    asm volatile("" : "+m"(v) : : "memory");
#endif  // processor
}

// op(operands...) computed under the rounding Mode (FE_TOWARDZERO, FE_UPWARD or FE_DOWNWARD),
// leaving the caller's rounding as it was. The compiler assumes round-to-nearest throughout: it
// would fold an operation on known operands at compile time, or move it across the change of
// mode, since nothing ties a floating-point operation to fesetround. So the operands pass through
// an empty asm statement after the change (their values unknown to the compiler from there on)
// and the result through another before the restore; volatile asm with a memory clobber stays in
// order with the calls around it. Kept out of line: it is the rare path.
template <int Mode, class Op, class... F>
__attribute__((noinline, cold)) auto under_mode(Op op, F... operands) {
    const int caller = std::fegetround();
    std::fesetround(Mode);
    (fp_barrier(operands), ...);
    auto result = op(operands...);
    fp_barrier(result);
    std::fesetround(caller);
    return result;
}

// Whether the calling thread rounds to nearest, as the error-free transformations below assume:
// host code may call the intrinsics under a rounding of its own (fesetround), and gets the slow
// path then. Two sums tell, where reading the processor's control registers would cost several
// times as much: 1 + 3/4 of a unit leaves 1 only rounding down or toward zero, 1 + 2^-60 leaves
// it in every mode but upward. The asm keeps the compiler, which assumes rounding to nearest,
// from folding them.
// Under -ffast-math the compiler rewrites the transformations themselves (x + y - x is y to it),
// so every directed operation takes the slow path there.
inline bool rounds_to_nearest() {
#ifdef __FAST_MATH__
    return false;
#else   // IEEE arithmetic
    double one = 1.0;
#if defined(__x86_64__)
    asm volatile("" : "+x"(one));
#elif defined(__aarch64__)
    asm volatile("" : "+w"(one));
#else   // other processors
    asm volatile("" : "+m"(one));
#endif  // processor
    return one + 0x1.8p-53 != one && one + 0x1p-60 == one;
#endif  // __FAST_MATH__
}

// ---------------------------------------------------------------------------------------------
// Steps and error terms
// ---------------------------------------------------------------------------------------------

template <class F>
struct fp_bits;
template <>
struct fp_bits<float> {
    using type = std::uint32_t;
};
template <>
struct fp_bits<double> {
    using type = std::uint64_t;
};

// r moved by `delta` units of its bits. The magnitude of a float's bits has no sign: +1 moves
// away from zero, -1 toward it.
template <class F>
inline F step_bits(F r, int delta) {
    using U = typename fp_bits<F>::type;
    U u;
    std::memcpy(&u, &r, sizeof u);
    u += static_cast<U>(static_cast<typename std::make_signed<U>::type>(delta));
    std::memcpy(&r, &u, sizeof u);
    return r;
}

// 1 for a value whose sign bit is set, else 0.
template <class F>
inline int sign_bit(F r) {
    using U = typename fp_bits<F>::type;
    U u;
    std::memcpy(&u, &r, sizeof u);
    return static_cast<int>(u >> (8 * sizeof(U) - 1));
}

// r, the operation's result rounded to nearest, moved one step in the direction Mode asks when
// the exact result lies on that side of it: `error` is (exact - r), or anything of its sign.
// Rounding to nearest keeps the exact result's sign, so a zero r has an error of its sign or none,
// and the step from it is the right one (from +0 up to the smallest subnormal). The step's
// direction comes from r's sign bit without a branch: that sign is as good as random where the
// error's sign, which decides whether to step at all, is often the same from call to call.
template <int Mode, class F, class E>
inline F directed(F r, E error) {
    const int negative = sign_bit(r);
    if (Mode == FE_UPWARD) return error > E(0) ? step_bits(r, 1 - 2 * negative) : r;
    if (Mode == FE_DOWNWARD) return error < E(0) ? step_bits(r, 2 * negative - 1) : r;
    // toward zero: a step only when rounding went away from it
    return (negative != 0 ? error > E(0) : error < E(0)) ? step_bits(r, -1) : r;
}

// s = x + y rounded, e the exact x + y - s (TwoSum: exact without overflow, subnormals included).
template <class F>
inline F two_sum_error(F x, F y, F s) {
    const F yy = s - x;
    return (x - (s - yy)) + (y - yy);
}

// The exact x * y - p for p = x * y rounded, where neither operand's splitting overflows and the
// error is a normal number: Dekker's product, or one fused multiply-add where the compiler has it.
inline double two_product_error(double x, double y, double p) {
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA)
    return std::fma(x, y, -p);
#else   // no fused multiply-add instruction
    constexpr double split = 134217729.0;  // 2^27 + 1
    const double cx = split * x;
    const double xh = cx - (cx - x);
    const double xl = x - xh;
    const double cy = split * y;
    const double yh = cy - (cy - y);
    const double yl = y - yh;
    return ((xh * yh - p) + xh * yl + xl * yh) + xl * yl;
#endif  // fused multiply-add
}

inline bool in_range(double a, double low, double high) {
    const double m = std::fabs(a);
    return m >= low && m <= high;  // false for NaN
}

// Where Dekker's product of x and y and its error are exact: no split overflows, and the product
// (hence its error) stays well inside the normal range.
inline bool product_is_safe(double x, double y, double p) {
    return in_range(x, 0x1p-1000, 0x1p+995) && in_range(y, 0x1p-1000, 0x1p+995) && in_range(p, 0x1p-900, 0x1p+900);
}

// A float result from a double d that is the exact result rounded to nearest, and e, the exact
// result minus d (exact itself, or of the right sign). Where d is no float the exact result and d
// lie on the same side of every float, so d decides; where d is a float, e does.
template <int Mode>
inline float narrow_directed(double d, double e) {
    const float f = static_cast<float>(d);
    const double back = f;
    if (back == d) return directed<Mode>(f, e);
    if (std::isnan(d)) return f;
    return directed<Mode>(f, d - back);
}

// ---------------------------------------------------------------------------------------------
// The operations
// ---------------------------------------------------------------------------------------------

// An exact zero sum x + y (s, rounded to nearest): -0 when rounding down unless both terms are
// +0, and rounding to nearest's zero otherwise.
template <int Mode, class F>
inline F zero_sum(F x, F y, F s) {
    return Mode == FE_DOWNWARD && (std::signbit(x) || std::signbit(y)) ? -F(0) : s;
}

template <int Mode>
inline double add(double x, double y) {
    const double s = x + y;
    constexpr double limit = 0x1p+1020;  // TwoSum's steps stay finite below it
    if (!(std::fabs(x) < limit && std::fabs(y) < limit) || !rounds_to_nearest()) {
        return under_mode<Mode>([](double a, double b) { return a + b; }, x, y);
    }
    if (s == 0.0) return zero_sum<Mode>(x, y, s);
    return directed<Mode>(s, two_sum_error(x, y, s));
}

// A product or quotient with a zero operand (and the other finite) is an exact zero.
inline bool exact_zero(double zero, double other) { return zero == 0.0 && std::isfinite(other); }

template <int Mode>
inline double mul(double x, double y) {
    const double p = x * y;
    if (product_is_safe(x, y, p) && rounds_to_nearest()) return directed<Mode>(p, two_product_error(x, y, p));
    if (exact_zero(x, y) || exact_zero(y, x)) return p;  // exact under any rounding
    return under_mode<Mode>([](double a, double b) { return a * b; }, x, y);
}

// x / y: the remainder x - q * y is a double, exact from the product's error (x - hi cancels
// exactly, q * y being within a few units of x), and the error of q has the remainder's sign times
// the divisor's.
template <int Mode>
inline double div(double x, double y) {
    const double q = x / y;
    // q * y lies within a few units of x: the range of x stands for that of the product.
    if (product_is_safe(q, y, x) && rounds_to_nearest()) {
        const double hi = q * y;
        const double r = (x - hi) - two_product_error(q, y, hi);
        return directed<Mode>(q, y > 0.0 ? r : -r);
    }
    if (exact_zero(x, y) && y != 0.0) return q;  // exact under any rounding
    return under_mode<Mode>([](double a, double b) { return a / b; }, x, y);
}

// The square root's remainder x - s * s, exact in the same way, has the error's sign.
template <int Mode>
inline double sqrt(double x) {
    const double s = std::sqrt(x);
    if (x == 0.0) return s;
    if (!(x >= 0x1p-900 && x <= 0x1p+900) || !rounds_to_nearest()) return under_mode<Mode>([](double a) { return std::sqrt(a); }, x);
    const double hi = s * s;
    return directed<Mode>(s, (x - hi) - two_product_error(s, s, hi));
}

// x * y + z: the exact value is hi + lo + z (hi + lo the exact product); the error of r = fma(x,
// y, z) is the sum of hi, lo, z and -r, whose sign the largest part of their exact sum as a
// non-overlapping expansion gives (each TwoSum below keeps the sum exact).
template <int Mode>
inline double fma(double x, double y, double z) {
    const double r = std::fma(x, y, z);
    const double hi = x * y;
    if (!rounds_to_nearest()) {
        return under_mode<Mode>([](double a, double b, double c) { return std::fma(a, b, c); }, x, y, z);
    }
    if ((exact_zero(x, y) || exact_zero(y, x)) && std::isfinite(z)) return z != 0.0 ? z : zero_sum<Mode>(hi, z, r);
    const bool safe = product_is_safe(x, y, hi) && std::fabs(z) < 0x1p+1000 && std::fabs(r) < 0x1p+1000;
    if (!safe || r == 0.0) {
        return under_mode<Mode>([](double a, double b, double c) { return std::fma(a, b, c); }, x, y, z);
    }
    const double lo = two_product_error(x, y, hi);
    // [lo, hi] grown by z, then by -r.
    const double q1 = lo + z;
    const double h0 = two_sum_error(lo, z, q1);
    const double q2 = q1 + hi;
    const double h1 = two_sum_error(q1, hi, q2);
    const double t0 = h0 - r;
    const double g0 = two_sum_error(h0, -r, t0);
    const double t1 = t0 + h1;
    const double g1 = two_sum_error(t0, h1, t1);
    const double t2 = t1 + q2;
    const double g2 = two_sum_error(t1, q2, t2);
    const double error = t2 != 0.0 ? t2 : g2 != 0.0 ? g2 : g1 != 0.0 ? g1 : g0;
    return directed<Mode>(r, error);
}

// The float operations through double: a product of two floats is exact in double, and a quotient
// or square root rounded to double (to either neighbour, so under any rounding of the caller's)
// has no float between it and the exact value, so narrowing decides. Sums carry their error along.
template <int Mode>
inline float fadd(float x, float y) {
    const double dx = x;
    const double dy = y;
    const double s = dx + dy;
    if (!rounds_to_nearest()) return under_mode<Mode>([](float a, float b) { return a + b; }, x, y);
    if (s == 0.0) return zero_sum<Mode>(x, y, static_cast<float>(s));
    return narrow_directed<Mode>(s, two_sum_error(dx, dy, s));
}
template <int Mode>
inline float fmaf(float x, float y, float z) {
    const double p = static_cast<double>(x) * static_cast<double>(y);
    const double dz = z;
    const double s = p + dz;
    if (s == 0.0 || !std::isfinite(s) || !rounds_to_nearest()) {
        return under_mode<Mode>([](float a, float b, float c) { return std::fma(a, b, c); }, x, y, z);
    }
    return narrow_directed<Mode>(s, two_sum_error(p, dz, s));
}
template <int Mode>
inline float fnarrow(double d) {
    return narrow_directed<Mode>(d, 0.0);
}

}  // namespace detail
}  // namespace vokcuemu

// name_rn, _rz, _ru and _rd of one operation: `nearest` of the parameters `params`, and `directed`
// with the rounding mode M, called with `args` (the parameters' names).
#define VOKCUEMU_ARITHMETIC(name, R, params, args, nearest, directed)                             \
    inline R name##_rn params { return nearest; }                                                 \
    inline R name##_rz params {                                                                   \
        constexpr int M = FE_TOWARDZERO;                                                          \
        return directed;                                                                          \
    }                                                                                             \
    inline R name##_ru params {                                                                   \
        constexpr int M = FE_UPWARD;                                                              \
        return directed;                                                                          \
    }                                                                                             \
    inline R name##_rd params {                                                                   \
        constexpr int M = FE_DOWNWARD;                                                            \
        return directed;                                                                          \
    }

VOKCUEMU_ARITHMETIC(__fadd, float, (float x, float y), (x, y), x + y, vokcuemu::detail::fadd<M>(x, y))
VOKCUEMU_ARITHMETIC(__fsub, float, (float x, float y), (x, y), x - y, vokcuemu::detail::fadd<M>(x, -y))
VOKCUEMU_ARITHMETIC(__fmul, float, (float x, float y), (x, y), x * y,
                    vokcuemu::detail::fnarrow<M>(static_cast<double>(x) * static_cast<double>(y)))
VOKCUEMU_ARITHMETIC(__fdiv, float, (float x, float y), (x, y), x / y,
                    vokcuemu::detail::fnarrow<M>(static_cast<double>(x) / static_cast<double>(y)))
VOKCUEMU_ARITHMETIC(__fmaf, float, (float x, float y, float z), (x, y, z), std::fma(x, y, z),
                    vokcuemu::detail::fmaf<M>(x, y, z))
VOKCUEMU_ARITHMETIC(__frcp, float, (float x), (x), 1.0f / x, vokcuemu::detail::fnarrow<M>(1.0 / static_cast<double>(x)))
VOKCUEMU_ARITHMETIC(__fsqrt, float, (float x), (x), std::sqrt(x),
                    vokcuemu::detail::fnarrow<M>(std::sqrt(static_cast<double>(x))))
VOKCUEMU_ARITHMETIC(__dadd, double, (double x, double y), (x, y), x + y, vokcuemu::detail::add<M>(x, y))
VOKCUEMU_ARITHMETIC(__dsub, double, (double x, double y), (x, y), x - y, vokcuemu::detail::add<M>(x, -y))
VOKCUEMU_ARITHMETIC(__dmul, double, (double x, double y), (x, y), x * y, vokcuemu::detail::mul<M>(x, y))
VOKCUEMU_ARITHMETIC(__ddiv, double, (double x, double y), (x, y), x / y, vokcuemu::detail::div<M>(x, y))
VOKCUEMU_ARITHMETIC(__fma, double, (double x, double y, double z), (x, y, z), std::fma(x, y, z),
                    vokcuemu::detail::fma<M>(x, y, z))
VOKCUEMU_ARITHMETIC(__drcp, double, (double x), (x), 1.0 / x, vokcuemu::detail::div<M>(1.0, x))
VOKCUEMU_ARITHMETIC(__dsqrt, double, (double x), (x), std::sqrt(x), vokcuemu::detail::sqrt<M>(x))

#undef VOKCUEMU_ARITHMETIC

// 1/sqrt(x) in double rounds to the nearest float for every float x (an exhaustive check found
// no float whose double result lies close enough to a midpoint to round the wrong way).
inline float __frsqrt_rn(float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); }

#endif  // VOKCUEMU_DETAIL_ARITHMETIC_HPP
