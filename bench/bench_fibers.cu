// The cost of threads that wait for one another: barriers and warp shuffles on the host backend's
// fiber path, atomics on a block's shared memory, and two warp-shuffle reductions beside a plain
// loop summing the same floats.
//
// A kernel with k synchronisations runs beside the same kernel with k+1, so that the difference of
// their times, per thread, is the cost of one more: the first barrier of a block (where its threads
// first need contexts of their own), each further barrier, the first shuffle of a block (which
// needs the contexts too), each further shuffle, and each atomicAdd on
// dynamic or static shared memory (on one worker, the launching thread, only the dynamic part
// goes without the lock; see atomics.hpp).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

constexpr int sync_blocks = 4096;
constexpr int sync_threads = 256;
constexpr int sum_n = 1 << 24;
constexpr int sum_threads = 256;
constexpr int sum_blocks = sum_n / sum_threads;
constexpr unsigned int full = 0xffffffffu;

int workers(const benchmark::State& st) {
    const int w = static_cast<int>(st.range(0));
    vokcuemu::set_worker_count(w);
    return w;
}

int* sync_output() {
    static int* p = [] {
        int* q = nullptr;
        cudaMalloc(&q, std::size_t{sync_blocks} * sync_threads * sizeof(int));
        return q;
    }();
    return p;
}

__global__ void barriers_kf(int rounds, int* out) {
    int v = static_cast<int>(threadIdx.x);
    for (int r = 0; r < rounds; ++r) {
        v += r;
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

__global__ void shuffles_kf(int rounds, int* out) {
    int v = static_cast<int>(threadIdx.x);
    for (int r = 0; r < rounds; ++r) v += __shfl_xor_sync(full, v, 1 + r % 31);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

// Atomics on the block's shared memory: its dynamic part, and static shared variables.
__global__ void dynamic_atomics_kf(int rounds, int* out) {
    extern __shared__ int counts[];
    if (threadIdx.x < 32) counts[threadIdx.x] = 0;
    __syncthreads();
    for (int r = 0; r < rounds; ++r) atomicAdd(&counts[(threadIdx.x + r) % 32], r);
    __syncthreads();
    if (threadIdx.x < 32) out[blockIdx.x * 32 + threadIdx.x] = counts[threadIdx.x];
}

__global__ void static_atomics_kf(int rounds, int* out) {
    __shared__ int counts[32];
    if (threadIdx.x < 32) counts[threadIdx.x] = 0;
    __syncthreads();
    for (int r = 0; r < rounds; ++r) atomicAdd(&counts[(threadIdx.x + r) % 32], r);
    __syncthreads();
    if (threadIdx.x < 32) out[blockIdx.x * 32 + threadIdx.x] = counts[threadIdx.x];
}

template <int Rounds>
void barriers(benchmark::State& st) {
    workers(st);
    for (auto _ : st) barriers_kf<<<sync_blocks, sync_threads>>>(Rounds, sync_output());
}

template <int Rounds>
void shuffles(benchmark::State& st) {
    workers(st);
    for (auto _ : st) shuffles_kf<<<sync_blocks, sync_threads>>>(Rounds, sync_output());
}

template <int Rounds>
void dynamic_atomics(benchmark::State& st) {
    workers(st);
    for (auto _ : st) dynamic_atomics_kf<<<sync_blocks, sync_threads, 32 * sizeof(int)>>>(Rounds, sync_output());
}

template <int Rounds>
void static_atomics(benchmark::State& st) {
    workers(st);
    for (auto _ : st) static_atomics_kf<<<sync_blocks, sync_threads>>>(Rounds, sync_output());
}

// -- reductions ----------------------------------------------------------------------------------

const float* sum_input() {
    static float* p = [] {
        float* q = nullptr;
        cudaMalloc(&q, std::size_t{sum_n} * sizeof(float));
        vokcuda::dbuff_setall(q, sum_n, 1.0f, vokcuda::vokcu_defnblocks, vokcuda::vokcu_defnthreads);
        return q;
    }();
    return p;
}

__device__ float warp_sum(float v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, static_cast<unsigned int>(d));
    return v;
}

// A shuffle tree in each warp, then the warps' sums through shared memory to the first warp.
__global__ void warp_reduce_kf(const float* x, float* partial) {
    __shared__ float sums[32];
    const unsigned int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    const float v = warp_sum(x[blockIdx.x * blockDim.x + threadIdx.x]);
    if (lane == 0) sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        const float s = warp_sum(lane < blockDim.x / 32 ? sums[lane] : 0.0f);
        if (lane == 0) partial[blockIdx.x] = s;
    }
}

// The same with the second stage in every warp.
__global__ void warp_reduce_all_kf(const float* x, float* partial) {
    __shared__ float sums[32];
    const unsigned int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    const float v = warp_sum(x[blockIdx.x * blockDim.x + threadIdx.x]);
    if (lane == 0) sums[warp] = v;
    __syncthreads();
    const float s = warp_sum(lane < blockDim.x / 32 ? sums[lane] : 0.0f);
    if (threadIdx.x == 0) partial[blockIdx.x] = s;
}

template <void (*Kernel)(const float*, float*)>
void warp_reduction(benchmark::State& st) {
    workers(st);
    const float* x = sum_input();
    float* partial = nullptr;
    cudaMalloc(&partial, std::size_t{sum_blocks} * sizeof(float));
    for (auto _ : st) Kernel<<<sum_blocks, sum_threads>>>(x, partial);
    std::vector<float> h(sum_blocks);
    cudaMemcpy(h.data(), partial, h.size() * sizeof(float), cudaMemcpyDeviceToHost);
    for (const float p : h) {
        if (p != static_cast<float>(sum_threads)) {
            st.SkipWithError("wrong sum");
            break;
        }
    }
    cudaFree(partial);
}

void plain_sum(benchmark::State& st) {
    const int w = workers(st);
    const float* x = sum_input();
    for (auto _ : st) {
        float s = 0.0f;
#pragma omp parallel for simd schedule(static) reduction(+ : s) num_threads(w)
        for (int i = 0; i < sum_n; ++i) s += x[i];
        benchmark::DoNotOptimize(s);
    }
}

// Each row: the time of `more` less that of `fewer`, per thread of the launch and per
// synchronisation between the two.
struct step {
    const char* label;
    const char* more;
    const char* fewer;
    int between;
};
const std::vector<step> steps = {{"first barrier", "barriers_1", "barriers_0", 1},
                                 {"second barrier", "barriers_2", "barriers_1", 1},
                                 {"first shuffle", "shuffles_1", "barriers_0", 1},
                                 {"each of barriers 2-9", "barriers_9", "barriers_1", 8},
                                 {"second shuffle", "shuffles_2", "shuffles_1", 1},
                                 {"each of shuffles 2-9", "shuffles_9", "shuffles_1", 8},
                                 {"dynamic shared atomic", "dynamic_atomics_9", "dynamic_atomics_1", 8},
                                 {"static shared atomic", "static_atomics_9", "static_atomics_1", 8}};

void print_steps(const vokcu_bench::round_reporter& r) {
    std::printf("\n%-22s %8s %14s\n", "one more", "workers", "ns per thread");
    for (const step& s : steps) {
        const double a = r.median_of(s.more, 1), b = r.median_of(s.fewer, 1);
        if (a < 0 || b < 0) continue;
        // Medians are in the benchmarks' unit, milliseconds.
        const double threads = double{sync_blocks} * sync_threads * s.between;
        std::printf("%-22s %8d %14.1f\n", s.label, 1, (a - b) * 1e6 / threads);
    }
}

void register_all() {
    using entry = std::pair<const char*, void (*)(benchmark::State&)>;
    const std::vector<entry> one = {{"barriers_0", barriers<0>}, {"barriers_1", barriers<1>}, {"barriers_2", barriers<2>},
                                    {"barriers_9", barriers<9>}, {"shuffles_1", shuffles<1>}, {"shuffles_2", shuffles<2>},
                                    {"shuffles_9", shuffles<9>}, {"dynamic_atomics_1", dynamic_atomics<1>},
                                    {"dynamic_atomics_9", dynamic_atomics<9>}, {"static_atomics_1", static_atomics<1>},
                                    {"static_atomics_9", static_atomics<9>}};
    const std::vector<entry> both = {{"warp_reduce", warp_reduction<warp_reduce_kf>},
                                     {"warp_reduce_all", warp_reduction<warp_reduce_all_kf>},
                                     {"plain_sum", plain_sum}};
    for (const entry& b : one) benchmark::RegisterBenchmark(b.first, b.second)->UseRealTime()->Unit(benchmark::kMillisecond)->Arg(1);
    for (const entry& b : both) {
        auto* reg = benchmark::RegisterBenchmark(b.first, b.second)->UseRealTime()->Unit(benchmark::kMillisecond);
        for (const int w : vokcu_bench::worker_counts()) reg->Arg(w);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    const vokcu_bench::pair_list pairs = {{"warp_reduce", "plain_sum"}, {"warp_reduce_all", "plain_sum"}};
    return vokcu_bench::run(argc, argv, pairs, vokcu_bench::worker_counts(), print_steps);
}
