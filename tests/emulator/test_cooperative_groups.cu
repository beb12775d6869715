// Cooperative groups: the block, the grid, static and run-time tiles, coalesced threads,
// cg::reduce, the scans and group copies, checked against host models of which thread sees which
// value.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "support.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/memcpy_async.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>

namespace cg = cooperative_groups;

namespace {

using vokcu_test::device_buffer;
using vokcu_test::on_each_worker_count;

class CooperativeGroups : public vokcu_test::emulator_test {
protected:
    void SetUp() override { VOKCU_REQUIRE_DEVICE(); }
};

// ---------------------------------------------------------------------------------------------
// The block and the grid
// ---------------------------------------------------------------------------------------------
struct place {
    unsigned int block_rank, block_size;
    unsigned int group_index[3], thread_index[3], dim_threads[3];
    unsigned long long grid_rank, grid_size, grid_blocks, grid_block_rank;
    int grid_valid;
};

__global__ void place_kf(place* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::grid_group grid = cg::this_grid();
    place p{};
    p.block_rank = block.thread_rank();
    p.block_size = block.num_threads();
    const dim3 gi = block.group_index(), ti = block.thread_index(), dt = block.dim_threads();
    p.group_index[0] = gi.x, p.group_index[1] = gi.y, p.group_index[2] = gi.z;
    p.thread_index[0] = ti.x, p.thread_index[1] = ti.y, p.thread_index[2] = ti.z;
    p.dim_threads[0] = dt.x, p.dim_threads[1] = dt.y, p.dim_threads[2] = dt.z;
    p.grid_rank = grid.thread_rank();
    p.grid_size = grid.num_threads();
    p.grid_blocks = grid.num_blocks();
    p.grid_block_rank = grid.block_rank();
    p.grid_valid = grid.is_valid() ? 1 : 0;  // only a cooperative launch makes the grid a valid group
    out[p.grid_rank] = p;
}

TEST_F(CooperativeGroups, BlockAndGridRanksFollowTheBuiltIns) {
    const dim3 grid(3, 2, 2), block(4, 3, 2);
    const unsigned int per_block = 24, blocks = 12;
    device_buffer<place> out(per_block * blocks);
    vokcuda::launch(place_kf, grid, block, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<place> all = out.download();
    for (unsigned int r = 0; r < all.size(); ++r) {
        const place& p = all[r];
        const unsigned int b = r / per_block, t = r % per_block;
        SCOPED_TRACE(r);
        EXPECT_EQ(p.grid_rank, r);
        EXPECT_EQ(p.grid_size, per_block * blocks);
        EXPECT_EQ(p.grid_blocks, blocks);
        EXPECT_EQ(p.grid_block_rank, b);
        EXPECT_EQ(p.grid_valid, 0);
        EXPECT_EQ(p.block_rank, t);
        EXPECT_EQ(p.block_size, per_block);
        EXPECT_EQ(p.thread_index[0] + block.x * (p.thread_index[1] + block.y * p.thread_index[2]), t);
        EXPECT_EQ(p.group_index[0] + grid.x * (p.group_index[1] + grid.y * p.group_index[2]), b);
        EXPECT_EQ(p.dim_threads[0] * 100 + p.dim_threads[1] * 10 + p.dim_threads[2], 432u);
    }
}

// ---------------------------------------------------------------------------------------------
// Static tiles
// ---------------------------------------------------------------------------------------------
struct tile_place {
    unsigned int rank, meta_rank, meta_size, size;
};

template <unsigned int N>
__global__ void tile_place_kf(tile_place* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
    tile.sync();
    tile_place p;
    p.rank = static_cast<unsigned int>(tile.thread_rank());
    p.meta_rank = static_cast<unsigned int>(tile.meta_group_rank());
    p.meta_size = static_cast<unsigned int>(tile.meta_group_size());
    p.size = static_cast<unsigned int>(tile.num_threads());
    out[block.thread_rank()] = p;
}

template <unsigned int N>
void expect_tile_places() {
    SCOPED_TRACE(testing::Message() << "tiles of " << N);
    const dim3 block(16, 6);  // 96 threads: three warps, tiles in rank order across the rows
    device_buffer<tile_place> out(96);
    vokcuda::launch(tile_place_kf<N>, dim3(1), block, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<tile_place> p = out.download();
    for (unsigned int t = 0; t < 96; ++t) {
        EXPECT_EQ(p[t].rank, t % N) << t;
        EXPECT_EQ(p[t].meta_rank, t / N) << t;
        EXPECT_EQ(p[t].meta_size, 96 / N) << t;
        EXPECT_EQ(p[t].size, N) << t;
    }
}

TEST_F(CooperativeGroups, TilesOfEverySizeNumberTheirThreadsAndThemselves) {
    expect_tile_places<1>();
    expect_tile_places<2>();
    expect_tile_places<4>();
    expect_tile_places<8>();
    expect_tile_places<16>();
    expect_tile_places<32>();
}

struct packet {
    int a;
    short b;
    double c;
};

struct shuffled {
    int from3, up1, down2, xor5, float_from_last;
    packet mirrored;
};

// Every shuffle of a tile of 16 stays within the tile: rank r of tile k reads rank r' of tile k.
__global__ void tile_shuffle_kf(shuffled* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int v = static_cast<int>(t * 7 + 1);
    shuffled s;
    s.from3 = tile.shfl(v, 3);
    s.up1 = tile.shfl_up(v, 1);
    s.down2 = tile.shfl_down(v, 2);
    s.xor5 = tile.shfl_xor(v, 5);
    s.float_from_last = static_cast<int>(tile.shfl(v * 0.5f, 15) * 2.0f);
    const packet mine{v, static_cast<short>(-v), v * 0.25};
    s.mirrored = tile.shfl(mine, 15 - tile.thread_rank());
    out[t] = s;
}

TEST_F(CooperativeGroups, TileShufflesStayWithinTheTile) {
    const int blocks = 3, threads = 96;
    on_each_worker_count([&] {
        device_buffer<shuffled> out(blocks * threads);
        vokcuda::launch(tile_shuffle_kf, blocks, threads, out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<shuffled> s = out.download();
        auto value = [](unsigned int t) { return static_cast<int>(t * 7 + 1); };
        for (unsigned int t = 0; t < s.size(); ++t) {
            const unsigned int rank = t % 16, base = t - rank;
            SCOPED_TRACE(t);
            EXPECT_EQ(s[t].from3, value(base + 3));
            EXPECT_EQ(s[t].up1, value(rank >= 1 ? t - 1 : t));  // the first rank keeps its own
            EXPECT_EQ(s[t].down2, value(rank + 2 < 16 ? t + 2 : t));
            EXPECT_EQ(s[t].xor5, value(base + (rank ^ 5)));
            EXPECT_EQ(s[t].float_from_last, value(base + 15));
            const int m = value(base + 15 - rank);
            EXPECT_EQ(s[t].mirrored.a, m);
            EXPECT_EQ(s[t].mirrored.b, static_cast<short>(-m));
            EXPECT_EQ(s[t].mirrored.c, m * 0.25);
        }
    });
}

struct votes {
    unsigned int ballot8, ballot32;
    int any8, all8, all4;
    unsigned int match8;
};

__host__ __device__ int predicate(unsigned int t) { return (t * 5 + t / 7) % 3 == 0; }

// Votes of tiles of 8 and 32 in blocks of 96: bits are numbered by rank within the tile.
__global__ void tile_vote_kf(votes* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<8> tile8 = cg::tiled_partition<8>(block);
    const cg::thread_block_tile<32> tile32 = cg::tiled_partition<32>(block);
    const cg::thread_block_tile<4> tile4 = cg::tiled_partition<4>(tile8);  // a tile of a tile
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int p = predicate(t);
    votes v;
    v.ballot8 = tile8.ballot(p);
    v.ballot32 = tile32.ballot(p);
    v.any8 = tile8.any(p);
    v.all8 = tile8.all(p || tile8.meta_group_rank() % 2 == 0);
    v.all4 = tile4.all(p) * 100 + tile4.meta_group_rank() * 10 + tile4.meta_group_size();
    v.match8 = tile8.match_any(static_cast<int>(t % 3));
    out[t] = v;
}

TEST_F(CooperativeGroups, TileVotesNumberBitsByRankInTheTile) {
    const int blocks = 2, threads = 96;
    device_buffer<votes> out(blocks * threads);
    vokcuda::launch(tile_vote_kf, blocks, threads, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<votes> v = out.download();
    for (unsigned int t = 0; t < v.size(); ++t) {
        SCOPED_TRACE(t);
        const unsigned int base8 = t - t % 8, base32 = t - t % 32, base4 = t - t % 4;
        unsigned int b8 = 0, b32 = 0, m8 = 0;
        bool all4 = true;
        for (unsigned int r = 0; r < 8; ++r) b8 |= static_cast<unsigned int>(predicate(base8 + r)) << r;
        for (unsigned int r = 0; r < 32; ++r) b32 |= static_cast<unsigned int>(predicate(base32 + r)) << r;
        for (unsigned int r = 0; r < 8; ++r) m8 |= static_cast<unsigned int>((base8 + r) % 3 == t % 3) << r;
        for (unsigned int r = 0; r < 4; ++r) all4 = all4 && predicate(base4 + r);
        const unsigned int meta8 = (t % threads) / 8;
        EXPECT_EQ(v[t].ballot8, b8);
        EXPECT_EQ(v[t].ballot32, b32);
        EXPECT_EQ(v[t].any8, b8 != 0 ? 1 : 0);
        EXPECT_EQ(v[t].all8, meta8 % 2 == 0 || b8 == 0xffu ? 1 : 0);
        EXPECT_EQ(v[t].all4, (all4 ? 100 : 0) + static_cast<int>((t % 8) / 4) * 10 + 2);
        EXPECT_EQ(v[t].match8, m8);
    }
}

// ---------------------------------------------------------------------------------------------
// cg::reduce
// ---------------------------------------------------------------------------------------------
struct reduced {
    int sum, lo, hi;
    unsigned int all_bits, any_bits, parity;
    float fsum;
};

__host__ __device__ int sample(unsigned int t) { return static_cast<int>((t * 2654435761u) % 2001u) - 1000; }

// A block reduction: every tile of 32 reduces its values, rank 0 of each tile leaves the result in
// shared memory, and the first tile reduces those. Each thread also keeps its tile's result, which
// every rank must receive.
__global__ void block_reduce_kf(reduced* per_thread, reduced* per_block) {
    __shared__ reduced partial[32];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int v = sample(t);
    const unsigned int u = static_cast<unsigned int>(v) ^ (1u << (t % 32));
    reduced r;
    r.sum = cg::reduce(tile, v, cg::plus<int>());
    r.lo = cg::reduce(tile, v, cg::less<int>());
    r.hi = cg::reduce(tile, v, cg::greater<int>());
    r.all_bits = cg::reduce(tile, u, cg::bit_and<unsigned int>());
    r.any_bits = cg::reduce(tile, u, cg::bit_or<unsigned int>());
    r.parity = cg::reduce(tile, u, cg::bit_xor<unsigned int>());
    r.fsum = cg::reduce(tile, static_cast<float>(v) * 0.25f, cg::plus<float>());
    per_thread[t] = r;
    if (tile.thread_rank() == 0) partial[tile.meta_group_rank()] = r;
    cg::sync(block);
    if (tile.meta_group_rank() == 0) {
        const bool has = tile.thread_rank() < tile.meta_group_size();
        const reduced p = has ? partial[tile.thread_rank()] : reduced{0, INT_MAX, INT_MIN, ~0u, 0u, 0u, 0.0f};
        reduced b;
        b.sum = cg::reduce(tile, p.sum, cg::plus<int>());
        b.lo = cg::reduce(tile, p.lo, cg::less<int>());
        b.hi = cg::reduce(tile, p.hi, cg::greater<int>());
        b.all_bits = cg::reduce(tile, p.all_bits, cg::bit_and<unsigned int>());
        b.any_bits = cg::reduce(tile, p.any_bits, cg::bit_or<unsigned int>());
        b.parity = cg::reduce(tile, p.parity, cg::bit_xor<unsigned int>());
        b.fsum = cg::reduce(tile, p.fsum, cg::plus<float>());
        if (tile.thread_rank() == 0) per_block[blockIdx.x] = b;
    }
}

// The host model of `reduced` over the values of threads first .. first + count - 1.
reduced model(unsigned int first, unsigned int count) {
    reduced r{0, INT_MAX, INT_MIN, ~0u, 0u, 0u, 0.0f};
    for (unsigned int t = first; t < first + count; ++t) {
        const int v = sample(t);
        const unsigned int u = static_cast<unsigned int>(v) ^ (1u << (t % 32));
        r.sum += v, r.lo = std::min(r.lo, v), r.hi = std::max(r.hi, v);
        r.all_bits &= u, r.any_bits |= u, r.parity ^= u;
        r.fsum += static_cast<float>(v) * 0.25f;  // quarters of integers below 2^20: every order is exact
    }
    return r;
}

void expect_reduced(const reduced& got, const reduced& expect) {
    EXPECT_EQ(got.sum, expect.sum);
    EXPECT_EQ(got.lo, expect.lo);
    EXPECT_EQ(got.hi, expect.hi);
    EXPECT_EQ(got.all_bits, expect.all_bits);
    EXPECT_EQ(got.any_bits, expect.any_bits);
    EXPECT_EQ(got.parity, expect.parity);
    EXPECT_EQ(got.fsum, expect.fsum);
}

TEST_F(CooperativeGroups, BlockReductionThroughTilesAndSharedMemory) {
    const int blocks = 5, threads = 256;
    on_each_worker_count([&] {
        device_buffer<reduced> per_thread(blocks * threads);
        device_buffer<reduced> per_block(blocks);
        vokcuda::launch(block_reduce_kf, blocks, threads, per_thread.get(), per_block.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<reduced> pt = per_thread.download();
        const std::vector<reduced> pb = per_block.download();
        for (unsigned int t = 0; t < pt.size(); ++t) {
            SCOPED_TRACE(t);
            expect_reduced(pt[t], model(t - t % 32, 32));
        }
        for (unsigned int b = 0; b < pb.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "block " << b);
            expect_reduced(pb[b], model(b * threads, threads));
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Run-time tiles and coalesced threads
// ---------------------------------------------------------------------------------------------
struct group_place {
    unsigned long long rank, size;
    int sum;
};

// Tiles of 8 chosen at run time: each sums its ranks through shared memory between two syncs.
__global__ void runtime_tile_kf(group_place* out) {
    __shared__ int slots[128];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_group tile = cg::tiled_partition(block, 8);
    const unsigned int t = block.thread_rank();
    slots[t] = static_cast<int>(tile.thread_rank());
    tile.sync();
    int sum = 0;
    for (unsigned int r = 0; r < tile.size(); ++r) sum += slots[t - tile.thread_rank() + r];
    tile.sync();
    out[blockIdx.x * blockDim.x + t] = group_place{tile.thread_rank(), tile.size(), sum};
}

TEST_F(CooperativeGroups, RunTimeTilesRankTheirThreads) {
    device_buffer<group_place> out(2 * 128);
    vokcuda::launch(runtime_tile_kf, 2, 128, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<group_place> g = out.download();
    for (unsigned int t = 0; t < g.size(); ++t) {
        EXPECT_EQ(g[t].rank, t % 8) << t;
        EXPECT_EQ(g[t].size, 8u) << t;
        EXPECT_EQ(g[t].sum, 28) << t;
    }
}

struct coalesced_view {
    unsigned int size, rank, ballot;
    int first_value, last_value, sum, down1;
};

__device__ coalesced_view view_of(const cg::coalesced_group& g, unsigned int t) {
    coalesced_view v;
    v.size = g.num_threads();
    v.rank = g.thread_rank();
    v.ballot = g.ballot(t % 2 == 0);
    v.first_value = g.shfl(static_cast<int>(t), 0);
    v.last_value = g.shfl(static_cast<int>(t), g.num_threads() - 1);
    v.sum = cg::reduce(g, 1, cg::plus<int>());
    v.down1 = g.shfl_down(static_cast<int>(t), 1);
    return v;
}

// All threads of the warp together: in a block of 48, the second warp has 16 lanes.
__global__ void coalesced_kf(coalesced_view* out) {
    const unsigned int t = threadIdx.x;
    out[t] = view_of(cg::coalesced_threads(), t);
}

TEST_F(CooperativeGroups, CoalescedThreadsOfAWholeWarp) {
    device_buffer<coalesced_view> out(48);
    vokcuda::launch(coalesced_kf, 1, 48, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<coalesced_view> v = out.download();
    for (unsigned int t = 0; t < 48; ++t) {
        SCOPED_TRACE(t);
        const unsigned int base = t - t % 32, size = t < 32 ? 32 : 16;
        EXPECT_EQ(v[t].size, size);
        EXPECT_EQ(v[t].rank, t % 32);
        EXPECT_EQ(v[t].ballot, size == 32 ? 0x55555555u : 0x5555u);
        EXPECT_EQ(v[t].first_value, static_cast<int>(base));
        EXPECT_EQ(v[t].last_value, static_cast<int>(base + size - 1));
        EXPECT_EQ(v[t].sum, static_cast<int>(size));
        EXPECT_EQ(v[t].down1, static_cast<int>(t % 32 + 1 < size ? t + 1 : t));  // the last rank keeps its own
    }
}

// The threads of a divergent branch, every third one. Which threads a GPU runs together there is
// its choice, so only what holds for any such group is checked: ranks number its threads in order,
// votes, shuffles and the reduction see exactly them.
__global__ void coalesced_branch_kf(coalesced_view* out) {
    const unsigned int t = threadIdx.x;
    if (t % 3 == 0) out[t] = view_of(cg::coalesced_threads(), t);
}

TEST_F(CooperativeGroups, CoalescedThreadsOfABranch) {
    device_buffer<coalesced_view> out(std::vector<coalesced_view>(64, coalesced_view{0, 0, 0, 0, 0, 0, 0}));
    vokcuda::launch(coalesced_branch_kf, 1, 64, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<coalesced_view> v = out.download();
    for (unsigned int t = 0; t < 64; t += 3) {
        SCOPED_TRACE(t);
        ASSERT_GE(v[t].size, 1u);
        EXPECT_LT(v[t].rank, v[t].size);
        EXPECT_EQ(v[t].sum, static_cast<int>(v[t].size));
        EXPECT_EQ(v[t].first_value % 3, 0);
        EXPECT_LE(v[t].first_value, static_cast<int>(t));
        EXPECT_GE(v[t].last_value, static_cast<int>(t));
        EXPECT_EQ(v[t].first_value / 32, static_cast<int>(t / 32));  // the same warp
        EXPECT_EQ(v[t].down1 % 3, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Scans
// ---------------------------------------------------------------------------------------------

// 2 x 2 matrices of wrapping integers: their product is associative and does not commute, so a
// scan that combined ranks out of order would give other values.
struct mat2 {
    unsigned int a, b, c, d;
};
struct mat2_product {
    __host__ __device__ mat2 operator()(const mat2& x, const mat2& y) const {
        return mat2{x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
    }
};
__host__ __device__ inline mat2 mat_of(unsigned int t) { return mat2{t + 1, 2 * t + 3, t % 5, 1}; }
bool operator==(const mat2& x, const mat2& y) { return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d; }

struct scanned {
    int tile_incl, tile_excl;        // sums over tiles of 32
    mat2 small_incl, small_excl;     // products over tiles of 4
    int coal_incl, coal_excl, coal_max;  // over the coalesced threads of the warp
};

// The coalesced threads are those of the whole warp, taken before any branch; the tiles are
// scanned only in blocks that they divide (a branch every thread of the block takes alike).
__global__ void scan_kf(scanned* out) {
    const cg::coalesced_group coal = cg::coalesced_threads();
    const cg::thread_block block = cg::this_thread_block();
    const unsigned int t = block.thread_rank();
    const int v = static_cast<int>(3 * t + 1);
    scanned r{};
    r.coal_incl = cg::inclusive_scan(coal, v);
    r.coal_excl = cg::exclusive_scan(coal, v, cg::plus<int>());
    r.coal_max = cg::inclusive_scan(coal, static_cast<int>((t * 7) % 11), cg::greater<int>());
    if (block.num_threads() % 32 == 0) {
        const auto tile = cg::tiled_partition<32>(block);
        const auto small = cg::tiled_partition<4>(block);
        r.tile_incl = cg::inclusive_scan(tile, v);
        r.tile_excl = cg::exclusive_scan(tile, v);
        r.small_incl = cg::inclusive_scan(small, mat_of(t), mat2_product());
        r.small_excl = cg::exclusive_scan(small, mat_of(t), mat2_product());
    }
    out[t] = r;
}

// Blocks of 64 (two whole warps) and 48, whose second warp has 16 lanes.
TEST_F(CooperativeGroups, ScansCombineTheRanksBelowInOrder) {
    const mat2_product times;
    for (const unsigned int threads : {64u, 48u}) {
        device_buffer<scanned> out(threads);
        vokcuda::launch(scan_kf, 1, static_cast<int>(threads), out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<scanned> got = out.download();
        for (unsigned int t = 0; t < threads; ++t) {
            SCOPED_TRACE(testing::Message() << threads << " threads, thread " << t);
            int sum_below = 0, most = -1;
            for (unsigned int u = t - t % 32; u < t; ++u) sum_below += static_cast<int>(3 * u + 1);
            for (unsigned int u = t - t % 32; u <= t; ++u) most = std::max(most, static_cast<int>((u * 7) % 11));
            const int v = static_cast<int>(3 * t + 1);
            EXPECT_EQ(got[t].coal_incl, sum_below + v);
            EXPECT_EQ(got[t].coal_excl, sum_below);  // 0 for the first rank
            EXPECT_EQ(got[t].coal_max, most);
            if (threads % 32 != 0) continue;
            EXPECT_EQ(got[t].tile_incl, sum_below + v);
            EXPECT_EQ(got[t].tile_excl, sum_below);
            const unsigned int first = t - t % 4;
            mat2 product = mat_of(first);
            for (unsigned int u = first + 1; u <= t; ++u) product = times(product, mat_of(u));
            EXPECT_TRUE(got[t].small_incl == product);
            if (t == first) continue;
            mat2 below = mat_of(first);
            for (unsigned int u = first + 1; u < t; ++u) below = times(below, mat_of(u));
            EXPECT_TRUE(got[t].small_excl == below);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Group copies
// ---------------------------------------------------------------------------------------------

// A block of 96 copies 1001 ints into shared memory (slices that do not divide evenly), and each
// tile of 32 copies its own part of a second array with the form that takes element counts (the
// smaller count wins); wait and wait_prior make the copies visible to the whole group.
__global__ void group_copy_kf(const int* in, int n, int* out, int* tile_out) {
    __shared__ int whole[1001];
    __shared__ int parts[3][40];
    const cg::thread_block block = cg::this_thread_block();
    const auto tile = cg::tiled_partition<32>(block);
    const unsigned int t = block.thread_rank(), part = tile.meta_group_rank();
    for (int i = 0; i < 40; ++i) parts[part][i] = -1;  // each thread writes the same: no race
    tile.sync();
    cg::memcpy_async(block, whole, in, n * sizeof(int));
    cg::memcpy_async(tile, parts[part], std::size_t{40}, in + 100 * part, std::size_t{33});
    cg::wait(block);
    cg::wait_prior<0>(tile);
    for (unsigned int i = t; i < static_cast<unsigned int>(n); i += block.num_threads()) out[i] = 2 * whole[n - 1 - i];
    for (unsigned int i = tile.thread_rank(); i < 40; i += tile.num_threads()) tile_out[40 * part + i] = parts[part][i];
}

TEST_F(CooperativeGroups, GroupCopiesArriveWholeAtTheWait) {
    const int n = 1001;
    std::vector<int> in(n);
    for (int i = 0; i < n; ++i) in[i] = i * i - 7;
    device_buffer<int> din(in);
    device_buffer<int> out(n);
    device_buffer<int> tile_out(120);
    on_each_worker_count([&] {
        vokcuda::launch(group_copy_kf, 1, 96, din.get(), n, out.get(), tile_out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<int> o = out.download();
        for (int i = 0; i < n; ++i) ASSERT_EQ(o[i], 2 * in[n - 1 - i]) << i;
        const std::vector<int> parts = tile_out.download();
        for (int p = 0; p < 3; ++p) {
            for (int i = 0; i < 40; ++i) EXPECT_EQ(parts[40 * p + i], i < 33 ? in[100 * p + i] : -1) << p << ", " << i;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Tiles of blocks whose size is not a multiple of theirs, tiles wider than a warp, partitions
// ---------------------------------------------------------------------------------------------

// What a thread learns of its tile: its place, the tile's size, and collectives over the threads
// that exist (the sum of their ranks + 1, the first one's block rank, a vote), for a tile of 8 and
// one of 32 of a warp, a run-time tile of 4, and tiles of 64 and 128.
struct uneven_place {
    unsigned int rank, meta_rank, meta_size, size;
    unsigned int rank_sum, first, last_votes, all_vote, neighbour;
};

template <unsigned int N, class Tile>
__device__ uneven_place place_in(const Tile& tile, unsigned int* scratch) {
    const unsigned int block_rank = cg::this_thread_block().thread_rank();
    uneven_place p{};
    p.rank = tile.thread_rank();
    p.meta_rank = tile.meta_group_rank();
    p.meta_size = tile.meta_group_size();
    p.size = tile.num_threads();
    p.rank_sum = cg::reduce(tile, p.rank + 1, cg::plus<unsigned int>());
    p.first = tile.shfl(block_rank, 0);
    const unsigned int left = cg::this_thread_block().num_threads() - p.meta_rank * N;
    const unsigned int count = left < N ? left : N;
    p.last_votes = static_cast<unsigned int>(tile.any(p.rank + 1 == count));
    p.all_vote = static_cast<unsigned int>(tile.all(p.rank < count));
    // Across the tile's barrier: the next thread's block rank, written before it.
    scratch[block_rank] = block_rank;
    tile.sync();
    p.neighbour = scratch[p.first + (p.rank + 1) % count];
    tile.sync();
    return p;
}

template <unsigned int N>
__global__ void uneven_tiles_kf(uneven_place* out) {
    __shared__ cg::block_tile_memory<1024> memory;
    __shared__ unsigned int scratch[1024];
    const cg::thread_block block = cg::this_thread_block(memory);
    const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
    out[blockIdx.x * blockDim.x + block.thread_rank()] = place_in<N>(tile, scratch);
}

__global__ void uneven_runtime_tiles_kf(unsigned int* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_group tile = cg::tiled_partition(block, 4);
    tile.sync();
    const unsigned int t = blockIdx.x * blockDim.x + block.thread_rank();
    out[2 * t] = static_cast<unsigned int>(tile.thread_rank());
    out[2 * t + 1] = static_cast<unsigned int>(tile.size());
}

template <unsigned int N>
void expect_uneven_tiles(unsigned int threads) {
    SCOPED_TRACE(testing::Message() << "tiles of " << N << " in blocks of " << threads);
    const unsigned int blocks = 3;
    device_buffer<uneven_place> out(blocks * threads);
    vokcuda::launch(uneven_tiles_kf<N>, blocks, threads, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<uneven_place> p = out.download();
    for (unsigned int i = 0; i < blocks * threads; ++i) {
        const unsigned int t = i % threads;
        const unsigned int first = t / N * N;
        const unsigned int count = std::min(N, threads - first);  // the last tile holds what is left
        EXPECT_EQ(p[i].rank, t % N) << i;
        EXPECT_EQ(p[i].meta_rank, t / N) << i;
        EXPECT_EQ(p[i].meta_size, (threads + N - 1) / N) << i;
        EXPECT_EQ(p[i].size, N) << i;
        EXPECT_EQ(p[i].first, first) << i;
        EXPECT_EQ(p[i].neighbour, first + (t % N + 1) % count) << i;
#ifndef VOKCU_BACKEND_HOST
        if (count < N) continue;  // a GPU's collectives read the missing threads' registers
#endif  // VOKCU_BACKEND_HOST
        EXPECT_EQ(p[i].rank_sum, count * (count + 1) / 2) << i;
        EXPECT_EQ(p[i].last_votes, 1u) << i;
        EXPECT_EQ(p[i].all_vote, 1u) << i;
    }
}

TEST_F(CooperativeGroups, TheLastTileOfABlockHoldsTheThreadsThatExist) {
    on_each_worker_count([] {
        expect_uneven_tiles<8>(44);
        expect_uneven_tiles<32>(40);
        expect_uneven_tiles<32>(96);
        expect_uneven_tiles<64>(200);
        expect_uneven_tiles<128>(256);
        expect_uneven_tiles<128>(300);
        expect_uneven_tiles<1024>(1000);  // one tile: the block's barrier
    });
    const unsigned int threads = 38;
    device_buffer<unsigned int> out(2 * threads);
    vokcuda::launch(uneven_runtime_tiles_kf, 1, threads, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned int> r = out.download();
    for (unsigned int t = 0; t < threads; ++t) {
        EXPECT_EQ(r[2 * t], t % 4) << t;
        EXPECT_EQ(r[2 * t + 1], t < 36 ? 4u : 2u) << t;
    }
}

// Partitions of a tile of 32 by a predicate and by a label: each thread's group is the threads of
// its tile with the same predicate (label), ranked in lane order.
struct partition_place {
    unsigned int size, rank, sum, label_size, label_rank;
};

__global__ void partitions_kf(partition_place* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    const unsigned int lane = tile.thread_rank();
    const cg::coalesced_group half = cg::binary_partition(tile, lane % 3 == 0);
    const cg::coalesced_group quarter = cg::labeled_partition(tile, lane % 5);
    const cg::coalesced_group again = cg::binary_partition(half, lane < 16);
    partition_place p{};
    p.size = half.num_threads();
    p.rank = half.thread_rank();
    p.sum = cg::reduce(half, lane, cg::plus<unsigned int>()) + 1000 * again.num_threads();
    p.label_size = quarter.num_threads();
    p.label_rank = quarter.thread_rank();
    out[blockIdx.x * blockDim.x + block.thread_rank()] = p;
}

TEST_F(CooperativeGroups, BinaryAndLabeledPartitionsOfATile) {
    const unsigned int threads = 50;  // a whole warp, then one of 18 threads
    device_buffer<partition_place> out(threads);
    vokcuda::launch(partitions_kf, 1, threads, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<partition_place> p = out.download();
    for (unsigned int t = 0; t < threads; ++t) {
        const unsigned int lane = t % 32;
        const unsigned int lanes = t < 32 ? 32 : threads - 32;
        unsigned int size = 0, rank = 0, sum = 0, again = 0, label_size = 0, label_rank = 0;
        for (unsigned int l = 0; l < lanes; ++l) {
            if ((l % 3 == 0) == (lane % 3 == 0)) {
                rank += l < lane;
                ++size;
                sum += l;
                again += (l < 16) == (lane < 16);
            }
            if (l % 5 == lane % 5) {
                label_rank += l < lane;
                ++label_size;
            }
        }
        EXPECT_EQ(p[t].size, size) << t;
        EXPECT_EQ(p[t].rank, rank) << t;
        EXPECT_EQ(p[t].sum, sum + 1000 * again) << t;
        EXPECT_EQ(p[t].label_size, label_size) << t;
        EXPECT_EQ(p[t].label_rank, label_rank) << t;
    }
}

#ifdef VOKCU_BACKEND_HOST
// ---------------------------------------------------------------------------------------------
// Misuse a GPU leaves undefined stops the launch here, with a message that names it
// ---------------------------------------------------------------------------------------------
__global__ void grid_sync_kf(int* out) {
    cg::this_grid().sync();
    out[0] = 1;
}
__global__ void odd_runtime_tile_kf(int* out) {
    const cg::thread_group g = cg::tiled_partition(cg::this_thread_block(), 3);
    out[0] = static_cast<int>(g.thread_rank());
}

TEST_F(CooperativeGroups, MisuseStopsTheLaunchWithAMessage) {
    struct misuse {
        void (*kernel)(int*);
        int threads;
        const char* message;
    };
    const misuse cases[] = {
        {grid_sync_kf, 32, "grid_group::sync() needs a cooperative launch"},
        {odd_runtime_tile_kf, 32, "tiled_partition: the tile size is a power of two up to 32"},
    };
    // The failure stays with the device, as on a GPU: each case resets it.
    for (const misuse& c : cases) {
        int* out = nullptr;
        ASSERT_EQ(cudaMalloc(&out, sizeof(int)), cudaSuccess);
        testing::internal::CaptureStderr();
        vokcuda::launch(c.kernel, 1, c.threads, out);
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.message;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("__trap"), std::string::npos) << "the program never called __trap: " << err;
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    }
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
