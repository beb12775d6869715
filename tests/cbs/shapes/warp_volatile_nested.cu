// A warp-synchronous volatile store under a branch of the block inside "if (t < 32)": its meeting
// points would be collectives under a branch that the other warps' threads cannot pass, so the
// kernel is transformed again without them, and its loops run the lanes one after another.
// CHECK: vokcu-cbs: {{.*}}: without lockstep points: a warp collective under thread-dependent control flow
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}} 0 warp collectives, 0 warp branches)
__global__ void nested_kf(const int* in, int* out) {
    __shared__ int s[256];
    const unsigned int t = threadIdx.x;
    s[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    if (t < 32) {
        volatile int* v = s;
        v[t] += v[t + 32];
        if (blockIdx.x == 0) v[t] += v[t + 16];
    }
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = s[t];
}
void run(const int* in, int* out) { nested_kf<<<4, 256>>>(in, out); }
