// Inclusive prefix sum: warps scan with shuffles, blocks combine their warps' totals through
// shared memory, and a second pass adds the totals of the blocks before.
#include <vector>

#include "check.cuh"

constexpr int THREADS = 256;
constexpr unsigned FULL = 0xffffffffu;

__device__ int warp_scan(int v) {
    const int lane = threadIdx.x % warpSize;
    for (int offset = 1; offset < warpSize; offset *= 2) {
        const int up = __shfl_up_sync(FULL, v, offset);
        if (lane >= offset) v += up;
    }
    return v;
}

__global__ void block_scan(const int* in, int* out, int* block_sums, int n) {
    __shared__ int warp_sums[THREADS / 32];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int lane = threadIdx.x % warpSize;
    const int warp = threadIdx.x / warpSize;
    int v = warp_scan(i < n ? in[i] : 0);
    if (lane == warpSize - 1) warp_sums[warp] = v;
    __syncthreads();
    const int warps = blockDim.x / warpSize;
    if (warp == 0) {
        const int total = lane < warps ? warp_sums[lane] : 0;
        const int before = warp_scan(total) - total;
        if (lane < warps) warp_sums[lane] = before;
    }
    __syncthreads();
    v += warp_sums[warp];
    if (i < n) out[i] = v;
    if (block_sums != nullptr && threadIdx.x == blockDim.x - 1) block_sums[blockIdx.x] = v;
}

__global__ void add_offsets(int* out, const int* scanned_sums, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (blockIdx.x > 0 && i < n) out[i] += scanned_sums[blockIdx.x - 1];
}

int main() {
    require_device();
    const int n = 50000;
    const int blocks = (n + THREADS - 1) / THREADS;  // at most THREADS, so one block scans the totals
    std::vector<int> in(n);
    for (int i = 0; i < n; ++i) in[i] = (i * 7) % 11 - 5;

    int *d_in, *d_out, *d_sums, *d_scanned;
    CHECK(cudaMalloc(&d_in, n * sizeof(int)));
    CHECK(cudaMalloc(&d_out, n * sizeof(int)));
    CHECK(cudaMalloc(&d_sums, blocks * sizeof(int)));
    CHECK(cudaMalloc(&d_scanned, blocks * sizeof(int)));
    CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    block_scan<<<blocks, THREADS>>>(d_in, d_out, d_sums, n);
    CHECK(cudaGetLastError());
    block_scan<<<1, THREADS>>>(d_sums, d_scanned, nullptr, blocks);
    CHECK(cudaGetLastError());
    add_offsets<<<blocks, THREADS>>>(d_out, d_scanned, n);
    CHECK(cudaGetLastError());
    std::vector<int> out(n);
    CHECK(cudaMemcpy(out.data(), d_out, n * sizeof(int), cudaMemcpyDeviceToHost));

    long long wrong = 0;
    int running = 0;
    for (int i = 0; i < n; ++i) {
        running += in[i];
        wrong += out[i] != running;
    }
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
    CHECK(cudaFree(d_sums));
    CHECK(cudaFree(d_scanned));
    return report("scan_shuffle", wrong);
}
