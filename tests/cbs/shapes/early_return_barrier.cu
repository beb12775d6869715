// A barrier that only the threads below 32 reach: the others have returned, and count as
// arrived, as with an early return.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}}exited-thread mask)
__global__ void half_kf(int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = 1;
    if (threadIdx.x < 32) {
        __syncthreads();
        out[threadIdx.x] = s[63 - threadIdx.x];
    }
}
void run(int* out) { half_kf<<<1, 64>>>(out); }
