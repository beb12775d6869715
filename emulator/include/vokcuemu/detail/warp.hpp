// Warp-level device code: 32 consecutive threads of a block form a warp, and the lanes named in a
// mask meet at each collective as at a barrier, then each gets the value a GPU gives it.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_WARP_HPP
#define VOKCUEMU_DETAIL_WARP_HPP

#include <cstring>
#include <type_traits>

namespace vokcuemu {
namespace detail {

enum warp_op : int {
    warp_sync,
    warp_shfl,
    warp_shfl_up,
    warp_shfl_down,
    warp_shfl_xor,
    warp_ballot,
    warp_any,
    warp_all,
    warp_add,
    warp_min_u,
    warp_max_u,
    warp_min_i,
    warp_max_i,
    warp_and,
    warp_or,
    warp_xor,
    warp_match_any,
    warp_match_all
};

// The collective `op` of the calling lane with the lanes of `mask`; value is the lane's 64-bit
// operand (the bits of the shuffled value), arg the source lane, delta or lane mask, width the
// shuffle's sub-warp width.
unsigned long long warp_collective(warp_op op, unsigned int mask, unsigned long long value, unsigned int arg,
                                   unsigned int width);

// The lanes of the calling thread's warp that are at this call of __activemask with it; line is
// the call's line in its source.
unsigned int active_mask(unsigned int line);

template <class T>
unsigned long long to_bits(const T& v) {
    static_assert(std::is_trivially_copyable<T>::value && sizeof(T) <= 8, "warp shuffles move values of at most 8 bytes");
    unsigned long long bits = 0;
    std::memcpy(&bits, &v, sizeof(T));
    return bits;
}
template <class T>
T from_bits(unsigned long long bits) {
    T v;
    std::memcpy(static_cast<void*>(&v), &bits, sizeof(T));  // T may be a class with private members
    return v;
}
template <class T>
T shuffle(warp_op op, unsigned int mask, const T& v, unsigned int arg, int width) {
    const unsigned int w = width > 0 && width <= 32 ? static_cast<unsigned int>(width) : 32u;
    return from_bits<T>(warp_collective(op, mask, to_bits(v), arg, w));
}

}  // namespace detail
}  // namespace vokcuemu

inline void __syncwarp(unsigned int mask = 0xffffffffu) {
    vokcuemu::detail::warp_collective(vokcuemu::detail::warp_sync, mask, 0, 0, 32);
}
// Always inlined: the engine tells calls apart by the address they return to and by their lines.
inline __attribute__((always_inline)) unsigned int __activemask(unsigned int line = __builtin_LINE()) {
    return vokcuemu::detail::active_mask(line);
}

template <class T>
T __shfl_sync(unsigned int mask, T var, int src_lane, int width = 32) {
    return vokcuemu::detail::shuffle(vokcuemu::detail::warp_shfl, mask, var, static_cast<unsigned int>(src_lane), width);
}
template <class T>
T __shfl_up_sync(unsigned int mask, T var, unsigned int delta, int width = 32) {
    return vokcuemu::detail::shuffle(vokcuemu::detail::warp_shfl_up, mask, var, delta, width);
}
template <class T>
T __shfl_down_sync(unsigned int mask, T var, unsigned int delta, int width = 32) {
    return vokcuemu::detail::shuffle(vokcuemu::detail::warp_shfl_down, mask, var, delta, width);
}
template <class T>
T __shfl_xor_sync(unsigned int mask, T var, int lane_mask, int width = 32) {
    return vokcuemu::detail::shuffle(vokcuemu::detail::warp_shfl_xor, mask, var, static_cast<unsigned int>(lane_mask), width);
}

inline unsigned int __ballot_sync(unsigned int mask, int predicate) {
    return static_cast<unsigned int>(
        vokcuemu::detail::warp_collective(vokcuemu::detail::warp_ballot, mask, predicate != 0, 0, 32));
}
inline int __any_sync(unsigned int mask, int predicate) {
    return static_cast<int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_any, mask, predicate != 0, 0, 32));
}
inline int __all_sync(unsigned int mask, int predicate) {
    return static_cast<int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_all, mask, predicate != 0, 0, 32));
}
inline int __uni_sync(unsigned int mask, int predicate) {
    const unsigned int b = __ballot_sync(mask, predicate);
    return b == 0 || b == (mask & __activemask());
}

inline unsigned int __reduce_add_sync(unsigned int mask, unsigned int value) {
    return static_cast<unsigned int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_add, mask, value, 0, 32));
}
inline int __reduce_add_sync(unsigned int mask, int value) {
    return static_cast<int>(__reduce_add_sync(mask, static_cast<unsigned int>(value)));
}
inline unsigned int __reduce_min_sync(unsigned int mask, unsigned int value) {
    return static_cast<unsigned int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_min_u, mask, value, 0, 32));
}
inline unsigned int __reduce_max_sync(unsigned int mask, unsigned int value) {
    return static_cast<unsigned int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_max_u, mask, value, 0, 32));
}
inline int __reduce_min_sync(unsigned int mask, int value) {
    return static_cast<int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_min_i, mask,
                                                              static_cast<unsigned int>(value), 0, 32));
}
inline int __reduce_max_sync(unsigned int mask, int value) {
    return static_cast<int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_max_i, mask,
                                                              static_cast<unsigned int>(value), 0, 32));
}
inline unsigned int __reduce_and_sync(unsigned int mask, unsigned int value) {
    return static_cast<unsigned int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_and, mask, value, 0, 32));
}
inline unsigned int __reduce_or_sync(unsigned int mask, unsigned int value) {
    return static_cast<unsigned int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_or, mask, value, 0, 32));
}
inline unsigned int __reduce_xor_sync(unsigned int mask, unsigned int value) {
    return static_cast<unsigned int>(vokcuemu::detail::warp_collective(vokcuemu::detail::warp_xor, mask, value, 0, 32));
}

template <class T>
unsigned int __match_any_sync(unsigned int mask, T value) {
    return static_cast<unsigned int>(
        vokcuemu::detail::warp_collective(vokcuemu::detail::warp_match_any, mask, vokcuemu::detail::to_bits(value), 0, 32));
}
template <class T>
unsigned int __match_all_sync(unsigned int mask, T value, int* pred) {
    const unsigned long long r =
        vokcuemu::detail::warp_collective(vokcuemu::detail::warp_match_all, mask, vokcuemu::detail::to_bits(value), 0, 32);
    *pred = r != 0;
    return static_cast<unsigned int>(r);
}

#endif  // VOKCUEMU_DETAIL_WARP_HPP
