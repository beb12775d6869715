// Types of the runtime interface: error codes, copy kinds, shapes, handles, function qualifiers.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_TYPES_HPP
#define VOKCUEMU_DETAIL_TYPES_HPP

#include <cstddef>

#include "vector_types.hpp"

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInvalidDeviceFunction = 98,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchTimeout = 702,
    cudaErrorAssert = 710,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999
};
typedef enum cudaError cudaError_t;

// Handles of streams and events; 0 is the default stream.
typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(const uint3& v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Function qualifiers of CUDA C++: on the host backend every function is a host function.
#ifndef __host__
#define __host__
#endif  // __host__
#ifndef __device__
#define __device__
#endif  // __device__
#ifndef __global__
#define __global__
#endif  // __global__
#ifndef __constant__
#define __constant__
#endif  // __constant__
#ifndef __forceinline__
#define __forceinline__ inline
#endif  // __forceinline__

#endif  // VOKCUEMU_DETAIL_TYPES_HPP
