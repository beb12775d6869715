// A thread polls a volatile flag that another thread of its block sets.
// CHECK: vokcu-cbs: {{.*}}: fibers: a loop without a barrier that waits on an atomic or volatile read
__global__ void poll_kf(volatile int* flag, int* out) {
    if (threadIdx.x == 1) *flag = 1;
    while (*flag == 0) __threadfence_block();
    __syncthreads();
    out[threadIdx.x] = 1;
}
void run(volatile int* flag, int* out) { poll_kf<<<1, 2>>>(flag, out); }
