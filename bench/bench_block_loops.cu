// Barrier kernels in the classic CUDA styles (shared-memory trees, warp shuffles), launched with
// <<<...>>>, beside a plain vectorised OpenMP loop doing the same work, on one worker and on all
// workers: each kernel on the compiled block loops (built by clang 14 with the block-loop pass; elsewhere the kernels run on fibers
// under that name too) and on the fibers, so the table shows both paths' ratios to the loop.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

using vokcu_bench::flush_caches;

int workers(benchmark::State& st, bool compiled) {
    const int w = static_cast<int>(st.range(0));
    vokcuemu::set_worker_count(w);
    vokcuemu::set_block_loops(compiled);
    return w;
}

template <class T>
T* device_array(std::size_t count, T value) {
    T* p = nullptr;
    cudaMalloc(&p, count * sizeof(T));
    std::vector<T> v(count, value);
    cudaMemcpy(p, v.data(), count * sizeof(T), cudaMemcpyHostToDevice);
    return p;
}

// -- tiled matrix product, 16 x 16 tiles --------------------------------------------------------------
constexpr int tile = 16;

__global__ void matmul_kf(const float* a, const float* b, float* c, int size) {
    __shared__ float as[tile][tile];
    __shared__ float bs[tile][tile];
    const int row = blockIdx.y * tile + threadIdx.y, col = blockIdx.x * tile + threadIdx.x;
    float acc = 0.0f;
    for (int t = 0; t < size / tile; ++t) {
        as[threadIdx.y][threadIdx.x] = a[row * size + t * tile + threadIdx.x];
        bs[threadIdx.y][threadIdx.x] = b[(t * tile + threadIdx.y) * size + col];
        __syncthreads();
        for (int k = 0; k < tile; ++k) acc += as[threadIdx.y][k] * bs[k][threadIdx.x];
        __syncthreads();
    }
    c[row * size + col] = acc;
}

struct matrices {
    float *a, *b, *c;
};
template <int Size>
matrices matmul_data() {
    static const matrices m{device_array<float>(Size * Size, 1.0f), device_array<float>(Size * Size, 0.5f),
                            device_array<float>(Size * Size, 0.0f)};
    return m;
}

template <int Size, bool Compiled>
void kernel_matmul(benchmark::State& st) {
    workers(st, Compiled);
    const matrices m = matmul_data<Size>();
    for (auto _ : st) {
        matmul_kf<<<dim3(Size / tile, Size / tile), dim3(tile, tile)>>>(m.a, m.b, m.c, Size);
        cudaDeviceSynchronize();
    }
}

template <int Size>
void plain_matmul(benchmark::State& st) {
    const int w = workers(st, true);
    const matrices m = matmul_data<Size>();
    for (auto _ : st) {
#pragma omp parallel for schedule(static) num_threads(w)
        for (int i = 0; i < Size; ++i) {
            float* ci = m.c + i * Size;
            for (int j = 0; j < Size; ++j) ci[j] = 0.0f;
            for (int k = 0; k < Size; ++k) {
                const float aik = m.a[i * Size + k];
                for (int j = 0; j < Size; ++j) ci[j] += aik * m.b[k * Size + j];
            }
        }
        benchmark::ClobberMemory();
    }
}

// -- block tree reduction, 256 threads, 2^24 elements --------------------------------------------------
constexpr int big = 1 << 24;
constexpr int sum_threads = 256;

__global__ void tree_sum_kf(const float* in, float* out) {
    __shared__ float s[sum_threads];
    const unsigned int t = threadIdx.x;
    s[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int step = blockDim.x / 2; step > 0; step >>= 1) {
        if (t < step) s[t] += s[t + step];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

float* big_input() {
    static float* p = device_array<float>(big, 0.25f);
    return p;
}
float* big_output() {
    static float* p = device_array<float>(big, 0.0f);
    return p;
}

template <bool Compiled>
void kernel_tree_sum(benchmark::State& st) {
    workers(st, Compiled);
    for (auto _ : st) {
        flush_caches(st);
        tree_sum_kf<<<big / sum_threads, sum_threads>>>(big_input(), big_output());
        cudaDeviceSynchronize();
    }
}

// Each block's sum, as the kernel writes it: one sum per 256 elements.
void plain_tree_sum(benchmark::State& st) {
    const int w = workers(st, true);
    const float* in = big_input();
    float* out = big_output();
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel for schedule(static) num_threads(w)
        for (int b = 0; b < big / sum_threads; ++b) {
            float s = 0.0f;
            for (int i = 0; i < sum_threads; ++i) s += in[b * sum_threads + i];
            out[b] = s;
        }
        benchmark::ClobberMemory();
    }
}

// -- warp-shuffle reductions and scan, 256 threads, 2^24 elements --------------------------------------
__device__ inline float warp_sum(float v) {
    for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
    return v;
}

// A shuffle tree per warp, then the warps' sums through shared memory, summed by the first warp.
__global__ void warp_sum_kf(const float* in, float* out) {
    __shared__ float partial[sum_threads / 32];
    const unsigned int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    const float v = warp_sum(in[blockIdx.x * blockDim.x + threadIdx.x]);
    if (lane == 0) partial[warp] = v;
    __syncthreads();
    if (warp == 0) {
        const float w = warp_sum(lane < blockDim.x / 32 ? partial[lane] : 0.0f);
        if (lane == 0) out[blockIdx.x] = w;
    }
}

// The same with the second stage in every warp, as code that needs the sum in all threads has it.
__global__ void warp_sum_all_kf(const float* in, float* out) {
    __shared__ float partial[sum_threads / 32];
    const unsigned int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    const float v = warp_sum(in[blockIdx.x * blockDim.x + threadIdx.x]);
    if (lane == 0) partial[warp] = v;
    __syncthreads();
    const float w = warp_sum(lane < blockDim.x / 32 ? partial[lane] : 0.0f);
    if (threadIdx.x == 0) out[blockIdx.x] = w;
}

// An inclusive scan of each block: shuffles up within the warps, the warps' totals scanned by
// every warp from shared memory, each warp's offset added.
__global__ void warp_scan_kf(const float* in, float* out) {
    __shared__ float totals[sum_threads / 32];
    const unsigned int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    float v = in[i];
    for (unsigned int o = 1; o < 32; o *= 2) {
        const float up = __shfl_up_sync(0xffffffffu, v, o);
        if (lane >= o) v += up;
    }
    if (lane == 31) totals[warp] = v;
    __syncthreads();
    float t = lane < blockDim.x / 32 ? totals[lane] : 0.0f;
    for (unsigned int o = 1; o < 32; o *= 2) {
        const float up = __shfl_up_sync(0xffffffffu, t, o);
        if (lane >= o) t += up;
    }
    const float before = __shfl_sync(0xffffffffu, t, static_cast<int>(warp) - 1);
    out[i] = warp > 0 ? v + before : v;
}

template <int Kind, bool Compiled>
void kernel_warp(benchmark::State& st) {
    workers(st, Compiled);
    for (auto _ : st) {
        flush_caches(st);
        if (Kind == 0) warp_sum_kf<<<big / sum_threads, sum_threads>>>(big_input(), big_output());
        if (Kind == 1) warp_sum_all_kf<<<big / sum_threads, sum_threads>>>(big_input(), big_output());
        if (Kind == 2) warp_scan_kf<<<big / sum_threads, sum_threads>>>(big_input(), big_output());
        cudaDeviceSynchronize();
    }
}

// Each block's inclusive scan, as the kernel writes it.
void plain_scan(benchmark::State& st) {
    const int w = workers(st, true);
    const float* in = big_input();
    float* out = big_output();
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel for schedule(static) num_threads(w)
        for (int b = 0; b < big / sum_threads; ++b) {
            float s = 0.0f;
            for (int i = 0; i < sum_threads; ++i) out[b * sum_threads + i] = s += in[b * sum_threads + i];
        }
        benchmark::ClobberMemory();
    }
}

// -- 1-D stencil with a shared halo, radius 3 ----------------------------------------------------------
constexpr int radius = 3;
constexpr int stencil_threads = 256;

__global__ void stencil_kf(const float* in, float* out, int count) {
    __shared__ float s[stencil_threads + 2 * radius];
    const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int l = static_cast<int>(threadIdx.x) + radius;
    s[l] = in[g];
    if (threadIdx.x < radius) {
        s[l - radius] = g >= radius ? in[g - radius] : 0.0f;
        s[l + stencil_threads] = g + stencil_threads < count ? in[g + stencil_threads] : 0.0f;
    }
    __syncthreads();
    float r = 0.0f;
    for (int k = -radius; k <= radius; ++k) r += s[l + k];
    out[g] = r;
}

template <bool Compiled>
void kernel_stencil(benchmark::State& st) {
    workers(st, Compiled);
    for (auto _ : st) {
        flush_caches(st);
        stencil_kf<<<big / stencil_threads, stencil_threads>>>(big_input(), big_output(), big);
        cudaDeviceSynchronize();
    }
}

void plain_stencil(benchmark::State& st) {
    const int w = workers(st, true);
    const float* in = big_input();
    float* out = big_output();
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel for schedule(static) num_threads(w)
        for (int i = 0; i < big; ++i) {
            float r = 0.0f;
            for (int k = -radius; k <= radius; ++k) r += i + k >= 0 && i + k < big ? in[i + k] : 0.0f;
            out[i] = r;
        }
        benchmark::ClobberMemory();
    }
}

// -- histogram: shared atomics per block, merged into global memory -----------------------------------
constexpr int bins = 256;
constexpr int hist_blocks = 240;

__global__ void histogram_kf(const unsigned int* in, int count, unsigned int* out) {
    __shared__ unsigned int local[bins];
    for (unsigned int b = threadIdx.x; b < bins; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < count; i += static_cast<int>(blockDim.x * gridDim.x))
        atomicAdd(&local[in[i] % bins], 1u);
    __syncthreads();
    for (unsigned int b = threadIdx.x; b < bins; b += blockDim.x) atomicAdd(&out[b], local[b]);
}

unsigned int* hist_input() {
    static unsigned int* p = [] {
        std::vector<unsigned int> v(big);
        for (int i = 0; i < big; ++i) v[i] = static_cast<unsigned int>(i) * 2654435761u >> 8;
        unsigned int* d = nullptr;
        cudaMalloc(&d, v.size() * sizeof(unsigned int));
        cudaMemcpy(d, v.data(), v.size() * sizeof(unsigned int), cudaMemcpyHostToDevice);
        return d;
    }();
    return p;
}
unsigned int* hist_output() {
    static unsigned int* p = device_array<unsigned int>(bins, 0u);
    return p;
}

template <bool Compiled>
void kernel_histogram(benchmark::State& st) {
    workers(st, Compiled);
    for (auto _ : st) {
        flush_caches(st);
        histogram_kf<<<hist_blocks, 256>>>(hist_input(), big, hist_output());
        cudaDeviceSynchronize();
    }
}

void plain_histogram(benchmark::State& st) {
    const int w = workers(st, true);
    const unsigned int* in = hist_input();
    unsigned int* out = hist_output();
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel num_threads(w)
        {
            unsigned int local[bins] = {};
#pragma omp for schedule(static)
            for (int i = 0; i < big; ++i) ++local[in[i] % bins];
            for (int b = 0; b < bins; ++b) {
#pragma omp atomic
                out[b] += local[b];
            }
        }
        benchmark::ClobberMemory();
    }
}

// -- saxpy: no barrier, the same on both paths -------------------------------------------------------
__global__ void saxpy_kf(int count, float a, const float* x, float* y) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count) y[i] = a * x[i] + y[i];
}

void kernel_saxpy(benchmark::State& st) {
    workers(st, true);
    for (auto _ : st) {
        flush_caches(st);
        saxpy_kf<<<big / 256, 256>>>(big, 0.5f, big_input(), big_output());
        cudaDeviceSynchronize();
    }
}

void plain_saxpy(benchmark::State& st) {
    const int w = workers(st, true);
    const float* x = big_input();
    float* y = big_output();
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel for schedule(static) num_threads(w)
        for (int i = 0; i < big; ++i) y[i] = 0.5f * x[i] + y[i];
        benchmark::ClobberMemory();
    }
}

const vokcu_bench::pair_list pairs = {
    {"loops_matmul_512", "plain_matmul_512"},   {"fibers_matmul_512", "plain_matmul_512"},
    {"loops_matmul_1024", "plain_matmul_1024"}, {"fibers_matmul_1024", "plain_matmul_1024"},
    {"loops_tree_sum", "plain_tree_sum"},       {"fibers_tree_sum", "plain_tree_sum"},
    {"loops_warp_sum", "plain_tree_sum"},       {"fibers_warp_sum", "plain_tree_sum"},
    {"loops_warp_sum_all", "plain_tree_sum"},   {"fibers_warp_sum_all", "plain_tree_sum"},
    {"loops_warp_scan", "plain_scan"},          {"fibers_warp_scan", "plain_scan"},
    {"loops_stencil_r3", "plain_stencil_r3"},   {"fibers_stencil_r3", "plain_stencil_r3"},
    {"loops_histogram", "plain_histogram"},     {"fibers_histogram", "plain_histogram"},
    {"kernel_saxpy", "plain_saxpy"}};

std::vector<int> counts() {
    std::vector<int> c{1};
    if (vokcu_bench::all_workers() > 1) c.push_back(vokcu_bench::all_workers());
    return c;
}

void register_all() {
    const std::vector<std::pair<const char*, void (*)(benchmark::State&)>> all = {
        {"loops_matmul_512", kernel_matmul<512, true>},   {"fibers_matmul_512", kernel_matmul<512, false>},
        {"plain_matmul_512", plain_matmul<512>},          {"loops_matmul_1024", kernel_matmul<1024, true>},
        {"fibers_matmul_1024", kernel_matmul<1024, false>}, {"plain_matmul_1024", plain_matmul<1024>},
        {"loops_tree_sum", kernel_tree_sum<true>},        {"fibers_tree_sum", kernel_tree_sum<false>},
        {"plain_tree_sum", plain_tree_sum},               {"loops_warp_sum", kernel_warp<0, true>},
        {"fibers_warp_sum", kernel_warp<0, false>},       {"loops_warp_sum_all", kernel_warp<1, true>},
        {"fibers_warp_sum_all", kernel_warp<1, false>},   {"loops_warp_scan", kernel_warp<2, true>},
        {"fibers_warp_scan", kernel_warp<2, false>},      {"plain_scan", plain_scan},
        {"loops_stencil_r3", kernel_stencil<true>},
        {"fibers_stencil_r3", kernel_stencil<false>},     {"plain_stencil_r3", plain_stencil},
        {"loops_histogram", kernel_histogram<true>},      {"fibers_histogram", kernel_histogram<false>},
        {"plain_histogram", plain_histogram},             {"kernel_saxpy", kernel_saxpy},
        {"plain_saxpy", plain_saxpy}};
    for (const auto& b : all) {
        auto* reg = benchmark::RegisterBenchmark(b.first, b.second)->UseRealTime()->Unit(benchmark::kMillisecond);
        for (const int w : counts()) reg->Arg(w);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    return vokcu_bench::run(argc, argv, pairs, counts());
}
