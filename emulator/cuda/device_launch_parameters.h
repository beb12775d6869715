// The built-in variables of device code (threadIdx, blockIdx, blockDim, gridDim):
// on the host backend the emulated runtime declares them all at once.
#ifndef VOKCUEMU_DEVICE_LAUNCH_PARAMETERS_H
#define VOKCUEMU_DEVICE_LAUNCH_PARAMETERS_H
#include <vokcuemu/runtime.hpp>
#endif  // VOKCUEMU_DEVICE_LAUNCH_PARAMETERS_H
