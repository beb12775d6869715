// Running a grid on host threads.
//
// Logical threads are independent (the library's kernels never synchronise, share memory or use
// atomics), so they run in any order on the OpenMP workers. One-dimensional grids are cut into
// tiles of consecutive logical threads; a grid-stride loop that takes its tile runs the tile row
// by row, which keeps memory access contiguous, and every other kernel runs thread by thread.
#include <atomic>
#include <algorithm>
#include <cstdint>
#include <new>

#include <omp.h>

#include "state.hpp"

thread_local uint3 threadIdx{0, 0, 0};
thread_local uint3 blockIdx{0, 0, 0};
thread_local dim3 blockDim{1, 1, 1};
thread_local dim3 gridDim{1, 1, 1};

namespace vokcuemu {
namespace detail {

thread_local tile* offered_tile = nullptr;

void* tile_storage(std::size_t bytes) {
    struct buffer {
        void* p = nullptr;
        std::size_t size = 0;
        ~buffer() { ::operator delete(p, std::align_val_t{64}); }
    };
    thread_local buffer b;
    if (bytes > b.size) {
        ::operator delete(b.p, std::align_val_t{64});
        b.p = ::operator new(bytes, std::align_val_t{64});
        b.size = bytes;
    }
    return b.p;
}

}  // namespace detail
}  // namespace vokcuemu

namespace {

std::atomic<bool> tiled{true};
std::atomic<int> workers{0};

constexpr std::uint64_t tile_threads = vokcuemu::detail::tile_threads;

// How a launch is cut into tiles of consecutive logical threads.
struct tiling {
    std::uint64_t length;  // threads per tile
    bool dynamic;          // tiles handed out as workers become free
};

// Long tiles keep a row's memory access contiguous. A launch large enough for about four tiles
// of at least 1024 threads per worker is cut that way and handed out dynamically, so that a
// worker slowed by other load on the machine does not hold up the whole launch. A smaller one
// gets one tile per worker with a static schedule: every worker equally busy, and the same
// memory for each worker at every launch.
tiling plan_tiles(std::uint64_t total, int team) {
    const std::uint64_t workers = static_cast<std::uint64_t>(team);
    constexpr std::uint64_t per_worker = 4;
    constexpr std::uint64_t shared_minimum = 1024;
    if (total >= workers * per_worker * shared_minimum) {
        const std::uint64_t length = (total + workers * per_worker - 1) / (workers * per_worker);
        return {length < tile_threads ? length : tile_threads, true};
    }
    const std::uint64_t length = (total + workers - 1) / workers;
    return {length > 0 ? length : 1, false};
}

// Limits of a compute-capability-5.2 GPU.
bool valid_configuration(const dim3& grid, const dim3& block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (grid.x > 2147483647u || grid.y > 65535u || grid.z > 65535u) return false;
    if (block.x > 1024u || block.y > 1024u || block.z > 64u) return false;
    const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
    return per_block <= 1024u;
}

void set_builtins(const dim3& grid, const dim3& block, std::uint64_t linear) {
    const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
    const std::uint64_t b = linear / per_block;
    const std::uint64_t t = linear % per_block;
    threadIdx.x = static_cast<unsigned int>(t % block.x);
    threadIdx.y = static_cast<unsigned int>((t / block.x) % block.y);
    threadIdx.z = static_cast<unsigned int>(t / (std::uint64_t{block.x} * block.y));
    blockIdx.x = static_cast<unsigned int>(b % grid.x);
    blockIdx.y = static_cast<unsigned int>((b / grid.x) % grid.y);
    blockIdx.z = static_cast<unsigned int>(b / (std::uint64_t{grid.x} * grid.y));
    blockDim = block;
    gridDim = grid;
}

}  // namespace

namespace vokcuemu {

void set_tiled_execution(bool on) { tiled.store(on); }
bool tiled_execution() { return tiled.load(); }
void set_worker_count(int count) { workers.store(count < 0 ? 0 : count); }

namespace detail {

void run_grid(const dim3& grid, const dim3& block, thread_entry entry, const void* call) {
    if (current_device() < 0) {
        record(cudaErrorInvalidDevice);
        return;
    }
    if (!valid_configuration(grid, block)) {
        record(cudaErrorInvalidConfiguration);
        return;
    }
    const std::uint64_t total = std::uint64_t{grid.x} * grid.y * grid.z * block.x * block.y * block.z;
    const bool one_dimensional = grid.y == 1 && grid.z == 1 && block.y == 1 && block.z == 1;
    // A grid-stride loop indexes with 32-bit signed ints, so larger grids run thread by thread.
    const bool offer_tiles = one_dimensional && tiled.load() && total <= (std::uint64_t{1} << 31);
    const int requested = workers.load();
    const int team = requested > 0 ? requested : omp_get_max_threads();
    const tiling plan = plan_tiles(total, team);
    const std::uint64_t length = plan.length;
    const std::int64_t tiles = static_cast<std::int64_t>((total + length - 1) / length);

    auto run_tile = [&](std::int64_t k) {
        const std::uint64_t first = static_cast<std::uint64_t>(k) * length;
        const std::uint64_t last = first + length < total ? first + length : total;
        std::uint64_t next = first;
        if (offer_tiles) {
            tile t{static_cast<unsigned int>(first), static_cast<unsigned int>(last - first), false};
            set_builtins(grid, block, first);
            offered_tile = &t;
            entry(call);
            offered_tile = nullptr;
            next = t.used ? last : first + 1;
        }
        for (; next < last; ++next) {
            set_builtins(grid, block, next);
            entry(call);
        }
    };
    if (plan.dynamic) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (tiles > 1)
        for (std::int64_t k = 0; k < tiles; ++k) run_tile(k);
    } else {
#pragma omp parallel for schedule(static) num_threads(team) if (tiles > 1)
        for (std::int64_t k = 0; k < tiles; ++k) run_tile(k);
    }
}

}  // namespace detail
}  // namespace vokcuemu
