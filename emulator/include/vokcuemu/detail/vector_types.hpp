// Vector types of device code (uint3, float4, ...) and their make_ functions.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_VECTOR_TYPES_HPP
#define VOKCUEMU_DETAIL_VECTOR_TYPES_HPP

struct uint3 {
    unsigned int x, y, z;
};

#endif  // VOKCUEMU_DETAIL_VECTOR_TYPES_HPP
