// A configuration of five parts: the compiler says how many a launch takes, at its line.
__global__ void k(int* p) { p[threadIdx.x] = 1; }

void run(int* d) {
    k<<<1, 32, 0, 0, 7>>>(d);
}
