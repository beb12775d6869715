// The atomic functions of device code (atomicAdd, atomicCAS, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
