// The profiler calls on the host backend:
// this emulator's runtime header provides them all.
#ifndef VOKCUEMU_CUDA_PROFILER_API_H
#define VOKCUEMU_CUDA_PROFILER_API_H
#define __CUDA_PROFILER_API_H__  // the toolkit's guard, which programs test

#include <vokcuemu/runtime.hpp>

#endif  // VOKCUEMU_CUDA_PROFILER_API_H
