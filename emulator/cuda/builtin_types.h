// The built-in types of CUDA programs (error codes, copy kinds, handles, device properties, the
// vector types and dim3) on the host backend: this emulator's runtime header provides them all.
#ifndef VOKCUEMU_BUILTIN_TYPES_H
#define VOKCUEMU_BUILTIN_TYPES_H

#include <driver_types.h>
#include <vector_types.h>

#endif  // VOKCUEMU_BUILTIN_TYPES_H
