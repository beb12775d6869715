// A block sum whose second stage runs in the first warp only, before a barrier of the block: the
// threads of the other warps neither store operands nor run the code between its collectives, so
// the loops of the second stage run over the first warp only, and those of "lane == 0" over every
// 32nd thread; blocks of other shapes go to the fibers.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} 7 narrowed, {{.*}} 10 warp collectives, 1 warp branches)
// IR: cbs.warp.shape
// IR: %cbs.shfl.far{{.*}} = load i32
__global__ void block_sum_kf(const float* in, float* out) {
    __shared__ float partial[32];
    const unsigned int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    float v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
    if (lane == 0) partial[warp] = v;
    __syncthreads();
    if (warp == 0) {
        v = lane < (blockDim.x + 31) / 32 ? partial[lane] : 0.0f;
        for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
        if (lane == 0) partial[0] = v;
    }
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = partial[0];
}
void run(const float* in, float* out) { block_sum_kf<<<4, 256>>>(in, out); }
