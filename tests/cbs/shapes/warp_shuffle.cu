// A shuffle tree per warp: each shuffle is a meeting point of the block, and each thread loads its
// source lane's operand in the loop after it; the value shuffled needs no array of its own. The
// warp-major copy for 1-D blocks of whole warps runs the six regions in one loop over the warps,
// with a loop over the 32 lanes of each.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} 0 per-thread values, {{.*}} 5 warp collectives, 0 warp branches)
// CHECK-SAME: ; a warp-major copy for 1-D blocks of whole warps (1 loops over warps through several regions)
// IR: %cbs.shfl.far{{.*}} = load i32
// IR: cbs.warp.major:
// IR: define internal{{.*}}.warp.major"(
// IR: %cbs.r0.tx = add nuw i32 %cbs.r0.wb, %cbs.r0.l
// IR: llvm.loop.parallel_accesses
__global__ void warp_sum_kf(float* data) {
    __shared__ float s[64];
    float v = data[threadIdx.x];
    for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
    s[threadIdx.x] = v;
    __syncthreads();
    data[threadIdx.x] = s[threadIdx.x & 32u];
}
void run(float* data) { warp_sum_kf<<<1, 64>>>(data); }
