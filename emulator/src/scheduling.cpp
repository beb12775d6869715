// Running a grid: a launch is checked as a compute-capability-6.1 GPU checks it, then its blocks
// (or the tiles of a grid-stride kernel) are handed out to a team of workers, the submitting
// thread and the engine's pool (pool.cpp), each taking blocks in increasing order and running one
// block at a time on a context of its own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <omp.h>
#include <sys/mman.h>

#include "block_loops.hpp"
#include "pool.hpp"
#include "tiles.hpp"

__thread vokcuemu::detail::thread_state vokcuemu_thread;
__thread vokcuemu::detail::tile* vokcuemu_offered_tile;

namespace vokcuemu {
namespace detail {
namespace engine {

__thread worker* this_worker;

namespace {

constexpr std::chrono::microseconds join_delay{10};
constexpr std::uint64_t balanced_parts = 4;  // blocks or tiles per participant

std::atomic<bool> tiled{true};
std::atomic<int> workers{0};  // 0: the OpenMP default

// The calling thread's worker goes with the thread's other thread-local objects, which for the
// main thread is before the destructors of its global objects. A launch after that (from such a
// destructor, once main has returned) gets a worker of its own that is never freed: the process
// is ending.
__thread bool worker_ended;
struct worker_owner {
    std::unique_ptr<worker> owned;
    ~worker_owner() {
        this_worker = nullptr;
        worker_ended = true;
    }
};
thread_local worker_owner this_worker_owner;

}  // namespace

worker& get_worker() {
    if (this_worker == nullptr) {
        if (worker_ended) {
            this_worker = new worker;
        } else {
            this_worker_owner.owned = std::make_unique<worker>();
            this_worker = this_worker_owner.owned.get();
        }
    }
    return *this_worker;
}

void share_when_due(worker& w) {
    if (!w.share_pending || std::chrono::steady_clock::now() < w.launch->share_at) return;
    w.share_pending = false;
    share(*w.launch->sharing);
}

bool start_block(worker& w) {
    launch_state& L = *w.launch;
    if (L.error.load(std::memory_order_relaxed) != 0) return false;
    if (__builtin_expect(w.share_pending, 0) && ++w.share_blocks >= w.share_look) {
        // The clock costs as much as a small block: it is read after 1, 2, 4 and 8 blocks, then
        // every 8.
        w.share_look = w.share_blocks < 8 ? 2 * w.share_blocks : w.share_blocks + 8;
        share_when_due(w);
    }
    if (w.block_next == w.block_end) {
        const std::uint64_t b = L.next_block.fetch_add(L.chunk, std::memory_order_relaxed);
        if (b >= L.blocks) return false;
        w.block_next = b;
        w.block_end = std::min(b + L.chunk, L.blocks);
    }
    const std::uint64_t b = w.block_next++;
    ++w.progress;
    vokcuemu_thread.bx = static_cast<unsigned int>(b % L.grid.x);
    vokcuemu_thread.by = static_cast<unsigned int>((b / L.grid.x) % L.grid.y);
    vokcuemu_thread.bz = static_cast<unsigned int>(b / (std::uint64_t{L.grid.x} * L.grid.y));
    vokcuemu_thread.next = 0;
    vokcuemu_thread.count = L.threads;
    vokcuemu_thread.fibered = 0;
    vokcuemu_thread.mode = mode_thread;
    w.exited = 0;
    w.nwaiters = 0;
    w.bar_count = w.bar_or = 0;
    w.bar_and = 1;
    w.qhead = w.qsize = 0;
    w.spins = 0;
    w.at_warp = w.asking = 0;
    return true;
}

void runner_entry(transfer_t t) {
    context_started();
    keep_left_context(t);
    worker& w = *this_worker;
    if (w.launch->tiles) {
        run_tiles(w);
    } else if (!takes_block_loops(w) || !run_block_loops(w)) {
        w.launch->job->run_threads(w.launch->job->call);
    }
    switch_to(w.native, nullptr, &w.abandoned, true);
    std::abort();
}

namespace {

// Places the launch's `bytes` of dynamic shared memory so that they end at the inaccessible page,
// rounded up to 16 bytes: aligned to 16, and to 256 when the size is a multiple of 256. False
// when the system gives no memory for them.
bool place_shared(worker& w, std::size_t bytes) {
    const std::size_t rounded = (bytes + 15) & ~std::size_t{15};
    const std::size_t page = page_size();
    if (w.shared_map == nullptr || w.shared_capacity < rounded) {
        if (w.shared_map != nullptr) munmap(w.shared_map, w.shared_capacity + page);
        w.shared_map = nullptr;
        w.shared_capacity = 0;
        const std::size_t capacity = rounded > page ? (rounded + page - 1) / page * page : page;
        void* const m = mmap(nullptr, capacity + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        if (mprotect(static_cast<char*>(m) + capacity, page, PROT_NONE) != 0) {
            munmap(m, capacity + page);
            return false;
        }
        w.shared_map = static_cast<char*>(m);
        w.shared_capacity = capacity;
    }
    w.shared = w.shared_map + (w.shared_capacity - rounded);
    w.shared_size = bytes;
    return true;
}

void worker_main(launch_state& L, int index, int team) {
    worker& w = get_worker();
    ensure_signal_stack(w);
    w.launch = &L;
    w.index = index;
    w.team = team;
    w.block_next = w.block_end = 0;
    w.in_block = false;
    w.share_pending = index == 0 && L.sharing != nullptr;
    w.share_blocks = 0;
    w.share_look = 1;
    w.spin_seen = ~std::uint64_t{0};
    w.spin_checks = 0;
    const bool shared_ready = place_shared(w, L.job->config.shared_bytes);
    const thread_state saved = vokcuemu_thread;
    vokcuemu_thread.bdx = L.block.x;
    vokcuemu_thread.bdy = L.block.y;
    vokcuemu_thread.bdz = L.block.z;
    vokcuemu_thread.gdx = L.grid.x;
    vokcuemu_thread.gdy = L.grid.y;
    vokcuemu_thread.gdz = L.grid.z;
    vokcuemu_thread.next = vokcuemu_thread.count = 0;
    vokcuemu_thread.fibered = 0;
    vokcuemu_thread.mode = mode_thread;
    publish_shape();  // for every path of the launch's blocks, the compiled block loops too
    fiber_stack* st = shared_ready ? w.stacks.take() : nullptr;
    if (st == nullptr) {
        int expected = 0;
        L.error.compare_exchange_strong(expected, static_cast<int>(cudaErrorLaunchOutOfResources));
    } else {
        w.current_stack = st;
        w.in_kernel = true;
        keep_left_context(switch_to(make_context(st, &runner_entry), st, &w.native, false));
        w.in_kernel = false;
    }
    w.share_pending = false;
    w.stacks.give_back_all();
    w.current_stack = nullptr;
    vokcuemu_offered_tile = nullptr;
    vokcuemu_thread = saved;
    publish_shape();
}

// Every block of a cooperative launch on a host thread of its own: the calling one and a thread
// each for the others. A thread the system refuses stops the launch.
void run_cooperative(launch_state& L, int team) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(team - 1));
        for (int i = 1; i < team; ++i) threads.emplace_back([&L, i, team] { worker_main(L, i, team); });
    } catch (const std::system_error&) {
        int expected = 0;
        L.error.compare_exchange_strong(expected, static_cast<int>(cudaErrorLaunchOutOfResources));
    }
    worker_main(L, 0, team);
    for (std::thread& t : threads) t.join();
}

void participate(void* launch, int index) {
    launch_state& L = *static_cast<launch_state*>(launch);
    worker_main(L, index, L.team);
}

bool has_work(const void* launch) {
    const launch_state& L = *static_cast<const launch_state*>(launch);
    if (L.error.load(std::memory_order_relaxed) != 0) return false;
    return L.tiles ? tiles_left(L) : L.next_block.load(std::memory_order_relaxed) < L.blocks;
}

// A launch of blocks of the calling thread, and whether it ended before workers could join it.
struct quick_grid {
    void (*kernel)(const void*) = nullptr;
    dim3 grid, block;
    bool quick = false;
};

bool same_dims(const dim3& a, const dim3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

cudaError_t launch_error(const launch_config& cfg) {
    if (!valid_stream(cfg.stream)) return cudaErrorInvalidResourceHandle;
    if (!valid_configuration(cfg.grid, cfg.block)) return cudaErrorInvalidConfiguration;
    if (cfg.shared_bytes > max_shared_bytes) return cudaErrorInvalidValue;
    const std::uint64_t threads = std::uint64_t{cfg.block.x} * cfg.block.y * cfg.block.z;
    return cfg.max_threads != 0 && threads > cfg.max_threads ? cudaErrorLaunchOutOfResources : cudaSuccess;
}

bool valid_configuration(const dim3& grid, const dim3& block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (grid.x > 2147483647u || grid.y > 65535u || grid.z > 65535u) return false;
    if (block.x > 1024u || block.y > 1024u || block.z > 64u) return false;
    const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
    return per_block <= max_block_threads;
}

}  // namespace engine

using namespace engine;

void* dynamic_shared() {
    if (!in_kernel_thread()) {
        std::fprintf(stderr, "vokcuemu: dynamic shared memory used outside a kernel\n");
        std::abort();
    }
    return this_worker->shared;
}

std::size_t dynamic_shared_bytes() { return in_kernel_thread() ? this_worker->shared_size : 0; }

void run_grid(const grid_job& job) {
    const launch_config& cfg = job.config;
    if (vokcuemu_thread.mode != mode_host) {
        if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, "kernel launch from device code (not supported)");
    }
    const cudaError_t context = context_error();  // no device, or a kernel fault not yet reset
    if (context != cudaSuccess) {
        record(context);
        return;
    }
    if (const cudaError_t e = launch_error(cfg)) {
        record(e);
        return;
    }
    close_open_pages();  // device memory freed since the last launch faults from its first access
    install_fault_handler();
    launch_state L;
    L.job = &job;
    L.grid = cfg.grid;
    L.block = cfg.block;
    L.blocks = std::uint64_t{cfg.grid.x} * cfg.grid.y * cfg.grid.z;
    L.threads = cfg.block.x * cfg.block.y * cfg.block.z;
    L.total = L.blocks * L.threads;  // exact for the one-dimensional grids that run as tiles
    const int requested = workers.load();
    int team = std::min(requested > 0 ? requested : omp_get_max_threads(), max_team);
    const bool one_dimensional = cfg.grid.y == 1 && cfg.grid.z == 1 && cfg.block.y == 1 && cfg.block.z == 1;
    // A grid-stride loop indexes with 32-bit signed ints, so larger grids run thread by thread.
    L.cooperative = job.cooperative;
    L.tiles = !L.cooperative && job.grid_stride && tiled.load() && one_dimensional &&
              L.total <= (std::uint64_t{1} << 31);
    // A small grid-stride launch is not worth the other workers. A small grid of blocks keeps them:
    // workers join only a launch that lasts (see join_delay), and its blocks may wait for one
    // another, as they may on a GPU that holds them all at once.
    if (L.blocks == 1 || (L.tiles && L.blocks <= 2048 && L.blocks * L.threads <= 2048)) team = 1;
    // Work of many parts per participant ends within about a part on every participant, unless
    // another program holds one up: its team is kept to what the machine has been seen to give
    // (see team_limit.hpp). Work of a few long parts needs every participant it can get.
    bool balanced = false;
    if (L.cooperative) {
        // The launch checked that the blocks are few enough to be resident at once.
        L.team = team = static_cast<int>(L.blocks);
        L.chunk = 1;
    } else if (L.tiles) {
        L.team = team;
        plan_tiles(L);
        balanced = team > 1 && L.tile_count >= balanced_parts * static_cast<std::uint64_t>(team);
        if (balanced) L.team = team = std::min(team, balanced_team_limit());
        if (L.tile_count < static_cast<std::uint64_t>(team)) L.team = team = static_cast<int>(L.tile_count);
        plan_tiles(L);
    } else {
        balanced = team > 1 && L.blocks >= balanced_parts * static_cast<std::uint64_t>(team);
        if (balanced) team = std::min(team, balanced_team_limit());
        if (L.blocks < static_cast<std::uint64_t>(team)) team = static_cast<int>(L.blocks);
        L.team = team;
        const std::uint64_t chunk = L.blocks / (static_cast<std::uint64_t>(team) * 16u);
        L.chunk = chunk > 0 ? chunk : 1;
    }
    if (L.cooperative && team > 1) {
        run_cooperative(L, team);
    } else if (team <= 1) {
        worker_main(L, 0, 1);
    } else {
        // A grid-stride kernel's tiles are cut for the team, and they are long. Blocks come in
        // any number and size: a grid that the submitting thread finishes alone within
        // join_delay is not worth the risk of waiting for a worker that another program took the
        // processor from.
        team_work work{&participate, &has_work, &L, team, L.tiles ? std::chrono::nanoseconds{0} : join_delay};
        work.balanced = balanced;
        // A grid that the calling thread's last launch of it ran in full before workers could
        // join most likely does so again: it is offered to them only if it runs longer, and then
        // from its next block (or a yield point of a spinning one) on, so that it costs no
        // publication when it is as quick as before.
        static thread_local quick_grid last;
        const bool same = !L.tiles && last.kernel == job.run_threads && same_dims(last.grid, cfg.grid) && same_dims(last.block, cfg.block);
        work.deferred = same && last.quick;
        if (work.deferred) {
            L.sharing = &work;
            L.share_at = std::chrono::steady_clock::now() + join_delay;
        }
        run_team(work);
        last = quick_grid{job.run_threads, cfg.grid, cfg.block, work.quick};
    }
    // A kernel's fault stays with the device until it is reset, as on a GPU; only a launch that
    // could not get the memory it runs on, or that called a null kernel pointer, leaves the device
    // usable.
    const cudaError_t e = static_cast<cudaError_t>(L.error.load());
    if (e == cudaErrorLaunchOutOfResources || e == cudaErrorInvalidDeviceFunction) {
        record(e);
    } else if (e != cudaSuccess) {
        record_sticky(e);
    } else {
        run_children(L);
    }
}

int multiprocessor_count() {
    const int requested = workers.load();
    return requested > 0 ? requested : omp_get_max_threads();
}

}  // namespace detail

void set_tiled_execution(bool on) { detail::engine::tiled.store(on); }
// A count is also the calling thread's default OpenMP team size, as OMP_NUM_THREADS would make it,
// so that one setting sizes both the launches and the program's own parallel regions. 0 gives the
// thread back the default it had before.
void set_worker_count(int count) {
    thread_local int default_team = 0;  // the calling thread's default before its first count
    const int c = count < 0 ? 0 : count;
    if (c > 0) {
        if (default_team == 0) default_team = omp_get_max_threads();
        omp_set_num_threads(c);
    } else if (default_team != 0) {
        omp_set_num_threads(default_team);
        default_team = 0;
    }
    detail::engine::workers.store(c);
}

}  // namespace vokcuemu
