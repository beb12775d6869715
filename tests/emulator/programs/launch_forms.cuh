// Kernels, their launches and dynamic shared arrays kept in a header, as programs often do.
#pragma once

#include <cuda_runtime.h>

// The dynamic shared memory of the kernels below, declared once at namespace scope and reached
// through casts.
extern __shared__ char block_bytes[];

// Reverses d[0, n) in one block of n threads through the dynamic shared memory.
__global__ void reverse_k(int* d, int n) {
    int* s = (int*)block_bytes;
    const int i = static_cast<int>(threadIdx.x);
    s[i] = d[i];
    __syncthreads();
    d[i] = s[n - 1 - i];
}

// Doubles d[0, blockDim.x) and reverses it.
__global__ void double_reverse_k(float* d) {
    float* s = reinterpret_cast<float*>(block_bytes);
    const unsigned i = threadIdx.x;
    s[i] = 2.0f * d[i];
    __syncthreads();
    d[i] = s[blockDim.x - 1 - i];
}

// The sum of d[0, blockDim.x), through a dynamic shared array whose qualifier follows its type.
__global__ void block_sum_k(const int* d, int* sum) {
    extern int __shared__ part[];
    part[threadIdx.x] = d[threadIdx.x];
    __syncthreads();
    if (threadIdx.x == 0) {
        int total = 0;
        for (unsigned j = 0; j < blockDim.x; ++j) total += part[j];
        *sum = total;
    }
}

inline void reverse(int* d, int n) { reverse_k<<<1, n, n * sizeof(int)>>>(d, n); }
