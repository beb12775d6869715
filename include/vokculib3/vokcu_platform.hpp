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

#include <cstddef>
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

#include <cstdint>

#if defined(VOKCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#else  // host backend
#define VOKCU_BACKEND_HOST 1
#include <vokcuemu/runtime.hpp>
#endif  // VOKCU_BACKEND_CUDA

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
// Kernel launch, written once for both backends:
//
//     launch(kernel, grid, block, args...)              grid and block are ints or dim3
//     launch(kernel, launch_shape{grid, block, shared_bytes, stream}, args...)
//     launch_grid_stride(kernel, grid, block, args...)  for kernels whose whole body is one
//                                                       grid_stride loop (see below)
//
// A launch returns at once; a rejected configuration is recorded as the pending error. Negative
// int counts become huge unsigned ones, which every GPU rejects.
// ---------------------------------------------------------------------------------------------
struct launch_shape {
    dim3 grid;
    dim3 block;
    std::size_t shared_bytes = 0;
    cudaStream_t stream = 0;
};

namespace detail {

inline dim3 to_dim3(const dim3& d) { return d; }
template <class I, class = std::enable_if_t<std::is_integral<I>::value>>
inline dim3 to_dim3(I count) {
    return dim3(static_cast<unsigned int>(count));
}
template <class S>
constexpr bool is_shape_part = std::is_integral<std::decay_t<S>>::value || std::is_same<std::decay_t<S>, dim3>::value;

}  // namespace detail

#if defined(__CUDACC__)
template <class... P, class... A>
void launch(void (*kernel)(P...), const launch_shape& shape, A&&... args) {
    kernel<<<shape.grid, shape.block, shape.shared_bytes, shape.stream>>>(std::forward<A>(args)...);
}
#elif defined(VOKCU_BACKEND_HOST)
template <class... P, class... A>
void launch(void (*kernel)(P...), const launch_shape& shape, A&&... args) {
    vokcuemu::launch(kernel, vokcuemu::launch_config{shape.grid, shape.block, shape.shared_bytes, shape.stream},
                     std::forward<A>(args)...);
}
#endif  // __CUDACC__ / VOKCU_BACKEND_HOST

#if defined(__CUDACC__) || defined(VOKCU_BACKEND_HOST)
template <class... P, class G, class B, class... A,
          class = std::enable_if_t<detail::is_shape_part<G> && detail::is_shape_part<B>>>
void launch(void (*kernel)(P...), G grid, B block, A&&... args) {
    launch(kernel, launch_shape{detail::to_dim3(grid), detail::to_dim3(block)}, std::forward<A>(args)...);
}
#endif  // defined(__CUDACC__) || defined(VOKCU_BACKEND_HOST)

#if defined(__CUDACC__)
template <class... P, class G, class B, class... A>
void launch_grid_stride(void (*kernel)(P...), G grid, B block, A&&... args) {
    launch(kernel, grid, block, std::forward<A>(args)...);
}
#elif defined(VOKCU_BACKEND_HOST)
template <class... P, class G, class B, class... A>
void launch_grid_stride(void (*kernel)(P...), G grid, B block, A&&... args) {
    vokcuemu::launch_grid_stride(kernel, detail::to_dim3(grid), detail::to_dim3(block), std::forward<A>(args)...);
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
// in that order. finish runs also for a thread whose share is empty. A kernel whose whole body is
// one such loop, with callables that read no built-in variable, may be launched with
// launch_grid_stride: on the host backend one call then runs a whole tile of consecutive logical
// threads, element i0 of each, then the next row, each thread keeping its own state, which gives
// exactly the values of the loop above and keeps memory access contiguous. Launched with launch,
// every thread runs its own loop.
//
// grid_stride_store(n, out, init, value, finish) is the loop whose body is out[i] = value(state,
// i), for kernels that write each element of one output once. On the host backend a large output
// is written with streaming stores; the values are the same.
// ---------------------------------------------------------------------------------------------
namespace detail {

struct no_state {};

#if defined(VOKCU_BACKEND_HOST)
using no_address = vokcuemu::no_address;
#else  // cuda backend
// The optional fifth argument of grid_stride: where element i lies, for kernels that stream
// through one buffer. The host backend prefetches the rows of a tile ahead of their turn; on a GPU
// it is not used.
struct no_address {};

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
#endif  // VOKCU_BACKEND_HOST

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
template <class Init, class Body, class Finish, class Address = detail::no_address>
inline void grid_stride(int n, Init&& init, Body&& body, Finish&& finish, Address&& address = Address()) {
    ::vokcuemu::grid_stride(n, init, body, finish, address);
}

template <class T, class Init, class Value, class Finish>
inline void grid_stride_store(int n, T* out, Init&& init, Value&& value, Finish&& finish) {
    ::vokcuemu::grid_stride_store(n, out, init, value, finish);
}
#endif  // __CUDACC__ / VOKCU_BACKEND_HOST

#if defined(__CUDACC__) || defined(VOKCU_BACKEND_HOST)
// The stateless form: body(i) for each element of the calling thread's share.
template <class Body>
__device__ inline void grid_stride(int n, Body&& body) {
    grid_stride(
        n, [](int) { return detail::no_state{}; }, [&](detail::no_state&, int i) { body(i); },
        [](detail::no_state&, int) {});
}

// The stateless form of grid_stride_store: out[i] = value(i).
template <class T, class Value>
__device__ inline void grid_stride_store(int n, T* out, Value&& value) {
    grid_stride_store(
        n, out, [](int) { return detail::no_state{}; }, [&](detail::no_state&, int i) { return value(i); },
        [](detail::no_state&, int) {});
}
#endif  // defined(__CUDACC__) || defined(VOKCU_BACKEND_HOST)

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_PLATFORM_HPP
