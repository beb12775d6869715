// Threads that reach a different number of barriers: the first only some threads reach, the
// second all of them.
// CHECK: vokcu-cbs: {{.*}}: fibers: a barrier under thread-dependent control flow
__global__ void half_kf(int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = 1;
    if (threadIdx.x < 32) {
        s[threadIdx.x] = 2;
        __syncthreads();
    }
    s[threadIdx.x] += 1;
    __syncthreads();
    out[threadIdx.x] = s[63 - threadIdx.x];
}
void run(int* out) { half_kf<<<1, 64>>>(out); }
