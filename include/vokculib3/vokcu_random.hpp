// Seeded pseudo-random generators whose whole state is one integer owned by the caller, and
// stateless hashes of float coordinates. Host-and-device functions: the same seed gives the same
// seeds and uniform values on the host and on a GPU.
#ifndef VOKCULIB3_VOKCU_RANDOM_HPP
#define VOKCULIB3_VOKCU_RANDOM_HPP

#include <cstdint>

#include "vokcu_constants.hpp"

namespace vokcuda {

// 32-bit family: seed' = (seed * 25137 + 1) mod 2^29, wrapping as two's complement; every stored
// seed lies in [0, 2^29). 64-bit family: seed' = (seed * 1201633 + 1) mod (2^32 - 1), truncating
// remainder moved up by the modulus; every stored seed lies in [0, 2^32 - 2].
static constexpr __constant__ std::int32_t dpr32_mod = 536870912;
static constexpr __constant__ std::int32_t dpr32_mult = 25137;
static constexpr __constant__ std::int64_t random_dpr64_mod = 4294967295;
static constexpr __constant__ std::int64_t random_dpr64_mult = 1201633;

// Each function that produces a number advances the seed and stores it back. A null seed pointer:
// the next-seed functions do nothing; the others start from a fixed seed (1 for the 32-bit family,
// 0 for the 64-bit one), advance a private copy and store nothing.
__host__ __device__ void dpr32_nextseed(std::int32_t* seed);
// Uniform in [0, 1]: the new seed times 2^-29 in float (exactly 1.0 for the 16 largest seeds).
__host__ __device__ float dpr32_randf(std::int32_t* seed);
// Standard normal by the cosine half of Box-Muller, two seed steps per value.
__host__ __device__ float dpr32_randnf(std::int32_t* seed);

__host__ __device__ void dpr64_nextseed(std::int64_t* seed);
// Uniform in [0, 1]: the new seed divided by 4294967294.
__host__ __device__ double dpr64_randd(std::int64_t* seed);
// Uniform in [0, 1]: the new seed rounded to float times 2^-32.
__host__ __device__ float dpr64_randf(std::int64_t* seed);

// Self-checks kept for their names: they print nothing and return at once.
void test_dprg32();
void test_dprg64();

// Hashes of one, three and four coordinates into [0, 1). A NaN or infinite coordinate gives NaN.
// Host and device builds round one multiply-add differently, so their values differ for many
// inputs; compare values from one side only.
__host__ __device__ float fhash1d_su(float x);
__host__ __device__ float fhash3d_su(float x, float y, float z);
__host__ __device__ float fhash4d_su(float x, float y, float z, float w);

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_RANDOM_HPP
