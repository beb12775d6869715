// Built-in variables of device code.
//
// threadIdx and blockIdx read the logical GPU thread that the calling host thread is running
// now. They are checked reads: outside a kernel, or inside a kernel launched as
// a grid-stride kernel (whose threads run as tiles, so there is no single current thread), a read
// is reported and stops the program or the launch, never a silent wrong value.
//
// The state is one plain struct per host thread, declared with __thread: it has no constructor,
// so every access is a direct thread-local load with no initialisation wrapper (the wrappers of
// extern C++ thread_local objects confuse optimised sanitizer builds, as do references to them).
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_BUILTINS_HPP
#define VOKCUEMU_DETAIL_BUILTINS_HPP

namespace vokcuemu {
namespace detail {

// What the calling host thread is doing.
enum run_mode : int {
    mode_host = 0,    // host code: built-ins have no meaning
    mode_thread = 1,  // running one logical thread
    mode_tile = 2     // running a tile of a grid-stride kernel
};

// The logical thread in flight on a host thread, and the fast path of its block. Fields are
// plain unsigned words so that the struct is trivial.
struct thread_state {
    unsigned int tx, ty, tz;     // threadIdx
    unsigned int bx, by, bz;     // blockIdx
    unsigned int bdx, bdy, bdz;  // blockDim
    unsigned int gdx, gdy, gdz;  // gridDim
    int mode;                    // run_mode
    // The block in flight. Its threads run in order; `fibered` is set once one of them has waited
    // at a barrier, a warp collective or a yield point, and from then on `lane` (the running
    // thread's linear index) and `next` (the first thread not started) are kept, and every
    // hand-out and exit goes through the engine's scheduler.
    unsigned int count;
    int fibered;
    unsigned int lane;
    unsigned int next;
};

[[noreturn]] void invalid_builtin(const char* name);

}  // namespace detail
}  // namespace vokcuemu

extern __thread vokcuemu::detail::thread_state vokcuemu_thread;

namespace vokcuemu {
namespace detail {

// The state is named directly, never bound to a reference: optimised UBSan builds of GCC get the
// null checks of references to thread-local objects wrong.
inline void check_builtin(const char* name) {
    if (__builtin_expect(vokcuemu_thread.mode != mode_thread, 0)) invalid_builtin(name);
}
inline uint3 thread_idx() {
    check_builtin("threadIdx");
    return uint3{vokcuemu_thread.tx, vokcuemu_thread.ty, vokcuemu_thread.tz};
}
inline uint3 block_idx() {
    check_builtin("blockIdx");
    return uint3{vokcuemu_thread.bx, vokcuemu_thread.by, vokcuemu_thread.bz};
}

}  // namespace detail
}  // namespace vokcuemu

// The shape of the launch in flight on the calling host thread. blockDim and gridDim are these
// variables rather than checked reads, because the runtime's launch structures
// (cudaLaunchConfig_t, cudaKernelNodeParams, ...) have members of the same names, which a macro
// standing for an expression would break. A launch sets them on each worker before its threads
// run, and gives the worker's host thread its own values back after: (0,0,0) outside kernels,
// where a GPU has no values for them at all.
extern __thread dim3 vokcuemu_blockDim;
extern __thread dim3 vokcuemu_gridDim;

namespace vokcuemu {
namespace detail {

inline void publish_shape() {
    vokcuemu_blockDim = dim3(vokcuemu_thread.bdx, vokcuemu_thread.bdy, vokcuemu_thread.bdz);
    vokcuemu_gridDim = dim3(vokcuemu_thread.gdx, vokcuemu_thread.gdy, vokcuemu_thread.gdz);
}

}  // namespace detail
}  // namespace vokcuemu

// In CUDA these are built-in names of device code, not declarations; here threadIdx and blockIdx
// are expressions of the same type (uint3 values), blockDim and gridDim the variables above.
#define threadIdx (::vokcuemu::detail::thread_idx())
#define blockIdx (::vokcuemu::detail::block_idx())
#define blockDim vokcuemu_blockDim
#define gridDim vokcuemu_gridDim

constexpr int warpSize = 32;

#endif  // VOKCUEMU_DETAIL_BUILTINS_HPP
