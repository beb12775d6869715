// Sum reduction with cooperative groups: a grid-stride loop per thread, tiles of 32 reduce with
// cg::reduce, the block combines its tiles through shared memory after block.sync().
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>

#include <vector>

#include "check.cuh"

namespace cg = cooperative_groups;

__global__ void reduce_sum(const int* in, int n, long long* out) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    __shared__ long long tile_sums[32];

    long long sum = 0;
    const int stride = gridDim.x * block.size();
    for (int i = block.group_index().x * block.size() + block.thread_rank(); i < n; i += stride) sum += in[i];
    sum = cg::reduce(tile, sum, cg::plus<long long>());
    if (tile.thread_rank() == 0) tile_sums[tile.meta_group_rank()] = sum;
    block.sync();

    if (tile.meta_group_rank() == 0) {
        long long v = tile.thread_rank() < tile.meta_group_size() ? tile_sums[tile.thread_rank()] : 0;
        v = cg::reduce(tile, v, cg::plus<long long>());
        if (tile.thread_rank() == 0) atomicAdd(reinterpret_cast<unsigned long long*>(out), static_cast<unsigned long long>(v));
    }
}

int main() {
    require_device();
    const int n = 1000003;
    std::vector<int> in(n);
    long long expect = 0;
    for (int i = 0; i < n; ++i) {
        in[i] = (i % 2001) - 1000 + (i % 3);
        expect += in[i];
    }
    int* d_in;
    long long* d_out;
    CHECK(cudaMalloc(&d_in, n * sizeof(int)));
    CHECK(cudaMalloc(&d_out, sizeof(long long)));
    CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    CHECK(cudaMemset(d_out, 0, sizeof(long long)));
    reduce_sum<<<120, 512>>>(d_in, n, d_out);
    CHECK(cudaGetLastError());
    long long sum = 0;
    CHECK(cudaMemcpy(&sum, d_out, sizeof(long long), cudaMemcpyDeviceToHost));
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
    std::printf("sum %lld, expected %lld\n", sum, expect);
    return report("reduce_cg", sum != expect);
}
