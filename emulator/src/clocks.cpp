// The cycle counters of device code. A kernel's clock() and clock64() count cycles of the clock
// rate its device reports (cudaDevAttrClockRate), over a steady clock, so that a kernel spinning
// for a number of cycles waits the time that many cycles take on that device. Each increases with
// every call on a host thread, as a GPU's counter does within a thread. clock() gives the whole
// count, which on a GPU wraps within seconds (programs that keep its low 32 bits get the same
// differences).
//
// clock() is the C library's name: the emulator's definition takes its place in every program
// linked with the runtime, and outside kernel threads answers as the C library does (processor time
// of the process in CLOCKS_PER_SEC ticks, (clock_t)-1 where there is none), so host code reads
// what it always read.
#include <time.h>

#include <chrono>
#include <cstdint>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {

int clock_rate_khz() { return 1216000; }

namespace {

// A thread that reads the clock over and over waits for time to pass: after a run of reads with
// no other thread's in between, each of its reads is a yield point, so that the other threads of
// its block wait alongside it, as they do on a GPU, instead of one after another. A kernel that
// reads the clock a few times to time itself never gets there.
void clock_read_point() {
    constexpr unsigned int spinning = 256;
    thread_local unsigned int last_lane = ~0u, last_block = ~0u, run = 0;
    if (!engine::in_kernel_thread()) return;
    const unsigned int lane = engine::current_lane();
    const unsigned int block = vokcuemu_thread.bx ^ (vokcuemu_thread.by << 11) ^ (vokcuemu_thread.bz << 22);
    if (lane != last_lane || block != last_block) {
        last_lane = lane;
        last_block = block;
        run = 0;
        return;
    }
    if (run < spinning) {
        ++run;
        return;
    }
    yield_point();
}

}  // namespace

long long device_cycles() {
    clock_read_point();
    thread_local long long last = 0;
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const std::uint64_t ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // ns * kHz / 10^6 without overflow for any uptime.
    const std::uint64_t khz = static_cast<std::uint64_t>(clock_rate_khz());
    const std::uint64_t cycles = ns / 1000000u * khz + ns % 1000000u * khz / 1000000u;
    const long long now = static_cast<long long>(cycles & 0x7fffffffffffffffu);
    last = now > last ? now : last + 1;
    return last;
}

}  // namespace detail
}  // namespace vokcuemu

extern "C" clock_t clock() noexcept {
    if (vokcuemu::detail::engine::in_kernel_thread()) return static_cast<clock_t>(vokcuemu::detail::device_cycles());
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return static_cast<clock_t>(-1);
    return static_cast<clock_t>(t.tv_sec) * CLOCKS_PER_SEC + static_cast<clock_t>(t.tv_nsec / (1000000000 / CLOCKS_PER_SEC));
}
