// What the benchmark programs share: the buffer they work on, cold caches, the worker counts, the
// rounds they run in and the table of ratios (operation / baseline, of the medians) they end with.
#ifndef VOKCU_BENCH_COMMON_HPP
#define VOKCU_BENCH_COMMON_HPP

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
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

// Progress on standard error as each benchmark finishes, and every run's time kept for the
// medians and ratios printed once all rounds are done.
class round_reporter : public benchmark::BenchmarkReporter {
public:
    explicit round_reporter(int rounds) : rounds_(rounds), start_(std::chrono::steady_clock::now()) {}
    void start_round(int round) {
        round_ = round;
        done_ = 0;
    }
    bool ReportContext(const Context& context) override {
        if (!context_printed_) PrintBasicContext(&std::cerr, context);
        context_printed_ = true;
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            ++done_;
            if (round_ == 1) per_round_ = done_;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            std::string of = round_ > 1 ? "/" + std::to_string(per_round_) : "";
            if (!r.error_message.empty()) {
                std::fprintf(stderr, "[round %d/%d, %d%s] %s: error: %s\n", round_, rounds_, done_, of.c_str(),
                             name.c_str(), r.error_message.c_str());
                continue;
            }
            result& res = results_[name];
            res.unit = benchmark::GetTimeUnitString(r.time_unit);
            res.times.push_back(r.GetAdjustedRealTime());
            for (const auto& c : r.counters) res.counters[c.first].push_back(c.second.value);
            std::fprintf(stderr, "[round %d/%d, %d%s] %-40s %14.3f %s   (%.0f s elapsed)\n", round_, rounds_, done_,
                         of.c_str(), name.c_str(), r.GetAdjustedRealTime(), res.unit, elapsed);
        }
        std::fflush(stderr);
    }
    void Finalize() override {}

    // The medians, then the ratio of each pair's medians per worker count.
    void print_tables(const pair_list& pairs, const std::vector<int>& counts, bool quick) const {
        std::printf("%-40s %14s %-4s %s\n", "benchmark", "median", "unit", "(range over the rounds; counters)");
        // By name, and the worker counts of one name in increasing order.
        std::vector<std::string> order;
        for (const auto& r : results_) order.push_back(r.first);
        const auto key = [](const std::string& name) {
            const std::size_t slash = name.find('/');
            return std::make_pair(name.substr(0, slash), slash == std::string::npos ? 0 : std::atoi(name.c_str() + slash + 1));
        };
        std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
        for (const std::string& name : order) {
            const result& res = results_.at(name);
            std::printf("%-40s %14.3f %-4s (%.4g to %.4g", name.c_str(), median(res.times), res.unit,
                        *std::min_element(res.times.begin(), res.times.end()),
                        *std::max_element(res.times.begin(), res.times.end()));
            for (const auto& c : res.counters) std::printf("; %s %.4g", c.first.c_str(), median(c.second));
            std::printf(")\n");
        }
        std::printf("\n%s", quick ? "Quick mode: few short runs, so these ratios are rough; run without --quick for "
                                    "the figures of the docs.\n"
                                  : "");
        std::printf("ratio = operation's median time / baseline's median time over %d round%s: below 1 the library "
                    "is faster, above 1 it is slower.\n",
                    rounds_, rounds_ == 1 ? "" : "s");
        std::printf("%-22s %-24s %8s %8s\n", "operation", "baseline", "workers", "ratio");
        int printed = 0;
        for (const auto& p : pairs) {
            for (const int w : counts) {
                const std::string suffix = "/" + std::to_string(w) + "/real_time";
                const auto a = results_.find(std::string(p.first) + suffix);
                const auto b = results_.find(std::string(p.second) + suffix);
                if (a == results_.end() || b == results_.end()) continue;
                std::printf("%-22s %-24s %8d %8.2f\n", p.first, p.second, w,
                            median(a->second.times) / median(b->second.times));
                ++printed;
            }
        }
        if (printed == 0) std::printf("(no operation ran beside its baseline)\n");
    }

    // The median over the rounds of `name` on w workers, in its unit; negative when it did not run.
    double median_of(const std::string& name, int w) const {
        const auto r = results_.find(name + "/" + std::to_string(w) + "/real_time");
        return r == results_.end() ? -1.0 : median(r->second.times);
    }

private:
    struct result {
        const char* unit = "";
        std::vector<double> times;
        std::map<std::string, std::vector<double>> counters;
    };
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
    }
    int rounds_;
    int round_ = 0;
    int done_ = 0;
    int per_round_ = 0;
    bool context_printed_ = false;
    std::chrono::steady_clock::time_point start_;
    std::map<std::string, result> results_;
};

inline void usage(std::FILE* out, const char* prog) {
    std::fprintf(out,
                 "usage: %s [--quick] [--benchmark_filter=REGEX] [--benchmark_repetitions=N] [other --benchmark_* flags]\n",
                 prog);
}

inline void help(const char* prog) {
    usage(stdout, prog);
    std::printf(
        "\nRuns every benchmark beside its baseline, in rounds: each round runs every benchmark once, in random\n"
        "order. Progress goes to standard error as each benchmark finishes; the medians over the rounds and the\n"
        "ratio table (operation / baseline: below 1 the library is faster) go to standard output at the end.\n\n"
        "  --quick                      three rounds of short runs (--benchmark_min_time=0.05): the whole\n"
        "                               table, roughly, in a minute or two\n"
        "  --benchmark_repetitions=N    N rounds (default 9; 3 with --quick)\n"
        "  --benchmark_filter=REGEX     only the benchmarks REGEX finds, and the baselines of the operations\n"
        "                               among them\n"
        "  --benchmark_min_time=SECONDS how long each benchmark runs in each round\n"
        "  --benchmark_format=json|csv  Google Benchmark's own report of 9 interleaved repetitions instead\n"
        "  --benchmark_list_tests=true  the names of the benchmarks\n");
}

// The filter, widened to the baselines of the operations it selects, so that their ratios still
// come out. A negative filter (-REGEX) or one that is not a valid expression is left as it is.
inline std::string with_baselines(const std::string& filter, const pair_list& pairs, const std::vector<int>& counts) {
    if (filter.empty() || filter[0] == '-') return filter;
    std::regex re;
    try {
        re = std::regex(filter, std::regex::extended);
    } catch (const std::regex_error&) {
        return filter;
    }
    std::vector<std::string> baselines;
    for (const auto& p : pairs) {
        for (const int w : counts) {
            if (!std::regex_search(std::string(p.first) + "/" + std::to_string(w) + "/real_time", re)) continue;
            if (std::find(baselines.begin(), baselines.end(), p.second) == baselines.end()) baselines.push_back(p.second);
        }
    }
    if (baselines.empty()) return filter;
    std::string widened = "(" + filter + ")|^(";
    for (std::size_t k = 0; k < baselines.size(); ++k) widened += (k > 0 ? "|" : "") + baselines[k];
    return widened + ")/";
}

// Runs the registered benchmarks in rounds (see help()). Flags given on the command line come
// after the program's own and win. An explicit --benchmark_format or --benchmark_list_tests gets
// Google Benchmark's own run and report: nine repetitions, interleaved in random order.
// `more` prints a program's own tables after the common ones.
inline int run(int argc, char** argv, const pair_list& pairs, const std::vector<int>& counts,
               const std::function<void(const round_reporter&)>& more = nullptr) {
    const char* prog = argv[0];
    bool quick = false;
    bool standard = false;
    int rounds = 0;
    std::string filter;
    std::vector<std::string> user;
    for (int k = 1; k < argc; ++k) {
        const std::string f = argv[k];
        if (f == "--help" || f == "-h") {
            help(prog);
            return 0;
        }
        if (f == "--quick") {
            quick = true;
        } else if (f.rfind("--benchmark_repetitions=", 0) == 0) {
            char* end = nullptr;
            const long r = std::strtol(f.c_str() + 24, &end, 10);
            if (*end != '\0' || r < 1 || r > 1000) {
                usage(stderr, prog);
                std::fprintf(stderr, "%s: %s: the number of rounds must be 1 to 1000\n", prog, f.c_str());
                return 2;
            }
            rounds = static_cast<int>(r);
            user.push_back(f);
        } else if (f.rfind("--benchmark_filter=", 0) == 0) {
            filter = f.substr(19);
        } else {
            standard = standard || f.rfind("--benchmark_format", 0) == 0 || f.rfind("--benchmark_list_tests", 0) == 0;
            user.push_back(f);
        }
    }
    if (rounds == 0) rounds = quick ? 3 : 9;
    std::vector<std::string> flags;
    if (standard) {
        flags = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                 "--benchmark_report_aggregates_only=true"};
    } else {
        flags = {"--benchmark_enable_random_interleaving=true"};
        if (quick) flags.push_back("--benchmark_min_time=0.05");
    }
    for (const std::string& f : user) {
        if (!standard && f.rfind("--benchmark_repetitions=", 0) == 0) continue;
        flags.push_back(f);
    }
    if (!filter.empty()) flags.push_back("--benchmark_filter=" + with_baselines(filter, pairs, counts));
    if (!standard) flags.push_back("--benchmark_repetitions=1");
    std::vector<char*> args{argv[0]};
    for (std::string& f : flags) args.push_back(&f[0]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        usage(stderr, prog);
        return 2;
    }
    if (standard) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    if (quick) std::fprintf(stderr, "quick mode: %d rounds of short runs; the ratios are rough\n", rounds);
    round_reporter reporter(rounds);
    for (int r = 1; r <= rounds; ++r) {
        reporter.start_round(r);
        if (benchmark::RunSpecifiedBenchmarks(&reporter) == 0) {
            std::fprintf(stderr, "%s: no benchmark matches the filter\n", prog);
            benchmark::Shutdown();
            return 1;
        }
    }
    reporter.print_tables(pairs, counts, quick);
    if (more) more(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vokcu_bench

#endif  // VOKCU_BENCH_COMMON_HPP
