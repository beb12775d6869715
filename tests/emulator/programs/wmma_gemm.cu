// Matrix products with warp matrix operations, one warp per 16x16 output tile as in the usual
// tensor-core examples: half inputs with float accumulators (B column-major, the result scaled
// element-wise through num_elements and added to C, alpha * A * B + beta * C), 8-bit integers
// with int accumulators, tf32 and bfloat16 inputs, and a small double product; each checked
// against a host product.
#include <mma.h>
#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <cmath>
#include <vector>

#include "check.cuh"

using namespace nvcuda;

constexpr int M = 64, N = 48, K = 32;  // multiples of the 16x16x16 tile

// A row-major M x K, B column-major K x N (element (k, j) at j * K + k), C and D row-major.
__global__ void gemm_half(const __half* a, const __half* b, const float* c, float* d, float alpha, float beta) {
    const int warp = static_cast<int>((blockIdx.x * blockDim.x + threadIdx.x) / 32);
    const int tile_row = warp / (N / 16), tile_col = warp % (N / 16);
    if (tile_row >= M / 16) return;
    wmma::fragment<wmma::matrix_a, 16, 16, 16, __half, wmma::row_major> fa;
    wmma::fragment<wmma::matrix_b, 16, 16, 16, __half, wmma::col_major> fb;
    wmma::fragment<wmma::accumulator, 16, 16, 16, float> acc, fc;
    wmma::fill_fragment(acc, 0.0f);
    for (int k = 0; k < K; k += 16) {
        wmma::load_matrix_sync(fa, a + tile_row * 16 * K + k, K);
        wmma::load_matrix_sync(fb, b + tile_col * 16 * K + k, K);
        wmma::mma_sync(acc, fa, fb, acc);
    }
    float* out = d + tile_row * 16 * N + tile_col * 16;
    wmma::load_matrix_sync(fc, c + tile_row * 16 * N + tile_col * 16, N, wmma::mem_row_major);
    for (int i = 0; i < acc.num_elements; ++i) acc.x[i] = alpha * acc.x[i] + beta * fc.x[i];
    wmma::store_matrix_sync(out, acc, N, wmma::mem_row_major);
}

// Both row-major; the result stored column-major (element (i, j) at j * M + i).
__global__ void gemm_int8(const signed char* a, const signed char* b, int* d) {
    const int warp = static_cast<int>((blockIdx.x * blockDim.x + threadIdx.x) / 32);
    const int tile_row = warp / (N / 16), tile_col = warp % (N / 16);
    if (tile_row >= M / 16) return;
    wmma::fragment<wmma::matrix_a, 16, 16, 16, signed char, wmma::row_major> fa;
    wmma::fragment<wmma::matrix_b, 16, 16, 16, signed char, wmma::row_major> fb;
    wmma::fragment<wmma::accumulator, 16, 16, 16, int> acc;
    wmma::fill_fragment(acc, 0);
    for (int k = 0; k < K; k += 16) {
        wmma::load_matrix_sync(fa, a + tile_row * 16 * K + k, K);
        wmma::load_matrix_sync(fb, b + k * N + tile_col * 16, N);
        wmma::mma_sync(acc, fa, fb, acc);
    }
    wmma::store_matrix_sync(d + tile_col * 16 * M + tile_row * 16, acc, M, wmma::mem_col_major);
}

// The types of compute capability 8.0: where a GPU build targets an older one, the kernels say
// they did not run and their results are not checked.
#if !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
#define AMPERE_TYPES 1
#endif

// One 16x16 tile of tf32 (16x16x8 steps over K = 32) and one of bfloat16, row-major, in one warp.
__global__ void tile_tf32_bf16(const float* a, const float* b, const __nv_bfloat16* ha, const __nv_bfloat16* hb,
                               float* d_tf32, float* d_bf16, int* ran) {
#ifdef AMPERE_TYPES
    wmma::fragment<wmma::matrix_a, 16, 16, 8, wmma::precision::tf32, wmma::row_major> ta;
    wmma::fragment<wmma::matrix_b, 16, 16, 8, wmma::precision::tf32, wmma::row_major> tb;
    wmma::fragment<wmma::accumulator, 16, 16, 8, float> tacc;
    wmma::fill_fragment(tacc, 0.0f);
    for (int k = 0; k < K; k += 8) {
        wmma::load_matrix_sync(ta, a + k, K);
        wmma::load_matrix_sync(tb, b + k * 16, 16);
        for (int i = 0; i < ta.num_elements; ++i) ta.x[i] = wmma::__float_to_tf32(ta.x[i]);
        for (int i = 0; i < tb.num_elements; ++i) tb.x[i] = wmma::__float_to_tf32(tb.x[i]);
        wmma::mma_sync(tacc, ta, tb, tacc);
    }
    wmma::store_matrix_sync(d_tf32, tacc, 16, wmma::mem_row_major);

    wmma::fragment<wmma::matrix_a, 16, 16, 16, __nv_bfloat16, wmma::row_major> ba;
    wmma::fragment<wmma::matrix_b, 16, 16, 16, __nv_bfloat16, wmma::row_major> bb;
    wmma::fragment<wmma::accumulator, 16, 16, 16, float> bacc;
    wmma::fill_fragment(bacc, 0.0f);
    for (int k = 0; k < K; k += 16) {
        wmma::load_matrix_sync(ba, ha + k, K);
        wmma::load_matrix_sync(bb, hb + k * 16, 16);
        wmma::mma_sync(bacc, ba, bb, bacc);
    }
    wmma::store_matrix_sync(d_bf16, bacc, 16, wmma::mem_row_major);
    *ran = 1;
#else
    *ran = 0;
#endif
}

// 8x8x4 in double, exact for these small integers.
__global__ void tile_double(const double* a, const double* b, double* d, int* ran) {
#ifdef AMPERE_TYPES
    wmma::fragment<wmma::matrix_a, 8, 8, 4, double, wmma::row_major> fa;
    wmma::fragment<wmma::matrix_b, 8, 8, 4, double, wmma::col_major> fb;
    wmma::fragment<wmma::accumulator, 8, 8, 4, double> acc;
    wmma::fill_fragment(acc, 1.0);
    wmma::load_matrix_sync(fa, a, 4);
    wmma::load_matrix_sync(fb, b, 4);
    wmma::mma_sync(acc, fa, fb, acc);
    wmma::store_matrix_sync(d, acc, 8, wmma::mem_row_major);
    *ran = 1;
#else
    *ran = 0;
#endif
}

// Relative to the size of the sum's terms: the tensor cores add in an order of their own.
bool near(double got, double want, double scale) { return std::fabs(got - want) <= 1e-5 * scale + 1e-6; }

int main() {
    require_device();
    long long wrong = 0;
    int* d_ran;
    CHECK(cudaMalloc(&d_ran, sizeof(int)));
    int ran = 0;
    const int warps = (M / 16) * (N / 16);

    // Small values with few significant bits, so the half, bfloat16 and tf32 inputs are exact.
    std::vector<float> af(M * K), bf(K * N), cf(M * N);
    for (int i = 0; i < M * K; ++i) af[i] = static_cast<float>((i * 37) % 17 - 8) * 0.25f;
    for (int i = 0; i < K * N; ++i) bf[i] = static_cast<float>((i * 53) % 13 - 6) * 0.5f;
    for (int i = 0; i < M * N; ++i) cf[i] = static_cast<float>(i % 7);
    std::vector<__half> ah(M * K), bh_col(K * N);
    for (int i = 0; i < M * K; ++i) ah[i] = __float2half(af[i]);
    for (int k = 0; k < K; ++k)
        for (int j = 0; j < N; ++j) bh_col[j * K + k] = __float2half(bf[k * N + j]);

    {
        __half* da = to_device(ah);
        __half* db = to_device(bh_col);
        float* dc = to_device(cf);
        float* dd;
        CHECK(cudaMalloc(&dd, M * N * sizeof(float)));
        gemm_half<<<(warps * 32 + 127) / 128, 128>>>(da, db, dc, dd, 2.0f, -1.0f);
        CHECK(cudaGetLastError());
        const std::vector<float> d = to_host(dd, M * N);
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j) {
                double sum = 0, scale = 0;
                for (int k = 0; k < K; ++k) {
                    sum += static_cast<double>(af[i * K + k]) * bf[k * N + j];
                    scale += std::fabs(static_cast<double>(af[i * K + k]) * bf[k * N + j]);
                }
                wrong += !near(d[i * N + j], 2.0 * sum - cf[i * N + j], 2 * scale + cf[i * N + j]);
            }
        CHECK(cudaFree(da));
        CHECK(cudaFree(db));
        CHECK(cudaFree(dc));
        CHECK(cudaFree(dd));
    }

    {
        std::vector<signed char> a8(M * K), b8(K * N);
        for (int i = 0; i < M * K; ++i) a8[i] = static_cast<signed char>((i * 29) % 255 - 127);
        for (int i = 0; i < K * N; ++i) b8[i] = static_cast<signed char>((i * 31) % 255 - 127);
        signed char* da = to_device(a8);
        signed char* db = to_device(b8);
        int* dd;
        CHECK(cudaMalloc(&dd, M * N * sizeof(int)));
        gemm_int8<<<warps, 32>>>(da, db, dd);
        CHECK(cudaGetLastError());
        const std::vector<int> d = to_host(dd, M * N);
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j) {
                int sum = 0;
                for (int k = 0; k < K; ++k) sum += a8[i * K + k] * b8[k * N + j];
                wrong += d[j * M + i] != sum;
            }
        CHECK(cudaFree(da));
        CHECK(cudaFree(db));
        CHECK(cudaFree(dd));
    }

    {
        // A 16 x K and B K x 16, taken from the first rows and columns of the matrices above.
        std::vector<float> a(16 * K), b(K * 16);
        std::vector<__nv_bfloat16> ha(16 * K), hb(K * 16);
        for (int i = 0; i < 16 * K; ++i) ha[i] = __float2bfloat16(a[i] = af[i]);
        for (int k = 0; k < K; ++k)
            for (int j = 0; j < 16; ++j) hb[k * 16 + j] = __float2bfloat16(b[k * 16 + j] = bf[k * N + j]);
        float* da = to_device(a);
        float* db = to_device(b);
        __nv_bfloat16* dha = to_device(ha);
        __nv_bfloat16* dhb = to_device(hb);
        float *dt, *dbf;
        CHECK(cudaMalloc(&dt, 256 * sizeof(float)));
        CHECK(cudaMalloc(&dbf, 256 * sizeof(float)));
        tile_tf32_bf16<<<1, 32>>>(da, db, dha, dhb, dt, dbf, d_ran);
        CHECK(cudaGetLastError());
        const std::vector<float> t = to_host(dt, 256), h = to_host(dbf, 256);
        CHECK(cudaMemcpy(&ran, d_ran, sizeof ran, cudaMemcpyDeviceToHost));
        for (int i = 0; i < 16 && ran; ++i)
            for (int j = 0; j < 16; ++j) {
                double sum = 0, scale = 0;
                for (int k = 0; k < K; ++k) {
                    sum += static_cast<double>(a[i * K + k]) * b[k * 16 + j];
                    scale += std::fabs(static_cast<double>(a[i * K + k]) * b[k * 16 + j]);
                }
                wrong += !near(t[i * 16 + j], sum, scale);
                wrong += !near(h[i * 16 + j], sum, scale);
            }
        CHECK(cudaFree(da));
        CHECK(cudaFree(db));
        CHECK(cudaFree(dha));
        CHECK(cudaFree(dhb));
        CHECK(cudaFree(dt));
        CHECK(cudaFree(dbf));
    }

    {
        std::vector<double> a(8 * 4), b_col(4 * 8);
        for (int i = 0; i < 32; ++i) {
            a[i] = i % 5 - 2;
            b_col[i] = i % 3 + 1;
        }
        double* da = to_device(a);
        double* db = to_device(b_col);
        double* dd;
        CHECK(cudaMalloc(&dd, 64 * sizeof(double)));
        tile_double<<<1, 32>>>(da, db, dd, d_ran);
        CHECK(cudaGetLastError());
        const std::vector<double> d = to_host(dd, 64);
        CHECK(cudaMemcpy(&ran, d_ran, sizeof ran, cudaMemcpyDeviceToHost));
        for (int i = 0; i < 8 && ran; ++i)
            for (int j = 0; j < 8; ++j) {
                double sum = 1.0;
                for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b_col[j * 4 + k];
                wrong += d[i * 8 + j] != sum;
            }
        CHECK(cudaFree(da));
        CHECK(cudaFree(db));
        CHECK(cudaFree(dd));
    }
    CHECK(cudaFree(d_ran));
    return report("wmma_gemm", wrong);
}
