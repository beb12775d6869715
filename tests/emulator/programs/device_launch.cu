// Dynamic parallelism: a parent kernel splits a sum of squares into pieces and launches a child
// grid for each piece from device code; a cooperative kernel then adds the pieces up after a
// grid-wide barrier.
#include <cooperative_groups.h>

#include <vector>

#include "check.cuh"

namespace cg = cooperative_groups;

__global__ void squares(const int* x, long long* partial, int begin, int end) {
    const int i = begin + static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < end) atomicAdd(reinterpret_cast<unsigned long long*>(partial), static_cast<unsigned long long>(x[i]) * x[i]);
}

__global__ void split(const int* x, long long* partials, int n, int pieces, int* launch_errors) {
    const int p = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (p >= pieces) return;
    const int begin = static_cast<int>(static_cast<long long>(n) * p / pieces);
    const int end = static_cast<int>(static_cast<long long>(n) * (p + 1) / pieces);
    squares<<<(end - begin + 127) / 128, 128>>>(x, partials + p, begin, end);
    if (cudaGetLastError() != cudaSuccess) atomicAdd(launch_errors, 1);
}

// Block 0's first thread adds the pieces once every block has cleared its own copy of the total.
__global__ void gather(const long long* partials, int pieces, long long* copies, long long* total) {
    cg::grid_group grid = cg::this_grid();
    if (threadIdx.x == 0) copies[blockIdx.x] = -1;
    grid.sync();
    if (grid.thread_rank() == 0) {
        long long s = 0;
        for (int p = 0; p < pieces; ++p) s += partials[p];
        for (unsigned int b = 0; b < gridDim.x; ++b) copies[b] = s;
        *total = s;
    }
}

int main() {
    require_device();
    const int n = 100000;
    const int pieces = 37;
    std::vector<int> h(n);
    long long expected = 0;
    for (int i = 0; i < n; ++i) {
        h[i] = i % 1000 - 500;
        expected += static_cast<long long>(h[i]) * h[i];
    }
    int* x;
    long long *partials, *copies, *total;
    int* launch_errors;
    const int gather_blocks = 4;
    CHECK(cudaMalloc(&x, n * sizeof(int)));
    CHECK(cudaMalloc(&partials, pieces * sizeof(long long)));
    CHECK(cudaMalloc(&copies, gather_blocks * sizeof(long long)));
    CHECK(cudaMalloc(&total, sizeof(long long)));
    CHECK(cudaMalloc(&launch_errors, sizeof(int)));
    CHECK(cudaMemcpy(x, h.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    CHECK(cudaMemset(partials, 0, pieces * sizeof(long long)));
    CHECK(cudaMemset(launch_errors, 0, sizeof(int)));

    split<<<(pieces + 31) / 32, 32>>>(x, partials, n, pieces, launch_errors);
    CHECK(cudaGetLastError());
    // The children are done when the parent is.
    void* args[] = {&partials, const_cast<int*>(&pieces), &copies, &total};
    CHECK(cudaLaunchCooperativeKernel(gather, dim3(gather_blocks), dim3(64), args, 0, 0));
    CHECK(cudaDeviceSynchronize());

    long long sum = 0;
    int errors = 0;
    std::vector<long long> c(gather_blocks);
    CHECK(cudaMemcpy(&sum, total, sizeof sum, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(&errors, launch_errors, sizeof errors, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(c.data(), copies, gather_blocks * sizeof(long long), cudaMemcpyDeviceToHost));
    long long wrong = (sum != expected) + errors;
    for (long long v : c) wrong += v != expected;
    CHECK(cudaFree(x));
    CHECK(cudaFree(partials));
    CHECK(cudaFree(copies));
    CHECK(cudaFree(total));
    CHECK(cudaFree(launch_errors));
    return report("device_launch", wrong);
}
