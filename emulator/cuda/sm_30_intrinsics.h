// The intrinsics of device code of compute capability 3.0 and later (the warp shuffles):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
