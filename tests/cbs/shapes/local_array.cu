// A per-thread array indexed at run time and used across barriers.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} 1 per-thread arrays
__global__ void window_kf(const float* in, float* out) {
    __shared__ float s[128];
    float mine[8];
    for (int k = 0; k < 8; ++k) {
        s[threadIdx.x] = in[(blockIdx.x * 8 + k) * blockDim.x + threadIdx.x];
        __syncthreads();
        mine[(threadIdx.x + k) % 8] = s[blockDim.x - 1 - threadIdx.x];
        __syncthreads();
    }
    float sum = 0.0f;
    for (int k = 0; k < 8; ++k) sum = sum * 0.5f + mine[k];
    out[blockIdx.x * blockDim.x + threadIdx.x] = sum;
}
void run(const float* in, float* out) { window_kf<<<2, 128>>>(in, out); }
