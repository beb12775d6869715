// The intrinsics of device code of compute capability 6.1 and later (__dp4a, __dp2a_lo, __dp2a_hi):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
