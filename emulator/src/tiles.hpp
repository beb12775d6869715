// Private to the execution engine: grid-stride kernels run as tiles (tiles.cpp).
#ifndef VOKCUEMU_SRC_TILES_HPP
#define VOKCUEMU_SRC_TILES_HPP

#include "worker.hpp"

namespace vokcuemu {
namespace detail {
namespace engine {

// Cuts the launch's threads into tiles for its team (tile_length, tile_count).
void plan_tiles(launch_state& L);

// Whether a worker that joins the launch now finds a tile nobody has claimed.
bool tiles_left(const launch_state& L);

// Runs the worker's share of the launch's tiles.
void run_tiles(worker& w);

}  // namespace engine
}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_SRC_TILES_HPP
