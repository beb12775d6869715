// The intrinsics of device code of compute capability 3.2 and later (funnel shifts, __ldg, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
