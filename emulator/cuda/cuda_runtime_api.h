// The runtime's C interface on the host backend:
// this emulator's runtime header provides them all.
#ifndef VOKCUEMU_CUDA_RUNTIME_API_H
#define VOKCUEMU_CUDA_RUNTIME_API_H

#include <vokcuemu/runtime.hpp>

#endif  // VOKCUEMU_CUDA_RUNTIME_API_H
