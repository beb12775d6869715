// vokcuemu: the emulated CUDA runtime of the host backend.
//
// It stands in for the CUDA runtime and a GPU on machines that have none: device memory is host
// memory handed out and tracked here, and kernels run on host threads. The declarations are this
// project's own; enumerator names, numeric codes and error texts follow the real runtime because
// callers compare against them.
//
// Not emulated: __syncthreads, shared memory, atomics, streams, events.
#ifndef VOKCUEMU_RUNTIME_HPP
#define VOKCUEMU_RUNTIME_HPP

#include <cstddef>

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
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

struct uint3 {
    unsigned int x, y, z;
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

// ---------------------------------------------------------------------------------------------
// Runtime calls
// ---------------------------------------------------------------------------------------------

cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

// The typed form that the real runtime's C++ header offers as well.
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

// ---------------------------------------------------------------------------------------------
// Controls for tests and debugging (not part of the CUDA runtime)
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {

constexpr int max_devices = 8;

// Number of emulated devices (1 at start, 1 to max_devices). Changing it is meant for test set-up,
// while no allocation is live; the calling thread's current device is reset to 0.
void set_device_count(int count);

// Capacity of each emulated device in bytes (2 GiB at start). A request that does not fit in what
// is left fails with "out of memory".
void set_device_capacity(std::size_t bytes);
std::size_t device_capacity();

// Live device allocations: in all, on one device, and their bytes.
std::size_t live_allocations();
std::size_t live_allocations_on(int device);
std::size_t live_bytes();

// The device that owns the live allocation containing p, or -1 when p lies in none.
int device_of(const void* p);

// Fault injection: the k-th next call (k >= 1) of the given kind fails with `code`, touching
// nothing, as the real call fails. Several failures may be armed at once; clear_failures disarms
// them all.
enum class call { malloc, memcpy };
void fail_nth(call which, int k, cudaError_t code);
void fail_nth(call which, int k);  // cudaErrorMemoryAllocation for malloc, cudaErrorInvalidValue for memcpy
void clear_failures();
// Failures armed and not yet reached: 0 once every armed failure has struck.
std::size_t armed_failures();

// Memory checking of kernels: every allocation made while it is on gets `bytes` of poisoned
// guard space after it, so that an address sanitizer build reports a kernel that runs past the end.
void set_guard_bytes(std::size_t bytes);

// Tiled execution of grid-stride kernels (on at start); off runs every logical thread's whole
// loop in turn, which gives the same results and is kept for comparison.
void set_tiled_execution(bool on);
bool tiled_execution();

// Worker threads used to run a grid (0: the OpenMP default).
void set_worker_count(int workers);

}  // namespace vokcuemu

#define VOKCUEMU_INSIDE
#include "detail/builtins.hpp"
#include "detail/launch.hpp"
#undef VOKCUEMU_INSIDE

#endif  // VOKCUEMU_RUNTIME_HPP
