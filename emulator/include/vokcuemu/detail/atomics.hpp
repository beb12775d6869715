// Atomic functions of device code, on device memory and shared memory alike.
//
// On memory that other host threads may reach, each is the compiler's atomic builtin on the memory
// itself, so blocks running on different host threads see each other's updates. The order is
// relaxed, which is all a GPU promises for atomics; kernels that publish data through an atomic
// flag order it with __threadfence, as on a GPU. The _block and _system forms are the same
// operations: every scope is the whole process here.
//
// A block runs on one host thread, and its threads switch only at barriers, collectives and yield
// points, never inside an atomic function. So on memory that only the block in flight can reach,
// an atomic needs no exclusive access to its cache line (the lock prefix of a read-modify-write,
// tens of cycles on common processors): a load and a store do. The engine names that memory per
// host thread (block_private below): the block's dynamic shared memory, and on the engine's own
// workers, whose thread-local variables no code outside kernels sees, the static shared
// variables (thread-local variables of the worker). Anything else, such as a thread-local
// variable of the thread that launched the kernel, which other threads of the program may hold
// pointers to, keeps the locked operations.
//
// After each atomic the engine may let other logical threads of the block run, so that a thread
// spinning on an atomic for a value another thread of its block will write does not hang the block.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_ATOMICS_HPP
#define VOKCUEMU_DETAIL_ATOMICS_HPP

#include <cstdint>
#include <type_traits>

namespace vokcuemu {
namespace detail {

// Two address ranges, [low, low + size) each, that only the calling host thread's block in flight
// reaches; empty (size 0) outside the blocks of the fiber path.
struct private_memory {
    std::uintptr_t shared_low, shared_size;
    std::uintptr_t tls_low, tls_size;
};

}  // namespace detail
}  // namespace vokcuemu

extern __thread vokcuemu::detail::private_memory vokcuemu_private;

namespace vokcuemu {
namespace detail {

inline bool block_private(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    return a - vokcuemu_private.shared_low < vokcuemu_private.shared_size ||
           a - vokcuemu_private.tls_low < vokcuemu_private.tls_size;
}

// atomic_point(), where the engine may switch to another thread of the block, is the engine's
// (block.hpp).

template <class T>
inline T atomic_load(T* address) {
    T value;
    __atomic_load(address, &value, __ATOMIC_RELAXED);
    return value;
}
template <class T>
inline void atomic_store(T* address, T value) {
    __atomic_store(address, &value, __ATOMIC_RELAXED);
}

// Replaces *address with next(old) until no other thread came between, and returns old. The
// exchange compares bit patterns, so a loop over floating-point values ends on NaNs and tells
// -0 from +0.
template <class T, class Next>
inline T atomic_update(T* address, Next next) {
    T old = atomic_load(address);
    if (block_private(address)) {
        atomic_store(address, next(old));
    } else {
        T desired = next(old);
        while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            desired = next(old);
        }
    }
    atomic_point();
    return old;
}

// The read-modify-write builtins; signed operands wrap as two's complement in them.
enum class fetch_op { add, sub, bit_and, bit_or, bit_xor };

// The operation on a value; unsigned arithmetic, so that signed operands wrap as in the builtins.
template <fetch_op Op, class T>
inline T fetch_result(T old, T value) {
    using U = std::make_unsigned_t<T>;
    const U a = static_cast<U>(old), b = static_cast<U>(value);
    if constexpr (Op == fetch_op::add) return static_cast<T>(static_cast<U>(a + b));
    if constexpr (Op == fetch_op::sub) return static_cast<T>(static_cast<U>(a - b));
    if constexpr (Op == fetch_op::bit_and) return static_cast<T>(a & b);
    if constexpr (Op == fetch_op::bit_or) return static_cast<T>(a | b);
    if constexpr (Op == fetch_op::bit_xor) return static_cast<T>(a ^ b);
}

template <fetch_op Op, class T>
inline T atomic_fetch(T* address, T value) {
    T old;
    if (block_private(address)) {
        old = atomic_load(address);
        atomic_store(address, fetch_result<Op>(old, value));
    } else {
        if constexpr (Op == fetch_op::add) old = __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
        if constexpr (Op == fetch_op::sub) old = __atomic_fetch_sub(address, value, __ATOMIC_RELAXED);
        if constexpr (Op == fetch_op::bit_and) old = __atomic_fetch_and(address, value, __ATOMIC_RELAXED);
        if constexpr (Op == fetch_op::bit_or) old = __atomic_fetch_or(address, value, __ATOMIC_RELAXED);
        if constexpr (Op == fetch_op::bit_xor) old = __atomic_fetch_xor(address, value, __ATOMIC_RELAXED);
    }
    atomic_point();
    return old;
}
template <class T>
inline T atomic_add(T* address, T value) { return atomic_fetch<fetch_op::add>(address, value); }
template <class T>
inline T atomic_sub(T* address, T value) { return atomic_fetch<fetch_op::sub>(address, value); }
template <class T>
inline T atomic_and(T* address, T value) { return atomic_fetch<fetch_op::bit_and>(address, value); }
template <class T>
inline T atomic_or(T* address, T value) { return atomic_fetch<fetch_op::bit_or>(address, value); }
template <class T>
inline T atomic_xor(T* address, T value) { return atomic_fetch<fetch_op::bit_xor>(address, value); }

template <class T>
inline T atomic_exchange(T* address, T value) {
    T old;
    if (block_private(address)) {
        old = atomic_load(address);
        atomic_store(address, value);
    } else {
        __atomic_exchange(address, &value, &old, __ATOMIC_RELAXED);
    }
    atomic_point();
    return old;
}
// The operands are integers, so comparing values is comparing bit patterns.
template <class T>
inline T atomic_cas(T* address, T compare, T value) {
    if (block_private(address)) {
        const T old = atomic_load(address);
        if (old == compare) atomic_store(address, value);
        compare = old;
    } else {
        __atomic_compare_exchange(address, &compare, &value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }
    atomic_point();
    return compare;  // the old value, whether or not it was replaced
}
template <class T>
inline T atomic_float_add(T* address, T value) {
    return atomic_update(address, [value](T old) { return old + value; });
}
template <class T>
inline T atomic_min(T* address, T value) {
    return atomic_update(address, [value](T old) { return value < old ? value : old; });
}
template <class T>
inline T atomic_max(T* address, T value) {
    return atomic_update(address, [value](T old) { return value > old ? value : old; });
}
// ((old >= limit) ? 0 : old + 1)
inline unsigned int atomic_inc(unsigned int* address, unsigned int limit) {
    return atomic_update(address, [limit](unsigned int old) { return old >= limit ? 0u : old + 1u; });
}
// ((old == 0 || old > limit) ? limit : old - 1)
inline unsigned int atomic_dec(unsigned int* address, unsigned int limit) {
    return atomic_update(address, [limit](unsigned int old) { return old == 0u || old > limit ? limit : old - 1u; });
}

}  // namespace detail
}  // namespace vokcuemu

// name, name_block and name_system for one operand type.
#define VOKCUEMU_ATOMIC(name, T, impl)                                                               \
    inline T name(T* address, T val) { return vokcuemu::detail::impl(address, val); }               \
    inline T name##_block(T* address, T val) { return vokcuemu::detail::impl(address, val); }       \
    inline T name##_system(T* address, T val) { return vokcuemu::detail::impl(address, val); }

VOKCUEMU_ATOMIC(atomicAdd, int, atomic_add)
VOKCUEMU_ATOMIC(atomicAdd, unsigned int, atomic_add)
VOKCUEMU_ATOMIC(atomicAdd, unsigned long long, atomic_add)
VOKCUEMU_ATOMIC(atomicAdd, float, atomic_float_add)
VOKCUEMU_ATOMIC(atomicAdd, double, atomic_float_add)

VOKCUEMU_ATOMIC(atomicSub, int, atomic_sub)
VOKCUEMU_ATOMIC(atomicSub, unsigned int, atomic_sub)

VOKCUEMU_ATOMIC(atomicExch, int, atomic_exchange)
VOKCUEMU_ATOMIC(atomicExch, unsigned int, atomic_exchange)
VOKCUEMU_ATOMIC(atomicExch, unsigned long long, atomic_exchange)
VOKCUEMU_ATOMIC(atomicExch, float, atomic_exchange)

VOKCUEMU_ATOMIC(atomicMin, int, atomic_min)
VOKCUEMU_ATOMIC(atomicMin, unsigned int, atomic_min)
VOKCUEMU_ATOMIC(atomicMin, long long, atomic_min)
VOKCUEMU_ATOMIC(atomicMin, unsigned long long, atomic_min)
VOKCUEMU_ATOMIC(atomicMax, int, atomic_max)
VOKCUEMU_ATOMIC(atomicMax, unsigned int, atomic_max)
VOKCUEMU_ATOMIC(atomicMax, long long, atomic_max)
VOKCUEMU_ATOMIC(atomicMax, unsigned long long, atomic_max)

VOKCUEMU_ATOMIC(atomicInc, unsigned int, atomic_inc)
VOKCUEMU_ATOMIC(atomicDec, unsigned int, atomic_dec)

VOKCUEMU_ATOMIC(atomicAnd, int, atomic_and)
VOKCUEMU_ATOMIC(atomicAnd, unsigned int, atomic_and)
VOKCUEMU_ATOMIC(atomicAnd, unsigned long long, atomic_and)
VOKCUEMU_ATOMIC(atomicOr, int, atomic_or)
VOKCUEMU_ATOMIC(atomicOr, unsigned int, atomic_or)
VOKCUEMU_ATOMIC(atomicOr, unsigned long long, atomic_or)
VOKCUEMU_ATOMIC(atomicXor, int, atomic_xor)
VOKCUEMU_ATOMIC(atomicXor, unsigned int, atomic_xor)
VOKCUEMU_ATOMIC(atomicXor, unsigned long long, atomic_xor)

#undef VOKCUEMU_ATOMIC

// atomicCAS(address, compare, val): stores val where *address == compare, returns the old value.
#define VOKCUEMU_ATOMIC_CAS(T)                                                                       \
    inline T atomicCAS(T* address, T compare, T val) { return vokcuemu::detail::atomic_cas(address, compare, val); } \
    inline T atomicCAS_block(T* address, T compare, T val) {                                        \
        return vokcuemu::detail::atomic_cas(address, compare, val);                                  \
    }                                                                                                \
    inline T atomicCAS_system(T* address, T compare, T val) {                                       \
        return vokcuemu::detail::atomic_cas(address, compare, val);                                  \
    }

VOKCUEMU_ATOMIC_CAS(int)
VOKCUEMU_ATOMIC_CAS(unsigned int)
VOKCUEMU_ATOMIC_CAS(unsigned long long)
VOKCUEMU_ATOMIC_CAS(unsigned short)

#undef VOKCUEMU_ATOMIC_CAS

#endif  // VOKCUEMU_DETAIL_ATOMICS_HPP
