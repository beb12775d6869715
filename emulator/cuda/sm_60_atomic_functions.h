// The atomic functions of device code of compute capability 6.0 and later (double atomicAdd, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
