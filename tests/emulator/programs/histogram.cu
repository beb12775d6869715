// Byte histogram: each block counts into shared memory with atomics, then adds its counts to
// the global histogram with atomics.
#include <vector>

#include "check.cuh"

constexpr int BINS = 256;

__global__ void histogram(const unsigned char* data, int n, unsigned int* bins) {
    __shared__ unsigned int local[BINS];
    for (int b = threadIdx.x; b < BINS; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
        atomicAdd(&local[data[i]], 1u);
    }
    __syncthreads();
    for (int b = threadIdx.x; b < BINS; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

int main() {
    require_device();
    const int n = 1 << 20;
    std::vector<unsigned char> data(n);
    unsigned int state = 12345u;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = static_cast<unsigned char>((state >> 24) & (i % 3 == 0 ? 0x0f : 0xff));
    }

    unsigned char* d_data;
    unsigned int* d_bins;
    CHECK(cudaMalloc(&d_data, n));
    CHECK(cudaMalloc(&d_bins, BINS * sizeof(unsigned int)));
    CHECK(cudaMemcpy(d_data, data.data(), n, cudaMemcpyHostToDevice));
    CHECK(cudaMemset(d_bins, 0, BINS * sizeof(unsigned int)));
    histogram<<<64, 256>>>(d_data, n, d_bins);
    CHECK(cudaGetLastError());
    std::vector<unsigned int> bins(BINS);
    CHECK(cudaMemcpy(bins.data(), d_bins, BINS * sizeof(unsigned int), cudaMemcpyDeviceToHost));

    std::vector<unsigned int> expect(BINS, 0);
    for (int i = 0; i < n; ++i) ++expect[data[i]];
    long long wrong = 0;
    for (int b = 0; b < BINS; ++b) wrong += bins[b] != expect[b];
    CHECK(cudaFree(d_data));
    CHECK(cudaFree(d_bins));
    return report("histogram", wrong);
}
