// The rounding modes of device code (cudaRoundMode):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
