// Double-precision complex number.
#ifndef VOKCULIB3_VOKCU_COMP128_HPP
#define VOKCULIB3_VOKCU_COMP128_HPP

#include "vokcu_complex.hpp"

namespace vokcuda {
namespace cmp {

// Two doubles {r, i}. Division is the textbook formula: |divisor| above about 1.34e154 or below
// about 1.6e-162 overflows or underflows the squared magnitude. No conversion to or from cucomp64.
using cucomp128 = cucomp<double>;

// Prints the sizes and the results of the four operators, the magnitude and the angle of
// a = (1, 1) and b = (1, -1): twelve lines.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_COMP128_HPP
