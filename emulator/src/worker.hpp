// Private to the execution engine: a launch as its workers see it, a worker and its block in
// flight, and the small operations that the fiber path, the warp collectives, the tiles of
// grid-stride kernels and the fault handler share. The engine's files:
//   scheduling.cpp        checks a launch, hands its blocks or tiles out to workers, runs a worker;
//   tiles.cpp             grid-stride kernels run as tiles of consecutive threads;
//   fiber_path.cpp        a block's threads in a loop, with a context kept for each thread that
//                         waits (barriers, yield points, spins);
//   warp_collectives.cpp  warp collectives and __activemask on that path;
//   faults.cpp            signals, traps and failed asserts of kernel threads stop their launch.
#ifndef VOKCUEMU_SRC_WORKER_HPP
#define VOKCUEMU_SRC_WORKER_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include "address_space.hpp"
#include "fiber.hpp"
#include "state.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

// The calling host thread's state is always named directly, never through a reference: optimised
// UBSan builds of GCC get the null checks of references to thread-local objects wrong.

constexpr unsigned int max_block_threads = 1024;

struct team_work;  // pool.hpp

// ---------------------------------------------------------------------------------------------
// A launch as all of its workers see it
// ---------------------------------------------------------------------------------------------

// A grid launched by device code, waiting for its parent grid's blocks to be done.
struct child_launch {
    launch_config config;
    stored_call call;
};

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
    std::atomic<std::uint64_t> next_tile{0};  // claimed: a bit per tile up to 64 tiles, else a count
    // A cooperative launch (one host thread per block) and its grid-wide barrier.
    bool cooperative = false;
    std::atomic<std::uint64_t> grid_arrived{0};
    std::atomic<unsigned int> grid_generation{0};
    // The grids its threads launched, in the order they did (see device_launch.cpp).
    std::mutex children_mu;
    std::vector<child_launch> children;
    // A launch the submitting thread offers to the workers only once it has run it alone until
    // share_at (see run_grid).
    team_work* sharing = nullptr;
    std::chrono::steady_clock::time_point share_at{};
};

// Limits of a compute-capability-6.1 GPU: the launch shapes it accepts, and the dynamic shared
// memory of one block.
bool valid_configuration(const dim3& grid, const dim3& block);
constexpr std::size_t max_shared_bytes = 48u << 10;

// What a launch into the calling thread's current device is refused with: a stream of another
// device or none, a shape beyond the limits, too much shared memory; cudaSuccess otherwise.
cudaError_t launch_error(const launch_config& cfg);

// Runs the grids that the launch's threads launched, once its blocks are done.
void run_children(launch_state& L);

// Seconds a kernel may wait, spinning, for something no thread of its launch moves towards.
extern std::atomic<double> spin_timeout;

// ---------------------------------------------------------------------------------------------
// A worker: the host thread's contexts and the bookkeeping of its block in flight
// ---------------------------------------------------------------------------------------------

enum lane_state : unsigned char { lane_unstarted, lane_running, lane_runnable, lane_warp, lane_exited };

// A thread of a block whose threads wait for one another, as a switch to it reads it: its index
// and its stack are set when it starts; its context is saved whenever it waits.
struct lane_record {
    fcontext_t context;
    fiber_stack* stack;
    unsigned int tx, ty, tz;
    lane_state state;
};
static_assert(sizeof(lane_record) == 32, "a lane's record is a power of two bytes");

// A thread at a warp collective: its mask, operation, operand and width, once the waiting lanes of
// its warp are not all at the same collective (see warp_meeting). At __activemask: arg is the
// call's line and site its return address.
struct lane_wait {
    warp_op op;
    unsigned int mask;
    unsigned int arg;
    unsigned int width;
    unsigned long long site;
};

// What tells a warp collective from another besides its mask: its operation, operand and width.
inline std::uint64_t collective_key(warp_op op, unsigned int arg, unsigned int width) {
    return std::uint64_t{arg} | std::uint64_t{static_cast<unsigned int>(op)} << 32 | std::uint64_t{width} << 40;
}
inline warp_op key_op(std::uint64_t key) { return static_cast<warp_op>((key >> 32) & 0xffu); }
inline unsigned int key_arg(std::uint64_t key) { return static_cast<unsigned int>(key); }
inline unsigned int key_width(std::uint64_t key) { return static_cast<unsigned int>(key >> 40); }
constexpr std::uint64_t mixed_key = ~std::uint64_t{0};  // no collective has it

// A warp of the block in flight, once its threads wait for one another: the lanes waiting at a
// collective (not those at __activemask), those that have exited, and those that a collective
// released and that have not resumed yet; and, unless its key is mixed_key, the collective that
// every waiting lane is at, so that neither arrivals nor completion look at the lanes one by one.
// What each lane brought to its collective and what it gets from it are the worker's `values`
// and `results`, side by side, so that the lane that completes a collective reads and writes a
// few cache lines.
struct warp_meeting {
    std::uint64_t key;
    unsigned int mask;
    unsigned int waiting, exited, ready;
    unsigned int at_barrier;  // the lanes waiting at __syncthreads
    unsigned int lanes;       // the lanes it has (fewer than 32 in a block's partial last warp)
};

struct worker {
    stack_pool stacks;
    fcontext_t native = nullptr;      // the host thread's own context, where the worker ends
    fcontext_t abandoned = nullptr;   // where a context left for good is "saved"
    // The stack of the context that runs the block in flight until it is fibered; from then on,
    // each lane's record has its own.
    fiber_stack* current_stack = nullptr;
    launch_state* launch = nullptr;
    int index = 0;
    int team = 1;
    bool in_kernel = false;
    bool share_pending = false;  // the submitting thread's launch is not offered to the workers yet
    unsigned int share_blocks = 0, share_look = 0;  // blocks it ran alone, and when to look at the clock
    std::uint64_t block_next = 0, block_end = 0;
    bool in_block = false;
    bool lane_handed = false;  // a new context's first thread is started for it
    // The block in flight, once its threads wait for one another.
    lane_record lanes[max_block_threads];
    lane_wait waits[max_block_threads];
    unsigned int exited = 0;
    // The lanes that a barrier, a yield point or __activemask let go on, in order (a ring); those
    // that a collective released are the warps' `ready` lanes.
    unsigned int queue[max_block_threads];
    unsigned int nwaiters = 0;  // lanes at the barrier
    // The predicates of the barrier being reached, and those of the last one completed: every
    // waiter of a barrier resumes before the next one can complete, so one copy serves them all.
    unsigned int bar_count = 0, bar_and = 1, bar_or = 0;
    unsigned int done_count = 0, done_and = 1, done_or = 0;
    unsigned int qhead = 0, qsize = 0;
    unsigned int ready_warps = 0;  // the warps whose `ready` lanes are not none
    unsigned int spins = 0;
    // What a block spinning at yield points compares, now and then, to know whether its launch
    // still moves: blocks started, threads ended and barriers completed by this worker, and
    // blocks handed out to all workers.
    std::uint64_t progress = 0;
    std::uint64_t spin_seen = ~std::uint64_t{0};
    unsigned int spin_checks = 0;
    std::chrono::steady_clock::time_point spin_since{};
    unsigned int grid_syncs = 0;  // grid-wide barriers the block in flight has passed
    unsigned int at_warp = 0;  // lanes waiting at a warp collective or at __activemask
    unsigned int asking = 0;   // of those, the ones at __activemask
    warp_meeting warps[max_block_threads / 32];
    unsigned long long values[max_block_threads];
    unsigned long long results[max_block_threads];
    // Dynamic shared memory: the launch's bytes end where an inaccessible page begins, so that a
    // kernel running past the size its launch gave faults instead of writing other memory.
    char* shared_map = nullptr;        // shared_capacity bytes, then the inaccessible page
    std::size_t shared_capacity = 0;
    void* shared = nullptr;            // this launch's
    std::size_t shared_size = 0;
    // The host thread's static thread-local storage, found once (see open_private_memory).
    bool tls_known = false;
    std::uintptr_t tls_low = 0, tls_size = 0;
    // Signal stack for faults of kernel threads (ours), and the one in use (ours or the program's).
    void* signal_stack = nullptr;
    const char* alt_low = nullptr;
    std::size_t alt_size = 0;

    ~worker() {
        if (shared_map != nullptr) munmap(shared_map, shared_capacity + page_size());
        std::free(signal_stack);
    }
};

// The engine's thread-local state lies in the static thread-local block and is reached through
// the thread pointer alone. Position-independent code otherwise reaches it through a call of the
// dynamic linker's, for which the compiler keeps every value of the fast paths of barriers and
// warp collectives in callee-saved registers, saved and restored at each call.
#define VOKCUEMU_STATIC_TLS __attribute__((tls_model("initial-exec")))

// The calling host thread's worker; nullptr until it first runs a launch. A plain pointer: the
// fault handler reads it too.
extern __thread worker* this_worker VOKCUEMU_STATIC_TLS;

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu
extern __thread vokcuemu::detail::thread_state vokcuemu_thread VOKCUEMU_STATIC_TLS;
namespace vokcuemu {
namespace detail {
namespace engine {

// The calling host thread's worker, made on first use.
worker& get_worker();

inline void push(worker& w, unsigned int lane) {
    w.queue[(w.qhead + w.qsize) % max_block_threads] = lane;
    ++w.qsize;
}
inline unsigned int pop(worker& w) {
    const unsigned int lane = w.queue[w.qhead];
    w.qhead = (w.qhead + 1) % max_block_threads;
    --w.qsize;
    return lane;
}

// What lane n's last collective gave it.
inline unsigned long long& result_of(worker& w, unsigned int n) { return w.results[n]; }

// Every switch passes, as its data, the place where the context it leaves is to be kept; the
// context that resumes stores it there, unless the switch itself did.
inline void keep_left_context(const transfer_t& t) {
#if defined(VOKCUEMU_OWN_SWITCH)
    (void)t;  // the switch kept it
#else   // Boost.Context
    *static_cast<fcontext_t*>(t.data) = t.fctx;
#endif  // VOKCUEMU_OWN_SWITCH
}

// Switches from the running lane, whose context is to be kept at `slot`, to `to`, handing the
// context that resumes the value a collective gave it. Returns, once the running lane is resumed,
// what its own collective gave it. With our own switch and no sanitizer the value travels in the
// switch itself, so that a collective can make the switch its last act: its frame is gone from
// the waiting lane's stack, and the lane resumes straight into the kernel.
#if defined(VOKCUEMU_OWN_SWITCH) && !defined(VOKCUEMU_ASAN)
inline unsigned long long switch_lanes(fcontext_t to, const fiber_stack*, fcontext_t* slot, unsigned long long value) {
    return vokcuemu_jump_value(to, slot, value);
}
#else   // the value waits in the lane's record
unsigned long long resumed_lane_result();
inline unsigned long long switch_lanes(fcontext_t to, const fiber_stack* to_stack, fcontext_t* slot, unsigned long long) {
    keep_left_context(switch_to(to, to_stack, slot, false));
    return resumed_lane_result();
}
#endif  // own switch without sanitizer

// Stops the launch: the first failure is the one reported. The calling kernel thread and its
// block are abandoned (their contexts never run again) and the worker ends; other workers stop
// at their next block.
[[noreturn]] void fail_launch(worker& w, cudaError_t e);

// "block (x,y,z), thread (x,y,z)" of the running kernel thread.
void describe_thread(char* out, std::size_t size);

// Reports `what` for the running kernel thread on stderr and stops the launch with e.
[[noreturn]] void kernel_error(worker& w, cudaError_t e, const char* what);

// Installs, once per process, the handler that turns a kernel thread's signals into launch
// failures (other threads' signals go to the handler the program had).
void install_fault_handler();

// A fault of a kernel thread on a stack that overflowed needs a stack of its own to be handled.
void ensure_signal_stack(worker& w);

// The running thread's index in its block (kept in `lane` only once the block is fibered).
inline unsigned int current_lane() {
    return vokcuemu_thread.fibered != 0 ? vokcuemu_thread.lane : vokcuemu_thread.tx + vokcuemu_thread.bdx * (vokcuemu_thread.ty + vokcuemu_thread.bdy * vokcuemu_thread.tz);
}

inline bool in_kernel_thread() {
    return this_worker != nullptr && this_worker->in_kernel && vokcuemu_thread.mode != mode_host;
}

// ---------------------------------------------------------------------------------------------
// Blocks and threads
// ---------------------------------------------------------------------------------------------

inline void set_thread_index(unsigned int t) {
    vokcuemu_thread.lane = t;
    vokcuemu_thread.tx = t % vokcuemu_thread.bdx;
    vokcuemu_thread.ty = (t / vokcuemu_thread.bdx) % vokcuemu_thread.bdy;
    vokcuemu_thread.tz = t / (vokcuemu_thread.bdx * vokcuemu_thread.bdy);
}

// Takes the worker's next block of its launch; false when none is left or the launch failed.
bool start_block(worker& w);

// Names, for the atomics of device code, the memory that only the worker's block in flight
// reaches (see atomics.hpp); close_private_memory names none, for when the block is gone.
void open_private_memory(worker& w);
inline void close_private_memory() { vokcuemu_private = private_memory{0, 0, 0, 0}; }

// Offers the submitting thread's launch to the workers once it is due (see share_at); also called
// now and then by a block that spins, which may wait for a block that only a worker can run.
void share_when_due(worker& w);

// The entry of every context a worker makes: runs the launch's blocks or tiles.
void runner_entry(transfer_t t);

// ---------------------------------------------------------------------------------------------
// The fiber path's switches, shared with the warp collectives
// ---------------------------------------------------------------------------------------------

// From here on the block's threads are tracked one by one: those before the running one have
// exited, those after it have not started.
void become_fibered(worker& w);

// Reports a block whose remaining threads all wait for something that cannot happen.
[[noreturn]] void deadlock(worker& w);

// A context that resumes at the next switch: its saved registers and the frames above them are
// likely out of the first-level cache by now (a block's suspended stacks are many), and loading
// them is what a switch waits for.
inline void warm_context(fcontext_t c) {
    const char* p = static_cast<const char*>(c);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    __builtin_prefetch(p + 128);
    __builtin_prefetch(p + 192);
}

// The next runnable lane, out of the queue; the one after it is warmed.
inline unsigned int pop_next(worker& w) {
    const unsigned int n = pop(w);
    if (w.qsize > 0) warm_context(w.lanes[w.queue[w.qhead]].context);
    return n;
}

// Lanes of warp k that a collective released.
inline void make_ready(worker& w, unsigned int k, unsigned int lanes) {
    w.warps[k].ready |= lanes;
    w.ready_warps |= 1u << k;
}

// The lowest ready lane of warp k (which has one).
inline unsigned int take_ready(worker& w, unsigned int k) {
    warp_meeting& m = w.warps[k];
    const unsigned int r = m.ready;
    m.ready = r & (r - 1);
    if (m.ready == 0) w.ready_warps &= ~(1u << k);
    return k * 32 + static_cast<unsigned int>(__builtin_ctz(r));
}

// take_ready for lanes that may have waited long (at a barrier, or before they exit): the one
// after it is warmed. The lanes of a warp going from collective to collective are warm already.
inline unsigned int take_ready_warm(worker& w, unsigned int k) {
    const unsigned int n = take_ready(w, k);
    const unsigned int rest = w.warps[k].ready;
    if (rest != 0) warm_context(w.lanes[k * 32 + static_cast<unsigned int>(__builtin_ctz(rest))].context);
    return n;
}

inline bool any_runnable(const worker& w) { return w.qsize != 0 || w.ready_warps != 0; }

// The lane to run after lane c waits or exits (any_runnable holds). The lanes that a barrier, a
// yield point or __activemask let go on come first, in order: each runs until it waits again,
// so that after a barrier every lane has reached its next wait before a warp goes on past it, as
// the compiled block loops run the regions of a block. Then c's own warp, so that the lanes of a
// warp go from collective to collective together and the contexts a switch goes through stay few
// (their stacks stay in the first-level cache); then the other warps in order.
inline unsigned int next_runnable(worker& w, unsigned int c) {
    const unsigned int k = c / 32;
    if (w.qsize != 0) return pop_next(w);
    if (w.warps[k].ready != 0) return take_ready_warm(w, k);
    return take_ready_warm(w, static_cast<unsigned int>(__builtin_ctz(w.ready_warps)));
}

// Lane n is about to run again: the switch to it is the last thing its resumer does, so that the
// resumed lane finds the host thread's state already its own and does nothing after the switch.
inline void enter_lane(worker& w, unsigned int n) {
    lane_record& r = w.lanes[n];
    vokcuemu_thread.lane = n;
    vokcuemu_thread.tx = r.tx;
    vokcuemu_thread.ty = r.ty;
    vokcuemu_thread.tz = r.tz;
}

// The context on which the block's next thread that has not started is to run, a parked one or a
// new one, with that thread started on it. It becomes the worker's current context. A parked
// context resumes when handed a nonzero value (see suspend); a new one finds lane_handed set.
fcontext_t context_for_new_lane(worker& w);

// Lane c, which waits, hands the worker to lane n, which is runnable. Returns, once lane c is
// resumed, the result its collective gave it. The one switch makes every waiting context resume
// at the same place of its caller, which the processor's return prediction needs.
inline unsigned long long resume_lane(worker& w, unsigned int c, unsigned int n) {
    enter_lane(w, n);
    return switch_lanes(w.lanes[n].context, w.lanes[n].stack, &w.lanes[c].context, result_of(w, n));
}

// The calling thread waits: its context is kept, and the block goes on with the next runnable
// thread, or with one that has not started when none is runnable (next_runnable tells which
// runnable one). Runnable threads come first so that the lanes of a warp go from collective to
// collective together while the rest of the block has not started: the contexts that a switch
// goes through stay few, and their stacks stay in the first-level cache and translation buffer.
// This is the path of every thread at every barrier and collective: the common case, nothing in
// the queue and a lane of the warp that its collective released, is inline; the others are out
// of line.
unsigned long long suspend_elsewhere(worker& w, unsigned int c);
inline unsigned long long suspend(worker& w, unsigned int c) {
    if (__builtin_expect(w.qsize == 0 && w.warps[c / 32].ready != 0, 1)) return resume_lane(w, c, take_ready(w, c / 32));
    return suspend_elsewhere(w, c);
}

// A thread at a yield point (already in the queue) lets the others run: threads that have not
// started come first, since the one it waits for may be among them and the runnable ones may all
// be spinning too; then the ready lanes of the warps after its own, in turn, so that a warp that
// spins cannot keep the others from running; then the queue.
inline void suspend_to_yield(worker& w, unsigned int c) {
    fcontext_t to;
    const fiber_stack* to_stack;
    unsigned long long value = 0;
    if (vokcuemu_thread.next < vokcuemu_thread.count) {
        to = context_for_new_lane(w);
        to_stack = w.current_stack;
        value = 1;
    } else {
        unsigned int n;
        if (w.ready_warps != 0) {
            const unsigned int after = (c / 32 + 1) % 32;
            const unsigned int turn = (w.ready_warps >> after) | (w.ready_warps << ((32 - after) % 32));
            n = take_ready(w, (after + static_cast<unsigned int>(__builtin_ctz(turn))) % 32);
        } else {
            n = pop_next(w);  // the queue holds c at least
        }
        enter_lane(w, n);
        if (n == c) return;
        to = w.lanes[n].context;
        to_stack = w.lanes[n].stack;
        value = result_of(w, n);
    }
    switch_lanes(to, to_stack, &w.lanes[c].context, value);
}

// Answers the lanes of warp `base` that wait at __activemask once no other lane can still join
// them (see warp_collectives.cpp); true when the calling lane `current` was among them.
bool settle_active_mask(worker& w, unsigned int base, int current);

// A lane of warp `base` exited: collectives that waited only for it may complete now.
void recheck_warp(worker& w, unsigned int base);

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_WORKER_HPP
