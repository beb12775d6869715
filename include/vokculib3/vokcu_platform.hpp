// The one header that knows which backend is active.
//
// cuda: nvcc compiles the library, kernels run on a GPU through the CUDA runtime.
// host: the host compiler compiles the same sources, and the emulated runtime (vokcuemu) runs the
//       kernels on CPU threads.
//
// Library code reads like ordinary CUDA (__host__ __device__, __global__, threadIdx, cudaMalloc).
// What differs between the backends is written once here: the kernel launch and the grid-stride
// loop.
#ifndef VOKCULIB3_VOKCU_PLATFORM_HPP
#define VOKCULIB3_VOKCU_PLATFORM_HPP

#include <vokculib3/vokcu_config.hpp>

#include <type_traits>
#include <utility>

#if defined(__CUDACC__) && !defined(VOKCU_BACKEND_CUDA)
#define VOKCU_BACKEND_CUDA 1
#endif  // defined(__CUDACC__) && !defined(VOKCU_BACKEND_CUDA)

// VOKCU_DEVICE_PASS is 1 while nvcc compiles device code, else 0: host-and-device functions
// whose two sides must differ (a destructor that frees host memory only) test it.
#if defined(__CUDA_ARCH__)
#define VOKCU_DEVICE_PASS 1
#else  // host code
#define VOKCU_DEVICE_PASS 0
#endif  // __CUDA_ARCH__

#if !defined(VOKCU_BACKEND_CUDA) && defined(__SSE2__)
#include <emmintrin.h>  // streaming stores of the host's grid_stride_store
#endif  // !VOKCU_BACKEND_CUDA && __SSE2__
#include <cstdint>

#if defined(VOKCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#define VOKCU_KERNEL_CODE __device__
#else  // host backend
#define VOKCU_BACKEND_HOST 1
#include <vokcuemu/runtime.hpp>
#define VOKCU_KERNEL_CODE
#endif  // VOKCU_BACKEND_CUDA

// Logical GPU threads are independent (their results may not depend on the order they run in), so
// the host backend may run the threads of one tile row as vector lanes.
#if defined(__clang__)
// clang's assume_safety warns wherever a body cannot be vectorised at all, as in kernels that
// call the C library; its own run-time alias checks vectorise the simple rows.
#define VOKCU_INDEPENDENT_ITERATIONS
#elif defined(__GNUC__)
#define VOKCU_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else  // other compilers
#define VOKCU_INDEPENDENT_ITERATIONS
#endif  // __clang__ / __GNUC__

// VOKCU_WIDE_KERNEL: on x86-64 host backends built by GCC, a kernel marked with it is also built
// for AVX2, and the loader picks the build the processor runs. Everything the kernel calls is
// inlined into each build, so the row loops use the wider vectors. Both builds perform the same
// IEEE operations in the same order (contraction stays off), so they write the same bits. Clang
// does not combine the two attributes; there the kernels have one build.
#if defined(VOKCU_BACKEND_HOST) && defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && \
    !defined(__clang__)
#define VOKCU_WIDE_KERNEL __attribute__((target_clones("avx2", "default"), flatten))
#else  // one build
#define VOKCU_WIDE_KERNEL
#endif  // x86-64 host backend

namespace vokcuda {

// ---------------------------------------------------------------------------------------------
// Kernel launch: a one-dimensional grid of nblocks blocks of nthreads threads, no dynamic shared
// memory, the default stream. It returns at once; a rejected configuration is recorded as the
// pending error. Negative counts become huge unsigned ones, which every GPU rejects.
// ---------------------------------------------------------------------------------------------
#if defined(__CUDACC__)
template <class... P, class... A>
void launch(void (*kernel)(P...), int nblocks, int nthreads, A&&... args) {
    kernel<<<dim3(static_cast<unsigned int>(nblocks)), dim3(static_cast<unsigned int>(nthreads))>>>(
        std::forward<A>(args)...);
}
#elif defined(VOKCU_BACKEND_HOST)
template <class... P, class... A>
void launch(void (*kernel)(P...), int nblocks, int nthreads, A&&... args) {
    vokcuemu::launch(kernel, dim3(static_cast<unsigned int>(nblocks)), dim3(static_cast<unsigned int>(nthreads)),
                     std::forward<A>(args)...);
}
#endif  // __CUDACC__ / VOKCU_BACKEND_HOST

// ---------------------------------------------------------------------------------------------
// Grid-stride loop. The calling GPU thread, with global index i0 = blockIdx.x * blockDim.x +
// threadIdx.x and stride S = blockDim.x * gridDim.x, runs
//
//     state = init(i0);
//     for (i = i0; i < n; i += S) body(state, i);
//     finish(state, i0);
//
// in that order. finish runs also for a thread whose share is empty. The three callables must
// not read the built-in variables: on the host backend one call may run a whole tile of
// consecutive logical threads, element i0 of each, then the next row, each thread keeping its own
// state, which gives exactly the values of the loop above and keeps memory access contiguous.
// A kernel written with it does all of its per-thread work inside the callables.
//
// grid_stride_store(n, out, init, value, finish) is the loop whose body is out[i] = value(state,
// i), for kernels that write each element of one output once. On the host backend a large output
// is written with streaming stores; the values are the same.
// ---------------------------------------------------------------------------------------------
namespace detail {

struct no_state {};

// The optional fifth argument of grid_stride: where element i lies, for kernels that stream
// through one buffer. The host backend prefetches the rows of a tile ahead of their turn; on a GPU
// it is not used.
struct no_address {};

#if defined(VOKCU_BACKEND_HOST)
// One row of a tile: element base + k of logical thread k, for k < active.
template <class State, class Body>
inline void grid_stride_row(State* __restrict states, unsigned int active, int base, Body& body) {
    VOKCU_INDEPENDENT_ITERATIONS
    for (unsigned int k = 0; k < active; ++k) body(states[k], base + static_cast<int>(k));
}
#endif  // VOKCU_BACKEND_HOST

template <class State, class Body>
__host__ __device__ inline void grid_stride_share(int n, unsigned long long first, unsigned long long stride,
                                                  State& state, Body& body) {
    if (n <= 0 || first >= static_cast<unsigned long long>(n)) return;
    int i = static_cast<int>(first);
    for (;;) {
        body(state, i);
        if (static_cast<unsigned long long>(n - i) <= stride) break;  // next index would reach n
        i += static_cast<int>(stride);
    }
}

}  // namespace detail

#if defined(__CUDACC__)
template <class Init, class Body, class Finish, class Address = detail::no_address>
__device__ inline void grid_stride(int n, Init&& init, Body&& body, Finish&& finish, Address&& = Address()) {
    const unsigned long long first = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const unsigned long long stride = static_cast<unsigned long long>(blockDim.x) * gridDim.x;
    const int i0 = static_cast<int>(first);
    auto state = init(i0);
    detail::grid_stride_share(n, first, stride, state, body);
    finish(state, i0);
}

template <class T, class Init, class Value, class Finish>
__device__ inline void grid_stride_store(int n, T* out, Init&& init, Value&& value, Finish&& finish) {
    grid_stride(n, init, [&](auto& state, int i) { out[i] = value(state, i); }, finish);
}
#elif defined(VOKCU_BACKEND_HOST)
namespace detail {

// A hint to bring the cache line at p close. GCC 12 drops __builtin_prefetch whose address comes
// from a call it has analysed, so x86 gets the instruction itself.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else   // other processors
    __builtin_prefetch(p);
#endif  // __x86_64__ || __i386__
}

// Prefetches the part of row `row` that a tile of `count` threads will touch.
template <class Address>
inline void prefetch_row(Address& address, unsigned long long row, unsigned int count, unsigned long long end) {
    if constexpr (!std::is_same<std::decay_t<Address>, no_address>::value) {
        if (row >= end) return;
        const unsigned long long last = row + count < end ? row + count : end;
        using element_t = std::remove_pointer_t<decltype(address(0))>;
        constexpr unsigned int step = sizeof(element_t) >= 64 ? 1u : 64u / sizeof(element_t);
        for (unsigned long long i = row; i < last; i += step) prefetch(address(static_cast<int>(i)));
    }
}

}  // namespace detail

namespace detail {

// The host's grid-stride loop. run_row(states, active, row) runs one row of a tile: element
// row + k of logical thread k, for k < active.
template <class Init, class Body, class Finish, class RowRunner>
inline void grid_stride_host(int n, Init& init, Body& body, Finish& finish, RowRunner&& run_row) {
    using state_t = decltype(init(0));
    const unsigned long long stride = static_cast<unsigned long long>(blockDim.x) * gridDim.x;
    vokcuemu::detail::tile* const tile = vokcuemu::detail::offered_tile;
    if (tile == nullptr) {
        const unsigned long long first = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
        const int i0 = static_cast<int>(first);
        state_t state = init(i0);
        grid_stride_share(n, first, stride, state, body);
        finish(state, i0);
        return;
    }
    tile->used = true;
    const unsigned int count = tile->count;
    const unsigned long long first = tile->first;
    constexpr unsigned int capacity = vokcuemu::detail::tile_threads;
    if (sizeof(state_t) > 64 || count > capacity) {  // large states: one logical thread after another
        for (unsigned int k = 0; k < count; ++k) {
            const int i0 = static_cast<int>(first + k);
            state_t state = init(i0);
            grid_stride_share(n, first + k, stride, state, body);
            finish(state, i0);
        }
        return;
    }
    static_assert(alignof(state_t) <= 64, "tile storage is aligned to 64");
    state_t* const states = static_cast<state_t*>(vokcuemu::detail::tile_storage(count * sizeof(state_t)));
    for (unsigned int k = 0; k < count; ++k) new (states + k) state_t(init(static_cast<int>(first + k)));
    const unsigned long long end = n > 0 ? static_cast<unsigned long long>(n) : 0;
    for (unsigned long long row = first; row < end; row += stride) {
        const unsigned long long left = end - row;
        run_row(states, left < count ? static_cast<unsigned int>(left) : count, row);
    }
    for (unsigned int k = 0; k < count; ++k) {
        finish(states[k], static_cast<int>(first + k));
        states[k].~state_t();
    }
}

}  // namespace detail

template <class Init, class Body, class Finish, class Address = detail::no_address>
inline void grid_stride(int n, Init&& init, Body&& body, Finish&& finish, Address&& address = Address()) {
    const unsigned long long stride = static_cast<unsigned long long>(blockDim.x) * gridDim.x;
    const vokcuemu::detail::tile* const tile = vokcuemu::detail::offered_tile;
    const unsigned int count = tile != nullptr ? tile->count : 1u;
    const unsigned long long end = n > 0 ? static_cast<unsigned long long>(n) : 0;
    // Short rows of a tile lie far apart, which hardware prefetchers do not follow: those are
    // prefetched about 24 KB ahead. Long rows stream well on their own.
    const bool short_rows = count < 1024;
    const unsigned long long rows_ahead = short_rows ? 24576ull / (count * 4ull) : 0;
    const unsigned long long ahead = (rows_ahead < 64 ? rows_ahead : 64) * stride;
    detail::grid_stride_host(n, init, body, finish, [&](auto* states, unsigned int active, unsigned long long row) {
        if (short_rows) detail::prefetch_row(address, row + ahead, count, end);
        detail::grid_stride_row(states, active, static_cast<int>(row), body);
    });
}

namespace detail {

// Outputs at least this large are written around the caches, as memset does for large buffers:
// they cannot stay cached anyway, and a streaming store saves reading each line before it is
// overwritten.
constexpr unsigned long long streaming_bytes = 16ull << 20;

template <class T>
constexpr bool streamable = std::is_trivial<T>::value && sizeof(T) <= 16 && 16 % sizeof(T) == 0;

#if defined(__SSE2__)
// One row of a tile into dst[0 .. active-1]: chunks of up to 256 bytes are computed into a
// buffer that stays in the first-level cache, then streamed out; an unaligned head and the bytes
// after the last whole 16 are stored directly.
template <class T, class State, class Value>
inline void stream_row(T* dst, State* __restrict states, unsigned int active, int base, Value& value) {
    constexpr unsigned int chunk = 256 / sizeof(T);
    constexpr unsigned int per_store = 16 / sizeof(T);
    unsigned int k = 0;
    for (; k < active && (reinterpret_cast<std::uintptr_t>(dst + k) & 15u) != 0; ++k) {
        dst[k] = value(states[k], base + static_cast<int>(k));
    }
    alignas(16) T buffer[chunk];
    while (k < active) {
        const unsigned int len = active - k < chunk ? active - k : chunk;
        State* const s = states + k;
        const int first = base + static_cast<int>(k);
        VOKCU_INDEPENDENT_ITERATIONS
        for (unsigned int j = 0; j < len; ++j) buffer[j] = value(s[j], first + static_cast<int>(j));
        const unsigned int whole = len - len % per_store;
        char* const to = reinterpret_cast<char*>(dst + k);
        const char* const from = reinterpret_cast<const char*>(buffer);
        for (unsigned int b = 0; b < whole * sizeof(T); b += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + b), _mm_load_si128(reinterpret_cast<const __m128i*>(from + b)));
        }
        for (unsigned int j = whole; j < len; ++j) dst[k + j] = buffer[j];
        k += len;
    }
}
#endif  // __SSE2__

}  // namespace detail

template <class T, class Init, class Value, class Finish>
inline void grid_stride_store(int n, T* out, Init&& init, Value&& value, Finish&& finish) {
    auto body = [&](auto& state, int i) { out[i] = value(state, i); };
#if defined(__SSE2__)
    const bool streaming = detail::streamable<T> && vokcuemu::detail::offered_tile != nullptr && n > 0 &&
                           static_cast<unsigned long long>(n) * sizeof(T) >= detail::streaming_bytes;
    if (streaming) {
        detail::grid_stride_host(n, init, body, finish, [&](auto* states, unsigned int active, unsigned long long row) {
            detail::stream_row(out + row, states, active, static_cast<int>(row), value);
        });
        _mm_sfence();  // streaming stores are weakly ordered: complete them before the launch ends
        return;
    }
#endif  // __SSE2__
    grid_stride(n, init, body, finish);
}
#endif  // __CUDACC__ / VOKCU_BACKEND_HOST

#if defined(__CUDACC__) || defined(VOKCU_BACKEND_HOST)
// The stateless form: body(i) for each element of the calling thread's share.
template <class Body>
VOKCU_KERNEL_CODE inline void grid_stride(int n, Body&& body) {
    grid_stride(
        n, [](int) { return detail::no_state{}; }, [&](detail::no_state&, int i) { body(i); },
        [](detail::no_state&, int) {});
}

// The stateless form of grid_stride_store: out[i] = value(i).
template <class T, class Value>
VOKCU_KERNEL_CODE inline void grid_stride_store(int n, T* out, Value&& value) {
    grid_stride_store(
        n, out, [](int) { return detail::no_state{}; }, [&](detail::no_state&, int i) { return value(i); },
        [](detail::no_state&, int) {});
}
#endif  // defined(__CUDACC__) || defined(VOKCU_BACKEND_HOST)

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_PLATFORM_HPP
