// Which calls a kernel body may keep when its threads run as loops.
//
// A call left out of line might read the built-in variables or wait at a barrier, which the loops
// could not see, so every callee must be known: the engine's device functions by name, and the
// C library functions that touch no thread state. Anything else keeps the kernel on fibers.
#include "cbs.hpp"

#include "llvm/ADT/StringSet.h"

namespace vokcu_cbs {

namespace {

// C and maths library functions that device code may call (printf, malloc and the maths of
// cuda_runtime.h are the C library's here): they neither read the thread state nor wait.
const llvm::StringSet<>& harmlessFunctions() {
    static const llvm::StringSet<> names = [] {
        llvm::StringSet<> s;
        for (const char* n :
             {"printf", "fprintf", "puts", "putchar", "fputs", "fflush", "malloc", "free", "calloc", "memcpy",
              "memmove", "memset", "clock", "clock64",
              // <math.h>, float and double
              "acos", "acosf", "acosh", "acoshf", "asin", "asinf", "asinh", "asinhf", "atan", "atanf", "atan2",
              "atan2f", "atanh", "atanhf", "cbrt", "cbrtf", "ceil", "ceilf", "copysign", "copysignf", "cos", "cosf",
              "cosh", "coshf", "erf", "erff", "erfc", "erfcf", "exp", "expf", "exp2", "exp2f", "exp10", "exp10f",
              "expm1", "expm1f", "fabs", "fabsf", "fdim", "fdimf", "floor", "floorf", "fma", "fmaf", "fmax", "fmaxf",
              "fmin", "fminf", "fmod", "fmodf", "frexp", "frexpf", "hypot", "hypotf", "ilogb", "ilogbf", "ldexp",
              "ldexpf", "lgamma", "lgammaf", "llrint", "llrintf", "llround", "llroundf", "log", "logf", "log10",
              "log10f", "log1p", "log1pf", "log2", "log2f", "logb", "logbf", "lrint", "lrintf", "lround", "lroundf",
              "modf", "modff", "nan", "nanf", "nearbyint", "nearbyintf", "nextafter", "nextafterf", "pow", "powf",
              "remainder", "remainderf", "remquo", "remquof", "rint", "rintf", "round", "roundf", "scalbn", "scalbnf",
              "sin", "sinf", "sincos", "sincosf", "sinh", "sinhf", "sqrt", "sqrtf", "tan", "tanf", "tanh", "tanhf",
              "tgamma", "tgammaf", "trunc", "truncf", "j0", "j0f", "j1", "j1f", "jn", "jnf", "y0", "y0f", "y1",
              "y1f", "yn", "ynf", "erfinv", "erfinvf"})
            s.insert(n);
        return s;
    }();
    return names;
}

}  // namespace

CallKind classifyCall(llvm::StringRef mangled, const std::string& demangled) {
    const llvm::StringRef d(demangled);
    if (d == "vokcuemu::detail::block_sync()" || d.startswith("vokcuemu::detail::block_barrier(")) return CallKind::Barrier;
    if (d == "vokcuemu::detail::atomic_point()" || d == "vokcuemu::detail::yield_point()") return CallKind::YieldPoint;
    if (d == "vokcuemu::detail::dynamic_shared()" || d == "vokcuemu::detail::dynamic_shared_bytes()")
        return CallKind::BlockConstant;
    if (d == "vokcuemu::detail::device_trap()" || d == "__trap()" || d.startswith("vokcuemu::detail::device_fail(") ||
        d.startswith("vokcuemu::detail::invalid_builtin(") || mangled == "__assert_fail" || mangled == "abort")
        return CallKind::ErrorPath;
    if (d.startswith("vokcuemu::detail::warp_collective(")) return CallKind::Warp;
    if (d.startswith("vokcuemu::detail::active_mask(")) return CallKind::ActiveMask;
    if (harmlessFunctions().count(mangled)) return CallKind::Harmless;
    return CallKind::Unknown;
}

}  // namespace vokcu_cbs
