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
#include <utility>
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

// The rows of a group are unrolled first, so that the loop over a row's threads is the one that
// becomes vector lanes.
#if defined(__clang__)
#define VOKCUEMU_UNROLL_ROWS _Pragma("unroll")
#elif defined(__GNUC__)
#define VOKCUEMU_UNROLL_ROWS _Pragma("GCC unroll 16")
#else  // other compilers
#define VOKCUEMU_UNROLL_ROWS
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
    unsigned int workers;       // the launch's team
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

// One row of a tile: element base + k of logical thread k, for k < active. Indices are formed
// in int arithmetic (none reaches n), which lets the compiler see the row's elements as
// consecutive.
template <class State, class Body>
inline void grid_stride_row(State* __restrict states, int active, int base, Body& body) {
    VOKCUEMU_INDEPENDENT_ITERATIONS
    for (int k = 0; k < active; ++k) body(states[k], base + k);
}

// Threads whose states may be held in registers: small and trivially copyable. Stateless loops
// gain nothing from it.
template <class State>
constexpr bool grouped_rows = std::is_trivially_copyable<State>::value && !std::is_empty<State>::value && sizeof(State) <= 16;

// Rows grouped by this many: each thread's state is loaded once, takes the group's elements in
// their order, and is stored once, instead of a load and a store for every element.
constexpr unsigned int row_group = 4;

// A group of row_group whole rows of a tile of `count` threads: elements base + r * stride + k
// of logical thread k, rows r in order. Every element of the group lies below n.
template <class State, class Body>
inline void grid_stride_group(State* __restrict states, int count, int base, int stride, Body& body) {
    VOKCUEMU_INDEPENDENT_ITERATIONS
    for (int k = 0; k < count; ++k) {
        State s = states[k];
        VOKCUEMU_UNROLL_ROWS
        for (int r = 0; r < static_cast<int>(row_group); ++r) body(s, base + r * stride + k);
        states[k] = s;
    }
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

// Buffers at least this large cannot stay cached between launches.
constexpr unsigned long long uncached_bytes = 16ull << 20;

// True when the `end` elements at address(0) are a buffer too large to stay cached.
template <class Address>
inline bool uncached(Address&, unsigned long long end) {
    if constexpr (std::is_same<std::decay_t<Address>, no_address>::value) {
        return false;
    } else {
        using element_t = std::remove_pointer_t<decltype(std::declval<Address&>()(0))>;
        return end * sizeof(element_t) >= uncached_bytes;
    }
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

struct no_groups {};

// One run of `count` consecutive logical threads from `first`, their states in `states`.
template <class Init, class Body, class Finish, class RowRunner, class GroupRunner>
inline void grid_stride_part(int n, unsigned long long first, unsigned int count, unsigned long long stride,
                             Init& init, Finish& finish, RowRunner& run_row, GroupRunner& run_group) {
    using state_t = decltype(init(0));
    static_assert(alignof(state_t) <= 64, "tile storage is aligned to 64");
    state_t* const states = static_cast<state_t*>(tile_storage(count * sizeof(state_t)));
    for (unsigned int k = 0; k < count; ++k) new (states + k) state_t(init(static_cast<int>(first + k)));
    const unsigned long long end = n > 0 ? static_cast<unsigned long long>(n) : 0;
    unsigned long long row = first;
    if constexpr (!std::is_same<std::decay_t<GroupRunner>, no_groups>::value) {
        // Whole groups while the group's last row is whole.
        const unsigned long long span = (row_group - 1) * stride + count;
        for (; row < end && end - row >= span; row += row_group * stride) run_group(states, count, row);
    }
    for (; row < end; row += stride) {
        const unsigned long long left = end - row;
        run_row(states, count, left < count ? static_cast<unsigned int>(left) : count, row);
    }
    for (unsigned int k = 0; k < count; ++k) {
        finish(states[k], static_cast<int>(first + k));
        states[k].~state_t();
    }
}

// The host's grid-stride loop. run_row(states, count, active, row) runs one row of a run of
// `count` threads: element row + k of logical thread k, for k < active. run_group(states, count,
// row), unless it is no_groups, runs row_group whole rows from row.
//
// The engine may offer a tile longer than the states kept at once: it is then run in parts of at
// most tile_threads threads, one after another. Stateless threads keep nothing, so their tile is
// one part however long it is, and each row is one contiguous run of memory.
template <class Init, class Body, class Finish, class RowRunner, class GroupRunner = no_groups>
inline void grid_stride_host(int n, Init& init, Body& body, Finish& finish, RowRunner&& run_row,
                             GroupRunner&& run_group = GroupRunner()) {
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
    if (sizeof(state_t) > 64) {  // large states: one logical thread after another
        for (unsigned int k = 0; k < count; ++k) {
            const int i0 = static_cast<int>(first + k);
            state_t state = init(i0);
            grid_stride_share(n, first + k, stride, state, body);
            finish(state, i0);
        }
        return;
    }
    if (std::is_empty<state_t>::value || count <= tile_threads) {
        grid_stride_part<Init, Body>(n, first, count, stride, init, finish, run_row, run_group);
        return;
    }
    const unsigned int parts = (count - 1) / tile_threads + 1;
    const unsigned int length = (count - 1) / parts + 1;
    for (unsigned int done = 0; done < count; done += length) {
        const unsigned int part = count - done < length ? count - done : length;
        grid_stride_part<Init, Body>(n, first + done, part, stride, init, finish, run_row, run_group);
    }
}

}  // namespace detail

template <class Init, class Body, class Finish, class Address = no_address>
inline void grid_stride(int n, Init&& init, Body&& body, Finish&& finish, Address&& address = Address()) {
    const detail::tile* const tile = vokcuemu_offered_tile;
    const unsigned int count = tile != nullptr ? tile->count : 1u;
    const unsigned long long stride = tile != nullptr ? tile->stride : 1u;
    const unsigned long long end = n > 0 ? static_cast<unsigned long long>(n) : 0;
    // Short rows of a tile lie far apart, which hardware prefetchers do not follow: those of a
    // buffer too large to stay cached are prefetched about 24 KB ahead. Long rows stream well on
    // their own, and in a cached buffer the prefetches would only cost instructions.
    const bool short_rows = tile != nullptr && count < 1024 && detail::uncached(address, end);
    const unsigned long long rows_ahead = short_rows ? 24576ull / (count * 4ull) : 0;
    const unsigned long long ahead = (rows_ahead < 64 ? rows_ahead : 64) * stride;
    auto run_row = [&](auto* states, unsigned int part, unsigned int active, unsigned long long row) {
        if (short_rows) detail::prefetch_row(address, row + ahead, part, end);
        detail::grid_stride_row(states, static_cast<int>(active), static_cast<int>(row), body);
    };
    using state_t = decltype(init(0));
    if constexpr (detail::grouped_rows<state_t>) {
        detail::grid_stride_host(n, init, body, finish, run_row, [&](state_t* states, unsigned int part, unsigned long long row) {
            if (short_rows) {
                for (unsigned int r = 0; r < detail::row_group; ++r) detail::prefetch_row(address, row + ahead + r * stride, part, end);
            }
            detail::grid_stride_group(states, static_cast<int>(part), static_cast<int>(row), static_cast<int>(stride), body);
        });
    } else {
        detail::grid_stride_host(n, init, body, finish, run_row);
    }
}

namespace detail {

// Outputs at least this large are written around the caches, as memset does for large buffers,
// when several workers share the memory bandwidth: they cannot stay cached anyway, and a
// streaming store saves reading each line before it is overwritten. One or two workers do not
// saturate the bandwidth and write faster with ordinary stores, which also let a row's values be
// computed with the states held in registers.
constexpr unsigned long long streaming_bytes = uncached_bytes;
constexpr unsigned int streaming_workers = 3;

template <class T>
constexpr bool streamable = std::is_trivial<T>::value && sizeof(T) <= 16 && 16 % sizeof(T) == 0;

#if defined(__SSE2__)
// One row of a tile into dst[0 .. active-1]: chunks of 256 bytes are computed into a buffer
// that stays in the first-level cache, then streamed out; an unaligned head and what follows
// the last whole chunk are stored directly. Chunks have a fixed length, so that their loops are
// vectorised and unrolled without tests of the length.
template <class T, class State, class Value>
inline void stream_row(T* dst, State* __restrict states, int active, int base, Value& value) {
    constexpr int chunk = 256 / sizeof(T);
    int k = 0;
    for (; k < active && (reinterpret_cast<std::uintptr_t>(dst + k) & 15u) != 0; ++k) dst[k] = value(states[k], base + k);
    alignas(16) T buffer[chunk];
    for (; active - k >= chunk; k += chunk) {
        State* const s = states + k;
        const int first = base + k;
        VOKCUEMU_INDEPENDENT_ITERATIONS
        for (int j = 0; j < chunk; ++j) buffer[j] = value(s[j], first + j);
        char* const to = reinterpret_cast<char*>(dst + k);
        const char* const from = reinterpret_cast<const char*>(buffer);
        for (int b = 0; b < 256; b += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + b), _mm_load_si128(reinterpret_cast<const __m128i*>(from + b)));
        }
    }
    VOKCUEMU_INDEPENDENT_ITERATIONS
    for (; k < active; ++k) dst[k] = value(states[k], base + k);
}
#endif  // __SSE2__

}  // namespace detail

template <class T, class Init, class Value, class Finish>
inline void grid_stride_store(int n, T* out, Init&& init, Value&& value, Finish&& finish) {
    auto body = [&](auto& state, int i) { out[i] = value(state, i); };
#if defined(__SSE2__)
    const detail::tile* const tile = vokcuemu_offered_tile;
    const bool streaming = detail::streamable<T> && tile != nullptr && tile->workers >= detail::streaming_workers && n > 0 &&
                           static_cast<unsigned long long>(n) * sizeof(T) >= detail::streaming_bytes;
    if (streaming) {
        detail::grid_stride_host(n, init, body, finish, [&](auto* states, unsigned int, unsigned int active, unsigned long long row) {
            detail::stream_row(out + row, states, static_cast<int>(active), static_cast<int>(row), value);
        });
        _mm_sfence();  // streaming stores are weakly ordered: complete them before the launch ends
        return;
    }
#endif  // __SSE2__
    ::vokcuemu::grid_stride(n, init, body, finish);
}

}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_GRID_STRIDE_HPP
