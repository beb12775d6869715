#include "scale.cuh"

__device__ float twice(float x) { return 2.0f * x; }

__global__ void scale_kernel(float* v, int n, float s) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) v[i] = twice(v[i]) * s;
}

void scale_on_device(float* v, int n, float s) { scale_kernel<<<(n + 127) / 128, 128>>>(v, n, s); }
