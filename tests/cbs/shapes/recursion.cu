// Recursion cannot be inlined.
// CHECK: vokcu-cbs: {{.*}}: fibers: recursion
__device__ int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
__global__ void recurse_kf(int* out) {
    __shared__ int s[32];
    s[threadIdx.x] = fib(static_cast<int>(threadIdx.x % 8u));
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x];
}
void run(int* out) { recurse_kf<<<1, 32>>>(out); }
