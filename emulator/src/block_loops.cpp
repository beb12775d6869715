// The compiled-loop path: each block of a kernel that the block-loop pass transformed is one call
// of its block function, on the worker's context, with the block's indices set as for the fiber
// path. The function stores the running thread's index into the thread state as it goes, so a
// fault, a failed assert or a trap names the thread exactly as on the fiber path.
#include "block_loops.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <vokcuemu/runtime.hpp>

extern "C" {

// Read by untransformed block functions, which then run nothing; never set.
int vokcuemu_cbs_enabled = 0;

// The per-thread arrays of a compiled block (values live across barriers, local arrays, the
// exited-thread mask): the worker's own memory, 64-byte aligned, kept between blocks.
void* vokcuemu_cbs_scratch(std::uint64_t bytes) {
    struct buffer {
        void* p = nullptr;
        std::uint64_t size = 0;
        ~buffer() { ::operator delete(p, std::align_val_t{64}); }
    };
    thread_local buffer b;
    if (bytes > b.size) {
        ::operator delete(b.p, std::align_val_t{64});
        b.p = nullptr;
        b.size = 0;
        b.p = ::operator new(bytes, std::align_val_t{64}, std::nothrow);
        if (b.p == nullptr) vokcuemu::detail::device_fail("no memory for the per-thread arrays of a compiled block");
        // The loops may load a lane past a block's threads that they then do not use: defined bits.
        std::memset(b.p, 0, bytes);
        b.size = bytes;
    }
    return b.p;
}

// Checked builds: the live threads of a block left a region by different barriers, which a
// kernel whose barriers all threads reach never does; the pass took the branch for uniform.
[[noreturn]] void vokcuemu_cbs_diverged(unsigned int region, unsigned int one, unsigned int other) {
    char what[160];
    std::snprintf(what, sizeof what,
                  "threads of one block left region %u of the compiled block loops by different barriers (%u and %u)",
                  region, one, other);
    vokcuemu::detail::device_fail(what);
}

}  // extern "C"

namespace vokcuemu {
namespace detail {
namespace engine {

namespace {

// VOKCUEMU_CBS=off in the environment keeps every launch on fibers.
bool read_default() {
    const char* v = std::getenv("VOKCUEMU_CBS");
    return v == nullptr || (std::strcmp(v, "off") != 0 && std::strcmp(v, "0") != 0);
}

std::atomic<bool>& enabled() {
    static std::atomic<bool> on{read_default()};
    return on;
}

}  // namespace

std::atomic<std::uint64_t> compiled_runs{0};

// A context that the fiber path starts for a thread of its fibered block goes on with that block.
bool takes_block_loops(const worker& w) {
    return w.launch->job->run_block != nullptr && vokcuemu_thread.fibered == 0 &&
           enabled().load(std::memory_order_relaxed);
}

bool run_block_loops(worker& w) {
    const grid_job& job = *w.launch->job;
    bool first = true;
    while (start_block(w)) {
        vokcuemu_thread.tx = vokcuemu_thread.ty = vokcuemu_thread.tz = 0;
        vokcuemu_thread.lane = 0;
        if (job.run_block(job.call) == 0) {
            --w.block_next;  // not run: the fiber path takes it again
            return false;
        }
        if (first) compiled_runs.fetch_add(1, std::memory_order_relaxed);
        first = false;
    }
    return true;
}



}  // namespace engine
}  // namespace detail

void set_block_loops(bool on) { detail::engine::enabled().store(on); }
bool block_loops() { return detail::engine::enabled().load(); }
unsigned long long block_loop_runs() { return detail::engine::compiled_runs.load(); }

}  // namespace vokcuemu
