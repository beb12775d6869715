// A shuffle among half a warp: the fibers meet exactly the lanes that the mask names.
// CHECK: vokcu-cbs: {{.*}}: fibers: a warp collective with a partial mask
__global__ void half_warp_kf(int* data) {
    int v = data[threadIdx.x];
    if (threadIdx.x % 32 < 16) v += __shfl_xor_sync(0x0000ffffu, v, 1);
    __syncthreads();
    data[threadIdx.x] = v;
}
void run(int* data) { half_warp_kf<<<1, 64>>>(data); }
