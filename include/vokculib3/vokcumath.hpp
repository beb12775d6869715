// Scalar helpers: absolute value, floor-style modulo and division, NaN-skipping min/max, the
// angle of a planar point in [0, 2pi), azimuth and elevation. Host-and-device functions; none of
// them allocates, keeps state or reports errors.
#ifndef VOKCULIB3_VOKCUMATH_HPP
#define VOKCULIB3_VOKCUMATH_HPP

#include <cstdint>

#include "vokcu_constants.hpp"

namespace vokcuda {

// -a when a < 0, else a: -0.0 stays -0.0 and NaN stays NaN.
__host__ __device__ double dabs(const double& a);
// The float form; distinct from the standard library's ::fabs.
__host__ __device__ float fabs(const float& a);

// r = the remainder of a / n carrying the sign of a; the result is r + n when r < 0, else r.
// Floating forms: NaN for a NaN operand, an infinite a or a zero n; an exact negative multiple of
// a positive n gives -0.0.
// Integer forms: a zero modulus is outside the domain and gives 0; the most negative value with a
// modulus of -1 gives 0 (its true remainder), without overflow.
__host__ __device__ double mod(const double& a, const double& n);
__host__ __device__ float mod(const float& a, const float& n);
__host__ __device__ std::int32_t mod(const std::int32_t& a, const std::int32_t& n);
__host__ __device__ std::int64_t mod(const std::int64_t& a, const std::int64_t& n);

// q = |a| / |b| truncated; q for operands of the same sign, -q - 1 for opposite signs (zero counts
// as non-negative), 0 for b = 0. An operand equal to the most negative value of its type is
// outside the domain: the result is then the two's-complement wrap of the rule, never a trap.
__host__ __device__ std::int32_t truediv(const std::int32_t& a, const std::int32_t& b);
__host__ __device__ std::int64_t truediv(const std::int64_t& a, const std::int64_t& b);

// In this order: a NaN gives b; b NaN gives a; then min gives b if a > b else a, and max gives a
// if a > b else b. Provided for double and float.
template <class T>
__host__ __device__ T min(const T& a, const T& b);
template <class T>
__host__ __device__ T max(const T& a, const T& b);

// Angle of (x, y) from the positive x axis toward +y, in [0, 2pi); 0 when sqrt(x*x + y*y) is not
// above zero (origin, underflow, NaN). Angles below the axis get 2 * pi (6.283185307179587) added,
// so a -0.0 from atan2 stays -0.0 and a tiny negative angle can give exactly 2 * pi.
__host__ __device__ double arg(const double& x, const double& y);
// Single-precision atan2f, widened to double before 2 * pi is added; the result is a double.
__host__ __device__ double argf(const float& x, const float& y);

// Azimuth (arg of (x, y)) and elevation (atan(z / h), h = |(x, y)|); (0, 0) at the origin or for
// a NaN coordinate; on the z axis azimuth 0 and elevation +-pi/2. The pointer form leaves a null
// output unwritten and still writes the other.
__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double* az, double* el);
__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double& az, double& el);
__host__ __device__ void get_azelf(const float& x, const float& y, const float& z, float& az, float& el);

// Prints "pi = 3.1415926535897936".
void test_vokcumath1();

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCUMATH_HPP
