// Arithmetic intrinsics with a named rounding: __fadd_rn ... __dsqrt_rd.
//
// The _rn forms are the plain operations: they round to nearest as every other operation of an
// emulated kernel does, in the default floating-point environment. The host backend builds
// without contraction, so an __fadd_rn or __fmul_rn is never fused into a multiply-add, as CUDA
// promises for them.
//
// The directed forms (_rz, _ru, _rd) run the one operation with the processor's rounding set to
// that direction, which rounds every operation correctly (subnormals, overflow to infinity or to
// the largest finite value, signed zeros) as a GPU does, and then give the caller's rounding back.
// The compiler assumes round-to-nearest throughout: it would fold an operation on known operands
// at compile time, or move it across the change of mode, since nothing ties a floating-point
// operation to fesetround. So the operands pass through an empty asm statement after the change
// (their values unknown to the compiler from there on) and the result through another before the
// restore; volatile asm with a memory clobber stays in order with the calls around it.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_ARITHMETIC_HPP
#define VOKCUEMU_DETAIL_ARITHMETIC_HPP

#include <cfenv>
#include <cmath>

namespace vokcuemu {
namespace detail {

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

// op, as a function of its operands that computes them under the rounding Mode (FE_TOWARDZERO,
// FE_UPWARD or FE_DOWNWARD) and leaves the caller's rounding as it was.
template <int Mode, class Op>
inline auto rounded(Op op) {
    return [op](auto... operands) {
        const int caller = std::fegetround();
        std::fesetround(Mode);
        (fp_barrier(operands), ...);
        auto result = op(operands...);
        fp_barrier(result);
        std::fesetround(caller);
        return result;
    };
}

}  // namespace detail
}  // namespace vokcuemu

// name_rn, _rz, _ru and _rd of one operation: `expr` of the parameters `params`, called with
// `args` (the parameters' names).
#define VOKCUEMU_ARITHMETIC(name, R, params, args, expr)                                   \
    inline R name##_rn params { return expr; }                                             \
    inline R name##_rz params {                                                            \
        return vokcuemu::detail::rounded<FE_TOWARDZERO>([] params { return expr; }) args;  \
    }                                                                                      \
    inline R name##_ru params {                                                            \
        return vokcuemu::detail::rounded<FE_UPWARD>([] params { return expr; }) args;      \
    }                                                                                      \
    inline R name##_rd params {                                                            \
        return vokcuemu::detail::rounded<FE_DOWNWARD>([] params { return expr; }) args;    \
    }

VOKCUEMU_ARITHMETIC(__fadd, float, (float x, float y), (x, y), x + y)
VOKCUEMU_ARITHMETIC(__fsub, float, (float x, float y), (x, y), x - y)
VOKCUEMU_ARITHMETIC(__fmul, float, (float x, float y), (x, y), x * y)
VOKCUEMU_ARITHMETIC(__fdiv, float, (float x, float y), (x, y), x / y)
VOKCUEMU_ARITHMETIC(__fmaf, float, (float x, float y, float z), (x, y, z), std::fma(x, y, z))
VOKCUEMU_ARITHMETIC(__frcp, float, (float x), (x), 1.0f / x)
VOKCUEMU_ARITHMETIC(__fsqrt, float, (float x), (x), std::sqrt(x))
VOKCUEMU_ARITHMETIC(__dadd, double, (double x, double y), (x, y), x + y)
VOKCUEMU_ARITHMETIC(__dsub, double, (double x, double y), (x, y), x - y)
VOKCUEMU_ARITHMETIC(__dmul, double, (double x, double y), (x, y), x * y)
VOKCUEMU_ARITHMETIC(__ddiv, double, (double x, double y), (x, y), x / y)
VOKCUEMU_ARITHMETIC(__fma, double, (double x, double y, double z), (x, y, z), std::fma(x, y, z))
VOKCUEMU_ARITHMETIC(__drcp, double, (double x), (x), 1.0 / x)
VOKCUEMU_ARITHMETIC(__dsqrt, double, (double x), (x), std::sqrt(x))

#undef VOKCUEMU_ARITHMETIC

// 1/sqrt(x) in double rounds to the nearest float for every float x (an exhaustive check found
// no float whose double result lies close enough to a midpoint to round the wrong way).
inline float __frsqrt_rn(float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); }

#endif  // VOKCUEMU_DETAIL_ARITHMETIC_HPP
