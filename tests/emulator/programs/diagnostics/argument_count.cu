// One argument too many: the compiler's first error names the kernel and the launch's line.
__global__ void k(int* p) { p[threadIdx.x] = 1; }

void run(int* d) {
    k<<<1, 32>>>(d, 5);
}
