// vokcuemu: the emulated CUDA runtime of the host backend.
//
// It stands in for the CUDA runtime and a GPU on machines that have none: device memory is host
// memory handed out and tracked here, and kernels run on host threads. The declarations are this
// project's own; enumerator names, numeric codes and error texts follow the real runtime because
// callers compare against them.
//
#ifndef VOKCUEMU_RUNTIME_HPP
#define VOKCUEMU_RUNTIME_HPP

#define VOKCUEMU_INSIDE
#include "detail/types.hpp"
#include "detail/library_types.hpp"
#include "detail/controls.hpp"
#include "detail/builtins.hpp"
#include "detail/launch.hpp"
#include "detail/launch_api.hpp"
#include "detail/api.hpp"
#include "detail/textures.hpp"
#include "detail/graphs.hpp"
#include "detail/block.hpp"
#include "detail/warp.hpp"
#include "detail/grid_stride.hpp"
#include "detail/atomics.hpp"
#include "detail/arithmetic.hpp"
#include "detail/intrinsics.hpp"
#undef VOKCUEMU_INSIDE

// The include guards of the toolkit's headers whose declarations the ones above hold, which
// programs test to learn whether the runtime's types are declared (to define helpers that print
// a cudaError_t, say).
#define __CUDA_RUNTIME_API_H__
#define __DRIVER_TYPES_H__
#define __VECTOR_TYPES_H__
#define __DEVICE_TYPES_H__
#define __LIBRARY_TYPES_H__
#define __DEVICE_LAUNCH_PARAMETERS_H__
#define __VECTOR_FUNCTIONS_H__
#define __CUDA_DEVICE_RUNTIME_API_H__

#endif  // VOKCUEMU_RUNTIME_HPP
