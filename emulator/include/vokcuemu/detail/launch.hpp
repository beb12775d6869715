// Kernel launch: the arguments are converted to the kernel's parameter types once, as a real
// launch copies them, and every logical thread calls the kernel with its own copy.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_LAUNCH_HPP
#define VOKCUEMU_DETAIL_LAUNCH_HPP

#include <tuple>
#include <type_traits>
#include <utility>

namespace vokcuemu {
namespace detail {

using thread_entry = void (*)(const void* call);

// Checks the configuration as a compute-capability-5.2 GPU does, then runs every logical thread
// once. A rejected configuration records "invalid configuration argument" as the calling thread's
// pending error and runs nothing.
void run_grid(const dim3& grid, const dim3& block, thread_entry entry, const void* call);

template <class Kernel, class Args>
struct kernel_call {
    Kernel kernel;
    const Args* args;
    static void run(const void* self) {
        const auto* c = static_cast<const kernel_call*>(self);
        std::apply(c->kernel, *c->args);
    }
};

}  // namespace detail

template <class... P, class... A>
void launch(void (*kernel)(P...), const dim3& grid, const dim3& block, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "a kernel launch passes one argument per parameter");
    using args_t = std::tuple<std::decay_t<P>...>;
    const args_t packed(std::forward<A>(args)...);
    const detail::kernel_call<void (*)(P...), args_t> call{kernel, &packed};
    detail::run_grid(grid, block, &decltype(call)::run, &call);
}

}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_LAUNCH_HPP
