// Scalar helpers: absolute value, floor-style modulo and division, NaN-skipping min/max, the
// angle of a planar point in [0, 2pi), azimuth and elevation. Host-and-device functions, defined
// inline so that kernels of every module inline them; none allocates, keeps state or reports.
#ifndef VOKCULIB3_VOKCUMATH_HPP
#define VOKCULIB3_VOKCUMATH_HPP

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "detail/constants.hpp"

namespace vokcuda {

namespace detail {

// Exact scalings of the library's pi.
static constexpr __constant__ double two_pi = 2.0 * pi;
static constexpr __constant__ double half_pi = pi / 2.0;
static constexpr __constant__ float half_pif = pif / 2.0f;

template <class U, class S>
__host__ __device__ inline S floor_mod(const S& a, const S& n) {
    if (n == 0 || n == -1) return 0;  // outside the domain, or a remainder of 0 that would overflow
    const S r = a % n;
    return r < 0 ? static_cast<S>(static_cast<U>(r) + static_cast<U>(n)) : r;
}

template <class U, class S>
__host__ __device__ inline S floor_div(const S& a, const S& b) {
    if (b == 0) return 0;
    const U ua = a < 0 ? U{0} - static_cast<U>(a) : static_cast<U>(a);
    const U ub = b < 0 ? U{0} - static_cast<U>(b) : static_cast<U>(b);
    const U q = ua / ub;
    return (a < 0) == (b < 0) ? static_cast<S>(q) : static_cast<S>(~q);
}

}  // namespace detail

// -a when a < 0, else a: -0.0 stays -0.0 and NaN stays NaN.
__host__ __device__ inline double dabs(const double& a) { return a < 0.0 ? -a : a; }
// The float form; distinct from the standard library's ::fabs.
__host__ __device__ inline float fabs(const float& a) { return a < 0.0f ? -a : a; }

// r = the remainder of a / n carrying the sign of a; the result is r + n when r < 0, else r.
// Floating forms: NaN for a NaN operand, an infinite a or a zero n; an exact negative multiple of
// a positive n gives -0.0, and a tiny negative r can give exactly n.
__host__ __device__ inline double mod(const double& a, const double& n) {
    const double r = ::fmod(a, n);
    return r < 0.0 ? r + n : r;
}
__host__ __device__ inline float mod(const float& a, const float& n) {
    const float r = ::fmodf(a, n);
    return r < 0.0f ? r + n : r;
}
// Integer forms: a zero modulus is outside the domain and gives 0; the most negative value with a
// modulus of -1 gives 0 (its true remainder), without overflow.
__host__ __device__ inline std::int32_t mod(const std::int32_t& a, const std::int32_t& n) {
    return detail::floor_mod<std::uint32_t>(a, n);
}
__host__ __device__ inline std::int64_t mod(const std::int64_t& a, const std::int64_t& n) {
    return detail::floor_mod<std::uint64_t>(a, n);
}

// q = |a| / |b| truncated; q for operands of the same sign, -q - 1 for opposite signs (zero counts
// as non-negative), 0 for b = 0. An operand equal to the most negative value of its type is
// outside the domain: the result is then the two's-complement wrap of the rule, never a trap.
__host__ __device__ inline std::int32_t truediv(const std::int32_t& a, const std::int32_t& b) {
    return detail::floor_div<std::uint32_t>(a, b);
}
__host__ __device__ inline std::int64_t truediv(const std::int64_t& a, const std::int64_t& b) {
    return detail::floor_div<std::uint64_t>(a, b);
}

// In this order: a NaN gives b; b NaN gives a; then min gives b if a > b else a, and max gives a
// if a > b else b (equal operands: min keeps the first, max the second). Double and float only.
template <class T>
__host__ __device__ inline T min(const T& a, const T& b) {
    static_assert(std::is_same<T, double>::value || std::is_same<T, float>::value, "min is for double and float");
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? b : a;
}
template <class T>
__host__ __device__ inline T max(const T& a, const T& b) {
    static_assert(std::is_same<T, double>::value || std::is_same<T, float>::value, "max is for double and float");
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// Angle of (x, y) from the positive x axis toward +y, in [0, 2pi); 0 when sqrt(x*x + y*y) is not
// above zero (origin, underflow, NaN). Angles below the axis get 2 * pi (6.283185307179587) added,
// so a -0.0 from atan2 stays -0.0 and a tiny negative angle can give exactly 2 * pi.
__host__ __device__ inline double arg(const double& x, const double& y) {
    const double m = ::sqrt(x * x + y * y);
    if (!(m > 0.0)) return 0.0;
    const double t = ::atan2(y, x);
    return t < 0.0 ? t + detail::two_pi : t;
}
// Single-precision sqrtf and atan2f; the angle is widened to double before 2 * pi is added.
__host__ __device__ inline double argf(const float& x, const float& y) {
    const float m = ::sqrtf(x * x + y * y);
    if (!(m > 0.0f)) return 0.0;
    const double t = static_cast<double>(::atan2f(y, x));
    return t < 0.0 ? t + detail::two_pi : t;
}

// Azimuth (arg of (x, y)) and elevation (atan(z / h), h = |(x, y)|); (0, 0) at the origin or for
// a NaN coordinate; on the z axis azimuth 0 and elevation +-pi/2 (pi / 2 of the library). The
// pointer form leaves a null output unwritten and still writes the other.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z, double* az,
                                         double* el) {
    const double h2 = x * x + y * y;
    const double r = ::sqrt(h2 + z * z);
    double a = 0.0;
    double e = 0.0;
    if (r > 0.0) {
        const double h = ::sqrt(h2);
        if (h > 0.0) {
            a = arg(x, y);
            e = ::atan(z / h);
        } else {
            e = z > 0.0 ? detail::half_pi : -detail::half_pi;
        }
    }
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
    get_azel(x, y, z, &az, &el);
}
// Single precision throughout; the azimuth is argf narrowed to float, pif / 2 on the z axis.
__host__ __device__ inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
    const float h2 = x * x + y * y;
    const float r = ::sqrtf(h2 + z * z);
    float a = 0.0f;
    float e = 0.0f;
    if (r > 0.0f) {
        const float h = ::sqrtf(h2);
        if (h > 0.0f) {
            a = static_cast<float>(argf(x, y));
            e = ::atanf(z / h);
        } else {
            e = z > 0.0f ? detail::half_pif : -detail::half_pif;
        }
    }
    az = a;
    el = e;
}

// Prints "pi = 3.1415926535897936".
void test_vokcumath1();

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCUMATH_HPP
