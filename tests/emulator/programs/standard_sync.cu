// Barriers, latches and semaphores of CUDA's C++ standard library in kernels: a block barrier set
// up by init with a completion function, split arrive and wait, threads leaving it by
// arrive_and_drop, a block's copy into shared memory completed by a barrier phase, a latch and a
// semaphore used as a lock, both made by placement new in shared memory; then a block's
// double-buffered pipeline of copies, a one-thread pipeline and the copy primitives.
#include <cooperative_groups.h>
#include <cuda_pipeline_primitives.h>
#include <cuda/barrier>
#include <cuda/pipeline>
#include <cuda/std/latch>
#include <cuda/std/semaphore>

#include <new>
#include <vector>

#include "check.cuh"

namespace cg = cooperative_groups;

constexpr int blocks = 6;
constexpr int threads = 192;

struct count_phases {
    int* phases;
    __device__ void operator()() noexcept { ++*phases; }
};

struct result {
    int neighbour_ok;  // threads that read their neighbour's value after the barrier
    int copy_ok;       // threads that found their element of the block's copy
    int phases;        // phases counted by the completion function
    int late_ok;       // threads that saw the second value of the remaining half
    int latch_ok;      // threads that saw every thread's count before the latch opened
    int locked;        // increments made under the semaphore
};

__global__ void synchronise(const float* src, result* out) {
    using block_barrier = cuda::barrier<cuda::thread_scope_block, count_phases>;
    __shared__ block_barrier bar;
    __shared__ int phases;
    __shared__ int values[threads];
    __shared__ float tile[threads];
    __shared__ int tallies[6];
    __shared__ __align__(alignof(cuda::std::latch)) unsigned char latch_storage[sizeof(cuda::std::latch)];
    __shared__ __align__(alignof(cuda::std::binary_semaphore)) unsigned char lock_storage[sizeof(cuda::std::binary_semaphore)];
    auto block = cg::this_thread_block();
    const int t = threadIdx.x;
    if (t == 0) {
        phases = 0;
        for (int& c : tallies) c = 0;
        init(&bar, blockDim.x, count_phases{&phases});
        new (latch_storage) cuda::std::latch(blockDim.x);
        new (lock_storage) cuda::std::binary_semaphore(1);
    }
    __syncthreads();
    auto& done = *reinterpret_cast<cuda::std::latch*>(latch_storage);
    auto& lock = *reinterpret_cast<cuda::std::binary_semaphore*>(lock_storage);

    values[t] = 3 * t + static_cast<int>(blockIdx.x);
    bar.arrive_and_wait();
    const int n = (t + 1) % threads;
    const bool neighbour = values[n] == 3 * n + static_cast<int>(blockIdx.x);
    auto token = bar.arrive();  // nobody writes values before the phase ends
    bar.wait(std::move(token));

    cuda::memcpy_async(block, tile, src + blockIdx.x * threads, cuda::aligned_size_t<16>(sizeof(float) * threads), bar);
    bar.arrive_and_wait();
    const bool copied = tile[t] == src[blockIdx.x * threads + t];

    // The upper half leaves; the lower half meets twice more on its own.
    bool late = true;
    if (t >= threads / 2) {
        bar.arrive_and_drop();
    } else {
        values[t] = -t;
        bar.arrive_and_wait();
        late = values[threads / 2 - 1 - t] == -(threads / 2 - 1 - t);
        bar.arrive_and_wait();
    }

    atomicAdd(&tallies[4], 1);
    done.arrive_and_wait();
    const bool all_counted = atomicAdd(&tallies[4], 0) == threads;

    lock.acquire();
    tallies[5] = tallies[5] + 1;  // plain accesses: the semaphore makes them exclusive
    lock.release();

    atomicAdd(&tallies[0], neighbour ? 1 : 0);
    atomicAdd(&tallies[1], copied ? 1 : 0);
    atomicAdd(&tallies[2], late ? 1 : 0);
    atomicAdd(&tallies[3], all_counted ? 1 : 0);
    __syncthreads();
    if (t == 0) out[blockIdx.x] = result{tallies[0], tallies[1], phases, tallies[2], tallies[3], tallies[5]};
}

constexpr int chunk = 128;  // floats a stage holds
constexpr int chunks = 10;

// Each block sums its `chunks` chunks of src, copied through two stages that every thread
// produces and consumes, the sum of chunk c written to sums[block * chunks + c]; thread 0 also
// copies chunk 0 through a pipeline of its own and with the primitives, into check[block * 2 + k].
// The toolkit's shared state has a constructor that does nothing a __shared__ variable needs, yet
// nvcc warns about it, as the toolkit's own examples note.
#ifdef __NVCC__
#pragma nv_diag_suppress static_var_with_dynamic_init
#endif
__global__ void pipelined(const float* src, float* sums, float* check) {
    __shared__ cuda::pipeline_shared_state<cuda::thread_scope_block, 2> state;
    __shared__ __align__(16) float stage[2][chunk];
    __shared__ float partial[chunk];
    __shared__ __align__(16) float own[chunk];
    auto block = cg::this_thread_block();
    auto pipe = cuda::make_pipeline(block, &state);
    const float* mine = src + blockIdx.x * chunks * chunk;
    const int t = threadIdx.x;

    for (int c = 0; c < chunks + 1; ++c) {
        if (c < chunks) {  // fill round c while round c - 1 is read
            pipe.producer_acquire();
            cuda::memcpy_async(block, stage[c % 2], mine + c * chunk, sizeof(float) * chunk, pipe);
            pipe.producer_commit();
        }
        if (c > 0) {
            const int r = c - 1;
            pipe.consumer_wait();
            if (t < chunk) partial[t] = stage[r % 2][t];
            block.sync();
            if (t == 0) {
                float sum = 0.0f;
                for (int i = 0; i < chunk; ++i) sum += partial[i];
                sums[blockIdx.x * chunks + r] = sum;
            }
            block.sync();
            pipe.consumer_release();
        }
    }

    if (t == 0) {
        auto one = cuda::make_pipeline();
        one.producer_acquire();
        cuda::memcpy_async(own, mine, sizeof(float) * chunk, one);
        one.producer_commit();
        cuda::pipeline_consumer_wait_prior<0>(one);
        float sum = 0.0f;
        for (int i = 0; i < chunk; ++i) sum += own[i];
        check[blockIdx.x * 2] = sum;
        for (int i = 0; i < chunk; i += 4) __pipeline_memcpy_async(own + i, mine + i, 16, i == 0 ? 4 : 0);
        __pipeline_commit();
        __pipeline_wait_prior(0);
        sum = 0.0f;
        for (int i = 0; i < chunk; ++i) sum += own[i];
        check[blockIdx.x * 2 + 1] = sum;  // the last float of the first four zero-filled
    }
}

int main() {
    require_device();
    std::vector<float> src(blocks * threads);
    for (int i = 0; i < blocks * threads; ++i) src[i] = 0.5f * static_cast<float>(i);
    float* d_src;
    result* d_out;
    CHECK(cudaMalloc(&d_src, src.size() * sizeof(float)));
    CHECK(cudaMalloc(&d_out, blocks * sizeof(result)));
    CHECK(cudaMemcpy(d_src, src.data(), src.size() * sizeof(float), cudaMemcpyHostToDevice));
    synchronise<<<blocks, threads>>>(d_src, d_out);
    CHECK(cudaGetLastError());
    std::vector<result> out(blocks);
    CHECK(cudaMemcpy(out.data(), d_out, blocks * sizeof(result), cudaMemcpyDeviceToHost));
    long long wrong = 0;
    for (const result& r : out) {
        wrong += r.neighbour_ok != threads;
        wrong += r.copy_ok != threads;
        wrong += r.phases != 5;  // two, the copy, the one the upper half leaves, the lower half alone
        wrong += r.late_ok != threads;
        wrong += r.latch_ok != threads;
        wrong += r.locked != threads;
    }

    std::vector<float> data(blocks * chunks * chunk);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 97);
    float *d_data, *d_sums, *d_check;
    CHECK(cudaMalloc(&d_data, data.size() * sizeof(float)));
    CHECK(cudaMalloc(&d_sums, blocks * chunks * sizeof(float)));
    CHECK(cudaMalloc(&d_check, blocks * 2 * sizeof(float)));
    CHECK(cudaMemcpy(d_data, data.data(), data.size() * sizeof(float), cudaMemcpyHostToDevice));
    pipelined<<<blocks, threads>>>(d_data, d_sums, d_check);
    CHECK(cudaGetLastError());
    std::vector<float> sums(blocks * chunks), check(blocks * 2);
    CHECK(cudaMemcpy(sums.data(), d_sums, sums.size() * sizeof(float), cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(check.data(), d_check, check.size() * sizeof(float), cudaMemcpyDeviceToHost));
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < chunks; ++c) {
            float sum = 0.0f;
            for (int i = 0; i < chunk; ++i) sum += data[(b * chunks + c) * chunk + i];
            wrong += sums[b * chunks + c] != sum;
            if (c == 0) {
                wrong += check[b * 2] != sum;
                wrong += check[b * 2 + 1] != sum - data[b * chunks * chunk + 3];
            }
        }
    }

    CHECK(cudaFree(d_src));
    CHECK(cudaFree(d_out));
    CHECK(cudaFree(d_data));
    CHECK(cudaFree(d_sums));
    CHECK(cudaFree(d_check));
    return report("standard_sync", wrong);
}
