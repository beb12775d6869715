// Warp-aggregated atomics: the leader of the lanes that take a branch adds for all of them, and a
// shuffle hands its old value to the others. The other lanes never set the value they send, as
// the idiom is written; on a GPU it is a register holding something, which the shuffle
// overwrites, so the result is defined there and must be here.
#include <vector>

#include "check.cuh"

__device__ int aggregated_increment(int* counter) {
    const unsigned int mask = __activemask();
    const int leader = __ffs(mask) - 1;
    const int lane = threadIdx.x % warpSize;
    int first;
    if (lane == leader) first = atomicAdd(counter, __popc(mask));
    first = __shfl_sync(mask, first, leader);
    return first + __popc(mask & ((1u << lane) - 1u));
}

__global__ void compact(const int* in, int n, int* out, int* counter) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n && in[i] > 0) out[aggregated_increment(counter)] = in[i];
}

int main() {
    require_device();
    const int n = 1000;
    std::vector<int> in(n);
    int positive = 0;
    for (int i = 0; i < n; ++i) {
        in[i] = i % 3 == 0 ? i + 1 : 0;
        positive += in[i] > 0;
    }
    int *d_in = nullptr, *d_out = nullptr, *d_counter = nullptr;
    CHECK(cudaMalloc(&d_in, n * sizeof(int)));
    CHECK(cudaMalloc(&d_out, n * sizeof(int)));
    CHECK(cudaMalloc(&d_counter, sizeof(int)));
    CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    CHECK(cudaMemset(d_out, 0, n * sizeof(int)));
    CHECK(cudaMemset(d_counter, 0, sizeof(int)));
    compact<<<(n + 127) / 128, 128>>>(d_in, n, d_out, d_counter);
    CHECK(cudaGetLastError());
    int count = 0;
    std::vector<int> out(n);
    CHECK(cudaMemcpy(&count, d_counter, sizeof count, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(out.data(), d_out, n * sizeof(int), cudaMemcpyDeviceToHost));
    long long wrong = count != positive;
    // Every positive value once, in some order.
    std::vector<int> seen(n + 1, 0);
    for (int k = 0; k < count && k < n; ++k) {
        if (out[k] <= 0 || out[k] > n) {
            ++wrong;
        } else {
            ++seen[out[k]];
        }
    }
    for (int i = 0; i < n; ++i) wrong += in[i] > 0 && seen[in[i]] != 1;
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
    CHECK(cudaFree(d_counter));
    return report("warp_aggregated", wrong);
}
