// The runtime calls.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_API_HPP
#define VOKCUEMU_DETAIL_API_HPP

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

#endif  // VOKCUEMU_DETAIL_API_HPP
