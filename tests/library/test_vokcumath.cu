// Scalar helpers: known-answer tables, each checked on the host and inside a kernel.
#include <cmath>
#include <cstdint>
#include <limits>

#include "host_and_device.hpp"

using vokcu_test::bits;
using vokcu_test::on_both_sides;

namespace {

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();

// The same bits, NaN for NaN.
template <class R>
bool same(R got, R want) {
    return std::isnan(want) ? std::isnan(got) : bits(got) == bits(want);
}

// Angles come from the maths library's arctangent, which a GPU may round differently in the
// last places; the host's are exact.
bool angle_matches(const char* side, double got, double want) {
    if (std::string(side) == "host" || want == 0.0 || std::isnan(want)) return same(got, want);
    return std::fabs(got - want) <= 4e-16 * std::fabs(want);
}

// -- mod --------------------------------------------------------------------------------------

struct mod_case {
    double a, n, expect;
};
struct mod_out {
    double d;
    float f;
};
struct mod_body {
    __host__ __device__ mod_out operator()(const mod_case& c) const {
        return {vokcuda::mod(c.a, c.n), vokcuda::mod(static_cast<float>(c.a), static_cast<float>(c.n))};
    }
};

TEST(Mod, FloatingCases) {
    const std::vector<mod_case> cases = {{-1.0, 3.0, 2.0},  {7.5, 2.0, 1.5},    {-3.0, 3.0, -0.0}, {-1e-20, 1.0, 1.0},
                                         {5.0, -3.0, 2.0},  {-5.0, -3.0, -5.0}, {1.0, 0.0, qnan},  {qnan, 2.0, qnan},
                                         {dinf, 2.0, qnan}, {2.0, qnan, qnan}};
    for (const auto& s : on_both_sides<mod_body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const mod_case& c = cases[k];
            EXPECT_TRUE(same(s.out[k].d, c.expect)) << s.name << ": " << c.a << " mod " << c.n << " = " << s.out[k].d;
            // -1e-20 + 1 rounds to 1 in either precision.
            EXPECT_TRUE(same(s.out[k].f, static_cast<float>(c.expect))) << s.name << ": " << c.a << " mod " << c.n;
        }
    }
}

template <class I>
struct int_case {
    I a, b, expect;
};
template <class I>
struct mod_int_body {
    __host__ __device__ I operator()(const int_case<I>& c) const { return vokcuda::mod(c.a, c.b); }
};
template <class I>
struct truediv_body {
    __host__ __device__ I operator()(const int_case<I>& c) const { return vokcuda::truediv(c.a, c.b); }
};

template <class Body, class I>
void check_int_table(const std::vector<int_case<I>>& cases, const char* op) {
    for (const auto& s : on_both_sides<Body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            EXPECT_EQ(s.out[k], cases[k].expect) << s.name << ": " << cases[k].a << op << cases[k].b;
        }
    }
}

TEST(Mod, IntegerCases) {
    constexpr std::int64_t big = std::int64_t{1} << 36;
    // The last rows lie outside the domain: documented results, no trap.
    check_int_table<mod_int_body<std::int32_t>>(
        std::vector<int_case<std::int32_t>>{{-7, 3, 2}, {7, -3, 1}, {-7, -3, -4}, {7, 3, 1}, {-6, 3, 0}, {0, 5, 0},
                                            {5, 0, 0}, {std::numeric_limits<std::int32_t>::min(), -1, 0}},
        " mod ");
    check_int_table<mod_int_body<std::int64_t>>(
        std::vector<int_case<std::int64_t>>{{(std::int64_t{1} << 33) + 7, big, (std::int64_t{1} << 33) + 7},
                                            {-5, big, big - 5},
                                            {std::numeric_limits<std::int64_t>::min(), -1, 0}},
        " mod ");
}

TEST(Truediv, WorkedValues) {
    const std::vector<int_case<std::int32_t>> cases = {{7, 2, 3},   {-7, 2, -4}, {7, -2, -4}, {-6, 2, -4},
                                                       {6, -2, -4}, {0, -5, -1}, {0, 5, 0},   {-7, -2, 3},
                                                       {5, 0, 0},   {-5, 0, 0}};
    check_int_table<truediv_body<std::int32_t>>(cases, " / ");
    std::vector<int_case<std::int64_t>> wide;
    for (const auto& c : cases) wide.push_back({c.a, c.b, c.expect});
    wide.push_back({std::int64_t{1} << 40, 2, std::int64_t{1} << 39});
    wide.push_back({-(std::int64_t{1} << 40), 2, -(std::int64_t{1} << 39) - 1});
    check_int_table<truediv_body<std::int64_t>>(wide, " / ");
    // The most negative value is outside the domain; it must still not trap.
    (void)vokcuda::truediv(std::numeric_limits<std::int32_t>::min(), std::int32_t{-1});
}

// -- min, max, abs ------------------------------------------------------------------------------

struct pair_case {
    double a, b, min, max;
};
struct min_max_out {
    double min, max;
    float fmin, fmax;
};
struct min_max_body {
    __host__ __device__ min_max_out operator()(const pair_case& c) const {
        const float a = static_cast<float>(c.a), b = static_cast<float>(c.b);
        return {vokcuda::min(c.a, c.b), vokcuda::max(c.a, c.b), vokcuda::min(a, b), vokcuda::max(a, b)};
    }
};

// NaN operands are passed over; among equal operands min keeps the first and max the second.
TEST(MinMax, NaNAndSignedZeroOrder) {
    const std::vector<pair_case> cases = {{qnan, 2.0, 2.0, 2.0}, {2.0, qnan, 2.0, 2.0},  {qnan, qnan, qnan, qnan},
                                          {1.0, 2.0, 1.0, 2.0},  {qnan, -3.0, -3.0, -3.0}, {0.0, -0.0, 0.0, -0.0},
                                          {-0.0, 0.0, -0.0, 0.0}};
    for (const auto& s : on_both_sides<min_max_body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const pair_case& c = cases[k];
            const min_max_out& o = s.out[k];
            EXPECT_TRUE(same(o.min, c.min) && same(o.max, c.max)) << s.name << ": " << c.a << ", " << c.b;
            EXPECT_TRUE(same(o.fmin, static_cast<float>(c.min)) && same(o.fmax, static_cast<float>(c.max)))
                << s.name << ": " << c.a << ", " << c.b;
        }
    }
}

struct abs_out {
    double d;
    float f;
};
struct abs_body {
    __host__ __device__ abs_out operator()(const double& x) const {
        return {vokcuda::dabs(x), vokcuda::fabs(static_cast<float>(x))};
    }
};

// Only values below zero change sign: -0 and a negative NaN stay as they are.
TEST(Abs, KeepsNegativeZeroAndNaN) {
    const std::vector<double> cases = {-2.5, 2.5, -0.0, 0.0, -qnan, -dinf};
    for (const auto& s : on_both_sides<abs_body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const double x = cases[k];
            const double want = x < 0 ? -x : x;
            EXPECT_EQ(bits(s.out[k].d), bits(want)) << s.name << ": " << x;
            EXPECT_EQ(bits(s.out[k].f), bits(static_cast<float>(want))) << s.name << ": " << x;
        }
    }
}

// -- angles -------------------------------------------------------------------------------------

struct angle_case {
    double x, y, expect;
};
struct arg_body {
    __host__ __device__ double operator()(const angle_case& c) const { return vokcuda::arg(c.x, c.y); }
};
struct argf_body {
    __host__ __device__ double operator()(const angle_case& c) const {
        return vokcuda::argf(static_cast<float>(c.x), static_cast<float>(c.y));
    }
};

template <class Body>
void check_angles(const std::vector<angle_case>& cases) {
    for (const auto& s : on_both_sides<Body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            EXPECT_TRUE(angle_matches(s.name, s.out[k], cases[k].expect))
                << s.name << ": (" << cases[k].x << ", " << cases[k].y << ") gives " << s.out[k];
        }
    }
}

TEST(Arg, WorkedValues) {
    check_angles<arg_body>({{1, 0, 0.0},
                            {0, 1, 1.5707963267948966},
                            {-1, 0, 3.141592653589793},
                            {0, -1, 4.712388980384691},
                            {1, 1, 0.7853981633974483},
                            {1, -1, 5.497787143782139},
                            {0, 0, 0.0},
                            {qnan, 1, 0.0},
                            {1e-170, 1e-170, 0.0},
                            {1.0, -0.0, -0.0},
                            {1.0, -1e-300, 2.0 * vokcuda::pi}});  // a tiny negative angle lands on 2 pi
    // The float angle of a point below the axis is moved up by the double 2 pi.
    check_angles<argf_body>({{0, -1, -1.5707963705062866 + 6.283185307179587}, {0, 0, 0.0}});
    EXPECT_EQ(vokcuda::argf(0.0f, -1.0f), static_cast<double>(-static_cast<float>(M_PI_2)) + 6.283185307179587);
}

struct azel_case {
    double x, y, z, az, el;
};
struct azel_out {
    double az, el, el_alone, az_alone;
};
struct azel_body {
    __host__ __device__ azel_out operator()(const azel_case& c) const {
        azel_out o{-9, -9, -9, -9};
        vokcuda::get_azel(c.x, c.y, c.z, o.az, o.el);
        // Either output may be null; the other is still written, on every path.
        vokcuda::get_azel(c.x, c.y, c.z, nullptr, &o.el_alone);
        vokcuda::get_azel(c.x, c.y, c.z, &o.az_alone, nullptr);
        vokcuda::get_azel(c.x, c.y, c.z, static_cast<double*>(nullptr), nullptr);
        return o;
    }
};
struct azelf_out {
    float az, el;
};
struct azelf_body {
    __host__ __device__ azelf_out operator()(const azel_case& c) const {
        azelf_out o{-9, -9};
        vokcuda::get_azelf(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), o.az, o.el);
        return o;
    }
};

TEST(Azel, WorkedValuesAndNullOutputs) {
    const double half = 1.5707963267948968;
    const std::vector<azel_case> cases = {{0, 0, 0, 0, 0},   {0, 0, 2, 0, half}, {0, 0, -2, 0, -half},
                                          {1, 1, 0, 0.7853981633974483, 0},     {1, 0, 1, 0, 0.7853981633974483},
                                          {qnan, 0, 1, 0, 0}};
    for (const auto& s : on_both_sides<azel_body>(cases)) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const azel_out& o = s.out[k];
            EXPECT_TRUE(angle_matches(s.name, o.az, cases[k].az) && angle_matches(s.name, o.az_alone, cases[k].az))
                << s.name << " row " << k;
            EXPECT_TRUE(angle_matches(s.name, o.el, cases[k].el) && angle_matches(s.name, o.el_alone, cases[k].el))
                << s.name << " row " << k;
        }
    }
    // On the z axis the float elevation is pif / 2 exactly (0x3FC90FDB); off it, argf narrowed.
    const std::vector<azel_case> single = {{0, 0, 2, 0, vokcuda::pif / 2}, {0, 0, -2, 0, -vokcuda::pif / 2},
                                           {0, -1, 0, static_cast<float>(vokcuda::argf(0, -1)), 0}};
    for (const auto& s : on_both_sides<azelf_body>(single)) {
        for (std::size_t k = 0; k < single.size(); ++k) {
            EXPECT_EQ(s.out[k].az, static_cast<float>(single[k].az)) << s.name << " row " << k;
            EXPECT_EQ(s.out[k].el, static_cast<float>(single[k].el)) << s.name << " row " << k;
        }
    }
    EXPECT_EQ(bits(vokcuda::pif / 2), 0x3FC90FDBu);
}

}  // namespace
