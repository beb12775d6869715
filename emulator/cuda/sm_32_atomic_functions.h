// The 64-bit atomic functions of device code of compute capability 3.2 and later (atomicMin, atomicOr, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
