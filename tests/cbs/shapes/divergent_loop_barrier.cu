// A barrier in a loop whose trip count differs between threads, and one after it.
// CHECK: vokcu-cbs: {{.*}}: fibers: a barrier under thread-dependent control flow
__global__ void steps_kf(int* out) {
    __shared__ int s[32];
    for (unsigned int i = 0; i < threadIdx.x; ++i) __syncthreads();
    s[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x];
}
void run(int* out) { steps_kf<<<1, 32>>>(out); }
