// A program split over a static library: it launches the library's kernel, calls the library's
// host function that launches it, and calls the library's device function from its own kernel,
// which on a GPU needs separable compilation and one device link.
#include <vector>

#include "../check.cuh"
#include "scale.cuh"

__global__ void add_twice_one(float* v, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) v[i] += twice(1.0f);
}

int main() {
    require_device();
    const int n = 1000;
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = 0.25f * (i % 40);
    float* d_v;
    CHECK(cudaMalloc(&d_v, n * sizeof(float)));
    CHECK(cudaMemcpy(d_v, v.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    scale_on_device(d_v, n, 3.0f);
    CHECK(cudaGetLastError());
    scale_kernel<<<(n + 255) / 256, 256>>>(d_v, n, 0.5f);
    CHECK(cudaGetLastError());
    add_twice_one<<<(n + 255) / 256, 256>>>(d_v, n);
    CHECK(cudaGetLastError());
    std::vector<float> out(n);
    CHECK(cudaMemcpy(out.data(), d_v, n * sizeof(float), cudaMemcpyDeviceToHost));
    CHECK(cudaFree(d_v));
    long long wrong = 0;
    for (int i = 0; i < n; ++i) wrong += out[i] != 2.0f * (2.0f * v[i] * 3.0f) * 0.5f + 2.0f;
    return report("split", wrong);
}
