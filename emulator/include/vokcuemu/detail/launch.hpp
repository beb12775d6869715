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

// The build marks the CUDA sources whose launches its compiler launcher rewrites; the launcher
// marks what it preprocesses. A launcher set on the target after vokculib3_cuda_sources replaces
// the rewrite, and the first launch would fail with an error about '<'.
#if defined(VOKCUEMU_CUDA_SOURCE) && !defined(VOKCUEMU_LAUNCH_REWRITE)
#error "vokculib3: this CUDA source is compiled without the launch rewrite (vokcu_chevron), which runs as the target's CXX_COMPILER_LAUNCHER: set another launcher before vokculib3_cuda_sources (or vokculib3_add_executable), which keeps it for the final compile"
#endif

#include <cstddef>
#include <memory>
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
    // The kernel's __launch_bounds__ (its most threads per block), 0 for none: a launch of larger
    // blocks is refused with cudaErrorLaunchOutOfResources, as a GPU refuses it.
    unsigned int max_threads = 0;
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
    // A cooperative launch: its blocks run at once, each on a host thread of its own, so that
    // they can wait for one another at grid-wide barriers.
    bool cooperative = false;
    // Runs every thread of the block the engine has set up, as compiled loops, and returns 1;
    // returns 0, having run nothing, when the compiler did not transform the kernel. Null
    // without the block-loop pass.
    int (*run_block)(const void* call) = nullptr;
};

// Checks the configuration as a compute-capability-6.1 GPU does, records a rejected one as the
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
    publish_shape();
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
    publish_shape();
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

// A launch's call copied to the heap, for work that runs after the call that gave it: a kernel node
// of a graph, a kernel captured from a stream, a grid launched by device code.
struct stored_call {
    std::shared_ptr<const void> call;
    void (*run_threads)(const void* call);
    void (*run_one)(const void* call);
    bool grid_stride;
};

template <class Call>
stored_call store_call(const Call& call, bool grid_stride) {
    return stored_call{std::make_shared<const Call>(call), &run_threads<Call>, &run_one<Call>, grid_stride};
}

// Whether some stream of the process is capturing work into a graph: only then does a launch need
// to ask capture_grid.
bool capture_open();

// A launch into `config.stream` while a capture is open: true when the capture took it (recorded
// as a kernel node, or refused with the capture's error), so that it must not run now.
bool capture_grid(const launch_config& config, const stored_call& call, bool cooperative = false);

// Runs a stored call as a launch of `config`, records it into the stream's capture, or, from
// device code, queues it.
void run_stored(const launch_config& config, const stored_call& call, bool cooperative = false);

// A launch from device code: checked now (a rejected one is the calling thread's pending error),
// the child grid queued to run once its parent grid's blocks are done, before the parent's launch
// returns.
void launch_from_device(const launch_config& config, const stored_call& call);

template <class Call>
void run_call(const launch_config& config, const Call& call, bool grid_stride) {
    if (__builtin_expect(vokcuemu_thread.mode != mode_host, 0)) {
        launch_from_device(config, store_call(call, grid_stride));
        return;
    }
    if (__builtin_expect(capture_open(), 0) && capture_grid(config, store_call(call, grid_stride))) return;
    const grid_job job{config, &run_threads<Call>, &run_one<Call>, &call, grid_stride, false, VOKCUEMU_CBS_BLOCK(Call)};
#ifdef VOKCUEMU_CBS
    run_grid_of_block_loops(job, __PRETTY_FUNCTION__);
#else
    run_grid(job);
#endif  // VOKCUEMU_CBS
}

// A launch through a null kernel pointer, refused before anything runs as a GPU refuses it: the
// calling thread's pending cudaErrorInvalidDeviceFunction, which leaves the device usable.
void refuse_null_kernel();

// ---------------------------------------------------------------------------------------------
// __launch_bounds__: the launch rewrite registers each bounded kernel's address (from inside its
// body, so that every instance of a template registers its own bound), and declares beside it
// vokcuemu_bounds_of_<name>, which takes bounds_query and the kernel's parameters and whose
// return type carries the bound, so that a triple-chevron launch learns the bound of the very
// overload or instance that its call picks.
// ---------------------------------------------------------------------------------------------

void register_bounds(const void* kernel, unsigned int max_threads, unsigned int min_blocks);
// The bound registered for a kernel, 0 for none.
unsigned int kernel_max_threads(const void* kernel);
// Adds the bytes of one of the __shared__ declarations of a kernel's body to those that
// cudaFuncGetAttributes reports.
void register_static_shared(const void* kernel, std::size_t bytes);

struct bounds_query {};

template <unsigned long long max, unsigned long long min_blocks>
struct launch_bounds {
    static constexpr unsigned int max_threads = static_cast<unsigned int>(max);
};

// The bound a bounds_query overload's result names; its fallbacks return void, for none.
template <class R>
struct bound_of {
    static constexpr unsigned int value = 0;
};
template <unsigned long long max, unsigned long long min_blocks>
struct bound_of<launch_bounds<max, min_blocks>> {
    static constexpr unsigned int value = launch_bounds<max, min_blocks>::max_threads;
};

// A kernel's bound, registered by address from the kernel's body.
template <unsigned long long max, unsigned long long min_blocks>
struct kernel_bounds {
    template <auto kernel>
    static const bool of;
};
template <unsigned long long max, unsigned long long min_blocks>
template <auto kernel>
const bool kernel_bounds<max, min_blocks>::of =
    (register_bounds(reinterpret_cast<const void*>(kernel), static_cast<unsigned int>(max),
                     static_cast<unsigned int>(min_blocks)),
     true);

// The bytes of the index-th __shared__ declaration of a kernel's body, registered from just after
// it, where the constants of its sizes are in scope; each counts once whatever the units that
// instantiate it.
template <std::size_t bytes, int index>
struct kernel_shared {
    template <auto kernel>
    static const bool of;
};
template <std::size_t bytes, int index>
template <auto kernel>
const bool kernel_shared<bytes, index>::of = (register_static_shared(reinterpret_cast<const void*>(kernel), bytes), true);

template <class... P, class... A>
void launch_pointer(void (*kernel)(P...), const launch_config& config, bool grid_stride, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "a kernel launch passes one argument per parameter");
    if (kernel == nullptr) return refuse_null_kernel();
    using args_t = std::tuple<std::decay_t<P>...>;
    const pointer_call<void (*)(P...), args_t> call{kernel, args_t(std::forward<A>(args)...)};
    launch_config bounded = config;
    bounded.max_threads = kernel_max_threads(reinterpret_cast<const void*>(kernel));
    run_call(bounded, call, grid_stride);
}

template <class F, class Args>
struct functor_call {
    F f;
    Args args;
    void operator()() const { std::apply(f, args); }
};

// An argument written as the integer literal 0 (or NULL): a null pointer constant, which nvcc
// converts to a pointer parameter, and which a copied integer no longer is. The launch rewrite
// marks such arguments; the launch passes them as written when the kernel takes them so, and
// otherwise each as a zero of whatever the kernel's parameter is.
template <class T>
struct zero_literal {
    T value;
};

template <class T>
zero_literal<T> literal_zero(T value) {
    return zero_literal<T>{value};
}

struct zero_argument {
    template <class P, std::enable_if_t<std::is_pointer<P>::value || std::is_member_pointer<P>::value ||
                                            std::is_null_pointer<P>::value,
                                        int> = 0>
    operator P() const {
        return nullptr;
    }
    template <class V, std::enable_if_t<std::is_arithmetic<V>::value, int> = 0>
    operator V() const {
        return V(0);
    }
};

inline constexpr zero_argument zero_for_parameter{};

template <bool as_null>
struct zero_passing {
    template <class T>
    static const T& pass(const T& a) {
        return a;
    }
    template <class T>
    static const auto& pass(const zero_literal<T>& a) {
        if constexpr (as_null) {
            return zero_for_parameter;
        } else {
            return a.value;
        }
    }
};

template <class T>
struct is_zero_literal : std::false_type {};
template <class T>
struct is_zero_literal<zero_literal<T>> : std::true_type {};

template <class F, class Args, bool as_null>
struct zero_literal_call {
    F f;
    Args args;
    void operator()() const {
        std::apply([this](const auto&... a) { f(zero_passing<as_null>::pass(a)...); }, args);
    }
};

// Whether the callable of a launch, written with its return type for this test, takes the
// arguments as zero_passing<as_null> hands them.
template <bool as_null, class F, class... A>
constexpr bool takes_zeros_as() {
    return std::is_invocable<const F&, decltype(zero_passing<as_null>::pass(std::declval<const A&>()))...>::value;
}

template <class>
constexpr bool dependent_false = false;

// An argument for parameter type P: a literal zero as P takes it, anything else as it is.
template <class P, class A>
A zero_as(A arg) {
    return arg;
}
template <class P, class T>
std::decay_t<P> zero_as(zero_literal<T> zero) {
    if constexpr (std::is_convertible<const T&, std::decay_t<P>>::value) {
        return zero.value;
    } else {
        return zero_for_parameter;
    }
}

// The triple-chevron launch of a .cu file, as the launch-rewrite step writes it:
//     k<<<g, b, s, t>>>(a...)   becomes   chevron(g, b, s, t).run(<a lambda calling k>, a...)
// Where k is a name the lambda names it in its body, so template kernels with deduced arguments
// and overloaded kernels work and the kernel is inlined into the thread loop; any other kernel
// expression is evaluated once, into the pointer that the lambda captures.
struct chevron {
    launch_config config;
    // A configuration of the grid alone has blocks of one thread, as nvcc's has.
    chevron(const dim3& grid, const dim3& block = dim3(1), std::size_t shared_bytes = 0, cudaStream_t stream = 0)
        : config{grid, block, shared_bytes, stream} {}
    // More parts than nvcc takes: said as nvcc says it, rather than as a constructor not found.
    template <class G, class B, class S, class T, class X, class... R>
    chevron(const G&, const B&, const S&, const T&, const X&, const R&...) : config{} {
        static_assert(dependent_false<X>,
                      "kernel launch: a configuration <<<grid, block, shared bytes, stream>>> has at most four parts");
    }
    // A kernel reached through an expression (a table, a call, a member), evaluated once, with a
    // literal 0 or NULL among the arguments: each becomes what its parameter's type makes of it.
    template <class... P, class... A>
    void run_through(void (*kernel)(P...), A... args) const {
        static_assert(sizeof...(P) == sizeof...(A), "kernel launch: one argument per parameter of the kernel");
        if (kernel == nullptr) return refuse_null_kernel();
        chevron bounded = *this;
        bounded.config.max_threads = kernel_max_threads(reinterpret_cast<const void*>(kernel));
        bounded.run([kernel](auto&... a) { kernel(a...); }, zero_as<P>(std::move(args))...);
    }
    // A launch of a kernel named by a name that some kernel with __launch_bounds__ bears: `query`
    // names the bound of the overload the call picks, if that one has one.
    template <class Q, class F, class... A>
    void run_bounded(Q query, F f, A... args) const {
        static_cast<void>(query);
        chevron bounded = *this;
        if constexpr (std::is_invocable<Q&, A&...>::value) {
            bounded.config.max_threads = bound_of<std::invoke_result_t<Q&, A&...>>::value;
        }
        bounded.run(std::move(f), std::move(args)...);
    }
    // The arguments are taken by value, as a launch copies them: a constant that a lambda around
    // the launch does not capture is only read here, as with nvcc, not referred to.
    template <class F, class... A>
    void run(F f, A... args) const {
        using args_t = std::tuple<A...>;
        if constexpr ((is_zero_literal<A>::value || ...)) {
            constexpr bool as_null = !takes_zeros_as<false, F, A...>() && takes_zeros_as<true, F, A...>();
            const zero_literal_call<F, args_t, as_null> call{std::move(f), args_t(std::move(args)...)};
            run_call(config, call, false);
        } else {
            // The callable's body is instantiated here first, so that an argument list the kernel
            // does not take is reported just below the launch's line rather than under the engine.
            static_assert(std::is_void<decltype(f(std::as_const(args)...))>::value, "a kernel returns void");
            const functor_call<F, args_t> call{std::move(f), args_t(std::move(args)...)};
            run_call(config, call, false);
        }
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
