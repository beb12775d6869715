// Scalar helpers, on the host and inside a kernel.
#include <cmath>
#include <cstdint>
#include <limits>

#include "support.hpp"

using vokcu_test::bits;

namespace {

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();

struct mod_case {
    double a, n, expect;
};

TEST(Mod, FloatingCases) {
    const mod_case cases[] = {{-1.0, 3.0, 2.0},   {7.5, 2.0, 1.5},  {-3.0, 3.0, -0.0},  {-1e-20, 1.0, 1.0},
                              {5.0, -3.0, 2.0},    {-5.0, -3.0, -5.0}, {1.0, 0.0, qnan}, {qnan, 2.0, qnan},
                              {dinf, 2.0, qnan},   {2.0, qnan, qnan}};
    for (const mod_case& c : cases) {
        const double d = vokcuda::mod(c.a, c.n);
        const float f = vokcuda::mod(static_cast<float>(c.a), static_cast<float>(c.n));
        if (std::isnan(c.expect)) {
            EXPECT_TRUE(std::isnan(d)) << c.a << " mod " << c.n;
            EXPECT_TRUE(std::isnan(f)) << c.a << " mod " << c.n;
        } else {
            EXPECT_EQ(bits(d), bits(c.expect)) << c.a << " mod " << c.n << " = " << d;
            if (c.a != -1e-20) {
                EXPECT_EQ(bits(f), bits(static_cast<float>(c.expect))) << c.a << " mod " << c.n;
            }
        }
    }
    EXPECT_EQ(vokcuda::mod(-1e-20f, 1.0f), 1.0f);
}

TEST(Mod, IntegerCases) {
    const std::int32_t i32[][3] = {{-7, 3, 2}, {7, -3, 1}, {-7, -3, -4}, {7, 3, 1}, {-6, 3, 0}, {0, 5, 0}};
    for (const auto& c : i32) EXPECT_EQ(vokcuda::mod(c[0], c[1]), c[2]) << c[0] << " mod " << c[1];
    const std::int64_t big = std::int64_t{1} << 36;
    EXPECT_EQ(vokcuda::mod((std::int64_t{1} << 33) + 7, big), (std::int64_t{1} << 33) + 7);
    EXPECT_EQ(vokcuda::mod(std::int64_t{-5}, big), big - 5);
    // Outside the domain: documented results, no trap.
    EXPECT_EQ(vokcuda::mod(std::int32_t{5}, std::int32_t{0}), 0);
    EXPECT_EQ(vokcuda::mod(std::numeric_limits<std::int32_t>::min(), std::int32_t{-1}), 0);
    EXPECT_EQ(vokcuda::mod(std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}), 0);
}

TEST(Truediv, WorkedValues) {
    const std::int32_t cases[][3] = {{7, 2, 3},   {-7, 2, -4}, {7, -2, -4}, {-6, 2, -4}, {6, -2, -4},
                                     {0, -5, -1}, {0, 5, 0},   {-7, -2, 3}, {5, 0, 0},   {-5, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(vokcuda::truediv(c[0], c[1]), c[2]) << c[0] << " / " << c[1];
        EXPECT_EQ(vokcuda::truediv(std::int64_t{c[0]}, std::int64_t{c[1]}), std::int64_t{c[2]});
    }
    EXPECT_EQ(vokcuda::truediv(std::int64_t{1} << 40, std::int64_t{2}), std::int64_t{1} << 39);
    EXPECT_EQ(vokcuda::truediv(-(std::int64_t{1} << 40), std::int64_t{2}), -(std::int64_t{1} << 39) - 1);
    // The most negative value is outside the domain; it must still not trap.
    (void)vokcuda::truediv(std::numeric_limits<std::int32_t>::min(), std::int32_t{-1});
}

TEST(MinMax, NaNAndSignedZeroOrder) {
    EXPECT_EQ(vokcuda::min(qnan, 2.0), 2.0);
    EXPECT_EQ(vokcuda::min(2.0, qnan), 2.0);
    EXPECT_EQ(vokcuda::max(qnan, 2.0), 2.0);
    EXPECT_EQ(vokcuda::max(2.0, qnan), 2.0);
    EXPECT_TRUE(std::isnan(vokcuda::min(qnan, qnan)));
    EXPECT_EQ(vokcuda::min(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(vokcuda::max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(vokcuda::min(std::nanf(""), -3.0f), -3.0f);
    // Equal operands: min keeps the first, max the second.
    EXPECT_FALSE(std::signbit(vokcuda::min(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(vokcuda::min(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(vokcuda::max(0.0, -0.0)));
    EXPECT_FALSE(std::signbit(vokcuda::max(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(vokcuda::max(0.0f, -0.0f)));
}

TEST(Abs, KeepsNegativeZeroAndNaN) {
    EXPECT_TRUE(std::signbit(vokcuda::dabs(-0.0)));
    EXPECT_EQ(vokcuda::dabs(-2.5), 2.5);
    EXPECT_EQ(vokcuda::fabs(-2.5f), 2.5f);
    const float n = -std::nanf("");
    EXPECT_EQ(bits(vokcuda::fabs(n)), bits(n));
}

TEST(Arg, WorkedValues) {
    const double cases[][3] = {{1, 0, 0.0},
                               {0, 1, 1.5707963267948966},
                               {-1, 0, 3.141592653589793},
                               {0, -1, 4.712388980384691},
                               {1, 1, 0.7853981633974483},
                               {1, -1, 5.497787143782139},
                               {0, 0, 0.0},
                               {qnan, 1, 0.0},
                               {1e-170, 1e-170, 0.0}};
    for (const auto& c : cases) EXPECT_EQ(vokcuda::arg(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
    EXPECT_EQ(bits(vokcuda::arg(1.0, -0.0)), bits(-0.0));
    EXPECT_EQ(vokcuda::argf(0.0f, -1.0f), static_cast<double>(-static_cast<float>(M_PI_2)) + 6.283185307179587);
    EXPECT_EQ(vokcuda::argf(0.0f, -1.0f), -1.5707963705062866 + 6.283185307179587);
    EXPECT_EQ(vokcuda::argf(0.0f, 0.0f), 0.0);
    // A tiny negative angle lands exactly on 2 * pi.
    EXPECT_EQ(vokcuda::arg(1.0, -1e-300), 2.0 * vokcuda::pi);
}

TEST(Azel, WorkedValuesAndNullOutputs) {
    const double half = 1.5707963267948968;
    const double cases[][5] = {{0, 0, 0, 0, 0},
                               {0, 0, 2, 0, half},
                               {0, 0, -2, 0, -half},
                               {1, 1, 0, 0.7853981633974483, 0},
                               {1, 0, 1, 0, 0.7853981633974483},
                               {qnan, 0, 1, 0, 0}};
    for (const auto& c : cases) {
        double az = -9, el = -9;
        vokcuda::get_azel(c[0], c[1], c[2], az, el);
        EXPECT_EQ(az, c[3]);
        EXPECT_EQ(el, c[4]);
        // Either output may be null; the other is still written, on every path.
        double only = -9;
        vokcuda::get_azel(c[0], c[1], c[2], nullptr, &only);
        EXPECT_EQ(only, c[4]);
        only = -9;
        vokcuda::get_azel(c[0], c[1], c[2], &only, nullptr);
        EXPECT_EQ(only, c[3]);
        vokcuda::get_azel(c[0], c[1], c[2], static_cast<double*>(nullptr), nullptr);
    }
    float az = -9, el = -9;
    vokcuda::get_azelf(0, 0, 2, az, el);
    EXPECT_EQ(az, 0.0f);
    EXPECT_EQ(bits(el), 0x3FC90FDBu);
    vokcuda::get_azelf(0, 0, -2, az, el);
    EXPECT_EQ(el, -vokcuda::pif / 2);
    vokcuda::get_azelf(0, -1, 0, az, el);
    EXPECT_EQ(az, static_cast<float>(vokcuda::argf(0, -1)));
    EXPECT_EQ(el, 0.0f);
}

// The same helpers inside a kernel.
__global__ void math_kf(double* d, float* f, std::int64_t* i) {
    d[0] = vokcuda::mod(-1.0, 3.0);
    d[1] = vokcuda::arg(0.0, -1.0);
    d[2] = vokcuda::argf(1.0f, 1.0f);
    d[3] = vokcuda::min(vokcuda::nan, 2.0);
    vokcuda::get_azel(1.0, 0.0, 1.0, &d[4], &d[5]);
    d[6] = vokcuda::dabs(-3.0);
    f[0] = vokcuda::mod(7.5f, 2.0f);
    f[1] = vokcuda::max(1.0f, vokcuda::fnan);
    vokcuda::get_azelf(0.0f, 0.0f, 2.0f, f[2], f[3]);
    i[0] = vokcuda::truediv(std::int64_t{-6}, std::int64_t{2});
    i[1] = vokcuda::mod(std::int64_t{-5}, std::int64_t{1} << 36);
    i[2] = vokcuda::truediv(std::int32_t{0}, std::int32_t{-5});
    i[3] = vokcuda::mod(std::int32_t{-7}, std::int32_t{-3});
}

TEST(ScalarDevice, AgreesWithHost) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::device_buffer<double> d(7);
    vokcu_test::device_buffer<float> f(4);
    vokcu_test::device_buffer<std::int64_t> i(4);
    vokcuda::launch(math_kf, 1, 1, d.get(), f.get(), i.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<double> dv = d.download();
    const std::vector<float> fv = f.download();
    const std::vector<std::int64_t> iv = i.download();
    EXPECT_EQ(dv[0], 2.0);
    EXPECT_NEAR(dv[1], vokcuda::arg(0.0, -1.0), 1e-15);
    EXPECT_NEAR(dv[2], vokcuda::argf(1.0f, 1.0f), 1e-6);
    EXPECT_EQ(dv[3], 2.0);
    EXPECT_EQ(dv[4], 0.0);
    EXPECT_NEAR(dv[5], 0.7853981633974483, 1e-15);
    EXPECT_EQ(dv[6], 3.0);
    EXPECT_EQ(fv[0], 1.5f);
    EXPECT_EQ(fv[1], 1.0f);
    EXPECT_EQ(fv[2], 0.0f);
    EXPECT_EQ(fv[3], vokcuda::pif / 2);
    EXPECT_EQ(iv, (std::vector<std::int64_t>{-4, (std::int64_t{1} << 36) - 5, -1, -4}));
}

}  // namespace
