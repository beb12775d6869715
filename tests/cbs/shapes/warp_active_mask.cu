// __activemask: which lanes are together is known only as the threads run.
// CHECK: vokcu-cbs: {{.*}}: fibers: __activemask
__global__ void active_kf(unsigned int* data) {
    unsigned int m = 0;
    if (data[threadIdx.x] != 0) m = __activemask();
    __syncthreads();
    data[threadIdx.x] = m;
}
void run(unsigned int* data) { active_kf<<<1, 64>>>(data); }
