// The vector types of device code (char1 .. double4, uint3, dim3):
// on the host backend the emulated runtime declares them all at once.
#ifndef VOKCUEMU_VECTOR_TYPES_H
#define VOKCUEMU_VECTOR_TYPES_H
#include <vokcuemu/runtime.hpp>
#endif  // VOKCUEMU_VECTOR_TYPES_H
