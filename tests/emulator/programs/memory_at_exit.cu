// A program that leaves device and pinned memory allocated at exit, as many do (the driver takes
// it back), and launches a last kernel and frees a buffer from a static destructor, after main has
// returned.
#include <cstdio>
#include <cstdlib>

#include "check.cuh"

__global__ void fill(float* p, int n);

struct global_buffer {
    float* d = nullptr;
    ~global_buffer() {
        if (d == nullptr) return;
        fill<<<4, 256>>>(d, 1024);
        cudaError_t e = cudaDeviceSynchronize();
        if (e != cudaSuccess) {
            std::fprintf(stderr, "launch at exit: %s\n", cudaGetErrorName(e));
            std::_Exit(1);
        }
        e = cudaFree(d);
        if (e != cudaSuccess) {
            std::fprintf(stderr, "cudaFree at exit: %s\n", cudaGetErrorName(e));
            std::_Exit(1);
        }
    }
};
global_buffer kept;

__global__ void fill(float* p, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) p[i] = 1.0f;
}

int main() {
    require_device();
    float* left = nullptr;
    float* pinned = nullptr;
    CHECK(cudaMalloc(&kept.d, 1024 * sizeof(float)));
    CHECK(cudaMalloc(&left, 1024 * sizeof(float)));
    CHECK(cudaMallocHost(&pinned, 1024 * sizeof(float)));
    fill<<<4, 256>>>(left, 1024);
    CHECK(cudaMemcpy(pinned, left, 1024 * sizeof(float), cudaMemcpyDeviceToHost));
    CHECK(cudaDeviceSynchronize());
    std::puts(pinned[1023] == 1.0f ? "memory_at_exit: ok" : "memory_at_exit: wrong value");
    return pinned[1023] == 1.0f ? 0 : 1;
}
