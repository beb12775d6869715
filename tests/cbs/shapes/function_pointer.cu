// Launched through a function pointer, the kernel is not known where the block function is
// compiled.
// CHECK: vokcu-cbs: {{.*}}: fibers: an indirect call
__global__ void pointer_kf(int* out) {
    __shared__ int s[32];
    s[threadIdx.x] = static_cast<int>(threadIdx.x);
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x];
}
void run(int* out) { vokcuemu::launch(pointer_kf, dim3(1), dim3(32), out); }
