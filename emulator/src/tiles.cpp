// Grid-stride kernels as tiles: a worker runs a tile of consecutive logical threads in one call
// of the kernel, whose grid-stride loop then sweeps the tile row by row (contiguous memory, vector
// lanes) with each thread's values exactly as thread by thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>

#include "pool.hpp"
#include "tiles.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

namespace {

void set_tile_builtins(const launch_state& L, std::uint64_t linear) {
    const std::uint64_t b = linear / L.threads;
    vokcuemu_thread.bx = static_cast<unsigned int>(b);
    vokcuemu_thread.by = vokcuemu_thread.bz = 0;
    set_thread_index(static_cast<unsigned int>(linear % L.threads));
}

void run_tile(worker& w, std::uint64_t k) {
    launch_state& L = *w.launch;
    const std::uint64_t first = k * L.tile_length;
    const std::uint64_t last = std::min(first + L.tile_length, L.total);
    std::uint64_t next = first;
    tile t{static_cast<unsigned int>(first), static_cast<unsigned int>(last - first), L.total, false,
           static_cast<unsigned int>(L.team)};
    set_tile_builtins(L, first);
    vokcuemu_thread.mode = mode_tile;
    vokcuemu_offered_tile = &t;
    L.job->run_one(L.job->call);
    vokcuemu_offered_tile = nullptr;
    next = t.used ? last : first + 1;
    vokcuemu_thread.mode = mode_thread;
    for (; next < last; ++next) {
        set_tile_builtins(L, next);
        L.job->run_one(L.job->call);
    }
}

}  // namespace

bool tiles_left(const launch_state& L) {
    const std::uint64_t claimed = L.next_tile.load(std::memory_order_relaxed);
    if (L.tile_count > 64) return claimed < L.tile_count;
    return claimed != (L.tile_count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << L.tile_count) - 1);
}

void run_tiles(worker& w) {
    launch_state& L = *w.launch;
    vokcuemu_thread.count = 1;  // barriers and warp collectives have no place in these kernels
    const std::uint64_t team = static_cast<std::uint64_t>(w.team);
    const std::uint64_t i = static_cast<std::uint64_t>(w.index);
    if (L.tile_count <= 64) {
        // Each worker owns a static share of the tiles, the same at every launch of the grid, so
        // that a buffer that stays cached stays in that worker's cache. A tile runs once it is
        // claimed (a bit of next_tile); a worker that has finished its own share claims the
        // last tiles of the others' shares, so that one slowed by other load on the machine, or
        // one that has not come yet, does not hold up the whole launch.
        auto claim = [&](std::uint64_t k) {
            const std::uint64_t bit = std::uint64_t{1} << k;
            return (L.next_tile.load(std::memory_order_relaxed) & bit) == 0 &&
                   (L.next_tile.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
        };
        //
        // An owner that has begun its share (it claims it from the front, the others from the
        // back) is given about one tile's time to reach its last tile before another takes it:
        // an owner only a little behind keeps its tiles, and the cache lines of a buffer that
        // stays cached do not move between cores at every launch.
        using clock = std::chrono::steady_clock;
        const clock::time_point started = clock::now();
        const std::uint64_t own = L.tile_count * (i + 1) / team - L.tile_count * i / team;
        clock::duration per_tile{};
        for (std::uint64_t d = 0; d < team; ++d) {
            const std::uint64_t owner = (i + d) % team;
            const std::uint64_t begin = L.tile_count * owner / team, end = L.tile_count * (owner + 1) / team;
            if (d == 1) per_tile = (clock::now() - started) / static_cast<int>(std::max<std::uint64_t>(1, own));
            const std::uint64_t front = std::uint64_t{1} << begin;
            bool waited = false;
            for (std::uint64_t j = 0; j < end - begin; ++j) {
                if (L.error.load(std::memory_order_relaxed) != 0) return;
                const std::uint64_t k = d == 0 ? begin + j : end - 1 - j;
                if (d != 0 && !waited && (L.next_tile.load(std::memory_order_relaxed) & front) != 0) {
                    waited = true;
                    const std::uint64_t bit = std::uint64_t{1} << k;
                    const clock::time_point until = clock::now() + per_tile;
                    while ((L.next_tile.load(std::memory_order_relaxed) & bit) == 0 && clock::now() < until) cpu_relax();
                }
                if (claim(k)) run_tile(w, k);
            }
        }
        return;
    }
    for (;;) {
        if (L.error.load(std::memory_order_relaxed) != 0) return;
        const std::uint64_t k = L.next_tile.fetch_add(1, std::memory_order_relaxed);
        if (k >= L.tile_count) return;
        run_tile(w, k);
    }
}

// Long tiles keep a row's memory access contiguous. One worker runs the whole grid as one tile:
// its rows then sweep the buffer in order. A launch large enough for about four tiles of at
// least 1024 threads per worker is cut that way, so that the tiles of a worker slowed by other
// load on the machine can go to the others (see run_tiles). A smaller one gets one tile per
// worker: every worker equally busy, and the same memory for each worker at every launch.
void plan_tiles(launch_state& L) {
    const std::uint64_t team = static_cast<std::uint64_t>(L.team);
    constexpr std::uint64_t per_worker = 4;
    constexpr std::uint64_t shared_minimum = 1024;
    if (team == 1) {
        L.tile_length = L.total > 0 ? L.total : 1;
    } else if (L.total >= team * per_worker * shared_minimum) {
        const std::uint64_t length = (L.total + team * per_worker - 1) / (team * per_worker);
        L.tile_length = std::min<std::uint64_t>(length, tile_threads);
    } else {
        const std::uint64_t length = (L.total + team - 1) / team;
        L.tile_length = length > 0 ? length : 1;
    }
    L.tile_count = (L.total + L.tile_length - 1) / L.tile_length;
}

}  // namespace engine

void* tile_storage(std::size_t bytes) {
    struct buffer {
        void* p = nullptr;
        std::size_t size = 0;
        ~buffer() { ::operator delete(p, std::align_val_t{64}); }
    };
    thread_local buffer b;
    if (bytes > b.size) {
        ::operator delete(b.p, std::align_val_t{64});
        b.p = nullptr;
        b.p = ::operator new(bytes, std::align_val_t{64});
        b.size = bytes;
    }
    return b.p;
}

}  // namespace detail
}  // namespace vokcuemu
