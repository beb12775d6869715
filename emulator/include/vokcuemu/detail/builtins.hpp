// Built-in variables of device code, one set per host thread that runs logical GPU threads.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_BUILTINS_HPP
#define VOKCUEMU_DETAIL_BUILTINS_HPP

extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

namespace vokcuemu {
namespace detail {

// A run of consecutive logical threads of a one-dimensional grid that one grid-stride loop may
// execute together, row by row. It is offered only while the first thread of the run executes;
// a kernel that takes it marks it used, and the launcher then skips the other threads of the run.
// The most logical threads in one tile.
constexpr unsigned int tile_threads = 8192;

// A buffer of at least `bytes` bytes, aligned to 64, owned by the calling host thread and reused
// by its next tiles: where a grid-stride loop keeps the states of a tile's threads.
void* tile_storage(std::size_t bytes);

struct tile {
    unsigned int first;  // global index of the first logical thread
    unsigned int count;  // number of logical threads
    bool used;
};
extern thread_local tile* offered_tile;

}  // namespace detail
}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_BUILTINS_HPP
