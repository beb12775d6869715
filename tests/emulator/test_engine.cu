// The execution engine with kernels in the classic CUDA styles: shared memory, barriers, warp
// collectives, early exits, multi-dimensional grids. Each result is checked against a plain host
// loop, and on the host backend each kernel runs with one worker and with all of them.
#undef NDEBUG  // device asserts are checked here
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif  // _OPENMP

#include "support.hpp"

#include <cooperative_groups.h>

namespace cg = cooperative_groups;

namespace {

using vokcu_test::device_buffer;
using vokcu_test::on_each_worker_count;

std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-8, 8);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(d(g)) * 0.25f;  // exact sums in any order
    return v;
}

// ---------------------------------------------------------------------------------------------
// Tiled matrix multiply: two barriers per tile
// ---------------------------------------------------------------------------------------------
constexpr int tile_width = 16;

__global__ void matmul_kf(const float* a, const float* b, float* c, int n) {
    __shared__ float as[tile_width][tile_width];
    __shared__ float bs[tile_width][tile_width];
    const int row = blockIdx.y * tile_width + threadIdx.y;
    const int col = blockIdx.x * tile_width + threadIdx.x;
    float acc = 0.0f;
    for (int t = 0; t < (n + tile_width - 1) / tile_width; ++t) {
        const int ac = t * tile_width + threadIdx.x, br = t * tile_width + threadIdx.y;
        as[threadIdx.y][threadIdx.x] = row < n && ac < n ? a[row * n + ac] : 0.0f;
        bs[threadIdx.y][threadIdx.x] = br < n && col < n ? b[br * n + col] : 0.0f;
        __syncthreads();
        for (int k = 0; k < tile_width; ++k) acc += as[threadIdx.y][k] * bs[k][threadIdx.x];
        __syncthreads();
    }
    if (row < n && col < n) c[row * n + col] = acc;
}

TEST(Engine, TiledMatrixMultiplyWithSharedMemory) {
    VOKCU_REQUIRE_DEVICE();
    for (int n : {16, 45}) {
        const auto a = random_floats(static_cast<std::size_t>(n) * n, 1), b = random_floats(static_cast<std::size_t>(n) * n, 2);
        std::vector<float> want(static_cast<std::size_t>(n) * n, 0.0f);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                float acc = 0.0f;
                for (int k = 0; k < n; ++k) acc += a[i * n + k] * b[k * n + j];
                want[i * n + j] = acc;
            }
        device_buffer<float> da(a), db(b), dc(want.size());
        on_each_worker_count([&] {
            const unsigned int g = static_cast<unsigned int>((n + tile_width - 1) / tile_width);
            vokcuda::launch(matmul_kf, dim3(g, g), dim3(tile_width, tile_width), da.get(), db.get(), dc.get(), n);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(dc.download(), want);
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Block reduction: shared memory with barriers, then a warp-shuffle tail
// ---------------------------------------------------------------------------------------------
__global__ void reduce_kf(const int* in, int n, int* partial) {
    extern __shared__ int s[];
    const unsigned int tid = threadIdx.x;
    int v = 0;
    for (unsigned int i = blockIdx.x * blockDim.x + tid; i < static_cast<unsigned int>(n); i += blockDim.x * gridDim.x) v += in[i];
    s[tid] = v;
    __syncthreads();
    for (unsigned int stride = blockDim.x / 2; stride >= 32; stride /= 2) {
        if (tid < stride) s[tid] += s[tid + stride];
        __syncthreads();
    }
    if (tid < 32) {
        v = s[tid];
        for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
        if (tid == 0) partial[blockIdx.x] = v;
    }
}

TEST(Engine, BlockReductionWithBarriersAndShuffleTail) {
    VOKCU_REQUIRE_DEVICE();
    const int n = 100003, blocks = 37, threads = 256;
    std::vector<int> in(n);
    for (int i = 0; i < n; ++i) in[i] = (i * 7919) % 1001 - 500;
    device_buffer<int> din(in), dp(blocks);
    on_each_worker_count([&] {
        vokcuda::launch(reduce_kf, vokcuda::launch_shape{dim3(blocks), dim3(threads), threads * sizeof(int), 0}, din.get(), n, dp.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const auto p = dp.download();
        EXPECT_EQ(std::accumulate(p.begin(), p.end(), 0LL), std::accumulate(in.begin(), in.end(), 0LL));
    });
}

// ---------------------------------------------------------------------------------------------
// Inclusive scan of a block with shuffles: warp scans, then a scan of the warp totals
// ---------------------------------------------------------------------------------------------
__global__ void scan_kf(const int* in, int* out, int n) {
    __shared__ int warp_totals[32];
    const unsigned int tid = threadIdx.x, lane = tid % 32, warp = tid / 32;
    const unsigned int i = blockIdx.x * blockDim.x + tid;
    int v = i < static_cast<unsigned int>(n) ? in[i] : 0;
    for (int d = 1; d < 32; d *= 2) {
        const int up = __shfl_up_sync(0xffffffffu, v, d);
        if (static_cast<int>(lane) >= d) v += up;
    }
    if (lane == 31) warp_totals[warp] = v;
    __syncthreads();
    if (warp == 0) {
        int t = lane < blockDim.x / 32 ? warp_totals[lane] : 0;
        for (int d = 1; d < 32; d *= 2) {
            const int up = __shfl_up_sync(0xffffffffu, t, d);
            if (static_cast<int>(lane) >= d) t += up;
        }
        warp_totals[lane] = t;
    }
    __syncthreads();
    if (warp > 0) v += warp_totals[warp - 1];
    if (i < static_cast<unsigned int>(n)) out[i] = v;
}

TEST(Engine, InclusiveScanWithShuffles) {
    VOKCU_REQUIRE_DEVICE();
    const int threads = 512, n = 3 * threads - 5;
    std::vector<int> in(n), want(n);
    for (int i = 0; i < n; ++i) in[i] = i % 13 - 6;
    for (int b = 0; b < n; b += threads) std::partial_sum(in.begin() + b, in.begin() + std::min(n, b + threads), want.begin() + b);
    device_buffer<int> din(in), dout(n);
    on_each_worker_count([&] {
        vokcuda::launch(scan_kf, 3, threads, din.get(), dout.get(), n);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(dout.download(), want);
    });
}

// ---------------------------------------------------------------------------------------------
// Bitonic sort of one block in shared memory
// ---------------------------------------------------------------------------------------------
__global__ void bitonic_kf(int* data) {
    __shared__ int s[1024];
    const unsigned int tid = threadIdx.x;
    s[tid] = data[tid];
    __syncthreads();
    for (unsigned int k = 2; k <= blockDim.x; k *= 2) {
        for (unsigned int j = k / 2; j > 0; j /= 2) {
            const unsigned int partner = tid ^ j;
            if (partner > tid) {
                const bool up = (tid & k) == 0;
                if ((s[tid] > s[partner]) == up) {
                    const int t = s[tid];
                    s[tid] = s[partner];
                    s[partner] = t;
                }
            }
            __syncthreads();
        }
    }
    data[tid] = s[tid];
}

TEST(Engine, BitonicSortOfOneBlock) {
    VOKCU_REQUIRE_DEVICE();
    std::vector<int> v(1024);
    std::mt19937 g(7);
    for (auto& x : v) x = static_cast<int>(g() % 100000);
    auto want = v;
    std::sort(want.begin(), want.end());
    on_each_worker_count([&] {
        device_buffer<int> d(v);
        vokcuda::launch(bitonic_kf, 1, 1024, d.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(d.download(), want);
    });
}

// ---------------------------------------------------------------------------------------------
// Warp vote and shuffles over partial masks, and a block that is not a whole number of warps
// ---------------------------------------------------------------------------------------------
__global__ void vote_kf(unsigned int* out) {
    const unsigned int tid = threadIdx.x, lane = tid % 32;
    unsigned int* o = out + tid * 6;
    o[0] = __ballot_sync(0xffffffffu & __activemask(), lane % 3 == 0);
    if (lane < 16) {  // the lower half votes among itself
        o[1] = __ballot_sync(0x0000ffffu, lane % 2 == 0);
        o[2] = static_cast<unsigned int>(__any_sync(0x0000ffffu, lane == 15));
        o[3] = static_cast<unsigned int>(__all_sync(0x0000ffffu, lane < 15));
    } else {  // the upper half shuffles among itself, with sub-warps of 8
        o[1] = static_cast<unsigned int>(__shfl_sync(0xffff0000u, static_cast<int>(tid), 3, 8));
        o[2] = static_cast<unsigned int>(__shfl_xor_sync(0xffff0000u, static_cast<int>(tid), 1));
#if defined(VOKCU_BACKEND_HOST) || (defined(__CUDA_ARCH__) && __CUDA_ARCH__ >= 800)
        o[3] = __reduce_add_sync(0xffff0000u, lane);
#else   // GPUs before compute capability 8.0 have no warp reduction
        unsigned int sum = lane;
        for (int d = 8; d > 0; d /= 2) sum += __shfl_xor_sync(0xffff0000u, sum, d);
        o[3] = sum;
#endif  // warp reduction
    }
    o[4] = __activemask();
    o[5] = static_cast<unsigned int>(__shfl_down_sync(__activemask(), static_cast<int>(tid), 4));
}

TEST(Engine, WarpVoteAndShufflesOverPartialMasks) {
    VOKCU_REQUIRE_DEVICE();
    const unsigned int threads = 40;  // one whole warp and one of 8 lanes
    on_each_worker_count([&] {
        device_buffer<unsigned int> d(threads * 6);
        vokcuda::launch(vote_kf, 1, static_cast<int>(threads), d.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const auto o = d.download();
        for (unsigned int tid = 0; tid < threads; ++tid) {
            SCOPED_TRACE(tid);
            const unsigned int lane = tid % 32, base = tid - lane, width = tid < 32 ? 32 : 8;
            const unsigned int exists = width == 32 ? 0xffffffffu : 0xffu;
            unsigned int ballot = 0;
            for (unsigned int l = 0; l < width; ++l) ballot |= (l % 3 == 0 ? 1u : 0u) << l;
            EXPECT_EQ(o[tid * 6 + 0], ballot);
            if (lane < 16) {
                unsigned int even = 0;
                for (unsigned int l = 0; l < 16 && l < width; ++l) even |= (l % 2 == 0 ? 1u : 0u) << l;
                EXPECT_EQ(o[tid * 6 + 1], even);
                EXPECT_EQ(o[tid * 6 + 2], width == 32 ? 1u : 0u);  // lane 15 exists only in the first warp
                EXPECT_EQ(o[tid * 6 + 3], width == 32 ? 0u : 1u);
            } else {
                EXPECT_EQ(o[tid * 6 + 1], base + (lane / 8) * 8 + 3);
                EXPECT_EQ(o[tid * 6 + 2], tid ^ 1u);
                EXPECT_EQ(o[tid * 6 + 3], (16u + 31u) * 16u / 2u);
            }
            EXPECT_EQ(o[tid * 6 + 4], exists);
            EXPECT_EQ(o[tid * 6 + 5], lane + 4 < width ? tid + 4 : tid);
        }
    });
}

// The even and the odd lanes of each warp meet at collectives of their own, which they reach in
// turns: lanes of one collective wait while lanes of the other arrive.
__global__ void interleaved_collectives_kf(unsigned int* out) {
    const unsigned int t = threadIdx.x, lane = t % 32;
    if (lane % 2 == 0) {
        out[t] = __shfl_down_sync(0x55555555u, t, 2);
    } else {
        out[t] = __ballot_sync(0xaaaaaaaau, lane % 4 == 1);
    }
}

TEST(Engine, CollectivesOfInterleavedLanes) {
    VOKCU_REQUIRE_DEVICE();
    const unsigned int threads = 64;
    device_buffer<unsigned int> d(threads);
    vokcuda::launch(interleaved_collectives_kf, 1, static_cast<int>(threads), d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto o = d.download();
    for (unsigned int t = 0; t < threads; ++t) {
        const unsigned int lane = t % 32;
        EXPECT_EQ(o[t], lane % 2 == 1 ? 0x22222222u : lane + 2 < 32 ? t + 2 : t) << t;
    }
}

#if defined(VOKCU_BACKEND_HOST)
// Lanes that exited before a collective count as arrived, and a shuffle from one gives the caller
// its own value; blocks of every shape, partial last warps and sub-warp widths, over two blocks so
// that the second runs on the contexts the first left.
__global__ void collectives_after_exits_kf(unsigned int* out, unsigned int width) {
    const unsigned int t = threadIdx.x + blockDim.x * threadIdx.y;
    if (t % 5 == 0) return;
    unsigned int* o = out + 3 * (t + blockIdx.x * blockDim.x * blockDim.y);
    const int w = static_cast<int>(width);
    o[0] = __ballot_sync(0xffffffffu, t % 32 % 3 != 0);
    o[1] = __shfl_xor_sync(0xffffffffu, t, 1, w);
    __syncthreads();
    o[2] = __shfl_down_sync(0xffffffffu, t, 2, w);
}

TEST(Engine, CollectivesCountExitedLanesAsArrived) {
    const dim3 shapes[] = {dim3(1), dim3(31), dim3(32), dim3(33), dim3(1000), dim3(40, 3)};
    for (const dim3 shape : shapes) {
        for (const unsigned int width : {32u, 8u, 2u}) {
            SCOPED_TRACE(testing::Message() << shape.x << "x" << shape.y << ", width " << width);
            const unsigned int count = shape.x * shape.y;
            device_buffer<unsigned int> d(std::vector<unsigned int>(2 * 3 * count, 7u));
            vokcuda::launch(collectives_after_exits_kf, 2, shape, d.get(), width);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            const auto o = d.download();
            auto live = [&](unsigned int u) { return u < count && u % 5 != 0; };
            for (unsigned int k = 0; k < 2 * count; ++k) {
                const unsigned int t = k % count, lane = t % 32, base = t - lane, group = lane - lane % width;
                if (!live(t)) {
                    EXPECT_EQ(o[3 * k] & o[3 * k + 1] & o[3 * k + 2], 7u) << t;
                    continue;
                }
                unsigned int ballot = 0;
                for (unsigned int p = 0; p < 32; ++p) ballot |= (live(base + p) && p % 3 != 0 ? 1u : 0u) << p;
                const unsigned int x = base + (lane ^ 1u), down = base + lane + 2;
                EXPECT_EQ(o[3 * k], ballot) << t;
                EXPECT_EQ(o[3 * k + 1], live(x) ? x : t) << t;
                EXPECT_EQ(o[3 * k + 2], lane - group + 2 < width && live(down) ? down : t) << t;
            }
        }
    }
}
#endif  // VOKCU_BACKEND_HOST

// The last warp of each block spins at an atomic until the first warp, released by the same
// barrier, has gone through a tree of shuffles: the spinning warp must let the lanes of the others
// go from collective to collective.
__global__ void spin_for_another_warp_kf(unsigned int* flags, unsigned int* out) {
    const unsigned int t = threadIdx.x, lane = t % 32, warp = t / 32;
    unsigned int* flag = flags + blockIdx.x;
    __syncthreads();
    unsigned int v = t;
    if (warp == 0) {
        for (unsigned int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
        if (lane == 0) atomicExch(flag, v);
    } else if (warp == blockDim.x / 32 - 1) {
        while (atomicAdd(flag, 0u) == 0u) {
        }
        v = atomicAdd(flag, 0u);
    }
    out[blockIdx.x * blockDim.x + t] = v;
}

TEST(Engine, AWarpSpinningAtAtomicsLetsTheOthersMeetAtCollectives) {
    VOKCU_REQUIRE_DEVICE();
#if defined(VOKCU_BACKEND_HOST)
    vokcuemu::set_spin_timeout(10.0);  // a warp that starves the others fails in seconds
#endif  // VOKCU_BACKEND_HOST
    for (const unsigned int threads : {64u, 96u}) {
        on_each_worker_count([&] {
            SCOPED_TRACE(threads);
            device_buffer<unsigned int> flags(std::vector<unsigned int>(2, 0u));
            device_buffer<unsigned int> d(2 * threads);
            vokcuda::launch(spin_for_another_warp_kf, 2, static_cast<int>(threads), flags.get(), d.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned int> tree(32);
            std::iota(tree.begin(), tree.end(), 0u);
            for (unsigned int s = 16; s > 0; s /= 2) {
                const std::vector<unsigned int> before = tree;
                for (unsigned int l = 0; l < 32; ++l) tree[l] += l + s < 32 ? before[l + s] : before[l];
            }
            const auto o = d.download();
            for (unsigned int k = 0; k < 2 * threads; ++k) {
                const unsigned int t = k % threads;
                const unsigned int want = t < 32 ? tree[t] : t >= threads - 32 ? tree[0] : t;
                EXPECT_EQ(o[k], want) << k;
            }
        });
    }
#if defined(VOKCU_BACKEND_HOST)
    vokcuemu::set_spin_timeout(60.0);
#endif  // VOKCU_BACKEND_HOST
}

// The two arms of an if/else each get their own lanes from __activemask and coalesced_threads,
// though every lane waits at one of them at the same time; after the branch, all lanes again.
__device__ void record_group(unsigned int* o, const cg::coalesced_group& g, unsigned int tid) {
    o[0] = g.size();
    o[1] = g.thread_rank();
    o[2] = g.shfl(tid, 0);
}

__global__ void branch_masks_kf(unsigned int* out) {
    const unsigned int tid = threadIdx.x, lane = tid % 32;
    unsigned int* o = out + tid * 5;
    if (lane % 2 == 1) {
        o[0] = __activemask();
    } else {
        o[0] = __activemask();
    }
    if (lane < 8) {
        record_group(o + 1, cg::coalesced_threads(), tid);
    } else {
        record_group(o + 1, cg::coalesced_threads(), tid);
    }
    o[4] = __activemask();
}

TEST(Engine, ActiveMaskAndCoalescedThreadsInTheArmsOfABranch) {
    VOKCU_REQUIRE_DEVICE();
    const unsigned int threads = 48;  // one whole warp and one of 16 lanes
    on_each_worker_count([&] {
        device_buffer<unsigned int> d(threads * 5);
        vokcuda::launch(branch_masks_kf, 1, static_cast<int>(threads), d.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const auto o = d.download();
        for (unsigned int tid = 0; tid < threads; ++tid) {
            SCOPED_TRACE(tid);
            const unsigned int lane = tid % 32, base = tid - lane;
            const unsigned int exists = tid < 32 ? 0xffffffffu : 0xffffu;
            const bool low = lane < 8;
            EXPECT_EQ(o[tid * 5 + 0], exists & (lane % 2 == 1 ? 0xaaaaaaaau : 0x55555555u));
            EXPECT_EQ(o[tid * 5 + 1], low ? 8u : (tid < 32 ? 24u : 8u));
            EXPECT_EQ(o[tid * 5 + 2], low ? lane : lane - 8);
            EXPECT_EQ(o[tid * 5 + 3], low ? base : base + 8);
            EXPECT_EQ(o[tid * 5 + 4], exists);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Early exits, before a barrier-free loop and before barriers that the others still reach
// ---------------------------------------------------------------------------------------------
__global__ void early_return_kf(int* hits, int n) {
    const int tid = blockIdx.x * blockDim.x + threadIdx.x;
    if (tid >= 7) return;
    for (int i = tid; i < n; i += 7) hits[i] += 1;
}

__global__ void exit_then_barrier_kf(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int tid = threadIdx.x;
    if (tid >= n) return;  // exited threads do not hold up the barrier, as on a GPU
    s[tid] = in[tid];
    __syncthreads();
    out[tid] = s[n - 1 - tid];
}

TEST(Engine, EarlyExits) {
    VOKCU_REQUIRE_DEVICE();
    on_each_worker_count([&] {
        device_buffer<int> hits(std::vector<int>(1000, 0));
        vokcuda::launch(early_return_kf, 4, 64, hits.get(), 1000);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(hits.download(), std::vector<int>(1000, 1));

        const int n = 100;
        std::vector<int> in(n), want(n);
        std::iota(in.begin(), in.end(), 0);
        for (int i = 0; i < n; ++i) want[i] = n - 1 - i;
        device_buffer<int> din(in), dout(n);
        vokcuda::launch(exit_then_barrier_kf, 1, 256, din.get(), dout.get(), n);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(dout.download(), want);
    });
}

// ---------------------------------------------------------------------------------------------
// Built-in variables of 2-D and 3-D grids, and the predicate barriers
// ---------------------------------------------------------------------------------------------
__global__ void coords_kf(unsigned int* out) {
    const unsigned int bx = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int per_block = blockDim.x * blockDim.y * blockDim.z;
    const unsigned int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    unsigned int* o = out + (bx * per_block + t) * 4;
    o[0] = threadIdx.x + 10 * threadIdx.y + 100 * threadIdx.z;
    o[1] = blockIdx.x + 10 * blockIdx.y + 100 * blockIdx.z;
    o[2] = static_cast<unsigned int>(__syncthreads_count(threadIdx.y == 1));
    o[3] = static_cast<unsigned int>(__syncthreads_and(threadIdx.z < 2) + 2 * __syncthreads_or(t == per_block - 1));
}

TEST(Engine, MultiDimensionalGridsAndPredicateBarriers) {
    VOKCU_REQUIRE_DEVICE();
    const dim3 grid(3, 2, 2), block(4, 3, 2);
    const unsigned int per_block = 24, total = 12 * per_block;
    on_each_worker_count([&] {
        device_buffer<unsigned int> d(total * 4);
        vokcuda::launch(coords_kf, grid, block, d.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const auto o = d.download();
        for (unsigned int bz = 0; bz < 2; ++bz)
            for (unsigned int by = 0; by < 2; ++by)
                for (unsigned int bx = 0; bx < 3; ++bx)
                    for (unsigned int tz = 0; tz < 2; ++tz)
                        for (unsigned int ty = 0; ty < 3; ++ty)
                            for (unsigned int tx = 0; tx < 4; ++tx) {
                                const unsigned int b = bx + 3 * (by + 2 * bz), t = tx + 4 * (ty + 3 * tz);
                                const unsigned int* r = &o[(b * per_block + t) * 4];
                                EXPECT_EQ(r[0], tx + 10 * ty + 100 * tz);
                                EXPECT_EQ(r[1], bx + 10 * by + 100 * bz);
                                EXPECT_EQ(r[2], 8u);        // threads with y == 1
                                EXPECT_EQ(r[3], 1u + 2u);  // all z < 2; one thread is the last
                            }
    });
}

// Predicate barriers one after another, with threads that exited before them: each barrier
// counts its own predicates, over the threads that reach it.
__global__ void predicate_rounds_kf(int* out) {
    const int t = static_cast<int>(threadIdx.x);
    if (t >= 200) return;
    const int evens = __syncthreads_count(t % 2 == 0);
    const int thirds = __syncthreads_count(t % 3 == 0);
    const int all_small = __syncthreads_and(t < 150);
    const int any_last = __syncthreads_or(t == 199);
    out[t] = evens + 1000 * thirds + 1000000 * all_small + 10000000 * any_last;
}

TEST(Engine, ConsecutivePredicateBarriersCountOnlyTheirOwnArrivals) {
    VOKCU_REQUIRE_DEVICE();
    on_each_worker_count([] {
        device_buffer<int> d(std::vector<int>(256, -1));
        vokcuda::launch(predicate_rounds_kf, 2, 256, d.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const auto o = d.download();
        for (int t = 0; t < 256; ++t) EXPECT_EQ(o[t], t < 200 ? 100 + 1000 * 67 + 10000000 : -1) << t;
    });
}

// ---------------------------------------------------------------------------------------------
// Every logical thread of 1-D to 3-D shapes runs once, with its own built-in variables
// ---------------------------------------------------------------------------------------------
// Slot of the logical thread's linear index, incremented by that thread alone.
__global__ void mark_kf(int* hits, unsigned int* coords) {
    const unsigned int b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int linear = b * (blockDim.x * blockDim.y * blockDim.z) + t;
    hits[linear] += 1;
    coords[linear] = threadIdx.x | (threadIdx.y << 10) | (blockIdx.x << 20);
}

TEST(Engine, EveryLogicalThreadRunsOnce) {
    VOKCU_REQUIRE_DEVICE();
    const dim3 shapes[][2] = {{dim3(1), dim3(1)},          {dim3(3), dim3(7)},         {dim3(1000), dim3(1)},
                              {dim3(1), dim3(1024)},       {dim3(2, 3, 2), dim3(4, 2, 3)}, {dim3(300), dim3(257)}};
    for (const auto& s : shapes) {
        const dim3 g = s[0];
        const dim3 b = s[1];
        const std::size_t total = std::size_t{g.x} * g.y * g.z * b.x * b.y * b.z;
        device_buffer<int> hits(std::vector<int>(total, 0));
        device_buffer<unsigned int> coords(total);
        vokcuda::launch(mark_kf, g, b, hits.get(), coords.get());
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(hits.download(), std::vector<int>(total, 1)) << g.x << "x" << b.x;
        const std::vector<unsigned int> c = coords.download();
        if (g.y == 1 && b.y == 1) {
            for (std::size_t i = 0; i < total; ++i) {
                const unsigned int expect = static_cast<unsigned int>(i % b.x) | static_cast<unsigned int>(i / b.x) << 20;
                ASSERT_EQ(c[i], expect) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// What a GPU rejects or reports
// ---------------------------------------------------------------------------------------------
__global__ void store_kf(int* out) { out[threadIdx.x] = 1; }

TEST(Engine, LaunchesAGpuRejectsRunNothing) {
    VOKCU_REQUIRE_DEVICE();
    device_buffer<int> d(std::vector<int>(4, 0));
    struct bad {
        dim3 grid, block;
        std::size_t shared;
        cudaError_t want;
    };
    const bad cases[] = {
        {dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(32, 32, 2), 0, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
        {dim3(0), dim3(4), 0, cudaErrorInvalidConfiguration},
        {dim3(1, 65536), dim3(4), 0, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(32, 33), 0, cudaErrorInvalidConfiguration},
        {dim3(1, 1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
        {dim3(2147483648u), dim3(1), 0, cudaErrorInvalidConfiguration},
        {dim3(1, 0, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(4), (48u << 10) + 1, cudaErrorInvalidValue},
    };
    for (const bad& c : cases) {
        vokcuda::launch(store_kf, vokcuda::launch_shape{c.grid, c.block, c.shared, 0}, d.get());
        EXPECT_EQ(cudaGetLastError(), c.want) << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " blocks of "
                                              << c.block.x << "x" << c.block.y << "x" << c.block.z;
    }
    vokcuda::launch(store_kf, -1, 1, d.get());  // an int shape below 1
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(d.download(), std::vector<int>(4, 0));
}

#if defined(VOKCU_BACKEND_HOST)
__global__ void divergent_barrier_kf(int* out) {
    if (threadIdx.x % 32 == 0) {
        __syncwarp();  // lane 0 waits for lanes that wait at the barrier below
    } else {
        __syncthreads();
    }
    out[threadIdx.x] = 1;
}

int recurse(volatile int* p, int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return depth > 0 ? recurse(p, depth - 1) + pad[0] : *p;
}

__global__ void overflow_kf(int* p) { p[threadIdx.x] = recurse(p, 1 << 20); }

// Every thread writes its element of the dynamic shared memory: one more thread than the launch
// gave room for runs past its end.
__global__ void shared_past_the_end_kf(int* p) {
    extern __shared__ int s[];
    s[threadIdx.x] = static_cast<int>(threadIdx.x);
    p[threadIdx.x] = s[threadIdx.x];
}

__global__ void bad_pointer_kf(int* p, const volatile int* bad) {
    if (threadIdx.x == 5) p[0] = *bad;
}

#if defined(__x86_64__)
// The processor's own division, which the compiler's sanitizers do not see: thread 3 divides by
// zero.
__global__ void divide_kf(int* p, int by) {
    int q = 0;
    const int den = by - static_cast<int>(threadIdx.x);
    asm volatile("cltd\n\tidivl %2" : "=a"(q) : "a"(100), "r"(den) : "rdx", "cc");
    p[threadIdx.x] = q;
}

// An aligned 16-byte load (what the compiler makes of a float4 access) at an address that is 4
// mod 16, by thread 2; in assembly so that no sanitizer stops it first.
__global__ void misaligned_vector_kf(int* p) {
    if (threadIdx.x == 2) asm volatile("movaps (%0), %%xmm0" : : "r"(p + 1) : "xmm0", "memory");
}
#endif  // __x86_64__

// A fault stays with the device until it is reset, as on a GPU: each case resets it.
template <class Launch>
std::string fault_of(cudaError_t want, Launch&& launch) {
    int* d = nullptr;
    EXPECT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
    testing::internal::CaptureStderr();
    launch(d);
    EXPECT_EQ(cudaGetLastError(), want);
    EXPECT_EQ(cudaDeviceSynchronize(), want) << "the fault is sticky";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return err;
}

// Each block waits for the next one to hand it a ticket; the last block starts the chain. A GPU
// with all blocks resident finishes; here the first blocks hold the workers and wait forever.
__global__ void ticket_from_the_last_kf(int* seq) {
    if (threadIdx.x != 0) return;
    const int turn = static_cast<int>(gridDim.x - 1 - blockIdx.x);
    while (atomicCAS(seq, turn, turn) != turn) {
    }
    atomicAdd(seq, 1);
}

TEST(Engine, BlocksWaitingForLaterBlocksTimeOut) {
    vokcuemu::set_spin_timeout(0.2);
    vokcuemu::set_worker_count(2);
    const std::string err = fault_of(cudaErrorLaunchTimeout, [](int* d) {
        cudaMemset(d, 0, sizeof(int));
        vokcuda::launch(ticket_from_the_last_kf, 8, 32, d);
    });
    EXPECT_NE(err.find("has spun at atomics"), std::string::npos) << err;
    // With as many workers as blocks (and a grid large enough to be worth them), every block is
    // in flight and the chain completes.
    vokcuemu::set_worker_count(8);
    vokcuemu::set_spin_timeout(30.0);  // a loaded machine may start a worker late
    device_buffer<int> seq(std::vector<int>{0});
    vokcuda::launch(ticket_from_the_last_kf, 8, 512, seq.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(seq.download(), std::vector<int>{8});
    vokcuemu::set_worker_count(0);
    vokcuemu::set_spin_timeout(60.0);
}

// Block 3 faults; the others spin for a flag that only a block after the fault would set.
__global__ void fault_beside_spinners_kf(int* flags, const volatile int* bad) {
    if (threadIdx.x != 0) return;
    if (blockIdx.x == 3) flags[0] = *bad;
    while (atomicAdd(flags + 1, 0) == 0) {
    }
}

// The blocks of a cooperative launch are all in flight: those spinning stop with the fault, as a
// GPU ends the grid at its first one, rather than at the spin timeout (here: never).
TEST(Engine, AFaultStopsTheBlocksThatSpinInTheSameLaunch) {
    vokcuemu::set_spin_timeout(0.0);
    const std::string err = fault_of(cudaErrorIllegalAddress, [](int* d) {
        cudaMemset(d, 0, 2 * sizeof(int));
        const volatile int* bad = reinterpret_cast<const volatile int*>(std::uintptr_t{64});
        void* args[] = {&d, &bad};
        cudaLaunchCooperativeKernel(reinterpret_cast<void*>(fault_beside_spinners_kf), dim3(4), dim3(32), args, 0, 0);
    });
    EXPECT_NE(err.find("block (3,0,0)"), std::string::npos) << err;
    EXPECT_EQ(err.find("has spun"), std::string::npos) << err;
    vokcuemu::set_spin_timeout(60.0);
}

TEST(Engine, KernelFaultsStopTheLaunchWithTheGpuError) {
    std::string err = fault_of(cudaErrorLaunchTimeout, [](int* d) { vokcuda::launch(divergent_barrier_kf, 2, 64, d); });
    EXPECT_NE(err.find("cannot go on"), std::string::npos) << err;
    err = fault_of(cudaErrorIllegalAddress, [](int* d) { vokcuda::launch(overflow_kf, 1, 2, d); });
    EXPECT_NE(err.find("stack overflow"), std::string::npos) << err;
    err = fault_of(cudaErrorIllegalAddress, [](int* d) {
        vokcuda::launch(bad_pointer_kf, 3, 32, d, reinterpret_cast<const volatile int*>(std::uintptr_t{64}));
    });
    EXPECT_NE(err.find("illegal memory access at 0x40 (block (0,0,0), thread (5,0,0))"), std::string::npos) << err;
    err = fault_of(cudaErrorIllegalAddress, [](int* d) {
        vokcuda::launch(shared_past_the_end_kf, vokcuda::launch_shape{dim3(1), dim3(33), 32 * sizeof(int), 0}, d);
    });
    EXPECT_NE(err.find("thread (32,0,0)"), std::string::npos) << err;
    err = fault_of(cudaErrorIllegalAddress, [](int* d) {
        // Freed, handed out again (the same size, before any launch) and freed again: the
        // launch closes it before its threads run.
        int* gone = nullptr;
        int* again = nullptr;
        cudaMalloc(&gone, 4096);
        cudaFree(gone);
        cudaMalloc(&again, 4096);
        cudaFree(again);
        vokcuda::launch(bad_pointer_kf, 1, 32, d, gone);
    });
#if defined(__x86_64__)
    // A GPU's division does not trap; the processor's stops the launch with a message, not the
    // program.
    err = fault_of(cudaErrorLaunchFailure, [](int* d) { vokcuda::launch(divide_kf, 1, 8, d, 3); });
    EXPECT_NE(err.find("integer division by zero or overflow (INT_MIN / -1) in a kernel thread (block (0,0,0), thread (3,0,0))"),
              std::string::npos)
        << err;
    err = fault_of(cudaErrorMisalignedAddress, [](int* d) { vokcuda::launch(misaligned_vector_kf, 1, 8, d); });
    EXPECT_NE(err.find("misaligned memory access in a kernel thread (block (0,0,0), thread (2,0,0))"), std::string::npos)
        << err;
#endif  // __x86_64__
    // The engine is sound after abandoned blocks, and a launch with room for every thread's
    // element of shared memory (less than a page, so that it ends inside the page) runs.
    device_buffer<int> d(std::vector<int>(64, 0));
    vokcuda::launch(shared_past_the_end_kf, vokcuda::launch_shape{dim3(1), dim3(33), 33 * sizeof(int), 0}, d.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d.download()[32], 32);
    vokcuda::launch(store_kf, 1, 64, d.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d.download(), std::vector<int>(64, 1));
}

#if defined(_OPENMP)
// A program's own parallel region launching: the nested launch gets fewer workers than it asks
// for, and every thread must still run once.
__global__ void count_kf(int* hits, int n) {
    vokcuda::grid_stride(n, [&](int i) { hits[i] += 1; });
}

TEST(Engine, LaunchesFromTheProgramsParallelRegionRunEveryThread) {
    constexpr int n = 20000, copies = 3;
    std::vector<int*> hits(copies, nullptr);
    for (int*& h : hits) {
        ASSERT_EQ(cudaMalloc(&h, n * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMemset(h, 0, n * sizeof(int)), cudaSuccess);
    }
#pragma omp parallel for num_threads(copies)
    for (int c = 0; c < copies; ++c) vokcuda::launch_grid_stride(count_kf, 64, 128, hits[c], n);
    for (int* h : hits) {
        std::vector<int> v(n);
        ASSERT_EQ(cudaMemcpy(v.data(), h, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(v, std::vector<int>(n, 1));
        cudaFree(h);
    }
}

// A worker count is also the calling thread's default OpenMP team, as OMP_NUM_THREADS makes it,
// and 0 gives back the default it had.
TEST(Engine, WorkerCountSetsTheCallersDefaultTeam) {
    const int before = omp_get_max_threads();
    vokcuemu::set_worker_count(3);
    EXPECT_EQ(omp_get_max_threads(), 3);
    vokcuemu::set_worker_count(2);
    EXPECT_EQ(omp_get_max_threads(), 2);
    vokcuemu::set_worker_count(0);
    EXPECT_EQ(omp_get_max_threads(), before);
}
#endif  // _OPENMP

__global__ void trap_first_kf() {
    if (blockIdx.x == 0 && blockIdx.y == 0 && blockIdx.z == 0 && threadIdx.x == 0) __trap();
}

// 2^64 threads in all: the count must not wrap to an empty grid. The first thread stops the
// launch, so it ends at once.
TEST(Engine, HugeGridsRun) {
    const std::string err = fault_of(cudaErrorLaunchFailure, [](int*) { vokcuda::launch(trap_first_kf, dim3(1u << 30, 32768, 512), 1024); });
    EXPECT_NE(err.find("__trap() called (block (0,0,0), thread (0,0,0))"), std::string::npos) << err;
}

__global__ void reads_thread_index_kf(int* out, int n) {
    vokcuda::grid_stride(n, [&](int i) { out[i] = static_cast<int>(threadIdx.x); });
}

TEST(Engine, BuiltInsWithoutMeaningAreErrors) {
    EXPECT_DEATH((void)threadIdx.x, "threadIdx read outside a kernel");
    const std::string err = fault_of(cudaErrorLaunchFailure, [](int* d) { vokcuda::launch_grid_stride(reads_thread_index_kf, 2, 32, d, 64); });
    EXPECT_NE(err.find("threadIdx read by a kernel launched with launch_grid_stride"), std::string::npos) << err;
    device_buffer<int> d(100);
    // Launched as an ordinary kernel, every thread runs its own loop and may read built-ins.
    vokcuda::launch(reads_thread_index_kf, 2, 32, d.get(), 100);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto v = d.download();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(v[i], i % 32);
}

__global__ void assert_kf(const int* p) {
    assert(p[threadIdx.x] == 0);
}

TEST(Engine, DeviceAssertIsReportedAsOnAGpu) {
    const std::string err = fault_of(cudaErrorAssert, [](int* d) {
        const int values[4] = {0, 0, 0, 4};
        cudaMemcpy(d, values, sizeof values, cudaMemcpyHostToDevice);
        vokcuda::launch(assert_kf, 1, 4, d);
    });
    EXPECT_NE(err.find("block: [0,0,0], thread: [3,0,0] Assertion `p[threadIdx.x] == 0` failed."), std::string::npos) << err;
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
