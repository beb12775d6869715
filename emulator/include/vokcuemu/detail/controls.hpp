// Controls of the emulator for tests and debugging (not part of the CUDA runtime).
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_CONTROLS_HPP
#define VOKCUEMU_DETAIL_CONTROLS_HPP

// ---------------------------------------------------------------------------------------------
// Controls for tests and debugging (not part of the CUDA runtime)
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {

constexpr int max_devices = 8;

// Number of emulated devices (1 at start, 1 to max_devices). Changing it is meant for test set-up,
// while no allocation is live; the calling thread's current device is reset to 0.
void set_device_count(int count);

// Capacity of each emulated device in bytes (2 GiB at start). A request that does not fit in what
// is left fails with "out of memory".
void set_device_capacity(std::size_t bytes);
std::size_t device_capacity();

// Live device allocations: in all, on one device, and their bytes.
std::size_t live_allocations();
std::size_t live_allocations_on(int device);
std::size_t live_bytes();

// The device that owns the live allocation containing p, or -1 when p lies in none.
int device_of(const void* p);

// Fault injection: the k-th next call (k >= 1) of the given kind fails with `code`, touching
// nothing, as the real call fails. Several failures may be armed at once; clear_failures disarms
// them all.
enum class call { malloc, memcpy };
void fail_nth(call which, int k, cudaError_t code);
void fail_nth(call which, int k);  // cudaErrorMemoryAllocation for malloc, cudaErrorInvalidValue for memcpy
void clear_failures();
// Failures armed and not yet reached: 0 once every armed failure has struck.
std::size_t armed_failures();

// Memory checking of kernels: every allocation made while it is on gets `bytes` of poisoned
// guard space after it, so that an address sanitizer build reports a kernel that runs past the end.
void set_guard_bytes(std::size_t bytes);

// Tiled execution of grid-stride kernels (on at start); off runs every logical thread's whole
// loop in turn, which gives the same results and is kept for comparison.
void set_tiled_execution(bool on);

// Threads that run a grid, the launching thread included (0 and below: the launching thread's
// default OpenMP team size, which OMP_NUM_THREADS sets and which is otherwise the number of
// processors; at most 256 run at once). The other threads are workers of the engine's own, shared
// by every host thread that launches; a launch ends as soon as its blocks are done, so a worker
// that another program keeps from running does not hold it up. The count also becomes the calling
// thread's default OpenMP team size, as with omp_set_num_threads, so that one setting sizes both
// the launches and the program's own parallel regions; 0 gives the thread its default back.
void set_worker_count(int workers);

// Stack size of each logical thread that waits at a barrier or a warp collective (256 KiB at
// start, at least 64 KiB). A thread that overflows it stops its launch with an illegal address.
void set_stack_bytes(std::size_t bytes);

// How long a block may spin at atomics, fences or __nanosleep while no thread of its launch makes
// progress (no thread ends, no barrier completes, no block starts) before the launch is stopped
// with "the launch timed out and was terminated" (60 s at start; 0 never stops it). Such a block
// most likely waits for a block that cannot start until a worker is free.
void set_spin_timeout(double seconds);

// The compiled block loops of barrier kernels built by clang with the block-loop pass (on at
// start, unless VOKCUEMU_CBS=off is in the environment); off runs every launch on fibers.
void set_block_loops(bool on);
bool block_loops();
// How many times a worker ran a launch's blocks as compiled loops, since the program started.
unsigned long long block_loop_runs();

// Test support: each launch of a kernel that the block-loop pass transformed runs on both paths,
// from the same device memory, and the two results are compared bit for bit; a difference is
// reported with the launch and its first differing address, and stops the program. Off at start,
// unless VOKCUEMU_COMPARE_PATHS=1 is in the environment. Only kernels without races belong in
// such a run: a kernel whose threads race, or that counts on warp-synchronous execution, may
// rightly give other bits on each path. The device memory is restored between the runs, so the
// program launches from one host thread at a time while it is on.
void set_path_comparison(bool on);
bool path_comparison();

}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_CONTROLS_HPP
