// Shared atomics in a loop without a barrier, which ends by itself, and a fence.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
__global__ void histogram_kf(const unsigned int* in, int n, unsigned int* bins) {
    __shared__ unsigned int local[64];
    for (unsigned int b = threadIdx.x; b < 64; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += static_cast<int>(blockDim.x * gridDim.x))
        atomicAdd(&local[in[i] % 64], 1u);
    __threadfence_block();
    __syncthreads();
    for (unsigned int b = threadIdx.x; b < 64; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}
void run(const unsigned int* in, int n, unsigned int* bins) { histogram_kf<<<8, 128>>>(in, n, bins); }
