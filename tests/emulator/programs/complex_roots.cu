// Complex arithmetic with cuComplex.h and the constants of math_constants.h: the n-th roots of
// unity built in a kernel, multiplied, divided and conjugated there, in both precisions; their
// sum vanishes and their product is (-1)^(n+1). Division and the absolute value must not overflow
// in the middle for operands near the top of the float range.
#include <cuComplex.h>
#include <math_constants.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "check.cuh"

// Per root k: [0] the root, [1] root^2 / root (the root again), [2] root * conj(root) (one).
__global__ void roots(int n, cuFloatComplex* f, cuDoubleComplex* d) {
    const int k = blockIdx.x * blockDim.x + threadIdx.x;
    if (k >= n) return;
    float s, c;
    sincosf(2.0f * CUDART_PI_F * k / n, &s, &c);
    const cuFloatComplex z = make_cuFloatComplex(c, s);
    f[3 * k] = z;
    f[3 * k + 1] = cuCdivf(cuCmulf(z, z), z);
    f[3 * k + 2] = cuCmulf(z, cuConjf(z));
    double sd, cd;
    sincos(2.0 * CUDART_PI * k / n, &sd, &cd);
    const cuDoubleComplex w = make_cuDoubleComplex(cd, sd);
    d[3 * k] = w;
    d[3 * k + 1] = cuCdiv(cuCmul(w, w), w);
    d[3 * k + 2] = cuCmul(w, cuConj(w));
}

// [0] a quotient of huge parts, [1] its absolute value (real), [2] |3 + 4i|, [3] (1+2i) - (3-i),
// [4] the float constants' bits: infinity, NaN, and the rounded sqrt(2) and pi.
__global__ void edges(cuComplex* out, unsigned int* bits) {
    const cuComplex big = make_cuComplex(2e38f, 2e38f);
    out[0] = cuCdivf(big, make_cuComplex(1e38f, -1e38f));
    out[1] = make_cuComplex(cuCabsf(big), 0.0f);
    out[2] = make_cuComplex(cuCabsf(make_cuComplex(3.0f, 4.0f)), 0.0f);
    out[3] = cuCsubf(make_cuComplex(1.0f, 2.0f), make_cuComplex(3.0f, -1.0f));
    out[4] = cuCaddf(out[3], cuComplexDoubleToFloat(cuComplexFloatToDouble(make_cuComplex(0.5f, 0.25f))));
    bits[0] = __float_as_uint(CUDART_INF_F);
    bits[1] = isnan(CUDART_NAN_F) ? 1u : 0u;
    bits[2] = __float_as_uint(CUDART_SQRT_HALF_F * CUDART_SQRT_TWO_F * CUDART_PIO2_F);
    bits[3] = isinf(CUDART_INF) && isnan(CUDART_NAN) && CUDART_PI == 3.141592653589793 ? 1u : 0u;
}

int main() {
    require_device();
    const int n = 360;
    cuFloatComplex* f = nullptr;
    cuDoubleComplex* d = nullptr;
    CHECK(cudaMalloc(&f, 3 * n * sizeof(cuFloatComplex)));
    CHECK(cudaMalloc(&d, 3 * n * sizeof(cuDoubleComplex)));
    roots<<<(n + 127) / 128, 128>>>(n, f, d);
    CHECK(cudaGetLastError());
    std::vector<cuFloatComplex> hf(3 * n);
    std::vector<cuDoubleComplex> hd(3 * n);
    CHECK(cudaMemcpy(hf.data(), f, hf.size() * sizeof(cuFloatComplex), cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(hd.data(), d, hd.size() * sizeof(cuDoubleComplex), cudaMemcpyDeviceToHost));

    long long wrong = 0;
    cuDoubleComplex sum_f = make_cuDoubleComplex(0, 0), sum_d = make_cuDoubleComplex(0, 0);
    cuDoubleComplex product = make_cuDoubleComplex(1, 0);
    for (int k = 0; k < n; ++k) {
        const cuFloatComplex z = hf[3 * k];
        wrong += std::fabs(cuCabsf(cuCsubf(hf[3 * k + 1], z))) > 1e-6f;
        wrong += std::fabs(cuCrealf(hf[3 * k + 2]) - 1.0f) > 1e-6f || cuCimagf(hf[3 * k + 2]) != 0.0f;
        sum_f = cuCadd(sum_f, cuComplexFloatToDouble(z));
        const cuDoubleComplex w = hd[3 * k];
        wrong += cuCabs(cuCsub(hd[3 * k + 1], w)) > 1e-14;
        wrong += std::fabs(cuCreal(hd[3 * k + 2]) - 1.0) > 1e-14 || cuCimag(hd[3 * k + 2]) != 0.0;
        sum_d = cuCadd(sum_d, w);
        product = cuCmul(product, w);
    }
    wrong += cuCabs(sum_f) > 1e-4;
    wrong += cuCabs(sum_d) > 1e-12;
    wrong += std::fabs(cuCreal(product) + 1.0) > 1e-12 || std::fabs(cuCimag(product)) > 1e-12;  // n even

    cuComplex* e = nullptr;
    unsigned int* bits = nullptr;
    CHECK(cudaMalloc(&e, 5 * sizeof(cuComplex)));
    CHECK(cudaMalloc(&bits, 4 * sizeof(unsigned int)));
    edges<<<1, 1>>>(e, bits);
    CHECK(cudaGetLastError());
    cuComplex he[5];
    unsigned int hb[4];
    CHECK(cudaMemcpy(he, e, sizeof he, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(hb, bits, sizeof hb, cudaMemcpyDeviceToHost));
    // (2 + 2i)e38 / (1 - 1i)e38 = 2i
    wrong += std::fabs(cuCrealf(he[0])) > 1e-6f || std::fabs(cuCimagf(he[0]) - 2.0f) > 1e-6f;
    wrong += std::fabs(cuCrealf(he[1]) / 2.8284271e38f - 1.0f) > 1e-6f;
    wrong += cuCrealf(he[2]) != 5.0f;
    wrong += cuCrealf(he[3]) != -2.0f || cuCimagf(he[3]) != 3.0f;
    wrong += cuCrealf(he[4]) != -1.5f || cuCimagf(he[4]) != 3.25f;
    wrong += hb[0] != 0x7f800000u;
    wrong += hb[1] != 1u;
    float half_pi = 1.57079632679489661923f;
    unsigned int half_pi_bits;
    std::memcpy(&half_pi_bits, &half_pi, sizeof half_pi_bits);
    wrong += hb[2] > half_pi_bits + 1 || hb[2] + 1 < half_pi_bits;
    wrong += hb[3] != 1u;
    wrong += sizeof(cuDoubleComplex) != 16 || alignof(cuDoubleComplex) != 16 || sizeof(cuFloatComplex) != 8;

    CHECK(cudaFree(f));
    CHECK(cudaFree(d));
    CHECK(cudaFree(e));
    CHECK(cudaFree(bits));
    return report("complex_roots", wrong);
}
