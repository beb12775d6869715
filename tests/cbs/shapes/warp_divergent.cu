// A full-warp shuffle that only half of each warp reaches before a barrier of the block.
// CHECK: vokcu-cbs: {{.*}}: fibers: a warp collective under thread-dependent control flow
__global__ void divergent_shuffle_kf(int* data) {
    int v = data[threadIdx.x];
    if (threadIdx.x % 32 < 16) v += __shfl_xor_sync(0xffffffffu, v, 1);
    __syncthreads();
    data[threadIdx.x] = v;
}
void run(int* data) { divergent_shuffle_kf<<<1, 64>>>(data); }
