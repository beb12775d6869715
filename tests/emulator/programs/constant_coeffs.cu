// Polynomial evaluation with coefficients in constant memory, set with cudaMemcpyToSymbol (the
// last one through an offset) and read back with cudaMemcpyFromSymbol. Inputs and coefficients
// are small dyadic numbers, so Horner's rule is exact, fused or not.
#include <vector>

#include "check.cuh"

constexpr int DEGREE = 5;
__constant__ float coeffs[DEGREE + 1];

__global__ void polynomial(const float* x, float* y, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    float v = coeffs[DEGREE];
    for (int k = DEGREE - 1; k >= 0; --k) v = v * x[i] + coeffs[k];
    y[i] = v;
}

int main() {
    require_device();
    const float c[DEGREE + 1] = {3.0f, -2.0f, 0.5f, 1.0f, -0.25f, 0.125f};
    CHECK(cudaMemcpyToSymbol(coeffs, c, DEGREE * sizeof(float)));
    CHECK(cudaMemcpyToSymbol(coeffs, &c[DEGREE], sizeof(float), DEGREE * sizeof(float)));
    float back[DEGREE + 1] = {};
    CHECK(cudaMemcpyFromSymbol(back, coeffs, sizeof(back)));

    const int n = 33;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) x[i] = -4.0f + 0.25f * i;
    float *d_x, *d_y;
    CHECK(cudaMalloc(&d_x, n * sizeof(float)));
    CHECK(cudaMalloc(&d_y, n * sizeof(float)));
    CHECK(cudaMemcpy(d_x, x.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    polynomial<<<2, 32>>>(d_x, d_y, n);
    CHECK(cudaGetLastError());
    CHECK(cudaMemcpy(y.data(), d_y, n * sizeof(float), cudaMemcpyDeviceToHost));

    long long wrong = 0;
    for (int k = 0; k <= DEGREE; ++k) wrong += back[k] != c[k];
    for (int i = 0; i < n; ++i) {
        float v = c[DEGREE];
        for (int k = DEGREE - 1; k >= 0; --k) v = v * x[i] + c[k];
        wrong += y[i] != v;
    }
    CHECK(cudaFree(d_x));
    CHECK(cudaFree(d_y));
    return report("constant_coeffs", wrong);
}
