// Test support: a launch of a kernel that the block-loop pass transformed runs on the compiled
// path and again on fibers, from the same device memory, and the two results must be the same
// bits. The memory is every live device allocation: a copy before the launch, restored between
// the runs.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vokcuemu/runtime.hpp>

#include "allocations.hpp"
#include "block_loops.hpp"
#include "state.hpp"

namespace vokcuemu {
namespace detail {

namespace {

bool read_default() {
    const char* v = std::getenv("VOKCUEMU_COMPARE_PATHS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

std::atomic<bool>& comparing() {
    static std::atomic<bool> on{read_default()};
    return on;
}

struct snapshot {
    std::vector<memory_range> ranges;
    std::vector<char> bytes;
};

snapshot take_snapshot() {
    snapshot s;
    s.ranges = live_device_ranges();
    std::size_t total = 0;
    for (const memory_range& r : s.ranges) total += r.size;
    s.bytes.resize(total);
    std::size_t at = 0;
    for (const memory_range& r : s.ranges) {
        if (r.size > 0) std::memcpy(s.bytes.data() + at, r.start, r.size);
        at += r.size;
    }
    return s;
}

void restore(const snapshot& s) {
    std::size_t at = 0;
    for (const memory_range& r : s.ranges) {
        if (r.size > 0) std::memcpy(r.start, s.bytes.data() + at, r.size);
        at += r.size;
    }
}

// The first byte where memory differs from `s` (taken over the same allocations).
void compare(const snapshot& compiled, const char* launch) {
    std::size_t at = 0;
    for (const memory_range& r : compiled.ranges) {
        const char* c = compiled.bytes.data() + at;
        if (r.size > 0 && std::memcmp(c, r.start, r.size) != 0) {
            std::size_t k = 0;
            while (c[k] == r.start[k]) ++k;
            std::fprintf(stderr,
                         "vokcuemu: the compiled block loops and the fibers wrote different memory in %s: first at %p "
                         "(byte %zu of the allocation at %p): 0x%02x compiled, 0x%02x on fibers\n",
                         launch, static_cast<const void*>(r.start + k), k, static_cast<const void*>(r.start),
                         static_cast<unsigned char>(c[k]), static_cast<unsigned char>(r.start[k]));
            std::abort();
        }
        at += r.size;
    }
}

}  // namespace

void run_grid_of_block_loops(const grid_job& job, const char* launch) {
    if (!comparing().load(std::memory_order_relaxed) || !block_loops()) {
        run_grid(job);
        return;
    }
    const snapshot before = take_snapshot();
    const unsigned long long runs = block_loop_runs();
    run_grid(job);
    // Nothing to compare when no block ran compiled (another launch's may have meanwhile: then
    // the comparison is only made twice), or when the launch failed (the device then keeps its
    // error, and a second launch would not run).
    if (block_loop_runs() == runs || context_error() != cudaSuccess) return;
    const snapshot compiled = take_snapshot();
    restore(before);
    grid_job fibers = job;
    fibers.run_block = nullptr;
    run_grid(fibers);
    if (context_error() != cudaSuccess) {
        std::fprintf(stderr, "vokcuemu: %s failed on fibers after it ran on the compiled block loops\n", launch);
        std::abort();
    }
    compare(compiled, launch);
}

}  // namespace detail

void set_path_comparison(bool on) { detail::comparing().store(on); }
bool path_comparison() { return detail::comparing().load(); }

}  // namespace vokcuemu
