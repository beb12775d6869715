// Barrier kernels in the shapes the compiled block loops must take, launched with <<<...>>>: any
// block size up to 1024 in one, two and three dimensions, barriers in nested loops, threads that
// returned before a barrier, the counting barriers, dynamic shared memory, per-thread arrays
// across barriers and shared atomics. Each result is checked against a host loop. Built by clang
// with the block-loop pass, each kernel must also have run compiled, and give the same result on
// fibers; its faults must name the block and thread as on fibers.
#undef NDEBUG  // device asserts are checked here
#include <cassert>
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using vokcu_test::device_buffer;
using vokcu_test::on_each_worker_count;

// Runs `launch` and, built with the block-loop pass, checks that it ran compiled; then runs it on
// fibers too and checks that `result` (read back after each run) is the same.
template <class Launch, class Result>
void on_both_paths(Launch launch, Result result) {
#ifdef VOKCUEMU_CBS
    const unsigned long long before = vokcuemu::block_loop_runs();
#endif  // VOKCUEMU_CBS
    launch();
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto compiled = result();
#ifdef VOKCUEMU_CBS
    EXPECT_GT(vokcuemu::block_loop_runs(), before) << "the kernel did not run as compiled block loops";
    vokcuemu::set_block_loops(false);
    launch();
    vokcuemu::set_block_loops(true);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(result(), compiled) << "the compiled block loops and the fibers differ";
#endif  // VOKCUEMU_CBS
}

// Sums each block's elements with a tree over its linear thread index: any block size, any shape.
__global__ void block_sum_kf(const int* in, int* out) {
    extern __shared__ int s[];
    const unsigned int n = blockDim.x * blockDim.y * blockDim.z;
    const unsigned int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    s[t] = in[blockIdx.x * n + t];
    __syncthreads();
    for (unsigned int step = 1; step < n; step *= 2) {
        if (t % (2 * step) == 0 && t + step < n) s[t] += s[t + step];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

TEST(BlockLoops, TreeSumsOfEveryBlockShape) {
    VOKCU_REQUIRE_DEVICE();
    const dim3 shapes[] = {dim3(1), dim3(31), dim3(32), dim3(33), dim3(1024), dim3(16, 8), dim3(5, 3), dim3(8, 4, 2),
                           dim3(3, 5, 7), dim3(8, 8, 16)};
    for (const dim3& b : shapes) {
        const unsigned int n = b.x * b.y * b.z, blocks = 3;
        SCOPED_TRACE(std::to_string(b.x) + "x" + std::to_string(b.y) + "x" + std::to_string(b.z));
        std::vector<int> in(n * blocks);
        std::iota(in.begin(), in.end(), -7);
        std::vector<int> want(blocks, 0);
        for (unsigned int i = 0; i < n * blocks; ++i) want[i / n] += in[i];
        device_buffer<int> din(in), dout(blocks);
        on_each_worker_count([&] {
            on_both_paths([&] { block_sum_kf<<<blocks, b, n * sizeof(int)>>>(din.get(), dout.get()); },
                          [&] { return dout.download(); });
            EXPECT_EQ(dout.download(), want);
        });
    }
}

// Threads past the end return before the barriers; the counting barriers count the live ones.
__global__ void exits_and_counts_kf(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    s[threadIdx.x] = in[i];
    const int live = __syncthreads_count(1);
    const int evens = __syncthreads_count(in[i] % 2 == 0);
    const int all = __syncthreads_and(in[i] >= 0);
    const int any = __syncthreads_or(in[i] == 7);
    out[i] = s[live - 1 - static_cast<int>(threadIdx.x)] + 1000 * evens + 1000000 * all + 10000000 * any;
}

TEST(BlockLoops, ThreadsThatReturnedCountAsArrived) {
    VOKCU_REQUIRE_DEVICE();
    const int n = 300, threads = 256, blocks = 2;
    std::vector<int> in(n), want(blocks * threads, -1);
    for (int i = 0; i < n; ++i) in[i] = i % 50;
    for (int i = 0; i < n; ++i) {
        const int b = i / threads, lo = b * threads, hi = std::min(n, lo + threads), live = hi - lo;
        int evens = 0, any = 0;
        for (int j = lo; j < hi; ++j) {
            evens += in[j] % 2 == 0;
            any |= in[j] == 7;
        }
        want[i] = in[lo + live - 1 - (i - lo)] + 1000 * evens + 1000000 + 10000000 * any;
    }
    device_buffer<int> din(in), dout(blocks * threads);
    on_each_worker_count([&] {
        dout.upload(std::vector<int>(blocks * threads, -1));
        on_both_paths([&] { exits_and_counts_kf<<<blocks, threads>>>(din.get(), dout.get(), n); },
                      [&] { return dout.download(); });
        EXPECT_EQ(dout.download(), want);
    });
}

// A per-thread array and a per-thread running value live across the barriers of nested loops in
// a 2-D block.
__global__ void local_array_kf(const float* a, float* out, int rounds) {
    __shared__ float tile[8][8];
    float mine[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float acc = 0.0f;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            tile[threadIdx.y][threadIdx.x] = a[(blockIdx.x * 8 + threadIdx.y) * 8 + threadIdx.x] + static_cast<float>(r + k);
            __syncthreads();
            const float v = tile[7 - threadIdx.y][7 - threadIdx.x];
            mine[(static_cast<unsigned int>(k) + threadIdx.x) % 4u] += v;
            acc = acc * 0.5f + v;
            __syncthreads();
        }
    }
    out[(blockIdx.x * 8 + threadIdx.y) * 8 + threadIdx.x] = mine[0] + 2.0f * mine[1] + 3.0f * mine[2] + 4.0f * mine[3] + acc;
}

TEST(BlockLoops, PerThreadArraysAcrossBarriersOfNestedLoops) {
    VOKCU_REQUIRE_DEVICE();
    const int blocks = 3, rounds = 3;
    std::vector<float> a(blocks * 64);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 13) * 0.25f;
    std::vector<float> want(a.size());
    for (int b = 0; b < blocks; ++b)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                float mine[4] = {0, 0, 0, 0}, acc = 0.0f;
                for (int r = 0; r < rounds; ++r)
                    for (int k = 0; k < 4; ++k) {
                        const float v = a[(b * 8 + 7 - y) * 8 + 7 - x] + static_cast<float>(r + k);
                        mine[(k + x) % 4] += v;
                        acc = acc * 0.5f + v;
                    }
                want[(b * 8 + y) * 8 + x] = mine[0] + 2.0f * mine[1] + 3.0f * mine[2] + 4.0f * mine[3] + acc;
            }
    device_buffer<float> da(a), dout(a.size());
    on_each_worker_count([&] {
        on_both_paths([&] { local_array_kf<<<blocks, dim3(8, 8)>>>(da.get(), dout.get(), rounds); },
                      [&] { return dout.download(); });
        EXPECT_EQ(dout.download(), want);
    });
}

// A histogram in shared memory: atomics in a loop without a barrier (which ends by itself), a
// fence, then one merge per bin into global memory.
__global__ void histogram_kf(const unsigned int* in, int n, unsigned int* bins) {
    __shared__ unsigned int local[64];
    for (unsigned int b = threadIdx.x; b < 64; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += static_cast<int>(blockDim.x * gridDim.x))
        atomicAdd(&local[in[i] % 64], 1u);
    __threadfence_block();
    __syncthreads();
    for (unsigned int b = threadIdx.x; b < 64; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

TEST(BlockLoops, SharedAtomicHistogram) {
    VOKCU_REQUIRE_DEVICE();
    const int n = 10007;
    std::vector<unsigned int> in(n), want(64, 0);
    for (int i = 0; i < n; ++i) in[i] = static_cast<unsigned int>(i * 7919 % 1000);
    for (unsigned int v : in) ++want[v % 64];
    device_buffer<unsigned int> din(in), bins(64);
    on_each_worker_count([&] {
        on_both_paths(
            [&] {
                bins.upload(std::vector<unsigned int>(64, 0));
                histogram_kf<<<5, 96>>>(din.get(), n, bins.get());
            },
            [&] { return bins.download(); });
        EXPECT_EQ(bins.download(), want);
    });
}

// A lock that one thread of a block spins on, held by another thread of the same block: only the
// fibers can run it, and the pass leaves it to them.
__global__ void spin_kf(int* flag, int* out) {
    if (threadIdx.x == 1) {
        out[0] = 42;
        __threadfence();
        atomicExch(flag, 1);
    }
    if (threadIdx.x == 0) {
        while (atomicAdd(flag, 0) == 0) {
        }
        out[1] = out[0];
    }
    __syncthreads();
}

TEST(BlockLoops, SpinsOnAnotherThreadOfTheBlockStayOnFibers) {
    VOKCU_REQUIRE_DEVICE();
    device_buffer<int> flag(std::vector<int>{0}), out(std::vector<int>{0, 0});
    const unsigned long long before = vokcuemu::block_loop_runs();
    spin_kf<<<1, 2>>>(flag.get(), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.download(), (std::vector<int>{42, 42}));
    EXPECT_EQ(vokcuemu::block_loop_runs(), before);
}

// Two blocks of each shape, without and with threads that return first (`gone`), on both paths
// and every worker count: launch(blocks, shape, in, out, gone) writes `row` words per thread,
// check(in, out, threads per block, gone) looks at them.
template <class Launch, class Check>
void on_warp_shapes(std::initializer_list<dim3> shapes, int gone_case, unsigned int row, Launch launch, Check check) {
    for (const dim3& b : shapes)
        for (const int gone : {-1, gone_case}) {
            const unsigned int n = b.x * b.y * b.z, blocks = 2;
            SCOPED_TRACE(std::to_string(b.x) + "x" + std::to_string(b.y) + "x" + std::to_string(b.z) + " gone " +
                         std::to_string(gone));
            std::vector<int> in(n * blocks);
            for (unsigned int i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i * 37 % 101);
            device_buffer<int> din(in);
            device_buffer<unsigned int> dout(std::vector<unsigned int>(in.size() * row, 0xdeadu));
            on_each_worker_count([&] {
                on_both_paths([&] { launch(blocks, b, din.get(), dout.get(), gone); }, [&] { return dout.download(); });
                check(in, dout.download(), n, gone);
            });
        }
}

// Every warp collective of the full warp in one kernel, shuffles also of sub-warp widths, with
// threads that returned first (those whose linear index t has t % 7 == gone, when gone >= 0):
// each thread writes its results in a row of `Row` words. The fibers' values are the reference; the ballots and sums are also
// checked against a host loop.
constexpr int Row = 25;
__global__ void warp_ops_kf(const int* in, unsigned int* out, int gone) {
    const unsigned int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int n = blockDim.x * blockDim.y * blockDim.z;
    const unsigned int g = blockIdx.x * n + t;
    if (gone >= 0 && static_cast<int>(t % 7) == gone) return;
    const int x = in[g];
    unsigned int* o = out + static_cast<std::size_t>(g) * Row;
    float down = static_cast<float>(x) * 0.5f;
    for (int k = 16; k > 0; k /= 2) down += __shfl_down_sync(0xffffffffu, down, k);
    double butterfly = x;
    for (int k = 1; k < 32; k *= 2) butterfly += __shfl_xor_sync(0xffffffffu, butterfly, k);
    int scan = x;
    for (int k = 1; k < 32; k *= 2) {
        const int up = __shfl_up_sync(0xffffffffu, scan, static_cast<unsigned int>(k));
        if ((t & 31u) >= static_cast<unsigned int>(k)) scan += up;
    }
    __syncwarp();
    o[0] = static_cast<unsigned int>(__float_as_int(down));
    o[1] = static_cast<unsigned int>(static_cast<long long>(butterfly));
    o[2] = static_cast<unsigned int>(scan);
    o[3] = static_cast<unsigned int>(__shfl_sync(0xffffffffu, x, 5));
    o[4] = static_cast<unsigned int>(__shfl_sync(0xffffffffu, x, static_cast<int>((t * 7u + 3u) & 31u)));  // per lane
    o[5] = static_cast<unsigned int>(__shfl_down_sync(0xffffffffu, x, t % 3u));                           // per lane
    o[6] = __ballot_sync(0xffffffffu, x % 3 == 0);
    o[7] = static_cast<unsigned int>(__any_sync(0xffffffffu, x == 17));
    o[8] = static_cast<unsigned int>(__all_sync(0xffffffffu, x >= 0));
    o[9] = __reduce_add_sync(0xffffffffu, static_cast<unsigned int>(x));
    o[10] = static_cast<unsigned int>(__reduce_min_sync(0xffffffffu, x - 50));
    o[11] = static_cast<unsigned int>(__reduce_max_sync(0xffffffffu, x - 50));
    o[12] = __reduce_min_sync(0xffffffffu, static_cast<unsigned int>(x));
    o[13] = __reduce_max_sync(0xffffffffu, static_cast<unsigned int>(x));
    o[14] = __reduce_and_sync(0xffffffffu, static_cast<unsigned int>(x) | 0x100u);
    o[15] = __reduce_or_sync(0xffffffffu, static_cast<unsigned int>(x));
    o[16] = __reduce_xor_sync(0xffffffffu, static_cast<unsigned int>(x));
    o[17] = __match_any_sync(0xffffffffu, x % 4);
    int pred = 0;
    o[18] = __match_all_sync(0xffffffffu, x / 1000, &pred);
    o[19] = static_cast<unsigned int>(pred);
    // sub-warp widths
    o[20] = static_cast<unsigned int>(__shfl_xor_sync(0xffffffffu, x, 1, 2));
    o[21] = static_cast<unsigned int>(__shfl_up_sync(0xffffffffu, x, 2u, 4));
    o[22] = static_cast<unsigned int>(__shfl_sync(0xffffffffu, x, 5, 8));
    o[23] = static_cast<unsigned int>(__shfl_down_sync(0xffffffffu, x, 3u, 16));
    o[24] = static_cast<unsigned int>(__shfl_xor_sync(0xffffffffu, x, 6, 8));
}

TEST(BlockLoops, WarpCollectivesOfEveryBlockShape) {
    VOKCU_REQUIRE_DEVICE();
    const auto launch = [](unsigned int blocks, dim3 b, const int* in, unsigned int* out, int gone) {
        warp_ops_kf<<<blocks, b>>>(in, out, gone);
    };
    on_warp_shapes(
        {dim3(1), dim3(31), dim3(32), dim3(33), dim3(1000), dim3(5, 7), dim3(33, 3), dim3(12, 3, 2)}, 3, Row, launch,
        [](const std::vector<int>& in, const std::vector<unsigned int>& got, unsigned int n, int gone) {
            const unsigned int blocks = 2;
            for (unsigned int w = 0; w < blocks * ((n + 31) / 32); ++w) {  // warps of the linear index
                const unsigned int blk = w / ((n + 31) / 32), first = w % ((n + 31) / 32) * 32;
                unsigned int ballot = 0, sum = 0;
                for (unsigned int l = 0; l < 32 && first + l < n; ++l) {
                    const unsigned int g = blk * n + first + l;
                    if (gone >= 0 && static_cast<int>((first + l) % 7) == gone) continue;
                    ballot |= static_cast<unsigned int>(in[g] % 3 == 0) << l;
                    sum += static_cast<unsigned int>(in[g]);
                }
                for (unsigned int l = 0; l < 32 && first + l < n; ++l) {
                    const unsigned int g = blk * n + first + l;
                    if (gone >= 0 && static_cast<int>((first + l) % 7) == gone) {
                        EXPECT_EQ(got[g * Row], 0xdeadu);
                        continue;
                    }
                    EXPECT_EQ(got[g * Row + 6], ballot) << "thread " << g;
                    EXPECT_EQ(got[g * Row + 9], sum) << "thread " << g;
                }
            }
        });
}

// A block sum whose second stage runs in the first warp of threadIdx.x only, between two
// barriers of the block.
__global__ void first_warp_sum_kf(const float* in, float* out) {
    __shared__ float partial[32];
    const unsigned int n = blockDim.x * blockDim.y, t = threadIdx.x + blockDim.x * threadIdx.y;
    float v = in[blockIdx.x * n + t];
    for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
    if (t % 32 == 0) partial[t / 32] = v;
    __syncthreads();
    if (threadIdx.x / 32 == 0) {
        v = threadIdx.x < (n + 31) / 32 ? partial[threadIdx.x] : 0.0f;
        for (int o = 16; o > 0; o /= 2) v += __shfl_xor_sync(0xffffffffu, v, o);
        if (threadIdx.x == 0) partial[0] = v;
    }
    __syncthreads();
    out[blockIdx.x * n + t] = partial[0];
}

TEST(BlockLoops, WarpCollectivesInTheFirstWarpOnly) {
    VOKCU_REQUIRE_DEVICE();
    // (In a 2-D block whose x size is not a multiple of 32, threadIdx.x / 32 differs within a
    // warp: such a kernel is not valid CUDA, and its blocks go to the fibers.)
    const dim3 shapes[] = {dim3(32), dim3(256), dim3(1000), dim3(33), dim3(1), dim3(64, 2)};
    for (const dim3& b : shapes) {
        const unsigned int n = b.x * b.y, blocks = 3;
        SCOPED_TRACE(std::to_string(b.x) + "x" + std::to_string(b.y));
        std::vector<float> in(n * blocks);
        for (unsigned int i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 17);
        device_buffer<float> din(in), dout(in.size());
        on_each_worker_count([&] {
            on_both_paths([&] { first_warp_sum_kf<<<blocks, b>>>(din.get(), dout.get()); }, [&] { return dout.download(); });
            if (n % 32 == 0 && b.y == 1) {  // otherwise lanes past the end add their own values
                const std::vector<float> got = dout.download();
                for (unsigned int b = 0; b < blocks; ++b) {
                    float sum = 0.0f;
                    for (unsigned int i = 0; i < n; ++i) sum += in[b * n + i];
                    EXPECT_EQ(got[b * n], sum) << "block " << b;
                    EXPECT_EQ(got[b * n + n - 1], sum) << "block " << b;
                }
            }
        });
    }
}

// Shuffles and a vote in loops that the compiler cannot unroll (their count is an argument): with
// one shuffle a round, each round reads the operands of the round before while the threads store
// the next ones.
// Unsigned, so that the sums wrap.
__global__ void rounds_kf(const unsigned int* in, unsigned int* out, int rounds) {
    const unsigned int t = threadIdx.x + blockDim.x * threadIdx.y, g = blockIdx.x * blockDim.x * blockDim.y + t;
    unsigned int v = in[g];
    for (int k = 0; k < rounds; ++k) v = v * 3u + __shfl_up_sync(0xffffffffu, v, 1u);  // one shuffle a round
    for (int k = 0; k < rounds; ++k) {
        v += __shfl_down_sync(0xffffffffu, v, 1u) + __shfl_xor_sync(0xffffffffu, v, k & 31) * 3u;
        v ^= __ballot_sync(0xffffffffu, (v & 1u) != 0) >> (k & 7);
    }
    out[g] = v;
}

TEST(BlockLoops, WarpCollectivesInALoop) {
    VOKCU_REQUIRE_DEVICE();
    for (const dim3& b : {dim3(32), dim3(33), dim3(1000), dim3(5, 7)}) {
        SCOPED_TRACE(std::to_string(b.x) + "x" + std::to_string(b.y));
        const unsigned int n = b.x * b.y, blocks = 2;
        std::vector<unsigned int> in(n * blocks);
        for (unsigned int i = 0; i < in.size(); ++i) in[i] = i * 37u % 101u;
        device_buffer<unsigned int> din(in), dout(in.size());
        on_each_worker_count([&] {
            on_both_paths([&] { rounds_kf<<<blocks, b>>>(din.get(), dout.get(), 9); }, [&] { return dout.download(); });
        });
    }
}

// Shuffle trees and scans in 1-D blocks of whole warps, which run warp by warp with each warp's
// lanes in vectors: shuffles by distances below and above the vector width, a scan step that
// depends on the lane, a warp-uniform branch before the collectives, the second stage in every
// warp, and a source lane that differs between lanes and warps. Unsigned, so that the sums wrap
// and the host loop gives the same bits.
__global__ void warp_chains_kf(const unsigned int* in, unsigned int* out) {
    __shared__ unsigned int totals[32];
    const unsigned int t = threadIdx.x, lane = t % 32, warp = t / 32, g = blockIdx.x * blockDim.x + t;
    unsigned int v = in[g];
    if (warp % 2 == 1) v = v * 3u + warp;
    unsigned int sum = v;
    for (int o = 16; o > 0; o /= 2) sum += __shfl_down_sync(0xffffffffu, sum, o);
    unsigned int scan = v;
    for (unsigned int o = 1; o < 32; o *= 2) {
        const unsigned int up = __shfl_up_sync(0xffffffffu, scan, o);
        if (lane >= o) scan += up;
    }
    if (lane == 31) totals[warp] = scan;
    __syncthreads();
    unsigned int total = lane < blockDim.x / 32 ? totals[lane] : 0u;
    for (int o = 1; o < 32; o *= 2) total += __shfl_xor_sync(0xffffffffu, total, o);
    const unsigned int other = __shfl_sync(0xffffffffu, scan, static_cast<int>((warp + lane * 5u) % 32u));
    out[3 * g] = sum;
    out[3 * g + 1] = scan;
    out[3 * g + 2] = total * 7u + other;
}

TEST(BlockLoops, ShuffleChainsOfWholeWarps) {
    VOKCU_REQUIRE_DEVICE();
    for (const unsigned int threads : {32u, 64u, 96u, 256u, 1024u}) {
        SCOPED_TRACE(threads);
        const unsigned int blocks = 3, warps = threads / 32;
        std::vector<unsigned int> in(threads * blocks);
        for (unsigned int i = 0; i < in.size(); ++i) in[i] = i * 2654435761u >> 7;
        device_buffer<unsigned int> din(in), dout(in.size() * 3);
        on_each_worker_count([&] {
            on_both_paths([&] { warp_chains_kf<<<blocks, threads>>>(din.get(), dout.get()); }, [&] { return dout.download(); });
            const std::vector<unsigned int> got = dout.download();
            for (unsigned int b = 0; b < blocks; ++b) {
                std::vector<unsigned int> sum(threads), scan(threads);
                unsigned int total = 0;
                for (unsigned int w = 0; w < warps; ++w) {
                    unsigned int* s = &sum[w * 32];
                    for (unsigned int l = 0; l < 32; ++l) {
                        const unsigned int x = in[b * threads + w * 32 + l];
                        s[l] = w % 2 == 1 ? x * 3u + w : x;
                        scan[w * 32 + l] = s[l] + (l > 0 ? scan[w * 32 + l - 1] : 0u);
                    }
                    for (unsigned int o = 16; o > 0; o /= 2) {
                        const std::vector<unsigned int> before(s, s + 32);
                        for (unsigned int l = 0; l < 32; ++l) s[l] += before[l + o < 32 ? l + o : l];
                    }
                    total += scan[w * 32 + 31];
                }
                for (unsigned int t = 0; t < threads; ++t) {
                    const unsigned int g = b * threads + t, w = t / 32;
                    ASSERT_EQ(got[3 * g], sum[t]) << "thread " << g;
                    ASSERT_EQ(got[3 * g + 1], scan[t]) << "thread " << g;
                    ASSERT_EQ(got[3 * g + 2], total * 7u + scan[w * 32 + (w + t % 32 * 5u) % 32u]) << "thread " << g;
                }
            }
        });
    }
}

// Warp-synchronous code over volatile shared memory, without __syncwarp, as older CUDA code has
// it: the last warp of a tree reduction unrolled, a scan of each warp over 16 zeros of its own,
// and a scan whose steps are guarded by the lane. A GPU runs each statement for the whole warp
// together (the guarded steps for the lanes that take them), which the compiled loops follow;
// on fibers the lanes run one after another and the sums come out otherwise, so the paths are not
// compared.
#ifdef VOKCUEMU_CBS
__device__ void last_warp_sum(volatile int* s, unsigned int t) {
    s[t] += s[t + 32];
    s[t] += s[t + 16];
    s[t] += s[t + 8];
    s[t] += s[t + 4];
    s[t] += s[t + 2];
    s[t] += s[t + 1];
}

__global__ void volatile_sum_kf(const int* in, int* out) {
    __shared__ int s[1024];
    const unsigned int t = threadIdx.x;
    s[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int k = blockDim.x / 2; k > 32; k >>= 1) {
        if (t < k) s[t] += s[t + k];
        __syncthreads();
    }
    if (t < 32) last_warp_sum(s, t);
    if (t == 0) out[blockIdx.x] = s[0];
}

__global__ void volatile_scan_kf(const int* in, int* out) {
    __shared__ int s[32 * 48];
    const unsigned int t = threadIdx.x, g = blockIdx.x * blockDim.x + t;
    volatile int* p = s + t / 32 * 48 + 16 + t % 32;
    p[-16] = 0;
    p[0] = in[g];
    p[0] += p[-1];
    p[0] += p[-2];
    p[0] += p[-4];
    p[0] += p[-8];
    p[0] += p[-16];
    out[g] = p[0];
}

__global__ void guarded_scan_kf(const int* in, int* out) {
    __shared__ int s[1024];
    const unsigned int t = threadIdx.x, lane = t % 32, g = blockIdx.x * blockDim.x + t;
    volatile int* p = s;
    p[t] = in[g];
    if (lane >= 1) p[t] = p[t - 1] + p[t];
    if (lane >= 2) p[t] = p[t - 2] + p[t];
    if (lane >= 4) p[t] = p[t - 4] + p[t];
    if (lane >= 8) p[t] = p[t - 8] + p[t];
    if (lane >= 16) p[t] = p[t - 16] + p[t];
    out[g] = p[t];
}
#endif  // VOKCUEMU_CBS

TEST(BlockLoops, WarpSynchronousVolatileSharedMemory) {
    VOKCU_REQUIRE_DEVICE();
#ifndef VOKCUEMU_CBS
    GTEST_SKIP() << "only the compiled block loops run a warp's statements together";
#else   // VOKCUEMU_CBS
    const bool comparing = vokcuemu::path_comparison();
    vokcuemu::set_path_comparison(false);
    for (const unsigned int threads : {64u, 256u, 1024u}) {
        SCOPED_TRACE(threads);
        const unsigned int blocks = 3;
        std::vector<int> in(threads * blocks);
        for (unsigned int i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i * 37 % 101) - 50;
        device_buffer<int> din(in), dsum(std::vector<int>(blocks, 0)), dscan(in.size()), dguarded(in.size());
        on_each_worker_count([&] {
            const unsigned long long before = vokcuemu::block_loop_runs();
            volatile_sum_kf<<<blocks, threads>>>(din.get(), dsum.get());
            volatile_scan_kf<<<blocks, threads>>>(din.get(), dscan.get());
            guarded_scan_kf<<<blocks, threads>>>(din.get(), dguarded.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_GE(vokcuemu::block_loop_runs(), before + 3) << "the kernels did not run as compiled block loops";
            const std::vector<int> sum = dsum.download(), scan = dscan.download(), guarded = dguarded.download();
            for (unsigned int b = 0; b < blocks; ++b)
                EXPECT_EQ(sum[b], std::accumulate(in.begin() + b * threads, in.begin() + (b + 1) * threads, 0)) << "block " << b;
            for (unsigned int w = 0; w < in.size() / 32; ++w)
                for (unsigned int l = 0, acc = 0; l < 32; ++l) {
                    acc += static_cast<unsigned int>(in[w * 32 + l]);
                    ASSERT_EQ(scan[w * 32 + l], static_cast<int>(acc)) << "thread " << w * 32 + l;
                    ASSERT_EQ(guarded[w * 32 + l], static_cast<int>(acc)) << "thread " << w * 32 + l;
                }
        });
    }
    vokcuemu::set_path_comparison(comparing);
#endif  // VOKCUEMU_CBS
}

// The collectives of a tile of Size lanes, with threads that returned first (t % 5 == gone): each
// thread writes a row of TileRow words.
constexpr int TileRow = 7;
template <unsigned int Size>
__global__ void tile_kf(const int* in, unsigned int* out, int gone) {
    namespace cg = cooperative_groups;
    const cg::thread_block block = cg::this_thread_block();
    const unsigned int t = block.thread_rank(), g = blockIdx.x * block.size() + t;
    if (gone >= 0 && static_cast<int>(t % 5) == gone) return;
    const cg::thread_block_tile<Size> tile = cg::tiled_partition<Size>(block);
    const int x = in[g];
    unsigned int* o = out + static_cast<std::size_t>(g) * TileRow;
    o[0] = static_cast<unsigned int>(cg::reduce(tile, x, cg::plus<int>()));
    o[1] = static_cast<unsigned int>(cg::inclusive_scan(tile, x));
    o[2] = static_cast<unsigned int>(tile.shfl_down(x, 1)) + static_cast<unsigned int>(tile.shfl_xor(x, Size / 2)) * 1000u;
    o[3] = tile.ballot(x % 3 == 0);
    o[4] = static_cast<unsigned int>(tile.any(x == 17)) | static_cast<unsigned int>(tile.all(x >= 3)) << 1;
    tile.sync();
    o[5] = static_cast<unsigned int>(cg::reduce(tile, static_cast<float>(x) * 0.25f, cg::plus<float>()) * 4.0f);
    o[6] = static_cast<unsigned int>(tile.shfl(x, tile.thread_rank() ^ 1u)) + static_cast<unsigned int>(cg::exclusive_scan(tile, x)) * 1000u;
}

template <unsigned int Size>
void tiles_of_every_block_shape() {
    SCOPED_TRACE("tiles of " + std::to_string(Size));
    const auto launch = [](unsigned int blocks, dim3 b, const int* in, unsigned int* out, int gone) {
        tile_kf<Size><<<blocks, b>>>(in, out, gone);
    };
    on_warp_shapes(
        {dim3(1), dim3(31), dim3(32), dim3(33), dim3(1000), dim3(33, 3)}, 2, TileRow, launch,
        [](const std::vector<int>& in, const std::vector<unsigned int>& got, unsigned int n, int gone) {
            if (gone >= 0) return;  // the fibers' values are the reference there
            for (unsigned int i = 0; i < in.size(); ++i) {  // the sums and scans of the tiles of the linear index
                const unsigned int t = i % n, first = t - t % Size;
                unsigned int sum = 0, scan = 0;
                for (unsigned int l = first; l < first + Size && l < n; ++l) {
                    sum += static_cast<unsigned int>(in[i - t + l]);
                    if (l <= t) scan += static_cast<unsigned int>(in[i - t + l]);
                }
                EXPECT_EQ(got[i * TileRow], sum) << "thread " << i;
                EXPECT_EQ(got[i * TileRow + 1], scan) << "thread " << i;
            }
        });
}

TEST(BlockLoops, TilesOfEveryBlockShape) {
    VOKCU_REQUIRE_DEVICE();
    tiles_of_every_block_shape<32>();
    tiles_of_every_block_shape<16>();
    tiles_of_every_block_shape<8>();
    tiles_of_every_block_shape<4>();
    tiles_of_every_block_shape<2>();
}

// Faults after a barrier, in thread (3,1,0) of block (1,0,0).
__global__ void fault_kf(int* out, int* bad, int kind) {
    __shared__ int s[64];
    const unsigned int t = threadIdx.x + blockDim.x * threadIdx.y;
    s[t] = static_cast<int>(t);
    __syncthreads();
    const bool culprit = blockIdx.x == 1 && threadIdx.x == 3 && threadIdx.y == 1;
    if (culprit && kind == 0) out[0] = *bad;
    if (culprit && kind == 1) __trap();
    if (kind == 2) assert(!culprit);
    out[blockIdx.x * 64 + t] = s[63 - t];
}

std::string fault_message(cudaError_t want, int kind) {
    device_buffer<int> out(3 * 64);
    testing::internal::CaptureStderr();
    fault_kf<<<3, dim3(8, 8)>>>(out.get(), reinterpret_cast<int*>(std::uintptr_t{64}), kind);
    EXPECT_EQ(cudaDeviceSynchronize(), want);
    const std::string err = testing::internal::GetCapturedStderr();
    cudaDeviceReset();
    return err;
}

TEST(BlockLoops, FaultsNameTheBlockAndThread) {
    VOKCU_REQUIRE_DEVICE();
    std::string err = fault_message(cudaErrorIllegalAddress, 0);
    EXPECT_NE(err.find("illegal memory access at 0x40 (block (1,0,0), thread (3,1,0))"), std::string::npos) << err;
    err = fault_message(cudaErrorLaunchFailure, 1);
    EXPECT_NE(err.find("__trap() called (block (1,0,0), thread (3,1,0))"), std::string::npos) << err;
    err = fault_message(cudaErrorAssert, 2);
    EXPECT_NE(err.find("block: [1,0,0], thread: [3,1,0] Assertion `!culprit` failed."), std::string::npos) << err;
}

}  // namespace
