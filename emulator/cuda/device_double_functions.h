// The intrinsics of double-precision arithmetic and reinterpretation (__dadd_rn, __double2hiint, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
