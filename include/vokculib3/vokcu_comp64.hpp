// Single-precision complex number.
#ifndef VOKCULIB3_VOKCU_COMP64_HPP
#define VOKCULIB3_VOKCU_COMP64_HPP

#include "vokcu_complex.hpp"

namespace vokcuda {
namespace cmp {

// Two floats {r, i}, every step rounded to float except the angles: arg() is argf rounded to
// float, while the imaginary part of log is the double-precision arg rounded once, so the two can
// differ in the last place below the real axis. No conversion to or from cucomp128.
using cucomp64 = cucomp<float>;

// Eleven lines, as test_cucomp128_1 without the cucomp128 size line.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_COMP64_HPP
