// Warp-synchronous code over volatile shared memory: the last warp of a reduction unrolled under
// "if (t < 32)", whose six stores each meet the warp before and after (the first store's loads
// and the loads after the last store too), and a store under a branch on the lane that does not:
// the optimiser joins that branch with the one of "t == 0" after it, so that its arm leaves to
// neither of the branch's ends and is no arm of one statement.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} 0 warp collectives, 1 warp branches, 12 lockstep points)
__global__ void volatile_sum_kf(const int* in, int* out) {
    __shared__ int s[256];
    const unsigned int t = threadIdx.x;
    s[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int k = blockDim.x / 2; k > 32; k >>= 1) {
        if (t < k) s[t] += s[t + k];
        __syncthreads();
    }
    if (t < 32) {
        volatile int* v = s;
        v[t] += v[t + 32];
        v[t] += v[t + 16];
        v[t] += v[t + 8];
        v[t] += v[t + 4];
        v[t] += v[t + 2];
        v[t] += v[t + 1];
        if (t % 2 == 1) v[t] = 0;
    }
    if (t == 0) out[blockIdx.x] = s[0];
}
void run(const int* in, int* out) { volatile_sum_kf<<<4, 256>>>(in, out); }
