// A tiled matrix product in a 2-D block: two barriers in a loop, a loop without one inside.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
__global__ void matmul_kf(const float* a, const float* b, float* c, int n) {
    __shared__ float as[16][16];
    __shared__ float bs[16][16];
    const int row = blockIdx.y * 16 + threadIdx.y, col = blockIdx.x * 16 + threadIdx.x;
    float acc = 0.0f;
    for (int t = 0; t < n / 16; ++t) {
        as[threadIdx.y][threadIdx.x] = a[row * n + t * 16 + threadIdx.x];
        bs[threadIdx.y][threadIdx.x] = b[(t * 16 + threadIdx.y) * n + col];
        __syncthreads();
        for (int k = 0; k < 16; ++k) acc += as[threadIdx.y][k] * bs[k][threadIdx.x];
        __syncthreads();
    }
    c[row * n + col] = acc;
}
void run(const float* a, const float* b, float* c, int n) { matmul_kf<<<dim3(n / 16, n / 16), dim3(16, 16)>>>(a, b, c, n); }
