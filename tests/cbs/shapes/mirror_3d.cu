// A 3-D block: each thread reads its mirror image after a barrier.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
// IR: cbs.r{{[0-9]+}}.tz
__global__ void mirror_kf(int* out) {
    __shared__ int s[2][4][8];
    s[threadIdx.z][threadIdx.y][threadIdx.x] = static_cast<int>(threadIdx.z * 100 + threadIdx.y * 10 + threadIdx.x);
    __syncthreads();
    out[blockIdx.x * 64 + (threadIdx.z * 4 + threadIdx.y) * 8 + threadIdx.x] = s[1 - threadIdx.z][3 - threadIdx.y][7 - threadIdx.x];
}
void run(int* out) { mirror_kf<<<2, dim3(8, 4, 2)>>>(out); }
