// The intrinsics of device code of compute capability 2.0 and later (votes, __syncthreads_count, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
