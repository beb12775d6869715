// Without a barrier the fibers' thread loop is already a plain loop.
// CHECK: vokcu-cbs: {{.*}}: fibers: no barrier
__global__ void saxpy_kf(int n, float a, const float* x, float* y) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] = a * x[i] + y[i];
}
void run(int n, float a, const float* x, float* y) { saxpy_kf<<<(n + 255) / 256, 256>>>(n, a, x, y); }
