// Private state shared by the emulator's sources.
#ifndef VOKCUEMU_SRC_STATE_HPP
#define VOKCUEMU_SRC_STATE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>

#include <vokcuemu/runtime.hpp>

namespace vokcuemu {
namespace detail {

// ---------------------------------------------------------------------------------------------
// Errors and devices
// ---------------------------------------------------------------------------------------------

// Records e as the calling thread's pending error when it is one, and returns it.
cudaError_t record(cudaError_t e);

// Clears the calling thread's pending error (cudaDeviceReset).
void clear_pending();

// The calling thread's pending error alone (no sticky one), and its restoration: the driver's
// calls use the runtime's and leave its pending error as they found it.
cudaError_t peek_pending();
void restore_pending(cudaError_t e);

// Whether a runtime call has used a device yet: the runtime's initialisation, which initialises
// the driver as well.
bool runtime_started();

// The calling thread's current device, or -1 when it no longer exists.
int current_device();
int device_count();

// Multiprocessors of every emulated device (cudaDeviceProp::multiProcessorCount, occupancy):
// the engine's number of workers.
int multiprocessor_count();

// The clock rate of every emulated device in kHz, at which device code's clocks count.
int clock_rate_khz();

// Blocks of `block_threads` threads with `shared` bytes of dynamic shared memory each that the
// device holds at once, over all its multiprocessors, as the occupancy calls count them for `func`.
int resident_blocks(const void* func, unsigned int block_threads, std::size_t shared);

// The dynamic shared memory the calling kernel thread's launch asked for; 0 outside kernels.
std::size_t dynamic_shared_bytes();

// What a call that works on the current device must return first: cudaErrorInvalidDevice when
// the device no longer exists, its sticky error when a kernel faulted on it, else cudaSuccess.
// It records nothing.
cudaError_t context_error();

// A kernel fault (illegal address, device assert, ...) on the calling thread's current device:
// every later call on that device returns it until cudaDeviceReset, as on a GPU. The first fault
// stays, and is recorded as the calling thread's pending error. Call it on the host thread
// that launched the kernel (the current device and the pending error are per host thread).
void record_sticky(cudaError_t e);

// The sticky error of a device (cudaSuccess when there is none); clearing is cudaDeviceReset's.
cudaError_t sticky_error(int device);

// ---------------------------------------------------------------------------------------------
// Streams and events
// ---------------------------------------------------------------------------------------------

// True for the default handles (0, cudaStreamLegacy, cudaStreamPerThread) and for a live stream
// created on the calling thread's current device: what a launch into `stream` needs.
bool valid_stream(cudaStream_t stream);

// True for the default handles and for any live stream (of any device): what an asynchronous
// copy needs.
bool live_stream(cudaStream_t stream);

// The device of a live stream (the calling thread's current device for the default handles), or
// -1 for a handle that names no live stream.
int stream_device(cudaStream_t stream);

// True for a live event.
bool live_event(cudaEvent_t event);

// A fresh handle value, never handed out before (streams and events draw from the same series).
std::uintptr_t next_handle();

// Destroys the streams and events created on `device` (cudaDeviceReset).
void drop_streams(int device);
void drop_events(int device);

// The flags of a live stream (cudaStreamDefault for the default handles), -1 for a handle that
// names no live stream.
int stream_flags(cudaStream_t stream);

// cudaErrorInvalidDeviceFunction for a kernel address never registered with its types (see
// launch_api.hpp); the first time for each address, `call` says why on stderr.
cudaError_t unknown_kernel(const void* kernel, const char* call);

// ---------------------------------------------------------------------------------------------
// Stream capture: the calls below are for the stream calls to make while capture_open()
// ---------------------------------------------------------------------------------------------

// Work given to `stream`: true when a capture took it (as a node of `type` that runs `work` when
// its graph runs) or refused it (`result` is then the error to record and return).
bool capture_work(cudaStream_t stream, cudaGraphNodeType type, std::function<cudaError_t(cudaStream_t)> work,
                  cudaError_t& result);

// A call that a capture in global or thread-local mode forbids (cudaMalloc, synchronous copies,
// device synchronisation): cudaErrorStreamCaptureUnsupported when one is open, which it
// invalidates.
cudaError_t capture_unsafe_call();

// A wait for `stream` (synchronisation, query): cudaErrorStreamCaptureUnsupported when it
// captures, which invalidates its capture.
cudaError_t capture_wait(cudaStream_t stream);

// cudaEventRecord and cudaStreamWaitEvent: true when a capture took the call (or refused it with
// `result`).
bool capture_event_record(cudaEvent_t event, cudaStream_t stream, cudaError_t& result);
bool capture_event_wait(cudaStream_t stream, cudaEvent_t event, cudaError_t& result);

// cudaErrorCapturedEvent for an event last recorded in a capture still open.
cudaError_t captured_event_error(cudaEvent_t event);

bool capturing(cudaStream_t stream);

// A fill of `height` rows of `width` elements of `size` bytes (1, 2 or 4) with the low bytes of
// `value`, checked as cudaMemset2DAsync checks its rows.
cudaError_t fill_elements(void* dst, std::size_t pitch, unsigned int value, unsigned int size, std::size_t width,
                          std::size_t height, cudaStream_t stream);

// ---------------------------------------------------------------------------------------------
// Device memory
// ---------------------------------------------------------------------------------------------

// True for any address inside the address range reserved for device memory, whether a live
// allocation, a freed one or a guard page holds it. Lock-free and async-signal-safe: the engine's
// fault handler calls it to tell a kernel's bad device access from a fault of its own.
bool in_device_range(const void* addr);

// Frees every device allocation of `device` (cudaDeviceReset).
void free_device_memory(int device);

// The common path of the allocating calls for `size` bytes of `pool` on `device`: the memory is
// cudaMalloc's, and the pool counts it from now until it is freed. Records its error.
cudaError_t allocate_in_pool(void** devPtr, std::size_t size, int device, std::uintptr_t pool);

// ---------------------------------------------------------------------------------------------
// Memory pools
// ---------------------------------------------------------------------------------------------

// The device memory's accounting calls, made under its lock (the pools' lock is always taken
// after it, never before). pool_take counts a new allocation of `bytes`: cudaErrorInvalidValue
// for a pool destroyed meanwhile, cudaErrorMemoryAllocation past the pool's maximum size.
// pool_give counts its free.
cudaError_t pool_take(std::uintptr_t pool, std::size_t bytes);
void pool_give(std::uintptr_t pool, std::size_t bytes);

// A synchronisation of `device`: its pools give back what they hold above their release
// thresholds.
void release_pools(int device);

// Destroys the pools created on `device` and resets its default pool (cudaDeviceReset, once the
// device's memory is freed).
void drop_pools(int device);

// Host memory that kernels and copies may treat as device memory: pinned and registered host
// memory (mapped, with unified addressing the same address on both sides) and the variables whose
// symbol address was taken. True when [p, p + bytes) lies inside one such range.
bool device_visible_host(const void* p, std::size_t bytes);

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_STATE_HPP
