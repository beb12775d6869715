// Kernel launch.
//
// The arguments are converted to the kernel's parameter types once, as a real launch copies
// them, and every logical thread calls the kernel with its own copy. The kernel call is a
// compile-time part of the thread loop that the engine runs for each block (run_threads below),
// so that an ordinary kernel is inlined into the loop over its block's threads.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_LAUNCH_HPP
#define VOKCUEMU_DETAIL_LAUNCH_HPP

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vokcuemu {

// The shape of a launch, as the four parts of a triple-chevron configuration.
struct launch_config {
    dim3 grid;
    dim3 block;
    std::size_t shared_bytes;
    cudaStream_t stream;
};

namespace detail {

// What the engine needs to run a grid.
struct grid_job {
    launch_config config;
    // Runs logical threads as the engine hands them out, until it hands out none.
    void (*run_threads)(const void* call);
    // Runs the calling logical thread once (for the tiles of grid-stride kernels).
    void (*run_one)(const void* call);
    const void* call;
    // The kernel does all of its per-thread work inside one grid-stride loop, so tiles of
    // consecutive threads may run row by row.
    bool grid_stride;
    // Runs every thread of the block the engine has set up, as compiled loops, and returns 1;
    // returns 0, having run nothing, when the compiler did not transform the kernel. Null
    // without the block-loop pass.
    int (*run_block)(const void* call);
};

// Checks the configuration as a compute-capability-5.2 GPU does, records a rejected one as the
// calling thread's pending error, and otherwise runs every logical thread once before it returns.
void run_grid(const grid_job& job);
// run_grid for a kernel built with the block-loop pass; with the path comparison on, runs it on
// both paths and compares what they wrote. `launch` names the launch in a report.
void run_grid_of_block_loops(const grid_job& job, const char* launch);

// The engine's side of the thread loop: the next thread to run when the fast path has none, and
// the end of a thread in a block whose threads wait for one another.
bool next_thread_slow();
void thread_exit_slow();

// The thread loop of a block. Threads of a block run in order, so as long as none of them has
// waited for another the next thread is the current index plus one; flatten inlines the kernel
// and what it calls into the loop.
template <class Call>
__attribute__((flatten)) void run_threads(const void* p) {
    const Call& call = *static_cast<const Call*>(p);
    while (next_thread_slow()) {
        for (;;) {
            call();
            if (__builtin_expect(vokcuemu_thread.fibered != 0, 0)) {
                thread_exit_slow();
                break;
            }
            if (__builtin_expect(++vokcuemu_thread.tx == vokcuemu_thread.bdx, 0)) {
                vokcuemu_thread.tx = 0;
                if (++vokcuemu_thread.ty == vokcuemu_thread.bdy) {
                    vokcuemu_thread.ty = 0;
                    if (++vokcuemu_thread.tz == vokcuemu_thread.bdz) break;
                }
            }
        }
    }
}

template <class Call>
void run_one(const void* p) {
    (*static_cast<const Call*>(p))();
}

#ifdef VOKCUEMU_CBS
}  // namespace detail
}  // namespace vokcuemu
// 0 at run time. The block-loop pass folds it to 1 in the block functions it transforms; an
// untransformed block function therefore runs nothing, and the optimiser cannot fold its result
// at the call before the pass runs.
extern "C" int vokcuemu_cbs_enabled;
namespace vokcuemu {
namespace detail {

// The block function: one logical thread's body, which the block-loop pass (compiled with clang
// and the vokcu-cbs plugin) puts inside loops over the block's threads, cut at every barrier.
// Checked builds make the loops verify that all live threads leave each region alike.
#ifdef NDEBUG
#define VOKCUEMU_CBS_BLOCK_KIND "vokcuemu.cbs.block"
#else
#define VOKCUEMU_CBS_BLOCK_KIND "vokcuemu.cbs.block.checked"
#endif  // NDEBUG
template <class Call>
__attribute__((annotate(VOKCUEMU_CBS_BLOCK_KIND), flatten, noinline)) int cbs_block(const void* p) {
    if (!vokcuemu_cbs_enabled) return 0;
    (*static_cast<const Call*>(p))();
    return 1;
}
#undef VOKCUEMU_CBS_BLOCK_KIND
#define VOKCUEMU_CBS_BLOCK(Call) (&::vokcuemu::detail::cbs_block<Call>)
#else
#define VOKCUEMU_CBS_BLOCK(Call) nullptr
#endif  // VOKCUEMU_CBS

template <class Kernel, class Args>
struct pointer_call {
    Kernel kernel;
    Args args;
    void operator()() const { std::apply(kernel, args); }
};

template <class Call>
void run_call(const launch_config& config, const Call& call, bool grid_stride) {
    const grid_job job{config, &run_threads<Call>, &run_one<Call>, &call, grid_stride, VOKCUEMU_CBS_BLOCK(Call)};
#ifdef VOKCUEMU_CBS
    run_grid_of_block_loops(job, __PRETTY_FUNCTION__);
#else
    run_grid(job);
#endif  // VOKCUEMU_CBS
}

template <class... P, class... A>
void launch_pointer(void (*kernel)(P...), const launch_config& config, bool grid_stride, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "a kernel launch passes one argument per parameter");
    using args_t = std::tuple<std::decay_t<P>...>;
    const pointer_call<void (*)(P...), args_t> call{kernel, args_t(std::forward<A>(args)...)};
    run_call(config, call, grid_stride);
}

template <class F, class Args>
struct functor_call {
    F f;
    Args args;
    void operator()() const { std::apply(f, args); }
};

// The triple-chevron launch of a .cu file, as the launch-rewrite step writes it:
//     k<<<g, b, s, t>>>(a...)   becomes   chevron(g, b, s, t).run(<a lambda calling k>, a...)
// The lambda names the kernel in its body, so template kernels with deduced arguments work and
// the kernel is inlined into the thread loop.
struct chevron {
    launch_config config;
    chevron(const dim3& grid, const dim3& block, std::size_t shared_bytes = 0, cudaStream_t stream = 0)
        : config{grid, block, shared_bytes, stream} {}
    template <class F, class... A>
    void run(F&& f, A&&... args) const {
        using args_t = std::tuple<std::decay_t<A>...>;
        const functor_call<std::decay_t<F>, args_t> call{std::forward<F>(f), args_t(std::forward<A>(args)...)};
        run_call(config, call, false);
    }
};

}  // namespace detail

template <class... P, class... A>
void launch(void (*kernel)(P...), const dim3& grid, const dim3& block, A&&... args) {
    detail::launch_pointer(kernel, launch_config{grid, block, 0, 0}, false, std::forward<A>(args)...);
}

template <class... P, class... A>
void launch(void (*kernel)(P...), const launch_config& config, A&&... args) {
    detail::launch_pointer(kernel, config, false, std::forward<A>(args)...);
}

// A launch of a kernel whose whole body is one grid-stride loop (grid_stride or
// grid_stride_store) whose callables read no built-in variable: its threads may run as tiles.
template <class... P, class... A>
void launch_grid_stride(void (*kernel)(P...), const dim3& grid, const dim3& block, A&&... args) {
    detail::launch_pointer(kernel, launch_config{grid, block, 0, 0}, true, std::forward<A>(args)...);
}

}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_LAUNCH_HPP
