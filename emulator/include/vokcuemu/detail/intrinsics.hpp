// Intrinsic functions of device code: bit operations, fast math, loads, clocks, fences.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_INTRINSICS_HPP
#define VOKCUEMU_DETAIL_INTRINSICS_HPP

#endif  // VOKCUEMU_DETAIL_INTRINSICS_HPP
