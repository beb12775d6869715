// The library constants. Every translation unit that includes this header carries its own copy,
// usable as compile-time constants in host code and, from GPU constant memory, in device code
// (also where a function takes them by reference).
#ifndef VOKCULIB3_DETAIL_CONSTANTS_HPP
#define VOKCULIB3_DETAIL_CONSTANTS_HPP

#include "../vokcu_platform.hpp"

namespace vokcuda {

// Default launch shape: 256 blocks of 512 threads (131,072 threads).
static constexpr __constant__ int vokcu_defnblocks = 256;
static constexpr __constant__ int vokcu_defnthreads = 512;
// Default number of CPU worker threads; nothing in the library reads it.
static constexpr __constant__ int vokcu_defcputhreads = 8;

// Compiler built-ins rather than std::numeric_limits: device code may read a constexpr variable
// only when its initializer involves no host function.
static constexpr __constant__ double nan = __builtin_nan("");     // 0x7FF8000000000000
static constexpr __constant__ float fnan = __builtin_nanf("");    // 0x7FC00000
static constexpr __constant__ double inf = __builtin_huge_val();  // 0x7FF0000000000000
static constexpr __constant__ float finf = __builtin_huge_valf(); // 0x7F800000

// One unit in the last place above the double nearest to pi (0x400921FB54442D19): every double
// multiple of pi in the library is an exact scaling of this value, and results depend on it.
static constexpr __constant__ double pi = 0x1.921fb54442d19p+1;  // 3.1415926535897936
// The float nearest to pi (0x40490FDB).
static constexpr __constant__ float pif = 0x1.921fb6p+1f;  // 3.14159274

}  // namespace vokcuda

#endif  // VOKCULIB3_DETAIL_CONSTANTS_HPP
