// A device function with a barrier of its own, inlined into the block function.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
__device__ __noinline__ float exchange(float v, float* s) {
    s[threadIdx.x] = v;
    __syncthreads();
    const float r = s[blockDim.x - 1 - threadIdx.x];
    __syncthreads();
    return r;
}
__global__ void outer_kf(float* data) {
    __shared__ float s[64];
    float v = data[threadIdx.x];
    for (int k = 0; k < 3; ++k) v = exchange(v, s) + 1.0f;
    data[threadIdx.x] = v;
}
void run(float* data) { outer_kf<<<1, 64>>>(data); }
