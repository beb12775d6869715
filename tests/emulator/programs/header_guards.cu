// A program whose helper header decides what to declare from the include guards of the runtime's
// headers, and that includes the headers programs name for their types alone. It builds the same
// against the toolkit.
#include <cuda_runtime.h>
#include <device_types.h>
#include <driver_types.h>
#include <library_types.h>
#include <sm_61_intrinsics.h>
#include <vector_types.h>

#include <cstdint>
#include <cstring>

#include "check.cuh"

// What error helpers carried from program to program do: declare only what the included headers
// make possible.
#ifdef __DRIVER_TYPES_H__
static const char* error_name(cudaError_t e) { return cudaGetErrorName(e); }
#endif  // __DRIVER_TYPES_H__
#if defined(__CUDA_RUNTIME_H__) && defined(__CUDA_RUNTIME_API_H__) && defined(__VECTOR_TYPES_H__)
static const bool runtime_declared = true;
#else   // some guard missing
static const bool runtime_declared = false;
#endif  // guards

// Over-aligned on both sides of a declarator, as programs write it for vector loads.
struct __align__(16) quad {
    float v[3];
};
static double aligned_after __align__(32);

__global__ void pack(quad* out, cudaDataType type, int* dot) {
    out[threadIdx.x].v[0] = static_cast<float>(type == CUDA_R_32F ? threadIdx.x : 0);
    if (threadIdx.x == 0) *dot = __dp4a(0x01020304, 0x01010101, 0);
}

int main() {
    require_device();
    quad* d = nullptr;
    int* dot = nullptr;
    CHECK(cudaMalloc(&d, 4 * sizeof(quad)));
    CHECK(cudaMalloc(&dot, sizeof(int)));
    pack<<<1, 4>>>(d, CUDA_R_32F, dot);
    CHECK(cudaGetLastError());
    quad h[4];
    int hdot = 0;
    CHECK(cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(&hdot, dot, sizeof hdot, cudaMemcpyDeviceToHost));
    long long wrong = 0;
    for (int i = 0; i < 4; ++i) wrong += h[i].v[0] != static_cast<float>(i);
    wrong += hdot != 10;
    wrong += !runtime_declared;
    wrong += alignof(quad) != 16 || sizeof(quad) != 16;
    wrong += reinterpret_cast<std::uintptr_t>(&aligned_after) % 32 != 0;
    wrong += std::strcmp(error_name(cudaErrorInvalidValue), "cudaErrorInvalidValue") != 0;
    wrong += cudaRoundZero != 1 || MINOR_VERSION != 1 || CUDA_C_64F != 5;
    CHECK(cudaFree(d));
    CHECK(cudaFree(dot));
    return report("header_guards", wrong);
}
