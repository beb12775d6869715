// The intrinsic functions of device code (atomics, bit operations, rounded conversions):
// on the host backend the emulated runtime declares them all at once.
#ifndef VOKCUEMU_DEVICE_FUNCTIONS_H
#define VOKCUEMU_DEVICE_FUNCTIONS_H
#include <vokcuemu/runtime.hpp>
#endif  // VOKCUEMU_DEVICE_FUNCTIONS_H
