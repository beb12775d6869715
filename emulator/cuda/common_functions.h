// The functions of host and device code alike (the C library's printf, malloc, clock, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
