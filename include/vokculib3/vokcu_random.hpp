// Seeded pseudo-random generators whose whole state is one integer owned by the caller, and
// stateless hashes of float coordinates. Host-and-device functions, defined inline so that
// kernels of every module inline them: the same seed gives the same seeds and uniform values on
// the host and on a GPU.
#ifndef VOKCULIB3_VOKCU_RANDOM_HPP
#define VOKCULIB3_VOKCU_RANDOM_HPP

#include <cmath>
#include <cstdint>

#include "detail/constants.hpp"
#include "detail/rounded_math.hpp"

namespace vokcuda {

// 32-bit family: seed' = (seed * 25137 + 1) mod 2^29, wrapping as two's complement; every stored
// seed lies in [0, 2^29). 64-bit family: seed' = (seed * 1201633 + 1) mod (2^32 - 1), truncating
// remainder moved up by the modulus; every stored seed lies in [0, 2^32 - 2].
static constexpr __constant__ std::int32_t dpr32_mod = 536870912;
static constexpr __constant__ std::int32_t dpr32_mult = 25137;
static constexpr __constant__ std::int64_t random_dpr64_mod = 4294967295;
static constexpr __constant__ std::int64_t random_dpr64_mult = 1201633;

namespace detail {

// Products and sums wrap through unsigned arithmetic, so no signed overflow can happen.
__host__ __device__ inline std::int32_t step32(std::int32_t seed) {
    const std::uint32_t wrapped = static_cast<std::uint32_t>(seed) * static_cast<std::uint32_t>(dpr32_mult) + 1u;
    // 2^29 divides 2^32: the floor remainder of the wrapped value is its low 29 bits.
    return static_cast<std::int32_t>(wrapped & static_cast<std::uint32_t>(dpr32_mod - 1));
}

// The random fills' seed chain, s_j = step32(s_{j-1} + j + 1), seen as a map of the pair (s, c),
// c being what the next step adds: s' = a (s + c) + 1, c' = c + 1. The map is affine, and so is
// any number of its steps: s' = p s + q c + r, c' = c + d, exact in wrapping 32-bit arithmetic and
// hence modulo 2^29, the seeds' modulus. Composing the maps of 2^b steps reaches entry j in at
// most 31 compositions, so that pieces of a long chain can be made independently, with the values
// of the serial chain.
struct chain_map {
    std::uint32_t p, q, r, d;
};

// The map of x's steps followed by y's.
__host__ __device__ inline chain_map chain_then(const chain_map& x, const chain_map& y) {
    return {y.p * x.p, y.p * x.q + y.q, y.p * x.r + y.q * x.d + y.r, x.d + y.d};
}

// powers[b] makes 2^b steps of the chain.
struct chain_powers {
    chain_map powers[31];
};

__host__ __device__ inline chain_powers make_chain_powers() {
    const std::uint32_t a = static_cast<std::uint32_t>(dpr32_mult);
    chain_powers t{};
    t.powers[0] = chain_map{a, a, 1u, 1u};
    for (int b = 1; b < 31; ++b) t.powers[b] = chain_then(t.powers[b - 1], t.powers[b - 1]);
    return t;
}

// Entry j - 1 of the chain that starts from `start` (the start itself for j = 0), congruent to it
// modulo 2^29 and not yet reduced. Powers of one map commute, so their order does not matter.
__host__ __device__ inline std::uint32_t chain_before(const chain_powers& t, std::int32_t start, std::uint32_t j) {
    std::uint32_t s = static_cast<std::uint32_t>(start);
    std::uint32_t c = 1u;
    for (int b = 0; j != 0; ++b, j >>= 1) {
        if ((j & 1u) == 0) continue;
        const chain_map& m = t.powers[b];
        s = m.p * s + m.q * c + m.r;
        c += m.d;
    }
    return s;
}

// Entry j of the chain that starts from `start`.
__host__ __device__ inline std::int32_t chain_entry(const chain_powers& t, std::int32_t start, std::uint32_t j) {
    return step32(static_cast<std::int32_t>(chain_before(t, start, j) + j + 1u));
}

// Entries first .. last - 1 of the chain that starts from `start`.
__host__ __device__ inline void seed_chain_piece(std::int32_t* seeds, std::uint32_t first, std::uint32_t last,
                                                 std::int32_t start, const chain_powers& t) {
    std::uint32_t s = chain_before(t, start, first);
    for (std::uint32_t j = first; j < last; ++j) {
        const std::int32_t next = step32(static_cast<std::int32_t>(s + j + 1u));
        seeds[j] = next;
        s = static_cast<std::uint32_t>(next);
    }
}

__host__ __device__ inline std::int64_t step64(std::int64_t seed) {
    const std::uint64_t wrapped =
        static_cast<std::uint64_t>(seed) * static_cast<std::uint64_t>(random_dpr64_mult) + 1u;
    const std::int64_t r = static_cast<std::int64_t>(wrapped) % random_dpr64_mod;
    return r < 0 ? r + random_dpr64_mod : r;
}

static constexpr __constant__ float two_pow_m29 = 0x1p-29f;  // 0x31000000
static constexpr __constant__ float two_pow_m32 = 0x1p-32f;  // 0x2F800000
static constexpr __constant__ float two_pif = 2.0f * pif;    // 0x40C90FDB

__host__ __device__ inline float uniform32(std::int32_t& s) {
    s = step32(s);
    return static_cast<float>(s) * two_pow_m29;
}

// The host takes the correctly rounded logarithm and cosine of detail/rounded_math.hpp, which
// vectorise and do not depend on the C library; a GPU takes its own logf and cosf.
__host__ __device__ inline float normal32(std::int32_t& s) {
    const float u1 = uniform32(s);
    const float u2 = uniform32(s);
#if VOKCU_DEVICE_PASS
    const float a = ::logf(u1) * -2.0f;
    const float c = ::cosf(u2 * two_pif);
#else   // host code
    const float a = rounded_logf(u1) * -2.0f;
    const float c = rounded_cosf(u2 * two_pif);
#endif  // VOKCU_DEVICE_PASS
    const float b = ::sqrtf(a);
    return c * b;
}

// Hash constants (value as float, bit pattern).
static constexpr __constant__ float hash_m = 10000.0f;             // 0x461C4000
static constexpr __constant__ float hash_k1 = 3678.452880859375f;  // 0x4565E73F
static constexpr __constant__ float hash_k2 = 7890.453125f;        // 0x45F693A0
static constexpr __constant__ float hash_k3 = 8927.2138671875f;    // 0x460B7CDB
static constexpr __constant__ float hash_k4 = 3656.23388671875f;   // 0x456483BE
static constexpr __constant__ float hash_chain = 1000.0f;          // 0x447A0000

}  // namespace detail

// Each function that produces a number advances the seed and stores it back. A null seed pointer:
// the next-seed functions do nothing; the others start from a fixed seed (1 for the 32-bit family,
// 0 for the 64-bit one), advance a private copy and store nothing.
__host__ __device__ inline void dpr32_nextseed(std::int32_t* seed) {
    if (seed != nullptr) *seed = detail::step32(*seed);
}

// Uniform in [0, 1]: the new seed times 2^-29 in float (exactly 1.0 for the 16 largest seeds).
__host__ __device__ inline float dpr32_randf(std::int32_t* seed) {
    std::int32_t s = seed != nullptr ? *seed : 1;
    const float r = detail::uniform32(s);
    if (seed != nullptr) *seed = s;
    return r;
}

// Standard normal by the cosine half of Box-Muller, two seed steps per value.
__host__ __device__ inline float dpr32_randnf(std::int32_t* seed) {
    std::int32_t s = seed != nullptr ? *seed : 1;
    const float r = detail::normal32(s);
    if (seed != nullptr) *seed = s;
    return r;
}

__host__ __device__ inline void dpr64_nextseed(std::int64_t* seed) {
    if (seed != nullptr) *seed = detail::step64(*seed);
}

// Uniform in [0, 1]: the new seed divided by 4294967294.
__host__ __device__ inline double dpr64_randd(std::int64_t* seed) {
    const std::int64_t s = detail::step64(seed != nullptr ? *seed : 0);
    if (seed != nullptr) *seed = s;
    return static_cast<double>(s) / 4294967294.0;
}

// Uniform in [0, 1]: the new seed rounded to float times 2^-32.
__host__ __device__ inline float dpr64_randf(std::int64_t* seed) {
    const std::int64_t s = detail::step64(seed != nullptr ? *seed : 0);
    if (seed != nullptr) *seed = s;
    return static_cast<float>(s) * detail::two_pow_m32;
}

// Hashes of one, three and four coordinates into [0, 1). A NaN or infinite coordinate gives NaN.
// The device build contracts (k1 + a) * a + k2 and (1000 * h) * h + coordinate into fused
// multiply-adds while the host build (-ffp-contract=off) rounds each step, so host and device
// values differ for many inputs: compare values from one side only.
__host__ __device__ inline float fhash1d_su(float x) {
    using namespace detail;
    const float pos = x > 0.0f ? 1.0f : 0.0f;
    const float neg = x < 0.0f ? 1.0f : 0.0f;
    float a = x * pos - x * neg;
    a = ::fmodf(a, hash_m);
    const float b = ::fmodf((hash_k1 + a) * a + hash_k2, hash_m);
    const float c = ::fmodf((hash_k3 + b) * b, hash_m);
    const float d = ::fmodf((hash_k4 + c) * c, hash_m);
    return d / hash_m;
}

__host__ __device__ inline float fhash3d_su(float x, float y, float z) {
    float h = fhash1d_su(z);
    h = fhash1d_su(detail::hash_chain * h * h + y);
    return fhash1d_su(detail::hash_chain * h * h + x);
}

__host__ __device__ inline float fhash4d_su(float x, float y, float z, float w) {
    float h = fhash1d_su(w);
    h = fhash1d_su(detail::hash_chain * h * h + z);
    h = fhash1d_su(detail::hash_chain * h * h + y);
    return fhash1d_su(detail::hash_chain * h * h + x);
}

// Self-checks kept for their names: they print nothing and return at once.
void test_dprg32();
void test_dprg64();

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_RANDOM_HPP
