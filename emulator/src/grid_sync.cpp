// The grid-wide barrier of cooperative launches. Every block of such a launch runs on a host
// thread of its own (see run_cooperative), so a block can wait for the others without holding up
// any of them: the barrier is the block's barrier, one thread of the block meeting the other
// blocks at a counter, and the block's barrier again.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {

using namespace engine;

bool in_cooperative_launch() { return in_kernel_thread() && this_worker->launch->cooperative; }

namespace {

static_assert(sizeof(std::atomic<unsigned int>) == sizeof(unsigned int), "the generation is a futex word");

unsigned int* futex_word(std::atomic<unsigned int>& a) { return reinterpret_cast<unsigned int*>(&a); }

// Sleeps while the generation is `seen`, for at most 10 ms.
void sleep_while(std::atomic<unsigned int>& generation, unsigned int seen) {
    const timespec wait{0, 10 * 1000 * 1000};
    syscall(SYS_futex, futex_word(generation), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
}

void wake_all(std::atomic<unsigned int>& generation) {
    syscall(SYS_futex, futex_word(generation), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The block's representative waits until every block has arrived at this barrier: it spins a
// little, since the others are often close, then sleeps, since a launch may have many more blocks
// than the machine has cores.
void meet_other_blocks(worker& w) {
    launch_state& L = *w.launch;
    const unsigned int generation = L.grid_generation.load(std::memory_order_acquire);
    if (L.grid_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == L.blocks) {
        L.grid_arrived.store(0, std::memory_order_relaxed);
        L.grid_generation.fetch_add(1, std::memory_order_acq_rel);
        wake_all(L.grid_generation);
        return;
    }
    const auto since = std::chrono::steady_clock::now();
    for (unsigned int k = 1; L.grid_generation.load(std::memory_order_acquire) == generation; ++k) {
        // Another block's failure stops the launch, and so this block.
        if (const int e = L.error.load(std::memory_order_relaxed)) fail_launch(w, static_cast<cudaError_t>(e));
        if (k < 8) {
            sched_yield();
            continue;
        }
        sleep_while(L.grid_generation, generation);
        if (k % 16 != 0) continue;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        const double limit = spin_timeout.load(std::memory_order_relaxed);
        if (limit > 0.0 && waited > limit) {
            std::fprintf(stderr,
                         "vokcuemu: block (%u,%u,%u) has waited %.1f s at a grid-wide barrier that some block never "
                         "reached (every thread of the grid must call it); the launch is stopped\n",
                         vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz, waited);
            fail_launch(w, cudaErrorLaunchTimeout);
        }
    }
}

}  // namespace

void grid_sync() {
    if (!in_kernel_thread()) {
        std::fprintf(stderr, "vokcuemu: grid_group::sync() called outside a kernel\n");
        std::abort();
    }
    worker& w = *this_worker;
    if (!w.launch->cooperative) {
        kernel_error(w, cudaErrorLaunchFailure,
                     "grid_group::sync() needs a cooperative launch (cudaLaunchCooperativeKernel); this one is not");
    }
    // The first thread of the block to go on after its barrier meets the other blocks; the block's
    // threads all read the count of passed barriers before any of them can change it.
    const unsigned int passed = w.grid_syncs;
    __syncthreads();
    worker& after = *this_worker;
    if (after.grid_syncs == passed) {
        after.grid_syncs = passed + 1;
        meet_other_blocks(after);
    }
    __syncthreads();
}

}  // namespace detail
}  // namespace vokcuemu
