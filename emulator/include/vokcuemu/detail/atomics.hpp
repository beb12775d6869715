// Atomic functions of device code, on device memory and shared memory alike.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_ATOMICS_HPP
#define VOKCUEMU_DETAIL_ATOMICS_HPP

#endif  // VOKCUEMU_DETAIL_ATOMICS_HPP
