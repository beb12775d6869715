// cooperative_groups::inclusive_scan and exclusive_scan over a tile or coalesced threads, with
// cg::plus or any associative operator (detail/operators.h has the ones CUDA names).
#ifndef VOKCUEMU_COOPERATIVE_GROUPS_SCAN_H
#define VOKCUEMU_COOPERATIVE_GROUPS_SCAN_H
#define _COOPERATIVE_GROUPS_SCAN_H  // the toolkit's guard, which programs test

#include <type_traits>

#include "../cooperative_groups.h"
#include "detail/operators.h"

namespace cooperative_groups {

namespace detail {

// Rank r gets v0 op v1 op ... op vr, in log2(n) rounds of shuffles: in each, a rank combines the
// partial result of the ranks below it (the left operand, so that the order of ranks is kept for
// an operator that does not commute) with its own.
template <class Group, class T, class Op>
inline T inclusive_scan_ranks(const Group& group, T value, Op& op) {
    const unsigned int n = group.num_threads();
    const unsigned int rank = group.thread_rank();
    for (unsigned int offset = 1; offset < n; offset *= 2) {
        const T below = group.shfl_up(value, offset);
        if (rank >= offset) value = op(below, value);
    }
    return value;
}

// Rank r gets v0 op ... op v(r-1); rank 0, which has nothing below it and whose result CUDA leaves
// undefined, gets a value-initialised T (0 for a sum, so that offsets start at 0).
template <class Group, class T, class Op>
inline T exclusive_scan_ranks(const Group& group, T value, Op& op) {
    const T below = group.shfl_up(inclusive_scan_ranks(group, value, op), 1);
    return group.thread_rank() == 0 ? T{} : below;
}

template <class T>
using scan_value_t = typename std::decay<T>::type;

}  // namespace detail

template <unsigned int Size, class Parent, class T, class Op>
inline auto inclusive_scan(const thread_block_tile<Size, Parent>& group, T&& value, Op&& op) -> decltype(op(value, value)) {
    using value_t = decltype(op(value, value));
    return detail::inclusive_scan_ranks(group, static_cast<value_t>(value), op);
}
template <class T, class Op>
inline auto inclusive_scan(const coalesced_group& group, T&& value, Op&& op) -> decltype(op(value, value)) {
    using value_t = decltype(op(value, value));
    return detail::inclusive_scan_ranks(group, static_cast<value_t>(value), op);
}
template <unsigned int Size, class Parent, class T>
inline detail::scan_value_t<T> inclusive_scan(const thread_block_tile<Size, Parent>& group, T&& value) {
    return inclusive_scan(group, static_cast<detail::scan_value_t<T>>(value), plus<detail::scan_value_t<T>>());
}
template <class T>
inline detail::scan_value_t<T> inclusive_scan(const coalesced_group& group, T&& value) {
    return inclusive_scan(group, static_cast<detail::scan_value_t<T>>(value), plus<detail::scan_value_t<T>>());
}

template <unsigned int Size, class Parent, class T, class Op>
inline auto exclusive_scan(const thread_block_tile<Size, Parent>& group, T&& value, Op&& op) -> decltype(op(value, value)) {
    using value_t = decltype(op(value, value));
    return detail::exclusive_scan_ranks(group, static_cast<value_t>(value), op);
}
template <class T, class Op>
inline auto exclusive_scan(const coalesced_group& group, T&& value, Op&& op) -> decltype(op(value, value)) {
    using value_t = decltype(op(value, value));
    return detail::exclusive_scan_ranks(group, static_cast<value_t>(value), op);
}
template <unsigned int Size, class Parent, class T>
inline detail::scan_value_t<T> exclusive_scan(const thread_block_tile<Size, Parent>& group, T&& value) {
    return exclusive_scan(group, static_cast<detail::scan_value_t<T>>(value), plus<detail::scan_value_t<T>>());
}
template <class T>
inline detail::scan_value_t<T> exclusive_scan(const coalesced_group& group, T&& value) {
    return exclusive_scan(group, static_cast<detail::scan_value_t<T>>(value), plus<detail::scan_value_t<T>>());
}

}  // namespace cooperative_groups

#endif  // VOKCUEMU_COOPERATIVE_GROUPS_SCAN_H
