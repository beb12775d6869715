// The arithmetic intrinsics with a directed rounding (_rd, _ru) beside the same operation rounded
// to nearest (_rn), each over the same operands: the cost of the direction.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "bench_common.hpp"

namespace {

constexpr std::size_t count = 4096;

// Operands of every magnitude a computation meets in practice, of both signs, and positive ones
// for the square roots.
template <class F>
const std::vector<F>& operands(int which) {
    static const std::vector<std::vector<F>> sets = [] {
        std::mt19937_64 g(42);
        std::uniform_real_distribution<double> mantissa(1.0, 2.0);
        std::uniform_int_distribution<int> exponent(-30, 30);
        std::vector<std::vector<F>> s(2, std::vector<F>(count));
        for (std::size_t i = 0; i < count; ++i) {
            s[1][i] = static_cast<F>(std::ldexp(mantissa(g), exponent(g)));
            s[0][i] = (g() & 1u) != 0 ? s[1][i] : -s[1][i];
        }
        return s;
    }();
    return sets[static_cast<std::size_t>(which)];
}

// Runs op over `count` operand pairs (triples for fma) per iteration.
template <class F, class Op>
void over_operands(benchmark::State& st, bool positive, Op op) {
    const std::vector<F>& x = operands<F>(positive ? 1 : 0);
    const std::vector<F>& y = operands<F>(0);
    std::vector<F> out(count);
    for (auto _ : st) {
        for (std::size_t i = 0; i < count; ++i) out[i] = op(x[i], y[i], x[count - 1 - i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(static_cast<long long>(st.iterations()) * static_cast<long long>(count));
}

#define VOKCU_ROUNDING_BENCH(name, F, positive, call)                                                        \
    void name##_rn(benchmark::State& st) {                                                                   \
        over_operands<F>(st, positive, [](F x, F y, F z) { (void)y, (void)z; return call(rn); });            \
    }                                                                                                        \
    void name##_rd(benchmark::State& st) {                                                                   \
        over_operands<F>(st, positive, [](F x, F y, F z) { (void)y, (void)z; return call(rd); });            \
    }                                                                                                        \
    void name##_ru(benchmark::State& st) {                                                                   \
        over_operands<F>(st, positive, [](F x, F y, F z) { (void)y, (void)z; return call(ru); });            \
    }

#define VOKCU_CALL2(op, mode) op##_##mode(x, y)
#define VOKCU_CALL1(op, mode) op##_##mode(x)
#define VOKCU_CALL3(op, mode) op##_##mode(x, y, z)
#define VOKCU_DADD(mode) VOKCU_CALL2(__dadd, mode)
#define VOKCU_DMUL(mode) VOKCU_CALL2(__dmul, mode)
#define VOKCU_DDIV(mode) VOKCU_CALL2(__ddiv, mode)
#define VOKCU_DSQRT(mode) VOKCU_CALL1(__dsqrt, mode)
#define VOKCU_DFMA(mode) VOKCU_CALL3(__fma, mode)
#define VOKCU_FADD(mode) VOKCU_CALL2(__fadd, mode)
#define VOKCU_FMUL(mode) VOKCU_CALL2(__fmul, mode)
#define VOKCU_FDIV(mode) VOKCU_CALL2(__fdiv, mode)
#define VOKCU_FSQRT(mode) VOKCU_CALL1(__fsqrt, mode)
#define VOKCU_FFMA(mode) VOKCU_CALL3(__fmaf, mode)

VOKCU_ROUNDING_BENCH(dadd, double, false, VOKCU_DADD)
VOKCU_ROUNDING_BENCH(dmul, double, false, VOKCU_DMUL)
VOKCU_ROUNDING_BENCH(ddiv, double, false, VOKCU_DDIV)
VOKCU_ROUNDING_BENCH(dsqrt, double, true, VOKCU_DSQRT)
VOKCU_ROUNDING_BENCH(dfma, double, false, VOKCU_DFMA)
VOKCU_ROUNDING_BENCH(fadd, float, false, VOKCU_FADD)
VOKCU_ROUNDING_BENCH(fmul, float, false, VOKCU_FMUL)
VOKCU_ROUNDING_BENCH(fdiv, float, false, VOKCU_FDIV)
VOKCU_ROUNDING_BENCH(fsqrt, float, true, VOKCU_FSQRT)
VOKCU_ROUNDING_BENCH(ffma, float, false, VOKCU_FFMA)

// An interval sum, as interval arithmetic computes one: the lower bound rounded down, the upper
// one rounded up, each a chain of dependent additions; beside the same chains rounded to nearest.
template <class F, bool Directed>
void interval_sum(benchmark::State& st) {
    const std::vector<F>& x = operands<F>(0);
    for (auto _ : st) {
        F lo = 0, hi = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if constexpr (Directed) {
                lo = sizeof(F) == 4 ? __fadd_rd(lo, x[i]) : __dadd_rd(lo, x[i]);
                hi = sizeof(F) == 4 ? __fadd_ru(hi, x[i]) : __dadd_ru(hi, x[i]);
            } else {
                lo = sizeof(F) == 4 ? __fadd_rn(lo, x[i]) : __dadd_rn(lo, x[i]);
                hi = sizeof(F) == 4 ? __fadd_rn(hi, x[count - 1 - i]) : __dadd_rn(hi, x[count - 1 - i]);
            }
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    st.SetItemsProcessed(static_cast<long long>(st.iterations()) * static_cast<long long>(count));
}

// The same in a kernel, as a program of interval arithmetic runs it: one thread a interval, summing
// eight terms, the rounded-to-nearest twin beside it. One worker, so that the ratio is the
// arithmetic's.
constexpr int kernel_intervals = 1 << 16;

template <bool Directed>
__global__ void interval_kf(const double* x, double* lo, double* hi, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    double l = 0.0, h = 0.0;
    for (int j = 0; j < 8; ++j) {
        const double t = x[(i + j) % n];
        l = Directed ? __dadd_rd(l, t) : __dadd_rn(l, t);
        h = Directed ? __dadd_ru(h, t) : __dadd_rn(h, -t);
    }
    lo[i] = l;
    hi[i] = h;
}

template <bool Directed>
void kernel_interval(benchmark::State& st) {
    vokcuemu::set_worker_count(1);
    double* buffers[3] = {};
    for (double*& b : buffers) cudaMalloc(&b, kernel_intervals * sizeof(double));
    const std::vector<double>& x = operands<double>(0);
    for (int k = 0; k < kernel_intervals; k += static_cast<int>(count)) {
        cudaMemcpy(buffers[0] + k, x.data(), count * sizeof(double), cudaMemcpyHostToDevice);
    }
    for (auto _ : st) {
        vokcuda::launch(interval_kf<Directed>, kernel_intervals / 256, 256, buffers[0], buffers[1], buffers[2],
                        kernel_intervals);
        cudaDeviceSynchronize();
    }
    for (double* b : buffers) cudaFree(b);
    vokcuemu::set_worker_count(0);
    st.SetItemsProcessed(static_cast<long long>(st.iterations()) * kernel_intervals);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::pair<const char*, void (*)(benchmark::State&)>> all = {
#define VOKCU_ENTRY(name) {#name "_rn", name##_rn}, {#name "_rd", name##_rd}, {#name "_ru", name##_ru}
        VOKCU_ENTRY(dadd), VOKCU_ENTRY(dmul), VOKCU_ENTRY(ddiv),  VOKCU_ENTRY(dsqrt), VOKCU_ENTRY(dfma),
        VOKCU_ENTRY(fadd), VOKCU_ENTRY(fmul), VOKCU_ENTRY(fdiv), VOKCU_ENTRY(fsqrt), VOKCU_ENTRY(ffma),
#undef VOKCU_ENTRY
    };
    vokcu_bench::pair_list pairs;
    benchmark::RegisterBenchmark("interval_dsum", interval_sum<double, true>)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    benchmark::RegisterBenchmark("dsum_rn", interval_sum<double, false>)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    benchmark::RegisterBenchmark("interval_fsum", interval_sum<float, true>)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    benchmark::RegisterBenchmark("fsum_rn", interval_sum<float, false>)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    benchmark::RegisterBenchmark("kernel_interval", kernel_interval<true>)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    benchmark::RegisterBenchmark("kernel_rn", kernel_interval<false>)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    pairs.emplace_back("kernel_interval", "kernel_rn");
    pairs.emplace_back("interval_dsum", "dsum_rn");
    pairs.emplace_back("interval_fsum", "fsum_rn");
    for (const auto& b : all) {
        benchmark::RegisterBenchmark(b.first, b.second)->UseRealTime()->Unit(benchmark::kMicrosecond)->Arg(1);
    }
    for (std::size_t i = 0; i < all.size(); i += 3) {
        pairs.emplace_back(all[i + 1].first, all[i].first);
        pairs.emplace_back(all[i + 2].first, all[i].first);
    }
    return vokcu_bench::run(argc, argv, pairs, {1});
}
