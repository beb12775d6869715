// Half precision: y = a * x + y on pairs of halves with fused multiply-adds, then the sum of y by
// warp shuffles of __half2 and atomic additions, and a count of the threads by atomicAdd on a
// __half. The values are small multiples of 1/4, so every result is exact in half precision.
#include <cuda_fp16.h>

#include <vector>

#include "check.cuh"

__global__ void haxpy(int n, __half a, const __half2* x, __half2* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = __hfma2(__half2half2(a), x[i], y[i]);
}

__global__ void sum_pairs(int n, const __half2* y, float* sum, __half* threads) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    __half2 v = i < n ? y[i] : __float2half2_rn(0.0f);
    for (int offset = 16; offset > 0; offset /= 2) v = __hadd2(v, __shfl_down_sync(0xffffffffu, v, offset));
    if (threadIdx.x % warpSize == 0) atomicAdd(sum, __low2float(v) + __high2float(v));
    if (i < n) atomicAdd(threads, __float2half(1.0f));
}

int main() {
    require_device();
    const int n = 1000, threads = 128, blocks = (n + threads - 1) / threads;
    std::vector<__half2> x(n), y(n);
    float want = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float lo = static_cast<float>(i % 8) * 0.25f, hi = -static_cast<float>(i % 5) * 0.5f;
        x[i] = __floats2half2_rn(lo, hi);
        y[i] = __floats2half2_rn(1.0f, 0.25f);
        want += (2.0f * lo + 1.0f) + (2.0f * hi + 0.25f);
    }
    __half2 *d_x, *d_y;
    float* d_sum;
    __half* d_threads;
    CHECK(cudaMalloc(&d_x, n * sizeof(__half2)));
    CHECK(cudaMalloc(&d_y, n * sizeof(__half2)));
    CHECK(cudaMalloc(&d_sum, sizeof(float)));
    CHECK(cudaMalloc(&d_threads, sizeof(__half)));
    CHECK(cudaMemcpy(d_x, x.data(), n * sizeof(__half2), cudaMemcpyHostToDevice));
    CHECK(cudaMemcpy(d_y, y.data(), n * sizeof(__half2), cudaMemcpyHostToDevice));
    CHECK(cudaMemset(d_sum, 0, sizeof(float)));
    CHECK(cudaMemset(d_threads, 0, sizeof(__half)));
    haxpy<<<blocks, threads>>>(n, __float2half(2.0f), d_x, d_y);
    sum_pairs<<<blocks, threads>>>(n, d_y, d_sum, d_threads);
    CHECK(cudaGetLastError());
    CHECK(cudaDeviceSynchronize());
    std::vector<__half2> got(n);
    float sum = 0.0f;
    __half counted;
    CHECK(cudaMemcpy(got.data(), d_y, n * sizeof(__half2), cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(&sum, d_sum, sizeof(float), cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(&counted, d_threads, sizeof(__half), cudaMemcpyDeviceToHost));

    long long wrong = 0;
    for (int i = 0; i < n; ++i) {
        const float2 xf = __half22float2(x[i]), yf = __half22float2(got[i]);
        wrong += yf.x != 2.0f * xf.x + 1.0f || yf.y != 2.0f * xf.y + 0.25f;
    }
    wrong += sum != want;
    wrong += __half2float(counted) != static_cast<float>(n);
    CHECK(cudaFree(d_x));
    CHECK(cudaFree(d_y));
    CHECK(cudaFree(d_sum));
    CHECK(cudaFree(d_threads));
    return report("half_axpy", wrong);
}
