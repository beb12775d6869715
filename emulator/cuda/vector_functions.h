// The make_ functions of the vector types (make_float4, make_int2, ...):
// on the host backend the emulated runtime declares them all at once.
#ifndef VOKCUEMU_VECTOR_FUNCTIONS_H
#define VOKCUEMU_VECTOR_FUNCTIONS_H
#include <vokcuemu/runtime.hpp>
#endif  // VOKCUEMU_VECTOR_FUNCTIONS_H
