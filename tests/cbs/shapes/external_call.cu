// A device function defined in another translation unit might read threadIdx or wait.
// CHECK: vokcu-cbs: {{.*}}: fibers: a call left out of line: elsewhere(float)
__device__ float elsewhere(float v);
__global__ void caller_kf(float* data) {
    __shared__ float s[32];
    s[threadIdx.x] = elsewhere(data[threadIdx.x]);
    __syncthreads();
    data[threadIdx.x] = s[31 - threadIdx.x];
}
void run(float* data) { caller_kf<<<1, 32>>>(data); }
