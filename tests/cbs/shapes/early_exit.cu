// Threads past the end return before the barrier: they count as arrived.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops ({{.*}}exited-thread mask)
__global__ void reverse_kf(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    s[threadIdx.x] = in[i];
    __syncthreads();
    out[i] = s[(n - 1 - i) % 256];
}
void run(const int* in, int* out, int n) { reverse_kf<<<(n + 255) / 256, 256>>>(in, out, n); }
