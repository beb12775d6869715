// The operators that cooperative_groups::reduce and the scans take.
#ifndef VOKCUEMU_COOPERATIVE_GROUPS_DETAIL_OPERATORS_H
#define VOKCUEMU_COOPERATIVE_GROUPS_DETAIL_OPERATORS_H

namespace cooperative_groups {

// Stateless function objects, each combining two values of type T into one, the step a reduction
// or scan repeats.
template <class T>
struct plus {
    T operator()(const T& a, const T& b) const { return a + b; }
};
template <class T>
struct less {  // the smaller
    // A tie or a NaN makes the comparison false and returns a: (NaN, 1) gives NaN, (1, NaN) gives
    // 1.
    T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};
template <class T>
struct greater {  // the larger
    // Also written with <, so T needs no operator>.
    T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};
template <class T>
struct bit_and {
    T operator()(const T& a, const T& b) const { return a & b; }
};
template <class T>
struct bit_or {
    T operator()(const T& a, const T& b) const { return a | b; }
};
template <class T>
struct bit_xor {
    // Like & and |, ^ does not compile for floating-point T.
    T operator()(const T& a, const T& b) const { return a ^ b; }
};

}  // namespace cooperative_groups

#endif  // VOKCUEMU_COOPERATIVE_GROUPS_DETAIL_OPERATORS_H
