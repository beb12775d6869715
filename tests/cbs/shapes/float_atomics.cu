// atomicAdd on floats is a compare-exchange retry loop, which ends by itself.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
__global__ void sum_kf(const float* in, float* total) {
    __shared__ float s;
    if (threadIdx.x == 0) s = 0.0f;
    __syncthreads();
    atomicAdd(&s, in[blockIdx.x * blockDim.x + threadIdx.x]);
    __syncthreads();
    if (threadIdx.x == 0) atomicAdd(total, s);
}
void run(const float* in, float* total) { sum_kf<<<4, 64>>>(in, total); }
