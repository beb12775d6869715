// The execution-space and alignment qualifiers (__host__, __device__, __align__, ...):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
