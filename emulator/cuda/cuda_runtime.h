// The CUDA runtime header of the host backend: this emulator's own, which a program includes as it
// would the toolkit's (and which the host backend includes for a .cu file that does not). Like the
// toolkit's, it makes the C library's printf, malloc, memcpy and clock available as well, since
// CUDA programs rely on that.
#ifndef VOKCUEMU_CUDA_RUNTIME_H
#define VOKCUEMU_CUDA_RUNTIME_H
#define __CUDA_RUNTIME_H__  // the toolkit's guard, which programs test

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vokcuemu/runtime.hpp>

#endif  // VOKCUEMU_CUDA_RUNTIME_H
