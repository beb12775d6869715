// Graphs and stream capture.
#include "state.hpp"

namespace vokcuemu {
namespace detail {

bool capture_open() { return false; }

bool capture_grid(const launch_config&, const stored_call&) { return false; }

}  // namespace detail
}  // namespace vokcuemu
