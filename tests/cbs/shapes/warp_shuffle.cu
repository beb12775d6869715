// A warp collective: compiled warps come later; fibers run it.
// CHECK: vokcu-cbs: {{.*}}: fibers: a warp collective
__global__ void warp_sum_kf(float* data) {
    __shared__ float s[64];
    float v = data[threadIdx.x];
    for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
    s[threadIdx.x] = v;
    __syncthreads();
    data[threadIdx.x] = s[threadIdx.x & 32u];
}
void run(float* data) { warp_sum_kf<<<1, 64>>>(data); }
