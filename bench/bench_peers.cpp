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

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <vokculib3/vokculib3.hpp>

namespace {

constexpr int n = 25000000;
constexpr int nblocks = vokcuda::vokcu_defnblocks;
constexpr int nthreads = vokcuda::vokcu_defnthreads;

float* device_buffer() {
    static float* buff = [] {
        float* p = nullptr;
        cudaMalloc(&p, static_cast<std::size_t>(n) * sizeof(float));
        vokcuda::dbuff_setall(p, n, 0.25f, nblocks, nthreads);
        return p;
    }();
    return buff;
}

// Cold caches at every iteration, as in vokcu_bench.
void flush_caches(benchmark::State& st) {
    static std::vector<char> scratch(std::size_t{256} << 20);
    st.PauseTiming();
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < scratch.size(); i += 64) scratch[i] = static_cast<char>(scratch[i] + 1);
    benchmark::ClobberMemory();
    st.ResumeTiming();
}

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

std::vector<int> worker_counts() {
    const int all = omp_get_max_threads();
    std::vector<int> counts{1};  // one worker, two (a small machine) and all of them
    if (all > 2) counts.push_back(2);
    if (all > 1) counts.push_back(all);
    return counts;
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    explicit ratio_reporter(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (!r.error_message.empty()) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[name] = r.GetAdjustedRealTime();
                medians_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !medians_[name]) {
                times_[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %-24s %8s %8s\n", "operation", "baseline", "workers", "ratio");
        for (const auto& p : pairs) {
            for (const int w : counts_) {
                const std::string suffix = "/" + std::to_string(w) + "/real_time";
                const auto a = times_.find(std::string(p.first) + suffix);
                const auto b = times_.find(std::string(p.second) + suffix);
                if (a == times_.end() || b == times_.end()) continue;
                std::printf("%-22s %-24s %8d %8.2f\n", p.first, p.second, w, a->second / b->second);
            }
        }
    }

private:
    std::vector<int> counts_ = worker_counts();
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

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
    const std::vector<int> counts = worker_counts();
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

// vokcu_bench's defaults (nine repetitions in random interleaved order) come first, so that flags
// given on the command line win. Colour codes only for a terminal unless --benchmark_color says
// otherwise; an explicit --benchmark_format gets the standard reporter.
int main(int argc, char** argv) {
    register_all();
    std::vector<std::string> flags = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                      "--benchmark_report_aggregates_only=true"};
    flags.insert(flags.end(), argv + 1, argv + argc);
    bool colour = isatty(STDOUT_FILENO) != 0;
    bool formatted = false;
    for (const std::string& f : flags) {
        formatted = formatted || f.rfind("--benchmark_format", 0) == 0;
        const std::string v = f.rfind("--benchmark_color=", 0) == 0 ? f.substr(18) : "";
        colour = v == "true" || v == "yes" || v == "1" || (colour && v != "false" && v != "no" && v != "0");
    }
    std::vector<char*> args{argv[0]};
    for (std::string& f : flags) args.push_back(&f[0]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    ratio_reporter reporter(colour);
    benchmark::RunSpecifiedBenchmarks(formatted ? nullptr : &reporter);
    benchmark::Shutdown();
    return 0;
}

#endif  // VOKCU_PEERS_TOOLKIT
