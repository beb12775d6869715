// The compiled-loop path of the engine: blocks of a kernel that the block-loop pass transformed
// run as one call of their block function, which loops over the block's threads itself.
#ifndef VOKCUEMU_SRC_BLOCK_LOOPS_HPP
#define VOKCUEMU_SRC_BLOCK_LOOPS_HPP

#include <atomic>
#include <cstdint>

#include "worker.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

// Whether the worker's launch may take the compiled path: the kernel was built with the pass, the
// compiled path is not switched off, and the worker is not in a fibered block (whose new contexts
// start here too).
bool takes_block_loops(const worker& w);

// Runs the worker's blocks through the block function. When the pass did not transform the
// kernel, gives the block it took back and returns false, having run nothing: the fiber path
// runs the launch instead.
bool run_block_loops(worker& w);

// Launches times workers that ran blocks compiled, since the program started.
extern std::atomic<std::uint64_t> compiled_runs;

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_BLOCK_LOOPS_HPP
