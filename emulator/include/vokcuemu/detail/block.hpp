// Block-level device code: shared memory and barriers.
//
// A block runs on one host thread from its first thread to its last, and each host thread runs
// one block at a time, so a thread-local variable is exactly one variable per block in flight:
// __shared__ makes a variable thread_local (at block scope that also makes it static, as a
// __shared__ variable is). Its contents are undefined at the start of a block, as on a GPU.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_BLOCK_HPP
#define VOKCUEMU_DETAIL_BLOCK_HPP

#ifndef __shared__
#define __shared__ thread_local
#endif  // __shared__

namespace vokcuemu {
namespace detail {

enum barrier_op : int { barrier_plain = 0, barrier_count = 1, barrier_and = 2, barrier_or = 3 };

// A barrier: the compiler must not make a call of it depend on more of the threads' values than
// the source does (clang's loop unswitching would otherwise copy a loop with barriers into one
// copy per value of a thread's condition, and the block-loop pass would refuse the kernel).
#if defined(__clang__)
#define VOKCUEMU_CONVERGENT __attribute__((convergent))
#else
#define VOKCUEMU_CONVERGENT
#endif  // __clang__

// Waits until every thread of the block that has not exited reaches a barrier; returns the
// combination of the predicates of the threads that arrived.
VOKCUEMU_CONVERGENT int block_barrier(barrier_op op, int predicate);
VOKCUEMU_CONVERGENT void block_sync();  // block_barrier(barrier_plain, 0)

// The grid-wide barrier of a cooperative launch (cg::this_grid().sync()): every thread of every
// block waits until all have reached it. Outside a cooperative launch it stops the launch.
void grid_sync();
bool in_cooperative_launch();

// The block's dynamic shared memory (the third part of a launch configuration), aligned to 16
// (to 256 when its size is a multiple of 256). It ends at an inaccessible page: a kernel that
// runs past its size faults, which the engine reports as an illegal address.
void* dynamic_shared();

// A point where a thread that may be waiting for another (atomics, fences, sleeps) lets the
// other threads of its block run now and then.
void yield_point();

// Every atomic function ends with this yield point, so that a thread spinning on an atomic lets
// the thread it waits for run. device_trap stops the launch as __trap does.
#define VOKCUEMU_ENGINE_HAS_ATOMIC_POINT 1
void atomic_point();
[[noreturn]] void device_trap();
// Stops the launch with "unspecified launch failure" after reporting `what` and the thread, for
// device code the host backend cannot run; outside a kernel it reports and aborts.
[[noreturn]] void device_fail(const char* what);

}  // namespace detail
}  // namespace vokcuemu

inline void __syncthreads() { vokcuemu::detail::block_sync(); }
inline int __syncthreads_count(int predicate) {
    return vokcuemu::detail::block_barrier(vokcuemu::detail::barrier_count, predicate);
}
inline int __syncthreads_and(int predicate) {
    return vokcuemu::detail::block_barrier(vokcuemu::detail::barrier_and, predicate);
}
inline int __syncthreads_or(int predicate) {
    return vokcuemu::detail::block_barrier(vokcuemu::detail::barrier_or, predicate);
}

// `extern __shared__ T name[];` (the dynamic shared array of a kernel) is written by the
// launch-rewrite step of .cu files as a pointer to the block's dynamic shared memory, and at
// namespace scope as a dynamic_shared_array, which finds it at each use; code compiled without
// that step names it with this macro.
namespace vokcuemu {
namespace detail {
template <class T>
struct dynamic_shared_array {
    operator T*() const { return static_cast<T*>(dynamic_shared()); }
    // (float*)name and static_cast<float*>(name), as for an array of T; explicit, so that an
    // implicit conversion to another pointer type stays an error.
    template <class U>
    explicit operator U*() const {
        return static_cast<U*>(dynamic_shared());
    }
    T& operator[](std::size_t i) const { return static_cast<T*>(dynamic_shared())[i]; }
};

// reinterpret_cast converts no class object, so the rewrite writes reinterpret_cast<U>(name) as
// reinterpret_cast<U>(shared_address(name)): the array's address, and anything else unchanged
// (a local that hides the array's name).
template <class T>
T* shared_address(dynamic_shared_array<T>& a) {
    return a;
}
template <class U>
U&& shared_address(U&& u) {
    return static_cast<U&&>(u);
}
}  // namespace detail
}  // namespace vokcuemu

#define VOKCUEMU_DYNAMIC_SHARED(type, name) type* const name = static_cast<type*>(::vokcuemu::detail::dynamic_shared())

#endif  // VOKCUEMU_DETAIL_BLOCK_HPP
