// A thread waits for another thread of its block through an atomic, with no barrier between.
// CHECK: vokcu-cbs: {{.*}}: fibers: a loop without a barrier that waits on an atomic
__global__ void handoff_kf(int* flag, int* out) {
    if (threadIdx.x == 1) atomicExch(flag, 1);
    if (threadIdx.x == 0)
        while (atomicAdd(flag, 0) == 0) {
        }
    __syncthreads();
    out[threadIdx.x] = 1;
}
void run(int* flag, int* out) { handoff_kf<<<1, 2>>>(flag, out); }
