// printf in device code: one line per thread, printed by the time the device is synchronised.
// The test that runs it checks the lines; the program checks the values the threads wrote.
#include <cstdio>

#include "check.cuh"

__global__ void squares(int* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = i * i;
    printf("block %d thread %d: %d squared is %d\n", blockIdx.x, threadIdx.x, i, i * i);
}

int main() {
    require_device();
    const int blocks = 2, threads = 4;
    int* d_out;
    CHECK(cudaMalloc(&d_out, blocks * threads * sizeof(int)));
    squares<<<blocks, threads>>>(d_out);
    CHECK(cudaGetLastError());
    CHECK(cudaDeviceSynchronize());
    int out[blocks * threads];
    CHECK(cudaMemcpy(out, d_out, sizeof(out), cudaMemcpyDeviceToHost));
    CHECK(cudaFree(d_out));
    long long wrong = 0;
    for (int i = 0; i < blocks * threads; ++i) wrong += out[i] != i * i;
    std::fflush(stdout);
    return report("device_printf", wrong);
}
