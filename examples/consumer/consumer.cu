// Squares a few numbers in a kernel launched the CUDA way, sums them with the library, and
// checks the results.
#include <cstdio>
#include <vector>

#include <vokculib3/vokculib3.hpp>

__global__ void square_kf(float* v, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) v[i] = v[i] * v[i];
}

int main() {
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::puts("no GPU: nothing to run");
        return 0;
    }
    const int n = 1000;
    std::vector<float> host(n);
    for (int i = 0; i < n; ++i) host[static_cast<std::size_t>(i)] = static_cast<float>(i % 10);
    float* dev = nullptr;
    cudaMalloc(&dev, n * sizeof(float));
    cudaMemcpy(dev, host.data(), n * sizeof(float), cudaMemcpyHostToDevice);
    square_kf<<<(n + 127) / 128, 128>>>(dev, n);
    cudaDeviceSynchronize();
    const float sum = vokcuda::dbuff_sum(dev, n);
    cudaMemcpy(host.data(), dev, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(dev);
    const bool ok = cudaGetLastError() == cudaSuccess && host[9] == 81.0f && sum == 28500.0f;
    std::printf("sum of squares: %g (%s)\n", static_cast<double>(sum), ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
