// Seeded generators and coordinate hashes: known-answer tables checked on the host and inside a
// kernel, statistics, and the host's correctly rounded normal transform.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host_and_device.hpp"

using vokcu_test::bits;
using vokcu_test::on_both_sides;

namespace {

// -- 32-bit family ------------------------------------------------------------------------------

// One step of the seed: the chain from 1, from 12345, and seeds at the ends of the range.
struct seed_step32 {
    std::int32_t seed, next;
};
const std::vector<seed_step32> seed_steps32 = {
    {1, 25138},           {25138, 95022995},     {95022995, 54337828},   {54337828, 90382309},
    {90382309, 439272662}, {439272662, 172857591}, {12345, 310316266},     {310316266, 222497995},
    {222497995, 347810012}, {347810012, 494340637}, {-1, 536845776},        {0, 1},
    {156125487, 0}};

struct next32_body {
    __host__ __device__ std::int32_t operator()(const seed_step32& c) const {
        std::int32_t s = c.seed;
        vokcuda::dpr32_nextseed(&s);
        return s;
    }
};

TEST(Dpr32, SeedSteps) {
    for (const auto& side : on_both_sides<next32_body>(seed_steps32)) {
        for (std::size_t k = 0; k < seed_steps32.size(); ++k) {
            EXPECT_EQ(side.out[k], seed_steps32[k].next) << side.name << ": after " << seed_steps32[k].seed;
        }
    }
    // Seeds that wrap the 32-bit product stay in range.
    const std::vector<seed_step32> wrapping = {{2147483647, 0}, {-2147483647 - 1, 0}, {123456789, 0}, {-987654321, 0}};
    for (const auto& side : on_both_sides<next32_body>(wrapping)) {
        for (const std::int32_t n : side.out) {
            EXPECT_GE(n, 0) << side.name;
            EXPECT_LT(n, vokcuda::dpr32_mod) << side.name;
        }
    }
}

// One draw: the value, and the seed it leaves.
struct draw_case32 {
    std::int32_t seed;
    float value;
    std::int32_t seed_after;
};
struct draw32 {
    float value;
    std::int32_t seed;
};
template <bool Normal>
struct draw32_body {
    __host__ __device__ draw32 operator()(const draw_case32& c) const {
        std::int32_t s = c.seed;
        const float v = Normal ? vokcuda::dpr32_randnf(&s) : vokcuda::dpr32_randf(&s);
        return {v, s};
    }
};

// tol 0: the same bits; an infinity is matched exactly.
template <bool Normal>
void check_draws(const std::vector<draw_case32>& cases, float tol) {
    for (const auto& side : on_both_sides<draw32_body<Normal>>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const float want = cases[k].value;
            if (tol == 0 || std::isinf(want)) {
                EXPECT_EQ(bits(side.out[k].value), bits(want)) << side.name << ": from " << cases[k].seed;
            } else {
                EXPECT_NEAR(side.out[k].value, want, tol) << side.name << ": from " << cases[k].seed;
            }
            EXPECT_EQ(side.out[k].seed, cases[k].seed_after) << side.name << ": from " << cases[k].seed;
        }
    }
}

// A uniform draw is the next seed scaled by 2^-29: the first six from 1, zero, and the seeds at
// the top of the range.
// Entries reached by jumping ahead are those of the serial chain, from any start seed (negative
// and extreme ones included), at the ends of pieces and past 2^16 and 2^20 steps.
TEST(Dpr32, SeedChainJumpsToTheSerialEntries) {
    const vokcuda::detail::chain_powers powers = vokcuda::detail::make_chain_powers();
    for (const std::int32_t start : {15, 1, 0, -1, INT32_MIN, INT32_MAX, 536870911}) {
        constexpr std::uint32_t length = (1u << 20) + 3;
        std::vector<std::int32_t> serial(length);
        std::int32_t s = start;
        for (std::uint32_t j = 0; j < length; ++j) {
            s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) + j + 1u);
            vokcuda::dpr32_nextseed(&s);
            serial[j] = s;
        }
        for (const std::uint32_t first : {0u, 1u, 2u, 3u, 63u, 64u, 65u, 511u, 65536u, 131071u, 1u << 20}) {
            std::vector<std::int32_t> out(first + 3, -7);
            vokcuda::detail::seed_chain_piece(out.data(), first, first + 3, start, powers);
            for (std::uint32_t j = 0; j < first + 3; ++j) {
                ASSERT_EQ(out[j], j < first ? -7 : serial[j]) << start << " at " << j;
            }
        }
    }
}

TEST(Dpr32, UniformValues) {
    check_draws<false>({{1, 4.68231737613678e-5f, 25138},
                        {25138, 0.17699411511421204f, 95022995},
                        {95022995, 0.10121209174394608f, 54337828},
                        {54337828, 0.16835017502307892f, 90382309},
                        {90382309, 0.8182091116905212f, 439272662},
                        {439272662, 0.3219723403453827f, 172857591},
                        {156125487, 0.0f, 0},
                        {312250974, 1.0f, 536870911},
                        {506649631, 1.0f, 536870896},
                        {125904206, 0.99999994f, 536870895}},
                       0.0f);
}

// A normal draw takes two steps. Its logarithm and cosine are the maths library's on a GPU, so
// values are compared within a few units in the last place.
TEST(Dpr32, NormalValues) {
    check_draws<true>({{1, 1.9771644f, 95022995},
                       {95022995, 1.0505056f, 90382309},
                       {156125487, INFINITY, 1}},  // the first uniform is 0: log 0
                      2e-6f);
}

// A null seed pointer draws from a fixed private seed of 1, the same on every call.
struct null_draws {
    float u32, n32, f64;
    double d64;
};
struct null_seed_body {
    __host__ __device__ null_draws operator()(const vokcu_test::no_input&) const {
        vokcuda::dpr32_nextseed(nullptr);
        vokcuda::dpr64_nextseed(nullptr);
        return {vokcuda::dpr32_randf(nullptr), vokcuda::dpr32_randnf(nullptr), vokcuda::dpr64_randf(nullptr),
                vokcuda::dpr64_randd(nullptr)};
    }
};

TEST(Generators, NullSeedUsesAFixedPrivateSeed) {
    const std::vector<vokcu_test::no_input> twice = {{0}, {1}};
    for (const auto& side : on_both_sides<null_seed_body>(twice)) {
        for (const null_draws& d : side.out) {
            EXPECT_EQ(d.u32, 4.68231737613678e-5f) << side.name;
            EXPECT_NEAR(d.n32, 1.9771644f, 2e-6f) << side.name;
            EXPECT_EQ(d.d64, 1.0 / 4294967294.0) << side.name;
            EXPECT_EQ(d.f64, 0x1p-32f) << side.name;
        }
    }
}

// -- 64-bit family ------------------------------------------------------------------------------

struct case64 {
    std::int64_t seed, next;
    double value;  // dpr64_randd from seed
};
struct draw64 {
    std::int64_t next;
    double value;
    float single;
};
struct dpr64_body {
    __host__ __device__ draw64 operator()(const case64& c) const {
        std::int64_t s = c.seed;
        vokcuda::dpr64_nextseed(&s);
        std::int64_t t = c.seed;
        const double d = vokcuda::dpr64_randd(&t);
        std::int64_t u = c.seed;
        return {s, d, vokcuda::dpr64_randf(&u)};
    }
};

TEST(Dpr64, SeedsAndUniformValues) {
    const double from_one = 0.0002797772177866554;
    const std::vector<case64> cases = {
        {1, 1201634, from_one},
        {1201634, 814057203, 814057203 / 4294967294.0},
        {814057203, 2017707070, 2017707070 / 4294967294.0},
        {2017707070, 1879451, 1879451 / 4294967294.0},
        {1879451, 3552513609, 3552513609 / 4294967294.0},
        {0, 1, 1 / 4294967294.0},
        {-1, 4293765663, 4293765663 / 4294967294.0},
        {-5, 4288959131, 4288959131 / 4294967294.0},
        {4294967294, 4293765663, 4293765663 / 4294967294.0},
        {2600589181, 4294967294, 1.0}};  // steps to the largest seed
    for (const auto& side : on_both_sides<dpr64_body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            EXPECT_EQ(side.out[k].next, cases[k].next) << side.name << ": after " << cases[k].seed;
            EXPECT_EQ(side.out[k].value, cases[k].value) << side.name << ": from " << cases[k].seed;
            EXPECT_EQ(side.out[k].single, static_cast<float>(cases[k].value)) << side.name << ": from " << cases[k].seed;
        }
    }
    std::int64_t s = INT64_MAX;  // wraps the 64-bit product
    vokcuda::dpr64_nextseed(&s);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, vokcuda::random_dpr64_mod);
}

// A wrong scale or a broken transform moves these far outside a few standard errors.
TEST(Generators, MomentsOfAMillionDraws) {
    constexpr int n = 1000000;
    double su = 0, su2 = 0, sn = 0, sn2 = 0, sd = 0, sd2 = 0;
    std::int32_t s32 = 15;
    std::int64_t s64 = 15;
    for (int k = 0; k < n; ++k) {
        const double u = vokcuda::dpr32_randf(&s32);
        const double g = vokcuda::dpr32_randnf(&s32);
        const double d = vokcuda::dpr64_randd(&s64);
        su += u, su2 += u * u, sn += g, sn2 += g * g, sd += d, sd2 += d * d;
    }
    const double mu = su / n, vu = su2 / n - mu * mu;
    const double mn = sn / n, vn = sn2 / n - mn * mn;
    const double md = sd / n, vd = sd2 / n - md * md;
    EXPECT_NEAR(mu, 0.5, 4 * std::sqrt(1.0 / 12 / n));
    EXPECT_NEAR(vu, 1.0 / 12, 4 * std::sqrt(1.0 / 180 / n));
    EXPECT_NEAR(md, 0.5, 4 * std::sqrt(1.0 / 12 / n));
    EXPECT_NEAR(vd, 1.0 / 12, 4 * std::sqrt(1.0 / 180 / n));
    EXPECT_NEAR(mn, 0.0, 4 * std::sqrt(1.0 / n));
    EXPECT_NEAR(vn, 1.0, 4 * std::sqrt(2.0 / n));
}

#if !VOKCU_DEVICE_PASS
// The host's logarithm and cosine of the normal generator are the correctly rounded floats on
// every input the generator can give them. The reference rounds the long double functions to
// float. Every 61st uniform value is checked, and all of them near the ends of the range and near
// the zeros of the cosine; VOKCU_FULL_SWEEP=1 checks all 2^29 + 1 of them (some minutes).
TEST(Generators, NormalTransformIsCorrectlyRoundedOnItsInputs) {
    const bool full = std::getenv("VOKCU_FULL_SWEEP") != nullptr;
    long long checked = 0;
    long long wrong_log = 0;
    long long wrong_cos = 0;
    auto check = [&](std::int32_t k) {
        const float u = static_cast<float>(k) * 0x1p-29f;
        const float x = u * 6.2831855f;
        wrong_log += bits(vokcuda::detail::rounded_logf(u)) != bits(static_cast<float>(std::log(static_cast<long double>(u))));
        wrong_cos += bits(vokcuda::detail::rounded_cosf(x)) != bits(static_cast<float>(std::cos(static_cast<long double>(x))));
        ++checked;
    };
    constexpr std::int32_t top = 1 << 29;
    constexpr std::int32_t edge = 1 << 15;
    for (std::int32_t k = 0; k <= top; k += full ? 1 : 61) check(k);
    // k near 2^27 and 3 * 2^27 gives angles near pi/2 and 3pi/2.
    for (const std::int32_t centre : {0, top / 4, 3 * (top / 4), top - edge}) {
        for (std::int32_t k = centre; k <= centre + edge && k <= top; ++k) check(k);
    }
    for (std::int32_t k = top / 4 - edge; k < top / 4; ++k) check(k);
    for (std::int32_t k = 3 * (top / 4) - edge; k < 3 * (top / 4); ++k) check(k);
    EXPECT_EQ(wrong_log, 0) << "of " << checked;
    EXPECT_EQ(wrong_cos, 0) << "of " << checked;
    EXPECT_EQ(vokcuda::detail::rounded_logf(0.0f), -INFINITY);
    EXPECT_EQ(bits(vokcuda::detail::rounded_logf(1.0f)), bits(0.0f));
    EXPECT_EQ(vokcuda::detail::rounded_cosf(0.0f), 1.0f);
}
#endif  // !VOKCU_DEVICE_PASS

// -- hashes -------------------------------------------------------------------------------------

struct hash_case {
    float x, y, z, w;
    int dims;         // 1, 3 or 4 coordinates
    float host;       // the value with every product rounded on its own
    float gpu;        // a GPU's, which contracts the chained multiply-adds; NaN where not pinned
};
struct hash_body {
    __host__ __device__ float operator()(const hash_case& c) const {
        return c.dims == 1 ? vokcuda::fhash1d_su(c.x)
               : c.dims == 3 ? vokcuda::fhash3d_su(c.x, c.y, c.z)
                             : vokcuda::fhash4d_su(c.x, c.y, c.z, c.w);
    }
};

TEST(Hash, KnownValues) {
    const float same = NAN;
    const std::vector<hash_case> cases = {
        {0, 0, 0, 0, 1, 0.6431999802589417f, same},  {1, 0, 0, 0, 1, 0.8327999711036682f, same},
        {0.5f, 0, 0, 0, 1, 0.807200014591217f, same}, {2, 0, 0, 0, 1, 0.6552000045776367f, same},
        {3, 0, 0, 0, 1, 0.932200014591217f, same},
        {-1, 0, 0, 0, 1, 0.8327999711036682f, same},  // even in x
        {-0.0f, 0, 0, 0, 1, 0.6431999802589417f, same}, {10000, 0, 0, 0, 1, 0.6431999802589417f, same},
        {1000000, 0, 0, 0, 1, 0.6431999802589417f, same},
        {INFINITY, 0, 0, 0, 1, NAN, same},            {-INFINITY, 0, 0, 0, 1, NAN, same},
        {NAN, 0, 0, 0, 1, NAN, same},
        {0, 0, 0, 0, 3, 0.06560000032186508f, 0.9527999758720398f}, {1, 2, 3, 0, 3, 0.5533999800682068f, NAN},
        {0, 0, 0, 0, 4, 0.9589999914169312f, NAN},   {1, 2, 3, 4, 4, 0.8212000131607056f, 0.6380000114440918f}};
    for (const auto& side : on_both_sides<hash_body>(cases)) {
#if defined(VOKCU_BACKEND_CUDA)
        const bool gpu = std::string(side.name) == "device";
#else   // the emulator runs device code as host code
        const bool gpu = false;
#endif  // VOKCU_BACKEND_CUDA
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const hash_case& c = cases[k];
            const bool multiply_adds = c.dims > 1;
            float want = c.host;
            if (gpu && multiply_adds) {
                if (std::isnan(c.gpu)) continue;
                want = c.gpu;
            }
            if (std::isnan(want) && !multiply_adds) {
                EXPECT_TRUE(std::isnan(side.out[k])) << side.name << " row " << k;
            } else {
                EXPECT_EQ(side.out[k], want) << side.name << " row " << k;
            }
        }
    }
    for (float x = -1000.0f; x < 1000.0f; x += 0.37f) {
        const float h = vokcuda::fhash3d_su(x, 2.0f * x, -x);
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 1.0f);
    }
}

}  // namespace
