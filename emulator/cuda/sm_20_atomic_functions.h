// The atomic functions of device code of compute capability 2.0 and later (float atomicAdd, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
