// The logarithm and cosine of the normal generator on the host: evaluated in IEEE double
// arithmetic and rounded once to float, with no tables, calls or branches, so that a row of
// logical threads runs as vector lanes.
//
// On the generator's inputs the results are the correctly rounded floats: the sweep of every
// uniform value k * 2^-29 (k in [0, 2^29]) and of every angle fl(u * 6.2831855f) made from them
// matches the long double logarithm and cosine rounded to float. The C library's logf and cosf
// miss that on about one input in a hundred, and differently from one library to the next, so
// the host's normal values are now the same wherever the library runs. GPUs keep the device
// logf and cosf, whose results differ from these by at most a few units in the last place.
#ifndef VOKCULIB3_DETAIL_ROUNDED_MATH_HPP
#define VOKCULIB3_DETAIL_ROUNDED_MATH_HPP

#include <cstdint>
#include <cstring>

namespace vokcuda {
namespace detail {

inline std::uint32_t float_bits(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float bits_float(std::uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// log(u) for 0 <= u and u normal or zero: -inf for 0, +0 for 1.
inline float rounded_logf(float u) {
    // u = 2^e * m with m in [sqrt(1/2), sqrt(2)): the offset moves the exponent boundary there.
    const std::uint32_t iu = float_bits(u);
    const std::uint32_t shifted = iu - 0x3F3504F3u;
    // Arithmetic shift of the two's-complement value, spelt with unsigned operations.
    const std::uint32_t sign_fill = 0u - (shifted >> 31);
    const std::uint32_t e_bits = (shifted >> 23) | (sign_fill << 9);
    const std::uint32_t m_bits = iu - (e_bits << 23);
    const double e = static_cast<double>(static_cast<std::int32_t>(e_bits));
    const double f = static_cast<double>(bits_float(m_bits)) - 1.0;
    // log(m) = 2 atanh(t), t = f / (2 + f), |t| <= 0.1716: the series up to t^21 leaves an
    // error below 2^-55 of the result. Estrin's scheme keeps the dependency chain short.
    const double t = f / (2.0 + f);
    const double s = t * t;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double a0 = 1.0 / 3.0 + s * (1.0 / 5.0);
    const double a1 = 1.0 / 7.0 + s * (1.0 / 9.0);
    const double a2 = 1.0 / 11.0 + s * (1.0 / 13.0);
    const double a3 = 1.0 / 15.0 + s * (1.0 / 17.0);
    const double a4 = 1.0 / 19.0 + s * (1.0 / 21.0);
    const double p = (a0 + s2 * a1) + s4 * ((a2 + s2 * a3) + s4 * a4);
    const double log_m = 2.0 * t + 2.0 * t * (s * p);
    const double ln2 = 0x1.62e42fefa39efp-1;
    const std::uint32_t result = float_bits(static_cast<float>(e * ln2 + log_m));
    // Zero takes -inf; selected with a mask so that no branch guards the arithmetic above.
    const std::uint32_t zero = 0u - static_cast<std::uint32_t>(iu == 0u);
    return bits_float((result & ~zero) | (0xFF800000u & zero));
}

// cos(x) for 0 <= x <= 7.
inline float rounded_cosf(float xf) {
    // cos(x) = -sin(x - pi/2); with x - pi/2 = j pi + r, |r| <= pi/2: cos(x) = (-1)^(j+1) sin(r).
    const double x = xf;
    const double round_shift = 0x1.8p52;  // adding and subtracting it rounds to an integer
    const double j = ((x - 0x1.921fb54442d18p+0) * 0x1.45f306dc9c883p-2 + round_shift) - round_shift;
    const double m = 2.0 * j + 1.0;  // x - m pi/2 = r, with m odd and at most 5
    // pi/2 in three parts of 33 bits: m times the first two is exact, and so is x minus it.
    double r = x - m * 0x1.921fb544p+0;
    r = r - m * 0x1.0b4611a6p-34;
    r = r - m * 0x1.3198a2e037073p-69;
    // sin(r) = r + r^3 sum c_k r^(2k), the Taylor series up to r^23: error below 2^-56.
    const double s = r * r;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double s8 = s4 * s4;
    const double a0 = -1.0 / 6.0 + s * (1.0 / 120.0);
    const double a1 = -1.0 / 5040.0 + s * (1.0 / 362880.0);
    const double a2 = -1.0 / 39916800.0 + s * (1.0 / 6227020800.0);
    const double a3 = -1.0 / 1307674368000.0 + s * (1.0 / 355687428096000.0);
    const double a4 = -1.0 / 121645100408832000.0 + s * (1.0 / 51090942171709440000.0);
    const double a5 = -1.0 / 25852016738884976640000.0;
    const double p = ((a0 + s2 * a1) + s4 * (a2 + s2 * a3)) + s8 * (a4 + s2 * a5);
    const double sin_r = r + r * (s * p);
    const std::uint32_t odd = static_cast<std::uint32_t>(static_cast<std::int32_t>(j)) & 1u;
    return bits_float(float_bits(static_cast<float>(sin_r)) ^ ((odd ^ 1u) << 31));
}

}  // namespace detail
}  // namespace vokcuda

#endif  // VOKCULIB3_DETAIL_ROUNDED_MATH_HPP
