// Prints the device memory that cudaMemGetInfo reports, for the tests of its setting.
#include <cstdio>

#include <cuda_runtime.h>

int main() {
    std::size_t free = 0, total = 0;
    if (cudaMemGetInfo(&free, &total) != cudaSuccess) return 1;
    std::printf("total %zu\n", total);
    return 0;
}
