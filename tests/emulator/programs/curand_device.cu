// Device-side random numbers: the XORWOW and Philox generators give a GPU's outputs for given
// seeds, subsequences and offsets (far subsequences and offsets included), and the usual Monte
// Carlo kernel (one state per thread, curand_init(seed, thread, 0)) draws uniform, normal and
// log-normal values with the right moments.
#include <curand.h>  // for its types alone, as programs often include it
#include <curand_kernel.h>

#include <cmath>
#include <vector>

#include "check.cuh"

struct start {
    unsigned long long seed, subsequence, offset;
    unsigned int first[6];  // the first outputs; then a float uniform, then a double
    float uniform;
    double uniform_double;
};

// Outputs of a GPU's generators for these starts.
__device__ const start xorwow_starts[3] = {
    {1234, 5, 7, {3351265907u, 3629609298u, 415430802u, 1173093345u, 689711927u, 2227153417u}, 0x1.022c3ap-3f,
     0x1.85ff8100f8076p-3},
    {0xdeadbeefcafef00dull, 1ull << 40, 123456789,
     {4027654971u, 968206959u, 436390996u, 1664062289u, 3378472343u, 1133769916u}, 0x1.1b90a6p-2f,
     0x1.a8cb88d380ebap-3},
    {99, ~0ull, 3, {308820909u, 1673992875u, 1194744719u, 429556757u, 940619505u, 2622674226u}, 0x1.3869fp-2f,
     0x1.539b92073bc78p-1},
};
__device__ const start philox_starts[2] = {
    {1234, 5, 7, {1925342002u, 648658203u, 3633236749u, 143597841u, 3521664514u, 3248267170u}, 0x1.c17f32p-3f,
     0x1.4aa43e14p-2},
    {7, 0, (1ull << 63) + 5, {4072403413u, 3763811096u, 2232829008u, 3577223020u, 2055258718u, 2992534019u},
     0x1.0f297ep-1f, 0x1.f8d9546cp-2},
};

template <class State>
__device__ int check_start(const start& s) {
    State state;
    curand_init(s.seed, s.subsequence, s.offset, &state);
    int wrong = 0;
    for (unsigned int expected : s.first) wrong += curand(&state) != expected;
    wrong += curand_uniform(&state) != s.uniform;
    wrong += curand_uniform_double(&state) != s.uniform_double;
    return wrong;
}

__global__ void known_outputs(int* wrong) {
    int w = 0;
    for (const start& s : xorwow_starts) w += check_start<curandState>(s);
    for (const start& s : philox_starts) w += check_start<curandStatePhilox4_32_10_t>(s);

    curandStatePhilox4_32_10_t p;
    curand_init(5, 6, 2, &p);
    const uint4 q = curand4(&p);
    w += q.x != 3931607701u || q.y != 727262183u || q.z != 311226061u || q.w != 57572703u;
    w += curand(&p) != 3210548837u;

    curandState x;
    curand_init(11, 0, 0, &x);
    skipahead(1000ull, &x);
    w += curand(&x) != 176813672u;
    skipahead_sequence(3ull, &x);
    w += curand(&x) != 725416713u;
    *wrong = w;
}

// Each thread draws `per_thread` values of each kind and adds them up.
__global__ void draw(unsigned long long seed, int per_thread, double* sums) {
    const int id = blockIdx.x * blockDim.x + threadIdx.x;
    curandState state;
    curand_init(seed, id, 0, &state);
    curandStatePhilox4_32_10_t philox;
    curand_init(seed, id, 0, &philox);
    double u = 0, n = 0, n2 = 0, l = 0, v4 = 0;
    for (int i = 0; i < per_thread; ++i) {
        u += curand_uniform(&state);
        const double z = curand_normal_double(&state);
        n += z;
        n2 += z * z;
        l += curand_log_normal(&state, 0.0f, 0.5f);
        const float4 f = curand_uniform4(&philox);
        v4 += f.x + f.y + f.z + f.w;
    }
    double* mine = sums + 5 * id;
    mine[0] = u;
    mine[1] = n;
    mine[2] = n2;
    mine[3] = l;
    mine[4] = v4;
}

int main() {
    require_device();
    long long wrong = 0;

    int* d_wrong;
    CHECK(cudaMalloc(&d_wrong, sizeof(int)));
    known_outputs<<<1, 1>>>(d_wrong);
    CHECK(cudaGetLastError());
    int known = -1;
    CHECK(cudaMemcpy(&known, d_wrong, sizeof known, cudaMemcpyDeviceToHost));
    wrong += known;

    const int blocks = 64, threads = 128, per_thread = 64;
    const int n = blocks * threads;
    double* d_sums;
    CHECK(cudaMalloc(&d_sums, 5 * n * sizeof(double)));
    draw<<<blocks, threads>>>(2027, per_thread, d_sums);
    CHECK(cudaGetLastError());
    std::vector<double> sums(5 * n);
    CHECK(cudaMemcpy(sums.data(), d_sums, sums.size() * sizeof(double), cudaMemcpyDeviceToHost));
    double total[5] = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 5; ++k) total[k] += sums[5 * i + k];
    const double draws = static_cast<double>(n) * per_thread;
    // Within six standard errors of the exact moments.
    const double mean_u = total[0] / draws, mean_n = total[1] / draws, var_n = total[2] / draws - mean_n * mean_n;
    const double mean_l = total[3] / draws, mean_u4 = total[4] / (4 * draws);
    const double lognormal_mean = std::exp(0.125), lognormal_sd = std::sqrt((std::exp(0.25) - 1) * std::exp(0.25));
    wrong += std::fabs(mean_u - 0.5) > 6 * std::sqrt(1.0 / 12 / draws);
    wrong += std::fabs(mean_n) > 6 / std::sqrt(draws);
    wrong += std::fabs(var_n - 1) > 6 * std::sqrt(2 / draws);
    wrong += std::fabs(mean_l - lognormal_mean) > 6 * lognormal_sd / std::sqrt(draws);
    wrong += std::fabs(mean_u4 - 0.5) > 6 * std::sqrt(1.0 / 12 / (4 * draws));

    CHECK(cudaFree(d_wrong));
    CHECK(cudaFree(d_sums));
    return report("curand_device", wrong);
}
