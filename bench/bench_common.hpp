// What the benchmark programs share: the buffer they work on, cold caches, the worker counts, and
// the table of ratios (operation / baseline, of the medians) each run ends with.
#ifndef VOKCU_BENCH_COMMON_HPP
#define VOKCU_BENCH_COMMON_HPP

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vokculib3/vokculib3.hpp>

namespace vokcu_bench {

constexpr int n = 25000000;
constexpr int nblocks = vokcuda::vokcu_defnblocks;
constexpr int nthreads = vokcuda::vokcu_defnthreads;

// The machine's workers, as the program started: a worker count set later for a benchmark also
// becomes the default OpenMP team, so it is read once, before any benchmark runs.
inline int all_workers() {
    static const int all = omp_get_max_threads();
    return all;
}

// One worker, two (a small machine) and all of them.
inline std::vector<int> worker_counts() {
    std::vector<int> counts{1};
    if (all_workers() > 2) counts.push_back(2);
    if (all_workers() > 1) counts.push_back(all_workers());
    return counts;
}

inline float* device_buffer() {
    static float* buff = [] {
        float* p = nullptr;
        cudaMalloc(&p, static_cast<std::size_t>(n) * sizeof(float));
        vokcuda::dbuff_setall(p, n, 0.25f, nblocks, nthreads);
        return p;
    }();
    return buff;
}

// Every buffer benchmark starts each iteration with cold caches: otherwise a baseline that splits
// the buffer among workers as the previous benchmark did would find its part still cached, and
// the ratio would measure that, not the operation. The flush runs on the benchmark's own workers:
// a team of another size in between would make the OpenMP runtime end and create threads at
// every iteration, a cost the next timed region would pay.
inline void flush_caches(benchmark::State& st) {
    static std::vector<char> scratch(std::size_t{256} << 20);
    st.PauseTiming();
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < scratch.size(); i += 64) scratch[i] = static_cast<char>(scratch[i] + 1);
    benchmark::ClobberMemory();
    st.ResumeTiming();
}

using pair_list = std::vector<std::pair<const char*, const char*>>;

// The console report, then the ratio of each pair's medians (or single runs) per worker count.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter(bool colour, pair_list pairs, std::vector<int> counts)
        : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular), pairs_(std::move(pairs)), counts_(std::move(counts)) {}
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
        for (const auto& p : pairs_) {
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
    pair_list pairs_;
    std::vector<int> counts_;
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

// Runs the registered benchmarks: nine repetitions, interleaved in random order, so that a change
// in the machine's load falls on an operation and its baseline alike instead of on whichever ran
// at the time. `defaults` and then the flags given on the command line come later and win. Colour
// codes only for a terminal unless --benchmark_color says otherwise (the standard reporter's rule,
// which a reporter of one's own has to apply itself); an explicit --benchmark_format gets the
// standard reporter. make_reporter(colour) gives the reporter otherwise.
template <class MakeReporter>
int run(int argc, char** argv, MakeReporter&& make_reporter, const std::vector<std::string>& defaults = {}) {
    std::vector<std::string> flags = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                      "--benchmark_report_aggregates_only=true"};
    flags.insert(flags.end(), defaults.begin(), defaults.end());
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
    const auto reporter = make_reporter(colour);
    benchmark::RunSpecifiedBenchmarks(formatted ? nullptr : reporter.get());
    benchmark::Shutdown();
    return 0;
}

// The same, ending with the table of ratios of `pairs`.
inline int run(int argc, char** argv, const pair_list& pairs, const std::vector<int>& counts) {
    return run(argc, argv, [&](bool colour) { return std::make_unique<ratio_reporter>(colour, pairs, counts); });
}

}  // namespace vokcu_bench

#endif  // VOKCU_BENCH_COMMON_HPP
