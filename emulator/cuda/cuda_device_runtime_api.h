// The runtime calls that device code may make:
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
