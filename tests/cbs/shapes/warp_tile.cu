// A reduction over tiles of 8 lanes: each thread's mask is its tile's lanes, which the loops check
// at each block's start before they keep the folds and shuffles to the tile.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} warp collectives, 0 warp branches)
// IR: cbs.tile.checked:
// IR: %cbs.shfl.far{{.*}} = load i32
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
__global__ void tile_sum_kf(int* data) {
    namespace cg = cooperative_groups;
    const cg::thread_block_tile<8> tile = cg::tiled_partition<8>(cg::this_thread_block());
    const int v = data[threadIdx.x];
    data[threadIdx.x] = cg::reduce(tile, v, cg::plus<int>()) + static_cast<int>(tile.ballot(v > 3));
}
void run(int* data) { tile_sum_kf<<<1, 64>>>(data); }
