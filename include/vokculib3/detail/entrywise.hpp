// Entry-by-entry operations shared by the square matrices cumat2f, cumat3f and cumat4f, whose
// one member is an array m of N floats.
#ifndef VOKCULIB3_DETAIL_ENTRYWISE_HPP
#define VOKCULIB3_DETAIL_ENTRYWISE_HPP

#include "../vokcu_platform.hpp"

namespace vokcuda {
namespace detail {

template <class M, int N>
struct entrywise {
    __host__ __device__ static M add(const M& a, const M& b) {
        M c;
        for (int k = 0; k < N; ++k) c.m[k] = a.m[k] + b.m[k];
        return c;
    }
    __host__ __device__ static M subtract(const M& a, const M& b) {
        M c;
        for (int k = 0; k < N; ++k) c.m[k] = a.m[k] - b.m[k];
        return c;
    }
    __host__ __device__ static M scale(const M& a, const float& s) {
        M c;
        for (int k = 0; k < N; ++k) c.m[k] = a.m[k] * s;
        return c;
    }
    // One division per entry (no reciprocal).
    __host__ __device__ static M divide(const M& a, const float& s) {
        M c;
        for (int k = 0; k < N; ++k) c.m[k] = a.m[k] / s;
        return c;
    }
    // Each entry's sign flipped (a zero entry becomes -0.0).
    __host__ __device__ static M negate(const M& a) {
        M c;
        for (int k = 0; k < N; ++k) c.m[k] = -a.m[k];
        return c;
    }
    __host__ __device__ static M filled(const float& value) {
        M c;
        for (int k = 0; k < N; ++k) c.m[k] = value;
        return c;
    }
};

}  // namespace detail
}  // namespace vokcuda

#endif  // VOKCULIB3_DETAIL_ENTRYWISE_HPP
