// The fiber path: a worker runs a block's threads one block at a time.
//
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <link.h>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

namespace {

constexpr unsigned int yield_period = 64;            // yield points between two real yields
constexpr unsigned int spin_check_period = 1024;  // real yields between two looks at the clock

// Lane t starts on the running context.
void start_lane(worker& w, unsigned int t) {
    lane_record& r = w.lanes[t];
    r.state = lane_running;
    r.stack = w.current_stack;
    r.tx = vokcuemu_thread.tx;
    r.ty = vokcuemu_thread.ty;
    r.tz = vokcuemu_thread.tz;
}

// The block's next thread that has not started starts on the worker's current context. Threads
// start in order, so the index of the one before is at hand.
inline void start_next_lane(worker& w) {
    const unsigned int t = vokcuemu_thread.next++;
    const lane_record& before = w.lanes[t - 1];
    vokcuemu_thread.lane = t;
    vokcuemu_thread.tx = before.tx + 1;
    vokcuemu_thread.ty = before.ty;
    vokcuemu_thread.tz = before.tz;
    if (vokcuemu_thread.tx == vokcuemu_thread.bdx) {
        vokcuemu_thread.tx = 0;
        if (++vokcuemu_thread.ty == vokcuemu_thread.bdy) {
            vokcuemu_thread.ty = 0;
            ++vokcuemu_thread.tz;
        }
    }
    start_lane(w, t);
}

// The calling context has no thread left to run: it parks and resumes lane n. It goes on, returning
// true, once a thread that has not started needs a context, in this block or a later one of the
// launch: the thread that unparks it starts that thread on it (context_for_new_lane), so that the
// park is the last act of next_thread_slow and the context resumes straight into the thread loop.
inline bool park_for(worker& w, unsigned int n) {
    fcontext_t* const slot = w.stacks.park(w.lanes[vokcuemu_thread.lane].stack);
    enter_lane(w, n);
#if defined(VOKCUEMU_OWN_SWITCH) && !defined(VOKCUEMU_ASAN)
    return vokcuemu_jump_flag(w.lanes[n].context, slot, result_of(w, n));
#else   // the switch carries no value
    keep_left_context(switch_to(w.lanes[n].context, w.lanes[n].stack, slot, false));
    return true;
#endif  // own switch without sanitizer
}

// Every lane at the barrier may go on; `current` (the last to arrive, or -1) goes on running.
void complete_barrier(worker& w, int current) {
    ++w.progress;
    w.done_count = w.bar_count;
    w.done_and = w.bar_and;
    w.done_or = w.bar_or;
    w.bar_count = w.bar_or = 0;
    w.bar_and = 1;
    // Nothing else is runnable: every lane that has not exited is at the barrier. The others go on
    // in the order of their indices.
    w.qhead = w.qsize = 0;
    const unsigned int warps = (vokcuemu_thread.count + 31) / 32;
    for (unsigned int k = 0; k < warps; ++k) {
        warp_meeting& m = w.warps[k];
        unsigned int released = m.at_barrier;
        m.at_barrier = 0;
        if (current >= 0 && static_cast<unsigned int>(current) / 32 == k) released &= ~(1u << (current % 32));
        for (; released != 0; released &= released - 1) w.queue[w.qsize++] = k * 32 + static_cast<unsigned int>(__builtin_ctz(released));
    }
    w.nwaiters = 0;
}

}  // namespace

std::atomic<double> spin_timeout{60.0};  // seconds

namespace {

#if defined(__x86_64__) && defined(__GLIBC__)
// The thread-local blocks of the modules loaded with the program lie just below the thread
// pointer (the thread control block, whose first word points to itself); on a thread the engine
// started, the thread's stack lies below them, so any block within reach below the pointer is
// one of them. Blocks of modules loaded later may be elsewhere, and are left out.
struct tls_search {
    std::uintptr_t top;
    std::uintptr_t low;
};

int lowest_static_block(dl_phdr_info* info, std::size_t, void* data) {
    auto& s = *static_cast<tls_search*>(data);
    if (info->dlpi_tls_data == nullptr) return 0;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[k];
        if (ph.p_type != PT_TLS) continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(info->dlpi_tls_data);
        constexpr std::uintptr_t reach = std::uintptr_t{1} << 20;
        if (begin < s.top && s.top - begin <= reach && ph.p_memsz <= s.top - begin && begin < s.low) s.low = begin;
    }
    return 0;
}

void find_static_tls(worker& w) {
    std::uintptr_t top = 0;
    asm("movq %%fs:0, %0" : "=r"(top));
    tls_search s{top, top};
    dl_iterate_phdr(lowest_static_block, &s);
    w.tls_low = s.low;
    w.tls_size = top - s.low;
}
#else   // other systems: the static shared variables keep the locked atomics
void find_static_tls(worker& w) { w.tls_low = w.tls_size = 0; }
#endif  // x86-64 with glibc

}  // namespace

// The block's dynamic shared memory is the worker's own mapping, which nothing else uses. Static
// shared variables are thread-local variables of the worker's host thread: on the workers the
// engine started (index 0 is the thread that launched the kernel), code outside kernels has no
// pointers to them; the launching thread's thread-local variables are the program's, which other
// threads may hold pointers to.
void open_private_memory(worker& w) {
    vokcuemu_private.shared_low = reinterpret_cast<std::uintptr_t>(w.shared);
    vokcuemu_private.shared_size = w.shared_size;
    if (w.index != 0) {
        if (!w.tls_known) {
            find_static_tls(w);
            w.tls_known = true;
        }
        vokcuemu_private.tls_low = w.tls_low;
        vokcuemu_private.tls_size = w.tls_size;
    } else {
        vokcuemu_private.tls_low = vokcuemu_private.tls_size = 0;
    }
}

void become_fibered(worker& w) {
    vokcuemu_thread.fibered = 1;
    const unsigned int c = vokcuemu_thread.tx + vokcuemu_thread.bdx * (vokcuemu_thread.ty + vokcuemu_thread.bdy * vokcuemu_thread.tz);
    vokcuemu_thread.lane = c;
    vokcuemu_thread.next = c + 1;
    for (unsigned int i = 0; i < c; ++i) w.lanes[i].state = lane_exited;
    start_lane(w, c);
    for (unsigned int i = c + 1; i < vokcuemu_thread.count; ++i) w.lanes[i].state = lane_unstarted;
    w.exited = c;
    w.ready_warps = 0;
    for (unsigned int k = 0; k * 32 < vokcuemu_thread.count; ++k) {
        w.warps[k].waiting = 0;
        w.warps[k].ready = 0;
        w.warps[k].at_barrier = 0;
        w.warps[k].lanes = vokcuemu_thread.count - k * 32 >= 32 ? 0xffffffffu : (1u << (vokcuemu_thread.count - k * 32)) - 1u;
        w.warps[k].exited = c >= k * 32 + 32 ? 0xffffffffu : c > k * 32 ? (1u << (c - k * 32)) - 1u : 0u;
    }
}

void deadlock(worker& w) {
    unsigned int at_barrier = 0, at_warp = 0;
    for (unsigned int i = 0; i < vokcuemu_thread.count; ++i) {
        at_barrier += (w.warps[i / 32].at_barrier >> (i % 32)) & 1u;
        at_warp += w.lanes[i].state == lane_warp || ((w.warps[i / 32].waiting >> (i % 32)) & 1u) != 0;
    }
    std::fprintf(stderr,
                 "vokcuemu: block (%u,%u,%u) cannot go on: %u threads wait at __syncthreads, %u at a warp "
                 "collective whose other lanes wait elsewhere, %u have exited; the launch is stopped\n",
                 vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, at_barrier, at_warp, w.exited);
    fail_launch(w, cudaErrorLaunchTimeout);
}

__attribute__((noinline)) unsigned long long suspend_elsewhere(worker& w, unsigned int c) {
    if (__builtin_expect(any_runnable(w), 1)) {
        const unsigned int n = next_runnable(w, c);
        if (n == c) {
            enter_lane(w, n);
            return result_of(w, c);
        }
        return resume_lane(w, c, n);
    }
    if (__builtin_expect(vokcuemu_thread.next >= vokcuemu_thread.count, 0)) deadlock(w);
    const fcontext_t to = context_for_new_lane(w);
    return switch_lanes(to, w.current_stack, &w.lanes[c].context, 1);
}

#if !defined(VOKCUEMU_OWN_SWITCH) || defined(VOKCUEMU_ASAN)
unsigned long long resumed_lane_result() { return result_of(*this_worker, vokcuemu_thread.lane); }
#endif  // no value in the switch

__attribute__((noinline)) fcontext_t context_for_new_lane(worker& w) {
    fcontext_t f = nullptr;
    fiber_stack* st = nullptr;
    if (w.stacks.unpark(&f, &st)) {
        warm_context(w.stacks.next_parked());
    } else {
        st = w.stacks.take();
        if (st == nullptr) kernel_error(w, cudaErrorLaunchOutOfResources, "no memory for another thread's stack");
        f = make_context(st, &runner_entry);
        w.lane_handed = true;
    }
    w.current_stack = st;
    start_next_lane(w);
    return f;
}

}  // namespace engine

using namespace engine;

namespace {

// A barrier where a kernel thread is not running, or in a block of one thread.
[[noreturn]] __attribute__((noinline)) void misplaced_barrier() {
    if (in_kernel_thread()) kernel_error(*this_worker, cudaErrorLaunchFailure, "__syncthreads in a kernel launched with launch_grid_stride");
    std::fprintf(stderr, "vokcuemu: __syncthreads called outside a kernel\n");
    std::abort();
}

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

// The worker's next block, if any, starts on the calling context.
__attribute__((noinline)) bool next_block(worker& w) {
    if (!start_block(w)) {
        close_private_memory();
        return false;
    }
    open_private_memory(w);
    vokcuemu_thread.next = 1;
    vokcuemu_thread.lane = 0;
    vokcuemu_thread.tx = vokcuemu_thread.ty = vokcuemu_thread.tz = 0;
    return true;
}

}  // namespace

bool next_thread_slow() {
    worker& w = *this_worker;
    if (vokcuemu_thread.fibered != 0) {
        if (__builtin_expect(w.lane_handed, 0)) {
            // A new context's first call: its thread was started for it.
            w.lane_handed = false;
            return true;
        }
        if (vokcuemu_thread.next < vokcuemu_thread.count) {
            w.current_stack = w.lanes[vokcuemu_thread.lane].stack;
            start_next_lane(w);
            return true;
        }
        if (any_runnable(w)) return park_for(w, next_runnable(w, vokcuemu_thread.lane));
        if (w.exited != vokcuemu_thread.count) deadlock(w);
        w.current_stack = w.lanes[vokcuemu_thread.lane].stack;
    }
    // The block in flight is done.
    return next_block(w);
}

void thread_exit_slow() {
    worker& w = *this_worker;
    const unsigned int c = vokcuemu_thread.lane;
    w.lanes[c].state = lane_exited;
    w.warps[c / 32].exited |= 1u << (c % 32);
    ++w.exited;
    ++w.progress;
    if (w.nwaiters > 0 && w.nwaiters + w.exited == vokcuemu_thread.count) complete_barrier(w, -1);
    if (w.warps[c / 32].waiting != 0 || w.asking != 0) recheck_warp(w, c & ~31u);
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
    w.warps[c / 32].at_barrier |= 1u << (c % 32);
    const unsigned int arrived = w.nwaiters + 1;
    w.nwaiters = arrived;
    if (arrived + w.exited == vokcuemu_thread.count) {
        complete_barrier(w, static_cast<int>(c));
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
// to resume or to start; that case keeps nothing across the switch, so it saves no registers of
// its own.
void block_sync() {
    if (__builtin_expect(vokcuemu_thread.mode != mode_thread || vokcuemu_thread.count == 1, 0)) {
        block_barrier(barrier_plain, 0);
        return;
    }
    worker& w = *this_worker;
    if (__builtin_expect(vokcuemu_thread.fibered == 0, 0)) become_fibered(w);
    const unsigned int arrived = w.nwaiters + 1;
    if (__builtin_expect(arrived + w.exited == vokcuemu_thread.count || w.asking != 0 ||
                             (!any_runnable(w) && vokcuemu_thread.next == vokcuemu_thread.count),
                         0)) {
        block_barrier(barrier_plain, 0);
        return;
    }
    const unsigned int c = vokcuemu_thread.lane;
    w.warps[c / 32].at_barrier |= 1u << (c % 32);
    w.nwaiters = arrived;
    suspend(w, c);
}

void yield_point() {
    if (vokcuemu_thread.mode != mode_thread || !in_kernel_thread()) return;
    worker& w = *this_worker;
    if (++w.spins < yield_period) return;
    w.spins = 0;
    // Another block of the launch failed: a thread spinning here may wait for what that block
    // would have done, so the block stops now, as a GPU ends the whole grid at the first fault.
    if (__builtin_expect(w.launch->error.load(std::memory_order_relaxed) != 0, 0)) {
        fail_launch(w, cudaErrorLaunchFailure);
    }
    share_when_due(w);
    check_spinning(w);
    if (vokcuemu_thread.count <= 1) return;
    if (vokcuemu_thread.fibered == 0) become_fibered(w);
    const unsigned int c = vokcuemu_thread.lane;
    w.lanes[c].state = lane_runnable;
    push(w, c);
    suspend_to_yield(w, c);
}

void atomic_point() { yield_point(); }

}  // namespace detail
}  // namespace vokcuemu

__thread vokcuemu::detail::private_memory vokcuemu_private;

void vokcuemu::set_stack_bytes(std::size_t bytes) { detail::set_stack_bytes(bytes); }
void vokcuemu::set_spin_timeout(double seconds) { detail::engine::spin_timeout.store(seconds); }
