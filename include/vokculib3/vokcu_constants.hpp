// The library constants. Every translation unit that includes this header carries its own copy,
// usable as compile-time constants in host and in device code.
#ifndef VOKCULIB3_VOKCU_CONSTANTS_HPP
#define VOKCULIB3_VOKCU_CONSTANTS_HPP

#include <limits>

#include "vokcu_platform.hpp"

namespace vokcuda {

// Default launch shape: 256 blocks of 512 threads (131,072 threads).
constexpr int vokcu_defnblocks = 256;
constexpr int vokcu_defnthreads = 512;
// Default number of CPU worker threads; nothing in the library reads it.
constexpr int vokcu_defcputhreads = 8;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();  // 0x7FF8000000000000
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();   // 0x7FC00000
constexpr double inf = std::numeric_limits<double>::infinity();   // 0x7FF0000000000000
constexpr float finf = std::numeric_limits<float>::infinity();    // 0x7F800000

// One unit in the last place above the double nearest to pi (0x400921FB54442D19): every double
// multiple of pi in the library is an exact scaling of this value, and results depend on it.
constexpr double pi = 0x1.921fb54442d19p+1;  // 3.1415926535897936
// The float nearest to pi (0x40490FDB).
constexpr float pif = 0x1.921fb6p+1f;  // 3.14159274

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_CONSTANTS_HPP
