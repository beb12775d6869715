// Host-backend benchmarks. Every operation runs beside its baseline in the same process, on one
// worker and on all workers, and the run ends with a table of ratios (operation / baseline) of
// the medians: only ratios are stable on a shared machine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <cuda_fp16.h>

#include "bench_common.hpp"

namespace {

using vokcu_bench::device_buffer;
using vokcu_bench::flush_caches;
using vokcu_bench::n;
using vokcu_bench::nblocks;
using vokcu_bench::nthreads;
constexpr int total_threads = nblocks * nthreads;

int workers(const benchmark::State& st) {
    const int w = static_cast<int>(st.range(0));
    vokcuemu::set_worker_count(w);
    return w;
}

void set_bytes(benchmark::State& st, double bytes_per_iteration) {
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes_per_iteration) * static_cast<std::int64_t>(st.iterations()));
}

// -- buffer operations and their baselines ---------------------------------------------------------

void dbuff_setall(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    for (auto _ : st) {
        flush_caches(st);
        vokcuda::dbuff_setall(b, n, 1.5f, nblocks, nthreads);
    }
    set_bytes(st, 4.0 * n);
}

void plain_fill(benchmark::State& st) {
    const int w = workers(st);
    float* b = device_buffer();
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel for simd schedule(static) num_threads(w)
        for (int i = 0; i < n; ++i) b[i] = 1.5f;
        benchmark::ClobberMemory();
    }
    set_bytes(st, 4.0 * n);
}

void dbuff_sum(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    for (auto _ : st) {
        flush_caches(st);
        benchmark::DoNotOptimize(vokcuda::dbuff_sum(b, n));
    }
    set_bytes(st, 4.0 * n);
}

void dbuff_minmax(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    float lo = 0, hi = 0;
    for (auto _ : st) {
        flush_caches(st);
        vokcuda::dbuff_minmax(b, n, &lo, &hi);
        benchmark::DoNotOptimize(lo);
    }
    set_bytes(st, 4.0 * n);
}

void plain_sum(benchmark::State& st) {
    const int w = workers(st);
    const float* b = device_buffer();
    for (auto _ : st) {
        flush_caches(st);
        float s = 0.0f;
#pragma omp parallel for simd schedule(static) reduction(+ : s) num_threads(w)
        for (int i = 0; i < n; ++i) s += b[i];
        benchmark::DoNotOptimize(s);
    }
    set_bytes(st, 4.0 * n);
}

template <void (*Fill)(float*, int, std::int32_t*, int, int)>
void dbuff_rand(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    std::int32_t seed = 15;
    for (auto _ : st) {
        flush_caches(st);
        Fill(b, n, &seed, nblocks, nthreads);
    }
    set_bytes(st, 4.0 * n);
}

// The same values as the random fills, written by a straight loop over rows of consecutive
// threads, with the generator written out inline and the seed chain computed the same way.
inline float plain_uniform(std::int32_t& s) {
    s = static_cast<std::int32_t>((static_cast<std::uint32_t>(s) * 25137u + 1u) & 0x1FFFFFFFu);
    return static_cast<float>(s) * 0x1p-29f;
}

inline float plain_normal(std::int32_t& s) {
    const float u1 = plain_uniform(s);
    const float u2 = plain_uniform(s);
    return vokcuda::detail::rounded_cosf(u2 * 6.2831855f) * std::sqrt(vokcuda::detail::rounded_logf(u1) * -2.0f);
}

// One tile of `tile` consecutive threads, built like the library's kernels (the AVX2 build too).
constexpr int tile = 256;
template <bool Normal>
VOKCU_WIDE_KERNEL void plain_rand_tile(float* b, const std::int32_t* seeds, int t0) {
    std::int32_t state[tile];
    for (int k = 0; k < tile; ++k) state[k] = seeds[t0 + k];
    for (int row = t0; row < n; row += total_threads) {
        const int active = std::min(tile, n - row);
        for (int k = 0; k < active; ++k) b[row + k] = Normal ? plain_normal(state[k]) : plain_uniform(state[k]);
    }
}

template <bool Normal>
void plain_rand(benchmark::State& st) {
    const int w = workers(st);
    float* b = device_buffer();
    std::vector<std::int32_t> seeds(total_threads);
    std::int32_t seed = 15;
    for (auto _ : st) {
        flush_caches(st);
        std::int32_t s = seed;
        for (int j = 0; j < total_threads; ++j) {
            s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) + static_cast<std::uint32_t>(j) + 1u);
            vokcuda::dpr32_nextseed(&s);
            seeds[static_cast<std::size_t>(j)] = s;
        }
        seed = s;
#pragma omp parallel for schedule(dynamic, 16) num_threads(w)
        for (int t0 = 0; t0 < total_threads; t0 += tile) plain_rand_tile<Normal>(b, seeds.data(), t0);
        benchmark::ClobberMemory();
    }
    set_bytes(st, 4.0 * n);
}

// -- small calls: the fixed cost of one call ------------------------------------------------------
//
// No cache flush: these buffers stay cached, and what is measured is the work around the elements
// (the launch, scratch memory, waking workers) against an OpenMP region of the same size.

template <int N>
void small_setall(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    for (auto _ : st) vokcuda::dbuff_setall(b, N, 1.5f, nblocks, nthreads);
}

template <int N>
void small_omp_fill(benchmark::State& st) {
    const int w = workers(st);
    float* b = device_buffer();
    for (auto _ : st) {
#pragma omp parallel for simd schedule(static) num_threads(w)
        for (int i = 0; i < N; ++i) b[i] = 1.5f;
        benchmark::ClobberMemory();
    }
}

template <int N>
void small_sum(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    for (auto _ : st) benchmark::DoNotOptimize(vokcuda::dbuff_sum(b, N));
}

template <int N>
void small_omp_sum(benchmark::State& st) {
    const int w = workers(st);
    const float* b = device_buffer();
    for (auto _ : st) {
        float s = 0.0f;
#pragma omp parallel for simd schedule(static) reduction(+ : s) num_threads(w)
        for (int i = 0; i < N; ++i) s += b[i];
        benchmark::DoNotOptimize(s);
    }
}

template <int N>
void small_rand(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    std::int32_t seed = 15;
    for (auto _ : st) vokcuda::dbuff_rand_dpr32(b, N, &seed, nblocks, nthreads);
}

// The fastest plain way to the same kind of numbers: 64 independent LCG lanes per worker, held in
// registers, no seed chain.
template <int N>
void small_lcg64(benchmark::State& st) {
    const int w = workers(st);
    float* b = device_buffer();
    std::int32_t seed = 15;
    for (auto _ : st) {
        constexpr int lanes = 64;
        const int rows = (N + lanes - 1) / lanes;
#pragma omp parallel num_threads(w)
        {
            const int nw = omp_get_num_threads(), me = omp_get_thread_num();
            const int r0 = static_cast<int>(static_cast<long long>(rows) * me / nw);
            const int r1 = static_cast<int>(static_cast<long long>(rows) * (me + 1) / nw);
            std::int32_t s[lanes];
            for (int k = 0; k < lanes; ++k) s[k] = seed + me * lanes + k;
            for (int r = r0; r < r1; ++r) {
                const int base = r * lanes;
                const int active = std::min(lanes, N - base);
#pragma omp simd
                for (int k = 0; k < active; ++k) b[base + k] = plain_uniform(s[k]);
            }
        }
        ++seed;
        benchmark::ClobberMemory();
    }
}

// -- the array file ----------------------------------------------------------------------------------

FILE* scratch_file() {
    static FILE* fp = std::tmpfile();
    return fp;
}

void fwrite_ndarray(benchmark::State& st) {
    static vokcuda::cuarray<float> data;
    static vokcuda::cuarray<std::int32_t> shape;
    if (data.length != n) {
        data.resize(n);
        shape.resize(2);
        shape.data[0] = shape.data[1] = 5000;
    }
    FILE* fp = scratch_file();
    for (auto _ : st) {
        std::rewind(fp);
        benchmark::DoNotOptimize(vokcuda::fwrite_ndarray(fp, &shape, &data));
        std::fflush(fp);
    }
    set_bytes(st, 4.0 * n + 12);
}

void aligned_fwrite(benchmark::State& st) {
    static std::vector<float> data(n);
    FILE* fp = scratch_file();
    for (auto _ : st) {
        std::rewind(fp);
        benchmark::DoNotOptimize(std::fwrite(data.data(), sizeof(float), data.size(), fp));
        std::fflush(fp);
    }
    set_bytes(st, 4.0 * n);
}

// -- value types inside kernels, against the same arithmetic on plain numbers -------------------------

constexpr int m = 4000000;

template <class T>
T* device_array() {
    static T* p = [] {
        T* q = nullptr;
        cudaMalloc(&q, static_cast<std::size_t>(m) * sizeof(T));
        cudaMemset(q, 0, static_cast<std::size_t>(m) * sizeof(T));
        return q;
    }();
    return p;
}

using vokcuda::cmp::cucomp128;

__global__ void complex_kf(const cucomp128* a, cucomp128* out, int count) {
    vokcuda::grid_stride(count, [&](int i) {
        const cucomp128 z = a[i] + cucomp128(1.0, 0.5);
        out[i] = (z * z + cucomp128(0.25, -1.0)) / z;
    });
}

__global__ void complex_plain_kf(const double* a, double* out, int count) {
    vokcuda::grid_stride(count, [&](int i) {
        const double zr = a[2 * i] + 1.0, zi = a[2 * i + 1] + 0.5;
        const double pr = zr * zr - zi * zi + 0.25, pi = zi * zr + zr * zi + -1.0;
        const double d = zr * zr + zi * zi;
        out[2 * i] = (pr * zr + pi * zi) / d;
        out[2 * i + 1] = (pi * zr - pr * zi) / d;
    });
}

__global__ void matvec_kf(const vokcuda::cuvec3f* v, vokcuda::cuvec3f* out, int count) {
    const vokcuda::cumat3f M(1.0f, 0.5f, 0.25f, -0.5f, 2.0f, 0.0f, 0.125f, 0.0f, 1.5f);
    vokcuda::grid_stride(count, [&](int i) { out[i] = M * v[i] + v[i]; });
}

__global__ void matvec_plain_kf(const float* v, float* out, int count) {
    const float M[9] = {1.0f, -0.5f, 0.125f, 0.5f, 2.0f, 0.0f, 0.25f, 0.0f, 1.5f};
    vokcuda::grid_stride(count, [&](int i) {
        const float x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
        out[3 * i] = M[0] * x + M[3] * y + M[6] * z + x;
        out[3 * i + 1] = M[1] * x + M[4] * y + M[7] * z + y;
        out[3 * i + 2] = M[2] * x + M[5] * y + M[8] * z + z;
    });
}

__global__ void randf_kf(float* out, int count) {
    vokcuda::grid_stride(
        count, [](int i0) { return static_cast<std::int32_t>(i0); },
        [&](std::int32_t& s, int i) { out[i] = vokcuda::dpr32_randf(&s); }, [](std::int32_t&, int) {});
}

__global__ void randf_plain_kf(float* out, int count) {
    vokcuda::grid_stride(
        count, [](int i0) { return static_cast<std::int32_t>(i0); },
        [&](std::int32_t& s, int i) { out[i] = plain_uniform(s); }, [](std::int32_t&, int) {});
}

void value_complex(benchmark::State& st) {
    workers(st);
    for (auto _ : st) vokcuda::launch(complex_kf, nblocks, nthreads, device_array<cucomp128>(), device_array<cucomp128>() , m / 2);
}

void plain_complex(benchmark::State& st) {
    workers(st);
    for (auto _ : st) {
        vokcuda::launch(complex_plain_kf, nblocks, nthreads, reinterpret_cast<double*>(device_array<cucomp128>()),
                        reinterpret_cast<double*>(device_array<cucomp128>()), m / 2);
    }
}

void value_matvec(benchmark::State& st) {
    workers(st);
    auto* v = device_array<vokcuda::cuvec3f>();
    for (auto _ : st) vokcuda::launch(matvec_kf, nblocks, nthreads, v, v, m);
}

void plain_matvec(benchmark::State& st) {
    workers(st);
    auto* v = reinterpret_cast<float*>(device_array<vokcuda::cuvec3f>());
    for (auto _ : st) vokcuda::launch(matvec_plain_kf, nblocks, nthreads, v, v, m);
}

void value_randf(benchmark::State& st) {
    workers(st);
    for (auto _ : st) vokcuda::launch(randf_kf, nblocks, nthreads, device_array<float>(), m);
}

void plain_randf(benchmark::State& st) {
    workers(st);
    for (auto _ : st) vokcuda::launch(randf_plain_kf, nblocks, nthreads, device_array<float>(), m);
}

// -- kernels in the common CUDA style and their plain loops ------------------------------------------

constexpr int saxpy_n = 1 << 24;
constexpr int matmul_n = 512;
constexpr int matmul_tile = 16;

__global__ void saxpy_kf(int count, float a, const float* x, float* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) y[i] = a * x[i] + y[i];
}

__global__ void matmul_kf(const float* a, const float* b, float* c, int size) {
    __shared__ float as[matmul_tile][matmul_tile];
    __shared__ float bs[matmul_tile][matmul_tile];
    const int row = blockIdx.y * matmul_tile + threadIdx.y, col = blockIdx.x * matmul_tile + threadIdx.x;
    float acc = 0.0f;
    for (int t = 0; t < size / matmul_tile; ++t) {
        as[threadIdx.y][threadIdx.x] = a[row * size + t * matmul_tile + threadIdx.x];
        bs[threadIdx.y][threadIdx.x] = b[(t * matmul_tile + threadIdx.y) * size + col];
        __syncthreads();
        for (int k = 0; k < matmul_tile; ++k) acc += as[threadIdx.y][k] * bs[k][threadIdx.x];
        __syncthreads();
    }
    c[row * size + col] = acc;
}

template <int Size>
float* filled_array(float value) {
    static float* p = [value] {
        float* q = nullptr;
        cudaMalloc(&q, static_cast<std::size_t>(Size) * sizeof(float));
        vokcuda::dbuff_setall(q, Size, value, nblocks, nthreads);
        return q;
    }();
    return p;
}

// The common-style kernel with a launch given by Launch(x, y).
template <class Launch>
void saxpy_with(benchmark::State& st, Launch&& launch) {
    workers(st);
    float* x = filled_array<saxpy_n>(1.0f);
    float* y = filled_array<saxpy_n + 1>(2.0f);
    for (auto _ : st) {
        flush_caches(st);
        launch(x, y);
    }
    set_bytes(st, 12.0 * saxpy_n);
}

void kernel_saxpy(benchmark::State& st) {
    saxpy_with(st, [](float* x, float* y) { vokcuda::launch(saxpy_kf, (saxpy_n + 255) / 256, 256, saxpy_n, 0.5f, x, y); });
}

// A triple-chevron launch, as a .cu file writes it.
void chevron_saxpy(benchmark::State& st) {
    saxpy_with(st, [](float* x, float* y) { saxpy_kf<<<(saxpy_n + 255) / 256, 256>>>(saxpy_n, 0.5f, x, y); });
}

void plain_saxpy(benchmark::State& st) {
    const int w = workers(st);
    const float* x = filled_array<saxpy_n>(1.0f);
    float* y = filled_array<saxpy_n + 1>(2.0f);
    for (auto _ : st) {
        flush_caches(st);
#pragma omp parallel for schedule(static) num_threads(w)
        for (int i = 0; i < saxpy_n; ++i) y[i] = 0.5f * x[i] + y[i];
        benchmark::ClobberMemory();
    }
    set_bytes(st, 12.0 * saxpy_n);
}

void kernel_matmul(benchmark::State& st) {
    workers(st);
    const float* a = filled_array<matmul_n * matmul_n>(1.0f);
    const float* b = filled_array<matmul_n * matmul_n + 1>(0.5f);
    float* c = filled_array<matmul_n * matmul_n + 2>(0.0f);
    const dim3 grid(matmul_n / matmul_tile, matmul_n / matmul_tile), block(matmul_tile, matmul_tile);
    for (auto _ : st) vokcuda::launch(matmul_kf, grid, block, a, b, c, matmul_n);
}

void plain_matmul(benchmark::State& st) {
    const int w = workers(st);
    const float* a = filled_array<matmul_n * matmul_n>(1.0f);
    const float* b = filled_array<matmul_n * matmul_n + 1>(0.5f);
    float* c = filled_array<matmul_n * matmul_n + 2>(0.0f);
    for (auto _ : st) {
#pragma omp parallel for schedule(static) num_threads(w)
        for (int i = 0; i < matmul_n; ++i) {
            float* ci = c + i * matmul_n;
            for (int j = 0; j < matmul_n; ++j) ci[j] = 0.0f;
            for (int k = 0; k < matmul_n; ++k) {
                const float aik = a[i * matmul_n + k];
                for (int j = 0; j < matmul_n; ++j) ci[j] += aik * b[k * matmul_n + j];
            }
        }
        benchmark::ClobberMemory();
    }
}

// The cost of one thread's switch at a barrier: 256 threads pass 1000 barriers.
__global__ void barriers_kf(int rounds, int* out) {
    int v = 0;
    for (int r = 0; r < rounds; ++r) {
        v += r;
        __syncthreads();
    }
    out[threadIdx.x] = v;
}

void kernel_barriers(benchmark::State& st) {
    workers(st);
    int* out = nullptr;
    cudaMalloc(&out, 256 * sizeof(int));
    for (auto _ : st) vokcuda::launch(barriers_kf, 1, 256, 1000, out);
    st.counters["time_per_thread_switch"] = benchmark::Counter(
        256.0 * 1000.0 * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    cudaFree(out);
}

// -- half precision against the same operations in float ---------------------------------------------
// A common-style kernel over 2^24 elements: four operations per element (a multiply, an add, a
// multiply and a subtraction), or one fused multiply-add, in half, in half2 over half as many pairs,
// and in float.

constexpr int half_n = 1 << 24;

template <class T>
T splat(float v) { return T(v); }
template <>
__half2 splat<__half2>(float v) { return __float2half2_rn(v); }

// 2^24 values of T, the first half read and the second written.
template <class T>
T* values_array() {
    static T* p = [] {
        std::vector<T> host(half_n, splat<T>(0.75f));
        T* q = nullptr;
        cudaMalloc(&q, host.size() * sizeof(T));
        cudaMemcpy(q, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
        return q;
    }();
    return p;
}

template <class T>
__global__ void arith_kf(int count, T a, T b, const T* x, T* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) {
        const T v = x[i];
        y[i] = (v * a + b) * v - b;
    }
}
__global__ void half_fma_kf(int count, __half a, const __half* x, __half* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) y[i] = __hfma(x[i], a, y[i]);
}
__global__ void float_fma_kf(int count, float a, const float* x, float* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) y[i] = fmaf(x[i], a, y[i]);
}

// Kernel over 2^23 elements (Lanes to a T) of values_array<T>().
template <class T, int Lanes, class Kernel, class... Args>
void elementwise(benchmark::State& st, Kernel kernel, Args... args) {
    workers(st);
    constexpr int count = half_n / 2 / Lanes;
    T* x = values_array<T>();
    for (auto _ : st) {
        flush_caches(st);
        vokcuda::launch(kernel, (count + 255) / 256, 256, count, args..., x, x + half_n / 2);
    }
}
void half_arith(benchmark::State& st) { elementwise<__half, 1>(st, arith_kf<__half>, splat<__half>(0.5f), splat<__half>(0.25f)); }
void half2_arith(benchmark::State& st) {
    elementwise<__half2, 2>(st, arith_kf<__half2>, splat<__half2>(0.5f), splat<__half2>(0.25f));
}
void float_arith(benchmark::State& st) { elementwise<float, 1>(st, arith_kf<float>, 0.5f, 0.25f); }
void half_fma(benchmark::State& st) { elementwise<__half, 1>(st, half_fma_kf, splat<__half>(0.5f)); }
void float_fma(benchmark::State& st) { elementwise<float, 1>(st, float_fma_kf, 0.5f); }

// -- registration and the ratio table ----------------------------------------------------------------

const std::vector<std::pair<const char*, const char*>> pairs = {
    {"dbuff_setall", "plain_fill"},         {"dbuff_sum", "plain_sum"},
    {"dbuff_minmax", "plain_sum"},          {"dbuff_rand_dpr32", "plain_rand_uniform"},
    {"dbuff_rand_dpr32n", "plain_rand_normal"}, {"fwrite_ndarray", "aligned_fwrite"},
    {"value_complex", "plain_complex"},     {"value_matvec", "plain_matvec"},
    {"value_randf", "plain_randf"},         {"kernel_saxpy", "plain_saxpy"},
    {"chevron_saxpy", "plain_saxpy"},       {"kernel_matmul", "plain_matmul"},
    {"small_setall_10", "small_omp_fill_10"}, {"small_sum_10", "small_omp_sum_10"},
    {"small_rand_1e4", "small_lcg64_1e4"},  {"small_rand_1e6", "small_lcg64_1e6"},
    {"small_setall_1e6", "small_omp_fill_1e6"}, {"small_sum_1e6", "small_omp_sum_1e6"},
    {"half_arith", "float_arith"},         {"half2_arith", "float_arith"},
    {"half_fma", "float_fma"}};

// Calls on a buffer of 1e6 elements also run on 8 workers, where the whole buffer stays in the
// workers' caches from one call to the next.
std::vector<int> table_worker_counts() {
    std::vector<int> counts = vokcu_bench::worker_counts();
    if (vokcu_bench::all_workers() > 8) counts.insert(counts.end() - 1, 8);
    return counts;
}

void register_all() {
    const std::vector<std::pair<const char*, void (*)(benchmark::State&)>> all = {
        {"dbuff_setall", dbuff_setall},       {"plain_fill", plain_fill},
        {"dbuff_sum", dbuff_sum},             {"dbuff_minmax", dbuff_minmax},
        {"plain_sum", plain_sum},             {"dbuff_rand_dpr32", dbuff_rand<vokcuda::dbuff_rand_dpr32>},
        {"plain_rand_uniform", plain_rand<false>}, {"dbuff_rand_dpr32n", dbuff_rand<vokcuda::dbuff_rand_dpr32n>},
        {"plain_rand_normal", plain_rand<true>},  {"fwrite_ndarray", fwrite_ndarray},
        {"aligned_fwrite", aligned_fwrite},   {"value_complex", value_complex},
        {"plain_complex", plain_complex},     {"value_matvec", value_matvec},
        {"plain_matvec", plain_matvec},       {"value_randf", value_randf},
        {"plain_randf", plain_randf},         {"kernel_saxpy", kernel_saxpy},
        {"chevron_saxpy", chevron_saxpy},     {"plain_saxpy", plain_saxpy},
        {"kernel_matmul", kernel_matmul},     {"plain_matmul", plain_matmul},
        {"kernel_barriers", kernel_barriers},
        {"small_setall_10", small_setall<10>}, {"small_omp_fill_10", small_omp_fill<10>},
        {"small_sum_10", small_sum<10>},       {"small_omp_sum_10", small_omp_sum<10>},
        {"small_rand_1e4", small_rand<10000>}, {"small_lcg64_1e4", small_lcg64<10000>},
        {"small_rand_1e6", small_rand<1000000>}, {"small_lcg64_1e6", small_lcg64<1000000>},
        {"small_setall_1e6", small_setall<1000000>}, {"small_omp_fill_1e6", small_omp_fill<1000000>},
        {"small_sum_1e6", small_sum<1000000>},       {"small_omp_sum_1e6", small_omp_sum<1000000>},
        {"half_arith", half_arith},           {"half2_arith", half2_arith},
        {"float_arith", float_arith},         {"half_fma", half_fma},
        {"float_fma", float_fma}};
    for (const auto& b : all) {
        const std::string name = b.first;
        const bool small = name.rfind("small_", 0) == 0;
        auto* reg = benchmark::RegisterBenchmark(b.first, b.second)->UseRealTime()->Unit(small ? benchmark::kMicrosecond : benchmark::kMillisecond);
        const bool million = name.size() > 4 && name.compare(name.size() - 4, 4, "_1e6") == 0;
        for (const int w : million ? table_worker_counts() : vokcu_bench::worker_counts()) reg->Arg(w);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    return vokcu_bench::run(argc, argv, pairs, table_worker_counts());
}
