// cooperative_groups::reduce over a tile or coalesced threads, and the operators it takes
// (detail/operators.h).
#ifndef VOKCUEMU_COOPERATIVE_GROUPS_REDUCE_H
#define VOKCUEMU_COOPERATIVE_GROUPS_REDUCE_H
#define _COOPERATIVE_GROUPS_REDUCE_H  // the toolkit's guard, which programs test

#include "../cooperative_groups.h"
#include "detail/operators.h"

namespace cooperative_groups {

namespace detail {

// Rank 0 gathers the values in a tree of shuffles, then hands its result to every rank, so that all
// of them return the same value even where op is not associative (floating-point sums). The rounds
// go by the group's size, which a tile knows at compile time, not by the threads that exist: every
// tile of a block then shuffles alike (a last tile that holds fewer threads only skips their
// values), as the compiled block loops need.
template <class Group, class T, class Op>
inline T reduce_ranks(const Group& group, T value, Op& op) {
    const unsigned int n = static_cast<unsigned int>(existing_threads(group));
    const unsigned int rank = group.thread_rank();
    for (unsigned int offset = 1; offset < group.num_threads(); offset *= 2) {
        const T other = group.shfl_down(value, offset);
        if (rank % (2 * offset) == 0 && rank + offset < n) value = op(value, other);
    }
    return group.shfl(value, 0);
}

}  // namespace detail

// op(...op(op(v0, v1), op(v2, v3))...) over the group's values, returned to every thread of it.
template <unsigned int Size, class Parent, class T, class Op>
inline auto reduce(const thread_block_tile<Size, Parent>& group, T&& value, Op&& op) -> decltype(op(value, value)) {
    using value_t = decltype(op(value, value));
    return detail::reduce_ranks(group, static_cast<value_t>(value), op);
}
template <class T, class Op>
inline auto reduce(const coalesced_group& group, T&& value, Op&& op) -> decltype(op(value, value)) {
    using value_t = decltype(op(value, value));
    return detail::reduce_ranks(group, static_cast<value_t>(value), op);
}

}  // namespace cooperative_groups

#endif  // VOKCUEMU_COOPERATIVE_GROUPS_REDUCE_H
