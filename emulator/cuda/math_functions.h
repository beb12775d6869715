// The mathematical functions of device code (the C library's, and CUDA's additions):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
