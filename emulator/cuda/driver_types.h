// The runtime's types (error codes, copy kinds, handles, properties) on the host backend:
// this emulator's runtime header provides them all.
#ifndef VOKCUEMU_DRIVER_TYPES_H
#define VOKCUEMU_DRIVER_TYPES_H

#include <vokcuemu/runtime.hpp>

#endif  // VOKCUEMU_DRIVER_TYPES_H
