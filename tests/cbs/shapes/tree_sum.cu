// A tree reduction: a barrier in a loop whose trip count every thread shares.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} narrowed
// IR: cbs.r{{[0-9]+}}.tx
// IR: llvm.loop.parallel_accesses
__global__ void tree_sum_kf(const float* in, float* out) {
    __shared__ float s[256];
    const unsigned int t = threadIdx.x;
    s[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int step = blockDim.x / 2; step > 0; step >>= 1) {
        if (t < step) s[t] += s[t + step];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}
void run(const float* in, float* out) { tree_sum_kf<<<4, 256>>>(in, out); }
