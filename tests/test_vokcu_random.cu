// Seeded generators and coordinate hashes: known-answer vectors, statistics, device agreement.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support.hpp"

using vokcu_test::bits;

namespace {

std::vector<std::int32_t> seeds32(std::int32_t s, int count) {
    std::vector<std::int32_t> out;
    for (int k = 0; k < count; ++k) {
        vokcuda::dpr32_nextseed(&s);
        out.push_back(s);
    }
    return out;
}

TEST(Dpr32, SeedSequences) {
    EXPECT_EQ(seeds32(1, 6), (std::vector<std::int32_t>{25138, 95022995, 54337828, 90382309, 439272662, 172857591}));
    EXPECT_EQ(seeds32(12345, 4), (std::vector<std::int32_t>{310316266, 222497995, 347810012, 494340637}));
    EXPECT_EQ(seeds32(-1, 1)[0], 536845776);
    EXPECT_EQ(seeds32(0, 1)[0], 1);
    EXPECT_EQ(seeds32(156125487, 1)[0], 0);
    // Seeds that wrap the 32-bit product stay in range.
    for (const std::int32_t s : {2147483647, -2147483647 - 1, 123456789, -987654321}) {
        const std::int32_t n = seeds32(s, 1)[0];
        EXPECT_GE(n, 0);
        EXPECT_LT(n, vokcuda::dpr32_mod);
    }
}

TEST(Dpr32, UniformValues) {
    const double expect[] = {4.68231737613678e-5,  0.17699411511421204, 0.10121209174394608,
                             0.16835017502307892, 0.8182091116905212,  0.3219723403453827};
    std::int32_t s = 1;
    for (const double e : expect) EXPECT_EQ(vokcuda::dpr32_randf(&s), static_cast<float>(e));
    EXPECT_EQ(s, 172857591);
    s = 156125487;
    EXPECT_EQ(bits(vokcuda::dpr32_randf(&s)), 0u);
    // Seeds whose step yields 536870911, 536870896 and 536870895.
    s = 312250974;
    EXPECT_EQ(vokcuda::dpr32_randf(&s), 1.0f);
    EXPECT_EQ(s, 536870911);
    s = 506649631;
    EXPECT_EQ(vokcuda::dpr32_randf(&s), 1.0f);
    s = 125904206;
    EXPECT_EQ(vokcuda::dpr32_randf(&s), 0.99999994f);
}

TEST(Dpr32, NormalValues) {
    std::int32_t s = 1;
    EXPECT_NEAR(vokcuda::dpr32_randnf(&s), 1.9771644f, 2e-6f);
    EXPECT_EQ(s, 95022995);
    EXPECT_NEAR(vokcuda::dpr32_randnf(&s), 1.0505056f, 2e-6f);
    EXPECT_EQ(s, 90382309);
    s = 156125487;
    EXPECT_EQ(vokcuda::dpr32_randnf(&s), std::numeric_limits<float>::infinity());
}

TEST(Generators, NullSeedUsesAFixedPrivateSeed) {
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(vokcuda::dpr32_randf(nullptr), 4.68231737613678e-5f);
        EXPECT_NEAR(vokcuda::dpr32_randnf(nullptr), 1.9771644f, 2e-6f);
        EXPECT_EQ(vokcuda::dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(vokcuda::dpr64_randf(nullptr), 0x1p-32f);
    }
    vokcuda::dpr32_nextseed(nullptr);
    vokcuda::dpr64_nextseed(nullptr);
}

TEST(Dpr64, SeedsAndUniformValues) {
    std::int64_t s = 1;
    std::vector<std::int64_t> got;
    for (int k = 0; k < 5; ++k) {
        vokcuda::dpr64_nextseed(&s);
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{1201634, 814057203, 2017707070, 1879451, 3552513609}));
    const std::int64_t cases[][2] = {{0, 1}, {-1, 4293765663}, {-5, 4288959131}, {4294967294, 4293765663}};
    for (const auto& c : cases) {
        s = c[0];
        vokcuda::dpr64_nextseed(&s);
        EXPECT_EQ(s, c[1]) << c[0];
    }
    s = 1;
    EXPECT_EQ(vokcuda::dpr64_randd(&s), 0.0002797772177866554);
    EXPECT_EQ(s, 1201634);
    s = 2600589181;  // steps to 4294967294, the largest seed
    EXPECT_EQ(vokcuda::dpr64_randd(&s), 1.0);
    s = 2600589181;
    EXPECT_EQ(vokcuda::dpr64_randf(&s), 1.0f);
    s = INT64_MAX;  // wraps the 64-bit product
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

TEST(Hash, HostValuesAndSymmetries) {
    const double one[][2] = {{0, 0.6431999802589417}, {1, 0.8327999711036682}, {0.5, 0.807200014591217},
                             {2, 0.6552000045776367}, {3, 0.932200014591217}};
    for (const auto& c : one) EXPECT_EQ(vokcuda::fhash1d_su(static_cast<float>(c[0])), static_cast<float>(c[1]));
    EXPECT_EQ(vokcuda::fhash1d_su(-1.0f), vokcuda::fhash1d_su(1.0f));
    for (const float x : {-0.0f, 10000.0f, 1000000.0f}) EXPECT_EQ(vokcuda::fhash1d_su(x), vokcuda::fhash1d_su(0.0f));
    for (const float x : {INFINITY, -INFINITY, NAN}) EXPECT_TRUE(std::isnan(vokcuda::fhash1d_su(x)));
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(vokcuda::fhash3d_su(0, 0, 0), 0.06560000032186508f);
    EXPECT_EQ(vokcuda::fhash3d_su(1, 2, 3), 0.5533999800682068f);
    EXPECT_EQ(vokcuda::fhash4d_su(0, 0, 0, 0), 0.9589999914169312f);
    EXPECT_EQ(vokcuda::fhash4d_su(1, 2, 3, 4), 0.8212000131607056f);
#endif  // VOKCU_BACKEND_HOST
    for (float x = -1000.0f; x < 1000.0f; x += 0.37f) {
        const float h = vokcuda::fhash3d_su(x, 2.0f * x, -x);
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 1.0f);
    }
}

struct draws {
    std::int32_t seed32[3];
    float u32[3];
    float n32[2];
    std::int64_t seed64[2];
    double d64;
    float f64;
    float hash[4];
};

__global__ void random_kf(draws* out) {
    std::int32_t s = 1;
    vokcuda::dpr32_nextseed(&s);
    out->seed32[0] = s;
    out->u32[0] = vokcuda::dpr32_randf(&s);
    out->seed32[1] = s;
    s = 312250974;
    out->u32[1] = vokcuda::dpr32_randf(&s);
    out->u32[2] = vokcuda::dpr32_randf(nullptr);
    s = 1;
    out->n32[0] = vokcuda::dpr32_randnf(&s);
    out->n32[1] = vokcuda::dpr32_randnf(&s);
    out->seed32[2] = s;
    std::int64_t t = -1;
    vokcuda::dpr64_nextseed(&t);
    out->seed64[0] = t;
    t = 1;
    out->d64 = vokcuda::dpr64_randd(&t);
    out->seed64[1] = t;
    t = 2600589181;
    out->f64 = vokcuda::dpr64_randf(&t);
    out->hash[0] = vokcuda::fhash1d_su(0.5f);
    out->hash[1] = vokcuda::fhash1d_su(3.0f);
    out->hash[2] = vokcuda::fhash3d_su(0, 0, 0);
    out->hash[3] = vokcuda::fhash4d_su(1, 2, 3, 4);
}

TEST(GeneratorsDevice, AgreeWithHost) {
    VOKCU_REQUIRE_DEVICE();
    draws* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(draws)), cudaSuccess);
    vokcuda::launch(random_kf, 1, 1, d);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    draws h{};
    ASSERT_EQ(cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    EXPECT_EQ(h.seed32[0], 25138);
    EXPECT_EQ(h.u32[0], 0.17699411511421204f);
    EXPECT_EQ(h.seed32[1], 95022995);
    EXPECT_EQ(h.u32[1], 1.0f);
    EXPECT_EQ(h.u32[2], 4.68231737613678e-5f);
    std::int32_t s = 1;
    const float n0 = vokcuda::dpr32_randnf(&s);
    const float n1 = vokcuda::dpr32_randnf(&s);
    EXPECT_NEAR(h.n32[0], n0, 4e-7f);
    EXPECT_NEAR(h.n32[1], n1, 4e-7f);
    EXPECT_EQ(h.seed32[2], 90382309);
    EXPECT_EQ(h.seed64[0], 4293765663);
    EXPECT_EQ(h.d64, 0.0002797772177866554);
    EXPECT_EQ(h.seed64[1], 1201634);
    EXPECT_EQ(h.f64, 1.0f);
    EXPECT_EQ(h.hash[0], 0.807200014591217f);
    EXPECT_EQ(h.hash[1], 0.932200014591217f);
#ifdef VOKCU_BACKEND_CUDA
    // A GPU contracts the hash's multiply-adds.
    EXPECT_EQ(h.hash[2], 0.9527999758720398f);
    EXPECT_EQ(h.hash[3], 0.6380000114440918f);
#else   // VOKCU_BACKEND_HOST
    EXPECT_EQ(h.hash[2], 0.06560000032186508f);
    EXPECT_EQ(h.hash[3], 0.8212000131607056f);
#endif  // VOKCU_BACKEND_CUDA
}

}  // namespace
