// The launch rewrite on sources of growing size: its time per declaration or launch stays flat
// (the fitted complexity is O(N)). The baseline is the tokenizer alone on the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "lexer.hpp"
#include "rewrite.hpp"

namespace {

// N kernels, each with a dynamic shared array and a launch, and N namespace-scope arrays.
std::string source(long n) {
    std::string s;
    for (long i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        s += "extern __shared__ float g" + k + "[];\n";
        s += "__global__ void k" + k + "(float* d) { extern __shared__ float s" + k + "[]; s" + k +
             "[threadIdx.x] = d[0]; }\n";
        s += "void run" + k + "(float* d) { k" + k + "<<<1, 32, 128>>>(d); }\n";
    }
    return s;
}

void rewrite(benchmark::State& state) {
    const std::string text = source(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vokcuemu::rewrite::rewrite_launches(text));
    state.SetComplexityN(state.range(0));
}

void tokenize(benchmark::State& state) {
    const std::string text = source(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vokcuemu::rewrite::tokenize(text));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(rewrite)->RangeMultiplier(4)->Range(1000, 64000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(tokenize)->RangeMultiplier(4)->Range(1000, 64000)->Complexity()->Unit(benchmark::kMillisecond);
