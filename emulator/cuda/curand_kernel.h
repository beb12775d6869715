// The device-side random numbers of CUDA (curand_kernel.h) on the host backend: the XORWOW and
// Philox-4x32-10 generators with curand_init, skipahead and skipahead_sequence, and their
// uniform, normal and log-normal distributions in float and double.
//
// The generators are those of a GPU, step for step: the same seeding of the state, subsequences
// 2^67 (XORWOW) and 2^66 (Philox) numbers apart, the same 32-bit outputs in the same order. The
// distributions are computed as a GPU computes them (fused multiply-adds where nvcc fuses, the
// Box-Muller transform with its cached second value), with the emulator's device maths, so that
// floats agree with a GPU's to the accuracy of those functions and uniform values exactly.
// Skipping XORWOW subsequences or offsets multiplies the state by powers of its step map, kept in
// tables that the first such skip of the program makes.
#ifndef VOKCUEMU_CURAND_KERNEL_H
#define VOKCUEMU_CURAND_KERNEL_H
#define CURAND_KERNEL_H_  // the toolkit's guard, which programs test

#include <curand.h>  // as the toolkit's does: programs use the host API's names through it
#include <vokcuemu/runtime.hpp>

#include <cmath>

namespace vokcuemu {
namespace curand {

// Multiplies the 160-bit XORWOW state v[5] by the n-th power of its step map, or by the
// (n * 2^67)-th for whole subsequences.
void xorwow_skip(unsigned int* v, unsigned long long n, bool subsequences);

constexpr float two_pow32_inv = 2.3283064e-10f;
constexpr float two_pow32_inv_2pi = 2.3283064e-10f * 6.2831855f;
constexpr double two_pow32_inv_double = 2.3283064365386963e-10;
constexpr double two_pow53_inv = 1.1102230246251565e-16;
constexpr unsigned int weyl_step = 362437u;

inline float uniform(unsigned int x) { return fmaf(static_cast<float>(x), two_pow32_inv, two_pow32_inv / 2.0f); }

// 53 bits of two outputs (the second's low 21 above the first's 32, overlapping as a GPU takes
// them), in (0, 1).
inline unsigned long long bits53(unsigned int x, unsigned int y) {
    return static_cast<unsigned long long>(x) ^ (static_cast<unsigned long long>(y) << (53 - 32));
}
inline double uniform_double(unsigned int x, unsigned int y) {
    return fma(static_cast<double>(bits53(x, y)), two_pow53_inv, two_pow53_inv / 2.0);
}

inline float2 box_muller(unsigned int x, unsigned int y) {
    const float u = uniform(x);
    const float v = fmaf(static_cast<float>(y), two_pow32_inv_2pi, two_pow32_inv_2pi / 2.0f);
    const float s = sqrtf(-2.0f * logf(u));
    float2 r;
    __sincosf(v, &r.x, &r.y);
    r.x *= s;
    r.y *= s;
    return r;
}

inline double2 box_muller_double(unsigned int x0, unsigned int x1, unsigned int y0, unsigned int y1) {
    const double u = uniform_double(x0, x1);
    const double v = fma(static_cast<double>(bits53(y0, y1)), two_pow53_inv * 2.0, two_pow53_inv);
    const double s = sqrt(-2.0 * log(u));
    double2 r;
    sincospi(v, &r.x, &r.y);
    r.x *= s;
    r.y *= s;
    return r;
}

// Philox-4x32 with ten rounds over a 128-bit counter and a 64-bit key.
inline unsigned int mul_hi_lo(unsigned int a, unsigned int b, unsigned int* hi) {
    const unsigned long long p = static_cast<unsigned long long>(a) * b;
    *hi = static_cast<unsigned int>(p >> 32);
    return static_cast<unsigned int>(p);
}
inline uint4 philox(uint4 c, uint2 k) {
    for (int round = 0; round < 10; ++round) {
        unsigned int hi0, hi1;
        const unsigned int lo0 = mul_hi_lo(0xD2511F53u, c.x, &hi0);
        const unsigned int lo1 = mul_hi_lo(0xCD9E8D57u, c.z, &hi1);
        c = uint4{hi1 ^ c.y ^ k.x, lo1, hi0 ^ c.w ^ k.y, lo0};
        k.x += 0x9E3779B9u;
        k.y += 0xBB67AE85u;
    }
    return c;
}

// Adds n to the counter's low 64 bits, carrying into the high ones; or n to the high 64 bits.
inline void advance_low(uint4& c, unsigned long long n) {
    const unsigned long long low = (static_cast<unsigned long long>(c.y) << 32 | c.x) + n;
    const bool carry = low < n;
    c.x = static_cast<unsigned int>(low);
    c.y = static_cast<unsigned int>(low >> 32);
    if (carry && ++c.z == 0) ++c.w;
}
inline void advance_high(uint4& c, unsigned long long n) {
    const unsigned long long high = (static_cast<unsigned long long>(c.w) << 32 | c.z) + n;
    c.z = static_cast<unsigned int>(high);
    c.w = static_cast<unsigned int>(high >> 32);
}

}  // namespace curand
}  // namespace vokcuemu

struct curandStateXORWOW {
    unsigned int d, v[5];
    int boxmuller_flag;
    int boxmuller_flag_double;
    float boxmuller_extra;
    double boxmuller_extra_double;
};
typedef struct curandStateXORWOW curandStateXORWOW_t;
typedef struct curandStateXORWOW curandState_t;
typedef struct curandStateXORWOW curandState;

struct curandStatePhilox4_32_10 {
    uint4 ctr;
    uint4 output;  // the counter's block of four outputs; the next is output[STATE]
    uint2 key;
    unsigned int STATE;
    int boxmuller_flag;
    int boxmuller_flag_double;
    float boxmuller_extra;
    double boxmuller_extra_double;
};
typedef struct curandStatePhilox4_32_10 curandStatePhilox4_32_10_t;

// ---------------------------------------------------------------------------------------------
// XORWOW
// ---------------------------------------------------------------------------------------------

inline unsigned int curand(curandStateXORWOW_t* state) {
    unsigned int* v = state->v;
    const unsigned int t = v[0] ^ (v[0] >> 2);
    v[0] = v[1];
    v[1] = v[2];
    v[2] = v[3];
    v[3] = v[4];
    v[4] = (v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1));
    state->d += vokcuemu::curand::weyl_step;
    return v[4] + state->d;
}

inline void skipahead(unsigned long long n, curandStateXORWOW_t* state) {
    vokcuemu::curand::xorwow_skip(state->v, n, false);
    state->d += vokcuemu::curand::weyl_step * static_cast<unsigned int>(n);
}

// The Weyl sequence moves by a multiple of 2^32 over whole subsequences: only the register moves.
inline void skipahead_sequence(unsigned long long n, curandStateXORWOW_t* state) {
    vokcuemu::curand::xorwow_skip(state->v, n, true);
}

inline void curand_init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                        curandStateXORWOW_t* state) {
    const unsigned int s0 = static_cast<unsigned int>(seed) ^ 0xaad26b49u;
    const unsigned int s1 = static_cast<unsigned int>(seed >> 32) ^ 0xf7dcefddu;
    const unsigned int t0 = 1099087573u * s0;
    const unsigned int t1 = 2591861531u * s1;
    state->d = 6615241u + t1 + t0;
    state->v[0] = 123456789u + t0;
    state->v[1] = 362436069u ^ t0;
    state->v[2] = 521288629u + t1;
    state->v[3] = 88675123u ^ t1;
    state->v[4] = 5783321u + t0;
    skipahead_sequence(subsequence, state);
    skipahead(offset, state);
    state->boxmuller_flag = 0;
    state->boxmuller_flag_double = 0;
    state->boxmuller_extra = 0.0f;
    state->boxmuller_extra_double = 0.0;
}

// ---------------------------------------------------------------------------------------------
// Philox-4x32-10
// ---------------------------------------------------------------------------------------------

inline void skipahead(unsigned long long n, curandStatePhilox4_32_10_t* state) {
    unsigned long long blocks = n / 4;
    state->STATE += static_cast<unsigned int>(n & 3u);
    if (state->STATE > 3) {
        state->STATE -= 4;
        ++blocks;
    }
    vokcuemu::curand::advance_low(state->ctr, blocks);
    state->output = vokcuemu::curand::philox(state->ctr, state->key);
}

inline void skipahead_sequence(unsigned long long n, curandStatePhilox4_32_10_t* state) {
    vokcuemu::curand::advance_high(state->ctr, n);
    state->output = vokcuemu::curand::philox(state->ctr, state->key);
}

inline void curand_init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                        curandStatePhilox4_32_10_t* state) {
    state->ctr = uint4{0, 0, 0, 0};
    state->key = uint2{static_cast<unsigned int>(seed), static_cast<unsigned int>(seed >> 32)};
    state->STATE = 0;
    state->boxmuller_flag = 0;
    state->boxmuller_flag_double = 0;
    state->boxmuller_extra = 0.0f;
    state->boxmuller_extra_double = 0.0;
    skipahead_sequence(subsequence, state);
    skipahead(offset, state);
}

inline unsigned int curand(curandStatePhilox4_32_10_t* state) {
    const uint4& o = state->output;
    const unsigned int r = state->STATE == 0 ? o.x : state->STATE == 1 ? o.y : state->STATE == 2 ? o.z : o.w;
    if (++state->STATE == 4) {
        vokcuemu::curand::advance_low(state->ctr, 1);
        state->output = vokcuemu::curand::philox(state->ctr, state->key);
        state->STATE = 0;
    }
    return r;
}

// The next four outputs; the position within the counter's block stays.
inline uint4 curand4(curandStatePhilox4_32_10_t* state) {
    const uint4 a = state->output;
    vokcuemu::curand::advance_low(state->ctr, 1);
    state->output = vokcuemu::curand::philox(state->ctr, state->key);
    const uint4 b = state->output;
    const unsigned int both[8] = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
    const unsigned int s = state->STATE;
    return uint4{both[s], both[s + 1], both[s + 2], both[s + 3]};
}

// ---------------------------------------------------------------------------------------------
// Distributions, for both generators
// ---------------------------------------------------------------------------------------------

// In (0, 1]: 1 is reached, 0 never.
template <class State>
inline float curand_uniform(State* state) {
    return vokcuemu::curand::uniform(curand(state));
}

template <class State>
inline double curand_uniform_double(State* state) {
    const unsigned int x = curand(state);
    const unsigned int y = curand(state);
    return vokcuemu::curand::uniform_double(x, y);
}

template <class State>
inline float2 curand_normal2(State* state) {
    const unsigned int x = curand(state);
    const unsigned int y = curand(state);
    return vokcuemu::curand::box_muller(x, y);
}

template <class State>
inline double2 curand_normal2_double(State* state) {
    const unsigned int x0 = curand(state);
    const unsigned int x1 = curand(state);
    const unsigned int y0 = curand(state);
    const unsigned int y1 = curand(state);
    return vokcuemu::curand::box_muller_double(x0, x1, y0, y1);
}

namespace vokcuemu {
namespace curand {
// Normals come in pairs: the second of a pair is kept in the state for the next call.
template <class T, class Pair>
inline T one_of_pair(int& kept, T& extra, Pair pair) {
    if (kept != 1) {
        const auto v = pair();
        extra = v.y;
        kept = 1;
        return v.x;
    }
    kept = 0;
    return extra;
}
}  // namespace curand
}  // namespace vokcuemu

template <class State>
inline float curand_normal(State* state) {
    return vokcuemu::curand::one_of_pair(state->boxmuller_flag, state->boxmuller_extra,
                                         [state] { return curand_normal2(state); });
}

template <class State>
inline double curand_normal_double(State* state) {
    return vokcuemu::curand::one_of_pair(state->boxmuller_flag_double, state->boxmuller_extra_double,
                                         [state] { return curand_normal2_double(state); });
}

template <class State>
inline float curand_log_normal(State* state, float mean, float stddev) {
    return expf(fmaf(stddev, curand_normal(state), mean));
}
template <class State>
inline double curand_log_normal_double(State* state, double mean, double stddev) {
    return exp(fma(stddev, curand_normal_double(state), mean));
}
template <class State>
inline float2 curand_log_normal2(State* state, float mean, float stddev) {
    const float2 v = curand_normal2(state);
    return float2{expf(fmaf(stddev, v.x, mean)), expf(fmaf(stddev, v.y, mean))};
}
template <class State>
inline double2 curand_log_normal2_double(State* state, double mean, double stddev) {
    const double2 v = curand_normal2_double(state);
    return double2{exp(fma(stddev, v.x, mean)), exp(fma(stddev, v.y, mean))};
}

// Philox's doubles take one output each, in (0, 1]: x + 1 units of 2^-32.
inline double curand_uniform_double(curandStatePhilox4_32_10_t* state) {
    using vokcuemu::curand::two_pow32_inv_double;
    return fma(static_cast<double>(curand(state)), two_pow32_inv_double, two_pow32_inv_double);
}

// Four at a time, from Philox's blocks of four.
inline float4 curand_uniform4(curandStatePhilox4_32_10_t* state) {
    const uint4 x = curand4(state);
    using vokcuemu::curand::uniform;
    return float4{uniform(x.x), uniform(x.y), uniform(x.z), uniform(x.w)};
}
inline double2 curand_uniform2_double(curandStatePhilox4_32_10_t* state) {
    const uint4 x = curand4(state);
    using vokcuemu::curand::uniform_double;
    return double2{uniform_double(x.x, x.y), uniform_double(x.z, x.w)};
}
inline float4 curand_normal4(curandStatePhilox4_32_10_t* state) {
    const uint4 x = curand4(state);
    const float2 a = vokcuemu::curand::box_muller(x.x, x.y);
    const float2 b = vokcuemu::curand::box_muller(x.z, x.w);
    return float4{a.x, a.y, b.x, b.y};
}
inline float4 curand_log_normal4(curandStatePhilox4_32_10_t* state, float mean, float stddev) {
    const float4 v = curand_normal4(state);
    return float4{expf(fmaf(stddev, v.x, mean)), expf(fmaf(stddev, v.y, mean)), expf(fmaf(stddev, v.z, mean)),
                  expf(fmaf(stddev, v.w, mean))};
}

#endif  // VOKCUEMU_CURAND_KERNEL_H
