// The counting barriers: their results are the same for every thread and may steer the loop.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
// CHECKED: call void @vokcuemu_cbs_diverged
__global__ void count_kf(const int* in, int* out) {
    int v = in[blockIdx.x * blockDim.x + threadIdx.x];
    int rounds = 0;
    while (__syncthreads_or(v > 1)) {
        v /= 2;
        ++rounds;
    }
    out[blockIdx.x * blockDim.x + threadIdx.x] = rounds + 100 * __syncthreads_count(v == 1) + 10000 * __syncthreads_and(v >= 0);
}
void run(const int* in, int* out) { count_kf<<<2, 128>>>(in, out); }
