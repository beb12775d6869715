#include <cmath>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

namespace {

// Products and sums wrap through unsigned arithmetic, so no signed overflow can happen.
__host__ __device__ inline std::int32_t step32(std::int32_t seed) {
    const std::uint32_t wrapped = static_cast<std::uint32_t>(seed) * static_cast<std::uint32_t>(dpr32_mult) + 1u;
    // 2^29 divides 2^32: the floor remainder of the wrapped value is its low 29 bits.
    return static_cast<std::int32_t>(wrapped & static_cast<std::uint32_t>(dpr32_mod - 1));
}

__host__ __device__ inline std::int64_t step64(std::int64_t seed) {
    const std::uint64_t wrapped =
        static_cast<std::uint64_t>(seed) * static_cast<std::uint64_t>(random_dpr64_mult) + 1u;
    const std::int64_t r = static_cast<std::int64_t>(wrapped) % random_dpr64_mod;
    return r < 0 ? r + random_dpr64_mod : r;
}

constexpr float two_pow_m29 = 0x1p-29f;  // 0x31000000
constexpr float two_pow_m32 = 0x1p-32f;  // 0x2F800000
constexpr float two_pif = 2.0f * pif;    // 0x40C90FDB

__host__ __device__ inline float uniform32(std::int32_t& s) {
    s = step32(s);
    return static_cast<float>(s) * two_pow_m29;
}

__host__ __device__ inline float normal32(std::int32_t& s) {
    const float u1 = uniform32(s);
    const float u2 = uniform32(s);
    const float a = ::logf(u1) * -2.0f;
    const float b = ::sqrtf(a);
    const float c = ::cosf(u2 * two_pif);
    return c * b;
}

// Hash constants (value as float, bit pattern).
constexpr float hash_m = 10000.0f;             // 0x461C4000
constexpr float hash_k1 = 3678.452880859375f;  // 0x4565E73F
constexpr float hash_k2 = 7890.453125f;        // 0x45F693A0
constexpr float hash_k3 = 8927.2138671875f;    // 0x460B7CDB
constexpr float hash_k4 = 3656.23388671875f;   // 0x456483BE
constexpr float hash_chain = 1000.0f;          // 0x447A0000

}  // namespace

__host__ __device__ void dpr32_nextseed(std::int32_t* seed) {
    if (seed != nullptr) *seed = step32(*seed);
}

__host__ __device__ float dpr32_randf(std::int32_t* seed) {
    std::int32_t s = seed != nullptr ? *seed : 1;
    const float r = uniform32(s);
    if (seed != nullptr) *seed = s;
    return r;
}

__host__ __device__ float dpr32_randnf(std::int32_t* seed) {
    std::int32_t s = seed != nullptr ? *seed : 1;
    const float r = normal32(s);
    if (seed != nullptr) *seed = s;
    return r;
}

__host__ __device__ void dpr64_nextseed(std::int64_t* seed) {
    if (seed != nullptr) *seed = step64(*seed);
}

__host__ __device__ double dpr64_randd(std::int64_t* seed) {
    const std::int64_t s = step64(seed != nullptr ? *seed : 0);
    if (seed != nullptr) *seed = s;
    return static_cast<double>(s) / 4294967294.0;
}

__host__ __device__ float dpr64_randf(std::int64_t* seed) {
    const std::int64_t s = step64(seed != nullptr ? *seed : 0);
    if (seed != nullptr) *seed = s;
    return static_cast<float>(s) * two_pow_m32;
}

void test_dprg32() {}
void test_dprg64() {}

// The device build contracts (k1 + a) * a + k2 and (1000 * h) * h + coordinate into fused
// multiply-adds; the host build (-ffp-contract=off) rounds each step.
__host__ __device__ float fhash1d_su(float x) {
    const float pos = x > 0.0f ? 1.0f : 0.0f;
    const float neg = x < 0.0f ? 1.0f : 0.0f;
    float a = x * pos - x * neg;
    a = ::fmodf(a, hash_m);
    const float b = ::fmodf((hash_k1 + a) * a + hash_k2, hash_m);
    const float c = ::fmodf((hash_k3 + b) * b, hash_m);
    const float d = ::fmodf((hash_k4 + c) * c, hash_m);
    return d / hash_m;
}

__host__ __device__ float fhash3d_su(float x, float y, float z) {
    float h = fhash1d_su(z);
    h = fhash1d_su(hash_chain * h * h + y);
    return fhash1d_su(hash_chain * h * h + x);
}

__host__ __device__ float fhash4d_su(float x, float y, float z, float w) {
    float h = fhash1d_su(w);
    h = fhash1d_su(hash_chain * h * h + z);
    h = fhash1d_su(hash_chain * h * h + y);
    return fhash1d_su(hash_chain * h * h + x);
}

}  // namespace vokcuda
