// Private state shared by the emulator's sources.
#ifndef VOKCUEMU_SRC_STATE_HPP
#define VOKCUEMU_SRC_STATE_HPP

#include <vokcuemu/runtime.hpp>

namespace vokcuemu {
namespace detail {

// Records e as the calling thread's pending error when it is one, and returns it.
cudaError_t record(cudaError_t e);

// The calling thread's current device, or -1 when it no longer exists.
int current_device();

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_STATE_HPP
