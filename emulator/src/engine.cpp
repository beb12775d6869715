// The execution engine: runs a grid's blocks on host threads.
//
// Each worker (an OpenMP thread) takes blocks in increasing order and runs one block at a time.
// A block's threads run one after another on a user-space context (a fiber), inlined into the
// thread loop of run_threads. As long as no thread waits for another, that is all: one context
// runs every thread of the worker's blocks. When a thread reaches a barrier, a warp collective
// or a yield point and must wait, its context stays with it, suspended, and a new context goes on
// with the block's next thread; waiting threads resume, in order, once what they wait for is
// complete. So a kernel pays for contexts only in the blocks where threads actually wait.
//
// Threads that have exited do not hold up a barrier or a warp collective, as on a GPU. A block
// where every remaining thread waits for something that cannot happen is reported and stopped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <omp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "address_space.hpp"
#include "fiber.hpp"
#include "state.hpp"

__thread vokcuemu::detail::thread_state vokcuemu_thread;
__thread vokcuemu::detail::tile* vokcuemu_offered_tile;

namespace vokcuemu {
namespace detail {

namespace {

// The calling host thread's state is always named directly, never through a reference: optimised
// UBSan builds of GCC get the null checks of references to thread-local objects wrong.

constexpr unsigned int max_block_threads = 1024;
constexpr std::size_t max_shared_bytes = 48u << 10;  // per block, compute capability 5.2
constexpr unsigned int yield_period = 64;            // yield points between two real yields

std::atomic<bool> tiled{true};
std::atomic<int> workers{0};
std::atomic<double> spin_timeout{60.0};  // seconds
constexpr unsigned int spin_check_period = 1024;  // real yields between two looks at the clock

// ---------------------------------------------------------------------------------------------
// A launch as all of its workers see it
// ---------------------------------------------------------------------------------------------

struct launch_state {
    const grid_job* job;
    dim3 grid;
    dim3 block;
    std::uint64_t blocks;      // blocks in the grid (at most 2^63)
    unsigned int threads;      // threads per block
    std::uint64_t chunk;       // blocks handed out at once
    std::atomic<std::uint64_t> next_block{0};
    std::atomic<int> error{0};  // the first failure of a kernel thread
    int team;
    // Tiles of a grid-stride kernel.
    bool tiles;
    std::uint64_t total;        // logical threads
    std::uint64_t tile_length;  // threads per tile
    std::uint64_t tile_count;
    bool dynamic_tiles;
    std::atomic<std::uint64_t> next_tile{0};
};

// ---------------------------------------------------------------------------------------------
// A worker: the host thread's contexts and the bookkeeping of its block in flight
// ---------------------------------------------------------------------------------------------

enum lane_state : unsigned char { lane_unstarted, lane_running, lane_runnable, lane_barrier, lane_warp, lane_exited };

// A thread of a block whose threads wait for one another. Its index and its stack are set when it
// starts; its context is saved whenever it waits.
struct lane_record {
    fcontext_t context;
    fiber_stack* stack;
    unsigned int tx, ty, tz;
    lane_state state;
    // At a warp collective: what the lane brought and what it gets.
    warp_op op;
    unsigned int mask;
    unsigned int arg;
    unsigned int width;
    unsigned long long value;  // at __activemask (mask 0), the call site, and arg its line
    unsigned long long result;
};

struct worker {
    stack_pool stacks;
    fcontext_t native = nullptr;      // the host thread's own context, where the worker ends
    fcontext_t abandoned = nullptr;   // where a context left for good is "saved"
    fiber_stack* current_stack = nullptr;
    launch_state* launch = nullptr;
    int index = 0;
    int team = 1;
    bool in_kernel = false;
    std::uint64_t block_next = 0, block_end = 0;
    bool in_block = false;
    // The block in flight, once its threads wait for one another.
    lane_record lanes[max_block_threads];
    unsigned int exited = 0;
    // The lanes at the barrier in arrival order, and the runnable ones in order (a ring). The two
    // arrays trade places when a barrier completes with nothing else runnable, which is the
    // common case: the arrival order becomes the run order without a copy.
    unsigned int lists[2][max_block_threads];
    unsigned int* waiters = lists[0];
    unsigned int* queue = lists[1];
    unsigned int nwaiters = 0;
    // The predicates of the barrier being reached, and those of the last one completed: every
    // waiter of a barrier resumes before the next one can complete, so one copy serves them all.
    unsigned int bar_count = 0, bar_and = 1, bar_or = 0;
    unsigned int done_count = 0, done_and = 1, done_or = 0;
    unsigned int qhead = 0, qsize = 0;
    unsigned int spins = 0;
    // What a block spinning at yield points compares, now and then, to know whether its launch
    // still moves: blocks started, threads ended and barriers completed by this worker, and
    // blocks handed out to all workers.
    std::uint64_t progress = 0;
    std::uint64_t spin_seen = ~std::uint64_t{0};
    unsigned int spin_checks = 0;
    std::chrono::steady_clock::time_point spin_since{};
    unsigned int at_warp = 0;  // lanes waiting at a warp collective or at __activemask
    unsigned int asking = 0;   // of those, the ones at __activemask
    // Dynamic shared memory: the launch's bytes end where an inaccessible page begins, so that a
    // kernel running past the size its launch gave faults instead of writing other memory.
    char* shared_map = nullptr;        // shared_capacity bytes, then the inaccessible page
    std::size_t shared_capacity = 0;
    void* shared = nullptr;            // this launch's
    std::size_t shared_size = 0;
    // Signal stack for faults of kernel threads (ours), and the one in use (ours or the program's).
    void* signal_stack = nullptr;
    const char* alt_low = nullptr;
    std::size_t alt_size = 0;

    ~worker() {
        if (shared_map != nullptr) munmap(shared_map, shared_capacity + page_size());
        std::free(signal_stack);
    }
};

thread_local std::unique_ptr<worker> this_worker_owner;
__thread worker* this_worker;  // plain pointer: also read by the fault handler

worker& get_worker() {
    if (this_worker == nullptr) {
        this_worker_owner = std::make_unique<worker>();
        this_worker = this_worker_owner.get();
    }
    return *this_worker;
}

void push(worker& w, unsigned int lane) {
    w.queue[(w.qhead + w.qsize) % max_block_threads] = lane;
    ++w.qsize;
}
unsigned int pop(worker& w) {
    const unsigned int lane = w.queue[w.qhead];
    w.qhead = (w.qhead + 1) % max_block_threads;
    --w.qsize;
    return lane;
}

// Every switch passes, as its data, the place where the context it leaves is to be kept; the
// context that resumes stores it there.
inline void keep_left_context(const transfer_t& t) { *static_cast<fcontext_t*>(t.data) = t.fctx; }

// Stops the launch: the first failure is the one reported. The calling kernel thread and its
// block are abandoned (their contexts never run again) and the worker ends; other workers stop
// at their next block.
[[noreturn]] void fail_launch(worker& w, cudaError_t e) {
    int expected = 0;
    w.launch->error.compare_exchange_strong(expected, static_cast<int>(e));
    switch_to(w.native, nullptr, &w.abandoned, true);
    std::abort();  // the host thread's context never switches back to an abandoned one
}

void describe_thread(char* out, std::size_t size) {
    std::snprintf(out, size, "block (%u,%u,%u), thread (%u,%u,%u)", vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, vokcuemu_thread.tx, vokcuemu_thread.ty, vokcuemu_thread.tz);
}

[[noreturn]] void kernel_error(worker& w, cudaError_t e, const char* what) {
    char where[128];
    describe_thread(where, sizeof where);
    std::fprintf(stderr, "vokcuemu: %s (%s)\n", what, where);
    fail_launch(w, e);
}

// The running thread's index in its block (kept in `lane` only once the block is fibered).
unsigned int current_lane() {
    return vokcuemu_thread.fibered != 0 ? vokcuemu_thread.lane : vokcuemu_thread.tx + vokcuemu_thread.bdx * (vokcuemu_thread.ty + vokcuemu_thread.bdy * vokcuemu_thread.tz);
}

bool in_kernel_thread() {
    return this_worker != nullptr && this_worker->in_kernel && vokcuemu_thread.mode != mode_host;
}

// ---------------------------------------------------------------------------------------------
// Blocks and threads
// ---------------------------------------------------------------------------------------------

void set_thread_index(unsigned int t) {
    vokcuemu_thread.lane = t;
    vokcuemu_thread.tx = t % vokcuemu_thread.bdx;
    vokcuemu_thread.ty = (t / vokcuemu_thread.bdx) % vokcuemu_thread.bdy;
    vokcuemu_thread.tz = t / (vokcuemu_thread.bdx * vokcuemu_thread.bdy);
}

// Lane t starts on the running context.
void start_lane(worker& w, unsigned int t) {
    lane_record& r = w.lanes[t];
    r.state = lane_running;
    r.stack = w.current_stack;
    r.tx = vokcuemu_thread.tx;
    r.ty = vokcuemu_thread.ty;
    r.tz = vokcuemu_thread.tz;
}

bool start_block(worker& w) {
    launch_state& L = *w.launch;
    if (L.error.load(std::memory_order_relaxed) != 0) return false;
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

// From here on the block's threads are tracked one by one: those before the running one have
// exited, those after it have not started.
void become_fibered(worker& w) {
    vokcuemu_thread.fibered = 1;
    const unsigned int c = vokcuemu_thread.tx + vokcuemu_thread.bdx * (vokcuemu_thread.ty + vokcuemu_thread.bdy * vokcuemu_thread.tz);
    vokcuemu_thread.lane = c;
    vokcuemu_thread.next = c + 1;
    for (unsigned int i = 0; i < c; ++i) w.lanes[i].state = lane_exited;
    start_lane(w, c);
    for (unsigned int i = c + 1; i < vokcuemu_thread.count; ++i) w.lanes[i].state = lane_unstarted;
    w.exited = c;
}

void runner_entry(transfer_t t);

[[noreturn]] void deadlock(worker& w) {
    unsigned int at_barrier = 0, at_warp = 0;
    for (unsigned int i = 0; i < vokcuemu_thread.count; ++i) {
        at_barrier += w.lanes[i].state == lane_barrier;
        at_warp += w.lanes[i].state == lane_warp;
    }
    std::fprintf(stderr,
                 "vokcuemu: block (%u,%u,%u) cannot go on: %u threads wait at __syncthreads, %u at a warp "
                 "collective whose other lanes wait elsewhere, %u have exited; the launch is stopped\n",
                 vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, at_barrier, at_warp, w.exited);
    fail_launch(w, cudaErrorLaunchTimeout);
}

// The next runnable lane, out of the queue.
inline unsigned int pop_next(worker& w) {
    const unsigned int n = pop(w);
    if (w.qsize > 0) {
        // The lane after this one resumes at the next switch: its saved registers and the frames
        // above them are likely out of the first-level cache by now (a block's suspended stacks
        // are many), and loading them is what a switch waits for.
        const char* next = static_cast<const char*>(w.lanes[w.queue[w.qhead]].context);
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
        __builtin_prefetch(next + 128);
        __builtin_prefetch(next + 192);
    }
    return n;
}

// Lane n is about to run again: the switch to it is the last thing its resumer does, so that the
// resumed lane finds the host thread's state already its own and does nothing after the switch.
inline void enter_lane(worker& w, unsigned int n) {
    lane_record& r = w.lanes[n];
    vokcuemu_thread.lane = n;
    vokcuemu_thread.tx = r.tx;
    vokcuemu_thread.ty = r.ty;
    vokcuemu_thread.tz = r.tz;
    w.current_stack = r.stack;
    r.state = lane_running;
}

// Lane c waits while the block goes on with a thread that has not started, on a new context.
__attribute__((noinline)) void suspend_for_new_lane(worker& w, lane_record& me) {
    fiber_stack* st = w.stacks.take();
    if (st == nullptr) kernel_error(w, cudaErrorLaunchOutOfResources, "no memory for another thread's stack");
    const fcontext_t f = make_context(st, &runner_entry);
    w.current_stack = st;
    keep_left_context(switch_to(f, st, &me.context, false));
}

// The calling thread waits: its context is kept, and the block goes on with a thread that has
// not started or with the next runnable one. Returns once it is resumed. This is the path of every
// thread at every barrier, so it does no more than it must.
inline void suspend(worker& w, unsigned int c) {
    lane_record& me = w.lanes[c];
    if (__builtin_expect(vokcuemu_thread.next < vokcuemu_thread.count, 0)) {
        suspend_for_new_lane(w, me);
    } else if (__builtin_expect(w.qsize > 0, 1)) {
        const unsigned int n = pop_next(w);
        enter_lane(w, n);
        if (n != c) {
            const lane_record& to = w.lanes[n];
            keep_left_context(switch_to(to.context, to.stack, &me.context, false));
        }
    } else {
        deadlock(w);
    }
}

// The calling context has no thread left to run: it hands its stack back and resumes lane n.
[[noreturn]] void retire_to(worker& w, unsigned int n) {
    w.stacks.give_back(w.current_stack);
    enter_lane(w, n);
    switch_to(w.lanes[n].context, w.lanes[n].stack, &w.abandoned, true);
    std::abort();
}

// Every lane at the barrier may go on; `current` (the last to arrive, or -1) goes on running.
void complete_barrier(worker& w, int current) {
    ++w.progress;
    w.done_count = w.bar_count;
    w.done_and = w.bar_and;
    w.done_or = w.bar_or;
    w.bar_count = w.bar_or = 0;
    w.bar_and = 1;
    const unsigned int n = w.nwaiters;
    for (unsigned int k = 0; k < n; ++k) w.lanes[w.waiters[k]].state = lane_runnable;
    if (w.qsize == 0) {
        // The current lane arrived last, so the others keep their arrival order as the run order.
        std::swap(w.waiters, w.queue);
        w.qhead = 0;
        w.qsize = current >= 0 ? n - 1 : n;
    } else {
        for (unsigned int k = 0; k < n; ++k) {
            if (static_cast<int>(w.waiters[k]) != current) push(w, w.waiters[k]);
        }
    }
    w.nwaiters = 0;
}

// ---------------------------------------------------------------------------------------------
// Warp collectives
// ---------------------------------------------------------------------------------------------

unsigned int warp_lanes(unsigned int base) {
    const unsigned int n = std::min(32u, vokcuemu_thread.count - base);
    return n == 32 ? 0xffffffffu : (1u << n) - 1u;
}

// True when every lane of `participants` has arrived at a collective with `mask` or has exited.
bool warp_ready(const worker& w, unsigned int base, unsigned int participants, unsigned int mask) {
    for (unsigned int p = 0; p < 32; ++p) {
        if (((participants >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        if (q.state == lane_exited) continue;
        if (q.state != lane_warp || q.mask != mask) return false;
    }
    return true;
}

unsigned long long collective_result(warp_op op, unsigned int lane, unsigned int arrived, const unsigned long long* v,
                                     unsigned int arg, unsigned int width) {
    const unsigned long long own = v[lane];
    const unsigned int group = lane - lane % width;  // first lane of the lane's sub-warp
    auto from = [&](unsigned long long src) { return src < 32 && ((arrived >> src) & 1u) ? v[src] : own; };
    unsigned int ballot = 0;
    for (unsigned int p = 0; p < 32; ++p) {
        if (((arrived >> p) & 1u) && v[p] != 0) ballot |= 1u << p;
    }
    auto fold = [&](auto f, unsigned int start) {
        unsigned int acc = start;
        for (unsigned int p = 0; p < 32; ++p) {
            if ((arrived >> p) & 1u) acc = f(acc, static_cast<unsigned int>(v[p]));
        }
        return acc;
    };
    switch (op) {
        case warp_sync: return 0;
        case warp_shfl: return from(group + arg % width);
        case warp_shfl_up: return lane - group >= arg ? from(lane - arg) : own;
        case warp_shfl_down: return std::uint64_t{lane - group} + arg < width ? from(std::uint64_t{lane} + arg) : own;
        case warp_shfl_xor: {
            const unsigned long long src = lane ^ arg;
            return src >= std::uint64_t{group} + width ? own : from(src);
        }
        case warp_ballot: return ballot;
        case warp_any: return ballot != 0;
        case warp_all: return ballot == arrived;
        case warp_add: return fold([](unsigned int a, unsigned int b) { return a + b; }, 0u);
        case warp_min_u: return fold([](unsigned int a, unsigned int b) { return b < a ? b : a; }, 0xffffffffu);
        case warp_max_u: return fold([](unsigned int a, unsigned int b) { return b > a ? b : a; }, 0u);
        case warp_min_i:
            return fold([](unsigned int a, unsigned int b) {
                return static_cast<int>(b) < static_cast<int>(a) ? b : a;
            }, 0x7fffffffu);
        case warp_max_i:
            return fold([](unsigned int a, unsigned int b) {
                return static_cast<int>(b) > static_cast<int>(a) ? b : a;
            }, 0x80000000u);
        case warp_and: return fold([](unsigned int a, unsigned int b) { return a & b; }, 0xffffffffu);
        case warp_or: return fold([](unsigned int a, unsigned int b) { return a | b; }, 0u);
        case warp_xor: return fold([](unsigned int a, unsigned int b) { return a ^ b; }, 0u);
        case warp_match_any: {
            unsigned int m = 0;
            for (unsigned int p = 0; p < 32; ++p) {
                if (((arrived >> p) & 1u) && v[p] == own) m |= 1u << p;
            }
            return m;
        }
        case warp_match_all: {
            for (unsigned int p = 0; p < 32; ++p) {
                if (((arrived >> p) & 1u) && v[p] != own) return 0;
            }
            return arrived;
        }
    }
    return 0;
}

// Completes the collective of the lanes of `participants` that arrived with `mask`.
void finish_warp(worker& w, unsigned int base, unsigned int participants, unsigned int mask, int current) {
    unsigned int arrived = 0;
    unsigned long long values[32] = {};
    for (unsigned int p = 0; p < 32; ++p) {
        if (((participants >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        if (q.state == lane_warp && q.mask == mask) {
            arrived |= 1u << p;
            values[p] = q.value;
        }
    }
    for (unsigned int p = 0; p < 32; ++p) {
        if (((arrived >> p) & 1u) == 0) continue;
        lane_record& q = w.lanes[base + p];
        --w.at_warp;
        q.result = collective_result(q.op, p, arrived, values, q.arg, q.width);
        if (static_cast<int>(base + p) != current) {
            q.state = lane_runnable;
            push(w, base + p);
        }
    }
}

bool settle_active_mask(worker& w, unsigned int base, int current);

// A lane of warp `base` exited: collectives that waited only for it may complete now.
void recheck_warp(worker& w, unsigned int base) {
    if (w.at_warp == 0) return;
    const unsigned int exists = warp_lanes(base);
    for (unsigned int p = 0; p < 32; ++p) {
        if (((exists >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        if (q.state != lane_warp) continue;
        const unsigned int participants = q.mask & exists;
        if (q.mask != 0 && warp_ready(w, base, participants, q.mask)) finish_warp(w, base, participants, q.mask, -1);
    }
    settle_active_mask(w, base, -1);
}

// Answers the lanes of warp `base` that wait at __activemask once no other lane of the warp can
// still join them; true when the calling lane `current` was among those answered. Each call site
// answers only the lanes that wait there, and one site at a time, the one of the lowest line
// first: the lanes of a branch, once answered, can still come to a call after the branch and be
// answered there with the lanes that skipped it, as a GPU answers them once they reconverge.
// Lines, not addresses, come first, because the compiler often moves a branch's code past what
// follows it.
bool settle_active_mask(worker& w, unsigned int base, int current) {
    if (w.asking == 0) return false;
    const unsigned int exists = warp_lanes(base);
    unsigned int asking = 0;
    const lane_record* first = nullptr;  // at the site answered
    for (unsigned int p = 0; p < 32; ++p) {
        if (((exists >> p) & 1u) == 0) continue;
        const lane_record& q = w.lanes[base + p];
        const bool asks = q.state == lane_warp && q.mask == 0;
        const bool elsewhere = q.state == lane_exited || q.state == lane_barrier || (q.state == lane_warp && q.mask != 0);
        if (asks) {
            if (first == nullptr || q.arg < first->arg || (q.arg == first->arg && q.value < first->value)) {
                first = &q;
                asking = 0;
            }
            if (q.arg == first->arg && q.value == first->value) asking |= 1u << p;
        } else if (!elsewhere) {
            return false;  // it may still come here
        }
    }
    if (asking == 0) return false;
    for (unsigned int p = 0; p < 32; ++p) {
        if (((asking >> p) & 1u) == 0) continue;
        lane_record& q = w.lanes[base + p];
        --w.at_warp;
        --w.asking;
        q.result = asking;
        if (static_cast<int>(base + p) == current) {
            q.state = lane_running;
        } else {
            q.state = lane_runnable;
            push(w, base + p);
        }
    }
    return current >= 0 && ((asking >> (static_cast<unsigned int>(current) - base)) & 1u) != 0;
}

// ---------------------------------------------------------------------------------------------
// Tiles of grid-stride kernels
// ---------------------------------------------------------------------------------------------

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

void run_tiles(worker& w) {
    launch_state& L = *w.launch;
    vokcuemu_thread.count = 1;  // barriers and warp collectives have no place in these kernels
    const std::uint64_t team = static_cast<std::uint64_t>(w.team);
    const std::uint64_t i = static_cast<std::uint64_t>(w.index);
    if (L.dynamic_tiles && L.tile_count <= 64) {
        // Each worker owns a static share of the tiles, the same at every launch of the grid, so
        // that a buffer that stays cached stays in that worker's cache. A tile runs once it is
        // claimed (a bit of next_tile); a worker that has finished its own share claims the
        // last tiles of the others' shares, so that one slowed by other load on the machine
        // does not hold up the whole launch.
        auto claim = [&](std::uint64_t k) {
            const std::uint64_t bit = std::uint64_t{1} << k;
            return (L.next_tile.load(std::memory_order_relaxed) & bit) == 0 &&
                   (L.next_tile.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
        };
        for (std::uint64_t d = 0; d < team; ++d) {
            const std::uint64_t owner = (i + d) % team;
            const std::uint64_t begin = L.tile_count * owner / team, end = L.tile_count * (owner + 1) / team;
            for (std::uint64_t j = 0; j < end - begin; ++j) {
                if (L.error.load(std::memory_order_relaxed) != 0) return;
                const std::uint64_t k = d == 0 ? begin + j : end - 1 - j;
                if (claim(k)) run_tile(w, k);
            }
        }
        return;
    }
    if (L.dynamic_tiles) {
        for (;;) {
            if (L.error.load(std::memory_order_relaxed) != 0) return;
            const std::uint64_t k = L.next_tile.fetch_add(1, std::memory_order_relaxed);
            if (k >= L.tile_count) return;
            run_tile(w, k);
        }
    }
    // The team that really runs: a launch from inside a parallel region of the program may get
    // fewer threads than it asked for.
    const std::uint64_t begin = L.tile_count * i / team, end = L.tile_count * (i + 1) / team;
    for (std::uint64_t k = begin; k < end; ++k) run_tile(w, k);
}

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------

void runner_entry(transfer_t t) {
    context_started();
    keep_left_context(t);
    worker& w = *this_worker;
    if (w.launch->tiles) {
        run_tiles(w);
    } else {
        w.launch->job->run_threads(w.launch->job->call);
    }
    switch_to(w.native, nullptr, &w.abandoned, true);
    std::abort();
}

// ---------------------------------------------------------------------------------------------
// Faults of kernel threads
// ---------------------------------------------------------------------------------------------

struct sigaction previous_segv;
struct sigaction previous_bus;
struct sigaction previous_fpe;

void write_message(const char* text) {
    const std::size_t n = std::strlen(text);
    ssize_t r = write(STDERR_FILENO, text, n);
    (void)r;
}

void on_fault(int sig, siginfo_t* info, void* context) {
    if (in_kernel_thread()) {
        worker& w = *this_worker;
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        if (here > w.alt_low && here <= w.alt_low + w.alt_size) forget_frames(w.alt_low, here);
        char where[128];
        describe_thread(where, sizeof where);
        char text[320];
        if (sig == SIGFPE) {
            // A GPU's integer division never traps (its result is undefined); the processor's does.
            const bool integer = info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF;
            std::snprintf(text, sizeof text,
                          "vokcuemu: %s in a kernel thread (%s): a GPU goes on with an undefined value; the "
                          "launch is stopped\n",
                          integer ? "integer division by zero or overflow (INT_MIN / -1)" : "floating-point exception",
                          where);
            write_message(text);
            fail_launch(w, cudaErrorLaunchFailure);
        }
        if (sig == SIGSEGV && info->si_code == SI_KERNEL && info->si_addr == nullptr) {
            // A general-protection fault, which comes without an address: an aligned vector move
            // (what the compiler makes of a float4 access) at a misaligned address, reported as a
            // GPU reports a misaligned access, or an address outside the address space (not
            // canonical), which raises the same fault.
            std::snprintf(text, sizeof text,
                          "vokcuemu: misaligned memory access in a kernel thread (%s), or an access to an address "
                          "outside the address space, which faults the same way\n",
                          where);
            write_message(text);
            fail_launch(w, cudaErrorMisalignedAddress);
        }
        if (w.stacks.in_guard(info->si_addr)) {
            std::snprintf(text, sizeof text,
                          "vokcuemu: stack overflow of a kernel thread (%s): each thread has %zu KiB of stack "
                          "(cudaDeviceSetLimit(cudaLimitStackSize, ...) or vokcuemu::set_stack_bytes)\n",
                          where, stack_bytes() >> 10);
        } else {
            std::snprintf(text, sizeof text, "vokcuemu: illegal memory access at %p (%s)\n", info->si_addr, where);
        }
        write_message(text);
        fail_launch(w, cudaErrorIllegalAddress);
    }
    const struct sigaction& prev = sig == SIGSEGV ? previous_segv : sig == SIGBUS ? previous_bus : previous_fpe;
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
        prev.sa_handler(sig);
    } else {
        signal(sig, SIG_DFL);  // the faulting instruction runs again and ends the process
    }
}

void install_fault_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = &on_fault;
        sigemptyset(&sa.sa_mask);
        // The handler leaves by switching contexts, never returning: the signal must not stay
        // blocked behind it.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigaction(SIGSEGV, &sa, &previous_segv);
        sigaction(SIGBUS, &sa, &previous_bus);
        sigaction(SIGFPE, &sa, &previous_fpe);
    });
}

// A fault of a kernel thread on a stack that overflowed needs a stack of its own to be handled.
void ensure_signal_stack(worker& w) {
    if (w.signal_stack != nullptr) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {  // the program's own
        w.alt_low = static_cast<const char*>(current.ss_sp);
        w.alt_size = current.ss_size;
        return;
    }
    const std::size_t size = 64u << 10;
    w.signal_stack = std::malloc(size);
    if (w.signal_stack == nullptr) return;
    stack_t st;
    st.ss_sp = w.signal_stack;
    st.ss_size = size;
    st.ss_flags = 0;
    if (sigaltstack(&st, nullptr) != 0) {
        std::free(w.signal_stack);
        w.signal_stack = nullptr;
        return;
    }
    w.alt_low = static_cast<const char*>(w.signal_stack);
    w.alt_size = size;
}

// ---------------------------------------------------------------------------------------------
// Running a grid
// ---------------------------------------------------------------------------------------------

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
    w.stacks.give_back_all();
    w.current_stack = nullptr;
    vokcuemu_offered_tile = nullptr;
    vokcuemu_thread = saved;
}

// Limits of a compute-capability-5.2 GPU.
bool valid_configuration(const dim3& grid, const dim3& block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (grid.x > 2147483647u || grid.y > 65535u || grid.z > 65535u) return false;
    if (block.x > 1024u || block.y > 1024u || block.z > 64u) return false;
    const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
    return per_block <= max_block_threads;
}

// Long tiles keep a row's memory access contiguous. One worker runs the whole grid as one tile:
// its rows then sweep the buffer in order. A launch large enough for about four tiles of at
// least 1024 threads per worker is cut that way and handed out dynamically (see run_tiles), so
// that a worker slowed by other load on the machine does not hold up the whole launch. A
// smaller one gets one tile per worker with a static schedule: every worker equally busy, and
// the same memory for each worker at every launch.
void plan_tiles(launch_state& L) {
    const std::uint64_t team = static_cast<std::uint64_t>(L.team);
    constexpr std::uint64_t per_worker = 4;
    constexpr std::uint64_t shared_minimum = 1024;
    if (team == 1) {
        L.tile_length = L.total > 0 ? L.total : 1;
        L.dynamic_tiles = false;
    } else if (L.total >= team * per_worker * shared_minimum) {
        const std::uint64_t length = (L.total + team * per_worker - 1) / (team * per_worker);
        L.tile_length = std::min<std::uint64_t>(length, tile_threads);
        L.dynamic_tiles = true;
    } else {
        const std::uint64_t length = (L.total + team - 1) / team;
        L.tile_length = length > 0 ? length : 1;
        L.dynamic_tiles = false;
    }
    L.tile_count = (L.total + L.tile_length - 1) / L.tile_length;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The engine's interface to device code
// ---------------------------------------------------------------------------------------------

void invalid_builtin(const char* name) {
    if (vokcuemu_thread.mode == mode_tile && in_kernel_thread()) {
        std::fprintf(stderr,
                     "vokcuemu: %s read by a kernel launched with launch_grid_stride: its threads run as tiles, so "
                     "neither the kernel nor its grid-stride callables may read built-in variables (launch it with "
                     "launch)\n",
                     name);
        fail_launch(*this_worker, cudaErrorLaunchFailure);
    }
    std::fprintf(stderr, "vokcuemu: %s read outside a kernel: it has a value only in device code\n", name);
    std::abort();
}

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

bool next_thread_slow() {
    worker& w = *this_worker;
    if (vokcuemu_thread.fibered != 0) {
        if (vokcuemu_thread.next < vokcuemu_thread.count) {
            const unsigned int t = vokcuemu_thread.next++;
            set_thread_index(t);
            start_lane(w, t);
            return true;
        }
        if (w.qsize > 0) retire_to(w, pop(w));
        if (w.exited != vokcuemu_thread.count) deadlock(w);
    }
    // The block in flight is done.
    if (!start_block(w)) return false;
    vokcuemu_thread.next = 1;
    vokcuemu_thread.lane = 0;
    vokcuemu_thread.tx = vokcuemu_thread.ty = vokcuemu_thread.tz = 0;
    return true;
}

void thread_exit_slow() {
    worker& w = *this_worker;
    const unsigned int c = vokcuemu_thread.lane;
    w.lanes[c].state = lane_exited;
    ++w.exited;
    ++w.progress;
    if (w.nwaiters > 0 && w.nwaiters + w.exited == vokcuemu_thread.count) complete_barrier(w, -1);
    recheck_warp(w, c & ~31u);
}

// A barrier where a kernel thread is not running, or in a block of one thread.
[[noreturn]] __attribute__((noinline)) void misplaced_barrier() {
    if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, "__syncthreads in a kernel launched with launch_grid_stride");
    std::fprintf(stderr, "vokcuemu: __syncthreads called outside a kernel\n");
    std::abort();
}

int block_barrier(barrier_op op, int predicate) {
    const int p = predicate != 0;
    // Only the engine sets mode_thread, and only on a worker running a kernel.
    if (__builtin_expect(vokcuemu_thread.mode != mode_thread, 0)) misplaced_barrier();
    if (__builtin_expect(vokcuemu_thread.count == 1, 0)) {
        if (this_worker->launch->tiles) misplaced_barrier();
        return op == barrier_plain ? 0 : p;
    }
    worker& w = *this_worker;
    if (__builtin_expect(vokcuemu_thread.fibered == 0, 0)) become_fibered(w);
    const unsigned int c = vokcuemu_thread.lane;
    if (op != barrier_plain) {
        const unsigned int up = static_cast<unsigned int>(p);
        w.bar_count += up;
        w.bar_and &= up;
        w.bar_or |= up;
    }
    w.lanes[c].state = lane_barrier;
    const unsigned int arrived = w.nwaiters + 1;
    w.waiters[w.nwaiters] = c;
    w.nwaiters = arrived;
    if (arrived + w.exited == vokcuemu_thread.count) {
        complete_barrier(w, static_cast<int>(c));
        w.lanes[c].state = lane_running;
    } else {
        if (w.asking != 0) settle_active_mask(w, c & ~31u, -1);
        suspend(w, c);
    }
    if (op == barrier_plain) return 0;
    const worker& after = *this_worker;
    return static_cast<int>(op == barrier_count ? after.done_count : op == barrier_and ? after.done_and : after.done_or);
}

// __syncthreads, which every thread of a barrier-heavy kernel calls over and over. Its common case
// is a thread of a block that already takes turns, not the last to arrive, with a thread waiting
// to resume; that case keeps nothing across the switch, so it saves no registers of its own.
void block_sync() {
    if (__builtin_expect(vokcuemu_thread.mode != mode_thread || vokcuemu_thread.fibered == 0 ||
                             vokcuemu_thread.next < vokcuemu_thread.count,
                         0)) {
        block_barrier(barrier_plain, 0);
        return;
    }
    worker& w = *this_worker;
    const unsigned int arrived = w.nwaiters + 1;
    if (__builtin_expect(arrived + w.exited == vokcuemu_thread.count || w.qsize == 0 || w.asking != 0, 0)) {
        block_barrier(barrier_plain, 0);
        return;
    }
    const unsigned int c = vokcuemu_thread.lane;
    w.lanes[c].state = lane_barrier;
    w.waiters[w.nwaiters] = c;
    w.nwaiters = arrived;
    const unsigned int n = pop_next(w);
    enter_lane(w, n);
    const lane_record& to = w.lanes[n];
    keep_left_context(switch_to(to.context, to.stack, &w.lanes[c].context, false));
}

unsigned long long warp_collective(warp_op op, unsigned int mask, unsigned long long value, unsigned int arg,
                                   unsigned int width) {
    if (vokcuemu_thread.mode != mode_thread || !in_kernel_thread() || this_worker->launch->tiles) {
        if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, "warp collective in a kernel launched with launch_grid_stride");
        std::fprintf(stderr, "vokcuemu: warp collective called outside a kernel\n");
        std::abort();
    }
    worker& w = *this_worker;
    const unsigned int c = current_lane();
    const unsigned int l = c & 31u;
    const unsigned int base = c - l;
    if (((mask >> l) & 1u) == 0) {
        char what[96];
        std::snprintf(what, sizeof what, "warp collective with mask 0x%08x, which leaves out the calling lane %u", mask, l);
        kernel_error(w, cudaErrorLaunchFailure, what);
    }
    const unsigned int participants = mask & warp_lanes(base);
    if (participants == (1u << l)) {
        unsigned long long values[32] = {};
        values[l] = value;
        return collective_result(op, l, participants, values, arg, width);
    }
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    lane_record& me = w.lanes[c];
    me.op = op;
    me.mask = mask;
    me.value = value;
    me.arg = arg;
    me.width = width;
    me.state = lane_warp;
    ++w.at_warp;
    if (warp_ready(w, base, participants, mask)) {
        finish_warp(w, base, participants, mask, static_cast<int>(c));
        me.state = lane_running;
    } else {
        settle_active_mask(w, base, -1);
        suspend(w, c);
    }
    return w.lanes[c].result;
}

// __activemask: the lanes of the warp that are at this point together. A lane asks, then waits
// until every other lane of its warp has exited, asked too, or waits at something else (a barrier
// or another collective): the answer is the lanes that asked at the same call site. In converged
// code that is every lane that has not exited; in a branch, the lanes of the branch, as on a GPU.
// A call site is the return address into the kernel (__activemask is always inlined, and this
// function never is) together with the call's source line. Either alone can join the lanes of
// two arms: the compiler may merge the arms' calls into one call instruction (the lines still
// differ), and a device function inlined into both arms has one line for two call instructions.
// A site split in two where the compiler copied a call only gives each copy its own lanes, while
// lanes of two arms in one mask would exchange values with lanes that run other code.
__attribute__((noinline)) unsigned int active_mask(unsigned int line) {
    const void* const site = __builtin_return_address(0);
    if (vokcuemu_thread.mode != mode_thread || !in_kernel_thread()) return 1u;
    worker& w = *this_worker;
    const unsigned int c = current_lane();
    const unsigned int l = c & 31u;
    const unsigned int base = c - l;
    if (warp_lanes(base) == (1u << l)) return 1u << l;
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    lane_record& me = w.lanes[c];
    me.op = warp_sync;
    me.mask = 0;  // no collective has an empty mask: this marks the question
    me.value = reinterpret_cast<std::uintptr_t>(site);
    me.arg = line;
    me.state = lane_warp;
    ++w.at_warp;
    ++w.asking;
    if (!settle_active_mask(w, base, static_cast<int>(c))) suspend(w, c);
    return static_cast<unsigned int>(w.lanes[c].result);
}

void* dynamic_shared() {
    if (!in_kernel_thread()) {
        std::fprintf(stderr, "vokcuemu: dynamic shared memory used outside a kernel\n");
        std::abort();
    }
    return this_worker->shared;
}

std::size_t dynamic_shared_bytes() { return in_kernel_thread() ? this_worker->shared_size : 0; }

// A block that spins while nothing in its launch moves for longer than the spin timeout is
// stopped: it waits for something that cannot happen while it holds its worker.
void check_spinning(worker& w) {
    if (++w.spin_checks < spin_check_period) return;
    w.spin_checks = 0;
    const double limit = spin_timeout.load(std::memory_order_relaxed);
    const std::uint64_t seen = w.progress + w.launch->next_block.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (seen != w.spin_seen || limit <= 0.0) {
        w.spin_seen = seen;
        w.spin_since = now;
        return;
    }
    const double waited = std::chrono::duration<double>(now - w.spin_since).count();
    if (waited < limit) return;
    std::fprintf(stderr,
                 "vokcuemu: block (%u,%u,%u) has spun at atomics for %.1f s while no thread of its launch made "
                 "progress; blocks run a few at a time (one per worker) in increasing order, so a block waiting "
                 "for a later one waits forever; the launch is stopped\n",
                 vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, waited);
    fail_launch(w, cudaErrorLaunchTimeout);
}

void yield_point() {
    if (vokcuemu_thread.mode != mode_thread || !in_kernel_thread()) return;
    worker& w = *this_worker;
    if (++w.spins < yield_period) return;
    w.spins = 0;
    check_spinning(w);
    if (vokcuemu_thread.count <= 1) return;
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    const unsigned int c = vokcuemu_thread.lane;
    w.lanes[c].state = lane_runnable;
    push(w, c);
    suspend(w, c);
}

void atomic_point() { yield_point(); }

void device_trap() { device_fail("__trap() called"); }

void device_fail(const char* what) {
    if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, what);
    std::fprintf(stderr, "vokcuemu: %s, outside a kernel\n", what);
    std::abort();
}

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
    if (!valid_stream(cfg.stream)) {
        record(cudaErrorInvalidResourceHandle);
        return;
    }
    if (!valid_configuration(cfg.grid, cfg.block)) {
        record(cudaErrorInvalidConfiguration);
        return;
    }
    if (cfg.shared_bytes > max_shared_bytes) {
        record(cudaErrorInvalidValue);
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
    int team = requested > 0 ? requested : omp_get_max_threads();
    const bool one_dimensional = cfg.grid.y == 1 && cfg.grid.z == 1 && cfg.block.y == 1 && cfg.block.z == 1;
    // A grid-stride loop indexes with 32-bit signed ints, so larger grids run thread by thread.
    L.tiles = job.grid_stride && tiled.load() && one_dimensional && L.total <= (std::uint64_t{1} << 31);
    // A small grid is not worth waking the other workers for.
    if (L.blocks == 1 || (L.blocks <= 2048 && L.blocks * L.threads <= 2048)) team = 1;
    if (L.tiles) {
        L.team = team;
        plan_tiles(L);
        if (L.tile_count < static_cast<std::uint64_t>(team)) L.team = team = static_cast<int>(L.tile_count);
        plan_tiles(L);
    } else {
        if (L.blocks < static_cast<std::uint64_t>(team)) team = static_cast<int>(L.blocks);
        L.team = team;
        const std::uint64_t chunk = L.blocks / (static_cast<std::uint64_t>(team) * 16u);
        L.chunk = chunk > 0 ? chunk : 1;
    }
    // The team is an OpenMP team of the calling thread's pool, and the waiting policy is the
    // OpenMP runtime's: between launches idle workers spin for a while, then sleep (libgomp:
    // GOMP_SPINCOUNT pause loops, about 3 ms on a 2 GHz Xeon, then a futex; OMP_WAIT_POLICY=passive
    // sleeps at once, active never does). Spinning is the default because a sleeping thread is slow
    // to come back on a loaded machine: waking seven measured 0.1 ms in the median and up to 6 ms,
    // while a spinning one starts at once; a pool of the engine's own threads, parked between
    // launches, ran the buffer operations 1.2 to 2.2 times slower than the program's OpenMP threads,
    // which come to a launch still spinning from the program's last parallel region.
    if (team <= 1) {
        worker_main(L, 0, 1);
    } else {
#pragma omp parallel num_threads(team)
        worker_main(L, omp_get_thread_num(), omp_get_num_threads());
    }
    // A kernel's fault stays with the device until it is reset, as on a GPU; only a launch that
    // could not get the memory it runs on leaves the device usable.
    const cudaError_t e = static_cast<cudaError_t>(L.error.load());
    if (e == cudaErrorLaunchOutOfResources) {
        record(e);
    } else if (e != cudaSuccess) {
        record_sticky(e);
    }
}

int multiprocessor_count() {
    const int requested = workers.load();
    return requested > 0 ? requested : omp_get_max_threads();
}

}  // namespace detail

void set_tiled_execution(bool on) { detail::tiled.store(on); }
bool tiled_execution() { return detail::tiled.load(); }
// A count is also the calling thread's default OpenMP team size, as OMP_NUM_THREADS would make it.
// libgomp sizes a thread's pool to its last region: with launches on w workers between the
// program's own regions on all cores, every launch ended the pool's surplus threads and the next
// region created them again, which made launches 1.2 to 2.3 times slower than with
// OMP_NUM_THREADS=w. 0 gives the thread back the default it had before.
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
    detail::workers.store(c);
}
void set_stack_bytes(std::size_t bytes) { detail::set_stack_bytes(bytes); }
void set_spin_timeout(double seconds) { detail::spin_timeout.store(seconds); }

}  // namespace vokcuemu

// glibc's assert ends in this function. Inside a kernel thread, a failed assert is reported as a
// GPU reports it and stops the launch with "device-side assert triggered"; anywhere else it does
// what the C library does.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept {
    using namespace vokcuemu::detail;
    if (vokcuemu_thread.mode == mode_thread && in_kernel_thread()) {
        std::fprintf(stderr, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line,
                     function != nullptr ? function : "", vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, vokcuemu_thread.tx, vokcuemu_thread.ty, vokcuemu_thread.tz, assertion);
        fail_launch(*this_worker, cudaErrorAssert);
    }
    std::fprintf(stderr, "%s: %s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name, file, line,
                 function != nullptr ? function : "", function != nullptr ? ": " : "", assertion);
    std::abort();
}
