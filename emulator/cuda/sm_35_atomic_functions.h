// The atomic functions of device code of compute capability 3.5 and later:
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
