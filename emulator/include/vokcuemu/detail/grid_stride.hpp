// The grid-stride loop of the host backend.
//
// The calling logical thread, with global index i0 = blockIdx.x * blockDim.x + threadIdx.x and
// stride S = blockDim.x * gridDim.x, runs
//
//     state = init(i0);
//     for (i = i0; i < n; i += S) body(state, i);
//     finish(state, i0);
//
// For a kernel launched with launch_grid_stride (its whole body is this loop, and its callables
// read no built-in variable), the engine offers a tile of consecutive logical threads to the
// first of them, and one call runs the whole tile row by row: element i0 of each thread, then the
// next row, each thread keeping its own state. That gives exactly the values of the loop above
// and keeps memory access contiguous. Any other kernel runs the loop of its own thread.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_GRID_STRIDE_HPP
#define VOKCUEMU_DETAIL_GRID_STRIDE_HPP

#include <cstdint>
#include <new>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>  // streaming stores of grid_stride_store
#endif  // __SSE2__

// Logical GPU threads are independent (their results may not depend on the order they run in), so
// the threads of one tile row may run as vector lanes.
#if defined(__clang__)
// clang's assume_safety warns wherever a body cannot be vectorised at all, as in kernels that
// call the C library; its own run-time alias checks vectorise the simple rows.
#define VOKCUEMU_INDEPENDENT_ITERATIONS
#elif defined(__GNUC__)
#define VOKCUEMU_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else  // other compilers
#define VOKCUEMU_INDEPENDENT_ITERATIONS
#endif  // __clang__ / __GNUC__

namespace vokcuemu {
namespace detail {

// The most logical threads in one tile.
constexpr unsigned int tile_threads = 8192;

// A run of consecutive logical threads of a one-dimensional grid that one grid-stride loop
// executes together. It is offered only while the first thread of the run executes; the loop
// that takes it marks it used, and the engine then skips the other threads of the run.
struct tile {
    unsigned int first;         // global index of the first logical thread
    unsigned int count;         // number of logical threads
    unsigned long long stride;  // threads in the grid
    bool used;
};

// A buffer of at least `bytes` bytes, aligned to 64, owned by the calling host thread and reused
// by its next tiles: where a grid-stride loop keeps the states of a tile's threads.
void* tile_storage(std::size_t bytes);

}  // namespace detail
}  // namespace vokcuemu

extern __thread vokcuemu::detail::tile* vokcuemu_offered_tile;

namespace vokcuemu {

// The optional fifth argument of grid_stride is an element address function, for kernels that
// stream through one buffer: the rows of a tile are prefetched ahead of their turn.
struct no_address {};

namespace detail {

template <class State, class Body>
inline void grid_stride_share(int n, unsigned long long first, unsigned long long stride, State& state, Body& body) {
    if (n <= 0 || first >= static_cast<unsigned long long>(n)) return;
    int i = static_cast<int>(first);
    for (;;) {
        body(state, i);
        if (static_cast<unsigned long long>(n - i) <= stride) break;  // next index would reach n
        i += static_cast<int>(stride);
    }
}

// One row of a tile: element base + k of logical thread k, for k < active.
template <class State, class Body>
inline void grid_stride_row(State* __restrict states, unsigned int active, int base, Body& body) {
    VOKCUEMU_INDEPENDENT_ITERATIONS
    for (unsigned int k = 0; k < active; ++k) body(states[k], base + static_cast<int>(k));
}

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
    tile* const tile = vokcuemu_offered_tile;
    if (tile == nullptr) {
        const unsigned long long stride = static_cast<unsigned long long>(blockDim.x) * gridDim.x;
        const unsigned long long first = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
        const int i0 = static_cast<int>(first);
        state_t state = init(i0);
        grid_stride_share(n, first, stride, state, body);
        finish(state, i0);
        return;
    }
    tile->used = true;
    const unsigned long long stride = tile->stride;
    const unsigned int count = tile->count;
    const unsigned long long first = tile->first;
    constexpr unsigned int capacity = tile_threads;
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
    state_t* const states = static_cast<state_t*>(tile_storage(count * sizeof(state_t)));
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

template <class Init, class Body, class Finish, class Address = no_address>
inline void grid_stride(int n, Init&& init, Body&& body, Finish&& finish, Address&& address = Address()) {
    const detail::tile* const tile = vokcuemu_offered_tile;
    const unsigned int count = tile != nullptr ? tile->count : 1u;
    const unsigned long long stride = tile != nullptr ? tile->stride : 1u;
    const unsigned long long end = n > 0 ? static_cast<unsigned long long>(n) : 0;
    // Short rows of a tile lie far apart, which hardware prefetchers do not follow: those are
    // prefetched about 24 KB ahead. Long rows stream well on their own.
    const bool short_rows = tile != nullptr && count < 1024;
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
        VOKCUEMU_INDEPENDENT_ITERATIONS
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
    const bool streaming = detail::streamable<T> && vokcuemu_offered_tile != nullptr && n > 0 &&
                           static_cast<unsigned long long>(n) * sizeof(T) >= detail::streaming_bytes;
    if (streaming) {
        detail::grid_stride_host(n, init, body, finish, [&](auto* states, unsigned int active, unsigned long long row) {
            detail::stream_row(out + row, states, active, static_cast<int>(row), value);
        });
        _mm_sfence();  // streaming stores are weakly ordered: complete them before the launch ends
        return;
    }
#endif  // __SSE2__
    ::vokcuemu::grid_stride(n, init, body, finish);
}

}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_GRID_STRIDE_HPP
