// Dynamic shared memory, the same for every thread of the block.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
__global__ void rotate_kf(float* data) {
    extern __shared__ float buffer[];
    buffer[threadIdx.x] = data[blockIdx.x * blockDim.x + threadIdx.x];
    __syncthreads();
    data[blockIdx.x * blockDim.x + threadIdx.x] = buffer[(threadIdx.x + 1) % blockDim.x];
}
void run(float* data, unsigned int threads) { rotate_kf<<<3, threads, threads * sizeof(float)>>>(data); }
