// The library's buffer operations beside the peers a user would pick instead: Thrust's OpenMP
// backend (the CUDA toolkit's headers, compiled by the host compiler) and cuRAND's host generator,
// with the sizes and worker counts of vokcu_bench. The run ends with a table of ratios (operation /
// peer) of the medians, in vokcu_bench's format.
//
// This file is compiled twice. The toolkit's headers bring their own CUDA runtime types, which
// clash with the host backend's, so the part built with VOKCU_PEERS_TOOLKIT sees only the toolkit
// and offers the peers as plain functions; the other part, the benchmark program, sees only the
// library.
#include <cstddef>
#include <cstdint>

namespace peers {
void thrust_fill(float* p, int n, float value);
float thrust_reduce(const float* p, int n);
void thrust_minmax(const float* p, int n, float* lo, float* hi);
// A cuRAND host generator (the default pseudo-random one, seeded with `seed`), or null when the
// toolkit has none or it cannot be created without a GPU.
void* curand_host_create(unsigned long long seed);
void curand_host_destroy(void* generator);
bool curand_host_uniform(void* generator, float* p, int n);
bool curand_host_normal(void* generator, float* p, int n);
}  // namespace peers

#ifdef VOKCU_PEERS_TOOLKIT

#include <thrust/extrema.h>
#include <thrust/fill.h>
#include <thrust/reduce.h>
#include <thrust/system/omp/execution_policy.h>

#if VOKCU_PEERS_CURAND
#include <curand.h>
#endif

namespace peers {

void thrust_fill(float* p, int n, float value) { thrust::fill(thrust::omp::par, p, p + n, value); }

float thrust_reduce(const float* p, int n) { return thrust::reduce(thrust::omp::par, p, p + n, 0.0f); }

void thrust_minmax(const float* p, int n, float* lo, float* hi) {
    const auto m = thrust::minmax_element(thrust::omp::par, p, p + n);
    *lo = *m.first;
    *hi = *m.second;
}

#if VOKCU_PEERS_CURAND
void* curand_host_create(unsigned long long seed) {
    curandGenerator_t g = nullptr;
    if (curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS) return nullptr;
    if (curandSetPseudoRandomGeneratorSeed(g, seed) != CURAND_STATUS_SUCCESS) {
        curandDestroyGenerator(g);
        return nullptr;
    }
    return g;
}
void curand_host_destroy(void* generator) { curandDestroyGenerator(static_cast<curandGenerator_t>(generator)); }
bool curand_host_uniform(void* generator, float* p, int n) {
    return curandGenerateUniform(static_cast<curandGenerator_t>(generator), p, static_cast<std::size_t>(n)) ==
           CURAND_STATUS_SUCCESS;
}
bool curand_host_normal(void* generator, float* p, int n) {
    return curandGenerateNormal(static_cast<curandGenerator_t>(generator), p, static_cast<std::size_t>(n), 0.0f,
                                1.0f) == CURAND_STATUS_SUCCESS;
}
#else
void* curand_host_create(unsigned long long) { return nullptr; }
void curand_host_destroy(void*) {}
bool curand_host_uniform(void*, float*, int) { return false; }
bool curand_host_normal(void*, float*, int) { return false; }
#endif  // VOKCU_PEERS_CURAND

}  // namespace peers

#else  // the benchmark program

#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

using vokcu_bench::device_buffer;
using vokcu_bench::flush_caches;
using vokcu_bench::n;
using vokcu_bench::nblocks;
using vokcu_bench::nthreads;

// The library and Thrust alike get w workers: Thrust's OpenMP backend takes the default team.
void workers(const benchmark::State& st) {
    const int w = static_cast<int>(st.range(0));
    vokcuemu::set_worker_count(w);
    omp_set_num_threads(w);
}

void set_bytes(benchmark::State& st, int count) {
    st.SetBytesProcessed(std::int64_t{4} * count * static_cast<std::int64_t>(st.iterations()));
}

// Each case runs `op` on the buffer of n floats after a cache flush.
template <class Op>
void on_buffer(benchmark::State& st, Op&& op) {
    workers(st);
    float* b = device_buffer();
    for (auto _ : st) {
        flush_caches(st);
        op(b);
        benchmark::ClobberMemory();
    }
    set_bytes(st, n);
}

void dbuff_setall(benchmark::State& st) {
    on_buffer(st, [](float* b) { vokcuda::dbuff_setall(b, n, 1.5f, nblocks, nthreads); });
}
void thrust_fill(benchmark::State& st) {
    on_buffer(st, [](float* b) { peers::thrust_fill(b, n, 1.5f); });
}
void dbuff_sum(benchmark::State& st) {
    on_buffer(st, [](float* b) { benchmark::DoNotOptimize(vokcuda::dbuff_sum(b, n)); });
}
void thrust_reduce(benchmark::State& st) {
    on_buffer(st, [](float* b) { benchmark::DoNotOptimize(peers::thrust_reduce(b, n)); });
}
template <class MinMax>
void minmax_case(benchmark::State& st, MinMax minmax) {
    on_buffer(st, [&](float* b) {
        float lo = 0, hi = 0;
        minmax(b, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
}
void dbuff_minmax(benchmark::State& st) {
    minmax_case(st, [](float* b, float* lo, float* hi) { vokcuda::dbuff_minmax(b, n, lo, hi); });
}
void thrust_minmax_element(benchmark::State& st) {
    minmax_case(st, [](float* b, float* lo, float* hi) { peers::thrust_minmax(b, n, lo, hi); });
}

// The random fills of N floats: the full buffer after a cache flush, smaller counts back to back
// (their fixed cost is what they measure), as in vokcu_bench.
template <int N, bool Normal>
void dbuff_rand(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    std::int32_t seed = 15;
    for (auto _ : st) {
        if (N == n) flush_caches(st);
        if (Normal) {
            vokcuda::dbuff_rand_dpr32n(b, N, &seed, nblocks, nthreads);
        } else {
            vokcuda::dbuff_rand_dpr32(b, N, &seed, nblocks, nthreads);
        }
    }
    set_bytes(st, N);
}

// cuRAND's host generator runs on the calling thread whatever the worker count.
template <int N, bool Normal>
void curand_host(benchmark::State& st) {
    workers(st);
    float* b = device_buffer();
    void* g = peers::curand_host_create(15);
    if (g == nullptr) {
        st.SkipWithError("no cuRAND host generator");
        return;
    }
    for (auto _ : st) {
        if (N == n) flush_caches(st);
        const bool ok = Normal ? peers::curand_host_normal(g, b, N) : peers::curand_host_uniform(g, b, N);
        if (!ok) {
            st.SkipWithError("cuRAND host generation failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    peers::curand_host_destroy(g);
    set_bytes(st, N);
}

const std::vector<std::pair<const char*, const char*>> pairs = {
    {"dbuff_setall", "thrust_fill"},
    {"dbuff_sum", "thrust_reduce"},
    {"dbuff_minmax", "thrust_minmax_element"},
    {"dbuff_rand_dpr32", "curand_host_uniform"},
    {"dbuff_rand_dpr32n", "curand_host_normal"},
    {"small_rand_1e4", "curand_host_uniform_1e4"},
    {"small_rand_1e6", "curand_host_uniform_1e6"}};

void register_all() {
    const std::vector<std::pair<const char*, void (*)(benchmark::State&)>> all = {
        {"dbuff_setall", dbuff_setall},
        {"thrust_fill", thrust_fill},
        {"dbuff_sum", dbuff_sum},
        {"thrust_reduce", thrust_reduce},
        {"dbuff_minmax", dbuff_minmax},
        {"thrust_minmax_element", thrust_minmax_element},
        {"dbuff_rand_dpr32", dbuff_rand<n, false>},
        {"curand_host_uniform", curand_host<n, false>},
        {"dbuff_rand_dpr32n", dbuff_rand<n, true>},
        {"curand_host_normal", curand_host<n, true>},
        {"small_rand_1e4", dbuff_rand<10000, false>},
        {"curand_host_uniform_1e4", curand_host<10000, false>},
        {"small_rand_1e6", dbuff_rand<1000000, false>},
        {"curand_host_uniform_1e6", curand_host<1000000, false>}};
    const std::vector<int> counts = vokcu_bench::worker_counts();
    for (const auto& b : all) {
        const std::string name = b.first;
        const bool small = name.find("1e4") != std::string::npos || name.find("1e6") != std::string::npos;
        auto* reg = benchmark::RegisterBenchmark(b.first, b.second)
                        ->UseRealTime()
                        ->Unit(small ? benchmark::kMicrosecond : benchmark::kMillisecond);
        for (const int w : counts) reg->Arg(w);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    return vokcu_bench::run(argc, argv, pairs, vokcu_bench::worker_counts());
}

#endif  // VOKCU_PEERS_TOOLKIT
