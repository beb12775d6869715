// Complex numbers: worked values, IEEE edges, an independent reference, device agreement and the
// self-check output.
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "host_and_device.hpp"

using vokcuda::cmp::cucomp128;
using vokcuda::cmp::cucomp64;
using vokcu_test::bits;

namespace {

constexpr double kinf = std::numeric_limits<double>::infinity();
constexpr double knan = std::numeric_limits<double>::quiet_NaN();
constexpr double kpi = 3.141592653589793;

// Matches a part exactly (NaN matches NaN, zeros by sign) or, with a tolerance, approximately;
// an infinity is always matched exactly.
template <class R>
::testing::AssertionResult part_is(R got, double want, double tol, const char* what) {
    const bool ok = std::isnan(want)  ? std::isnan(got)
                    : tol == 0 || std::isinf(want) ? (got == static_cast<R>(want) && std::signbit(got) == std::signbit(want))
                                      : std::fabs(static_cast<double>(got) - want) <= tol;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": got " << got << ", want " << want;
}

template <class C>
void expect_c(const C& z, double re, double im, double tol = 0) {
    EXPECT_TRUE(part_is(z.r, re, tol, "real"));
    EXPECT_TRUE(part_is(z.i, im, tol, "imag"));
}

// -- arithmetic ------------------------------------------------------------------------------

template <class C>
class ComplexBoth : public testing::Test {};
using both_types = testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(ComplexBoth, both_types);

TYPED_TEST(ComplexBoth, ArithmeticOnWorkedValues) {
    using C = TypeParam;
    const C a(1, 1), b(1, -1);
    expect_c(a + b, 2, 0);
    expect_c(a - b, 0, 2);
    expect_c(a * b, 2, 0);
    expect_c(a / b, 0, 1);
    expect_c(a / C(0, 0), knan, knan);
    expect_c(C(1, 0) / 0.0f, kinf, knan);
    expect_c(1.0f / C(0, 0), knan, knan);
    expect_c(a + 2.0f, 3, 1);
    expect_c(2.0f - a, 1, -1);
    expect_c(2.0f * a, 2, 2);
    expect_c(a * 2.0f, 2, 2);
    expect_c(a - 2.0f, -1, 1);
    expect_c(a / 2.0f, 0.5, 0.5);
    expect_c(2.0f / C(0, 1), 0, -2);
    expect_c(2.0f + a, 3, 1);
    expect_c(-C(0, 0), -0.0, -0.0);
    EXPECT_TRUE(-C(0, 0) == C(0, 0));
    expect_c(C(2, 0).conj(), 2, -0.0);
    expect_c(conj(C(2, 0)), 2, -0.0);
    C sq(1, 1);
    const C& same_sq = sq;  // the operand is the object itself
    sq *= same_sq;
    expect_c(sq, 0, 2);
    C q(3, 4);
    const C& same_q = q;
    q /= same_q;
    expect_c(q, 1, 0);
    C m(1, 2);
    m += C(1, 1);
    m -= C(0, 2);
    m += 1.0f;
    m -= 0.5f;
    m *= 2.0f;
    m /= 4.0f;
    expect_c(m, 1.25, 0.5);
    C five(5.0f);
    C assigned(1, 7);
    assigned = 5.0f;
    expect_c(five, 5, 0);
    expect_c(assigned, 5, 0);
}

TYPED_TEST(ComplexBoth, IndexingComparisonAndPredicates) {
    using C = TypeParam;
    C z(3, 4);
    const C& cz = z;
    EXPECT_EQ(cz[0], 3);
    int value = 4;
    for (int k : {1, -1, 7}) {
        EXPECT_EQ(cz[k], value);
        z[k] = ++value;  // the non-const form takes an index variable
        EXPECT_EQ(z.i, value);
        EXPECT_EQ(z.r, 3);
    }
    EXPECT_TRUE(C(2, 1) > C(1, 100));
    EXPECT_TRUE(C(1, 2) >= C(1, 2));
    EXPECT_FALSE(C(1, 3) <= C(1, 2));
    EXPECT_TRUE(C(1, 1) < C(1, 2));
    const C n1(1, knan), n0(knan, 0);
    EXPECT_TRUE(n1 > C(0, 5));
    EXPECT_FALSE(n1 == n1);
    EXPECT_TRUE(n1 != n1);
    EXPECT_FALSE(n0 < C(1, 0));
    EXPECT_FALSE(n0 >= C(1, 0));
    EXPECT_TRUE(C(0, -0.0f) == C(-0.0f, 0));
    EXPECT_TRUE(n0.isreal());
    EXPECT_TRUE(C(0, knan).isimag());
    EXPECT_TRUE(C(0, 0).isreal() && C(0, 0).isimag() && C(0, 0).iszero());
    EXPECT_TRUE(C(kinf, knan).isinf() && C(kinf, knan).isnan());
    EXPECT_FALSE(C(1, knan).isinf());
    EXPECT_FALSE(C(2, 3).isnan() || C(2, 3).isinf() || C(2, 3).iszero());
    EXPECT_EQ(C(3, 4).mag(), 5);
    EXPECT_EQ(abs(C(3, 4)), 5);
    EXPECT_EQ(real(C(3, 4)), 3);
    EXPECT_EQ(imag(C(3, 4)), 4);
    EXPECT_EQ(C(1, 0).arg(), 0);
    EXPECT_EQ(C(0, 0).arg(), 0);
    EXPECT_EQ(arg(C(-1, 0)), static_cast<decltype(C(0, 0).arg())>(kpi));
}

TEST(Complex128, MagnitudeAndDivisionEdges) {
    expect_c(cucomp128(1, 1) / cucomp128(1e200, 1e200), 0, 0);
    expect_c(cucomp128(1, 1) / cucomp128(1e-200, 0), kinf, kinf);
    EXPECT_EQ(cucomp128(1e200, 0).mag(), kinf);
    EXPECT_EQ(cucomp128(1e-200, 0).mag(), 0);
    EXPECT_FALSE(cucomp128(1e308, -1e308).isinf());
    EXPECT_EQ(cucomp128(0, 1).arg(), 1.5707963267948966);
    EXPECT_EQ(cucomp128(0, -1).arg(), 4.712388980384691);
    EXPECT_EQ(bits(cucomp128(1, -0.0).arg()), bits(-0.0));
}

TEST(Complex64, MagnitudeAndDivisionEdges) {
    expect_c(cucomp64(1, 1) / cucomp64(1e20f, 1e20f), 0, 0);
    expect_c(cucomp64(1, 1) / cucomp64(1e-23f, 0), kinf, kinf);
    EXPECT_EQ(cucomp64(1e20f, 0).mag(), INFINITY);
    EXPECT_EQ(cucomp64(1e-23f, 0).mag(), 0.0f);
    EXPECT_FALSE(cucomp64(3.4e38f, 0).isinf());
    EXPECT_TRUE(cucomp64(INFINITY, 0).isinf());
    EXPECT_EQ(cucomp64(1, 1).arg(), static_cast<float>(vokcuda::argf(1, 1)));
}

// -- elementary functions -----------------------------------------------------------------------

TEST(Complex128, FunctionWorkedValues) {
    using namespace vokcuda::cmp;
    const double t = 1e-15;
    expect_c(exp(cucomp128(0, 0)), 1, 0);
    expect_c(exp(cucomp128(0, kpi)), -1, 1.2246467991473532e-16);
    expect_c(exp(cucomp128(1, 1)), 1.4686939399158851, 2.2873552871788423, t);
    expect_c(log(cucomp128(1, 0)), 0, 0);
    expect_c(log(cucomp128(-1, 0)), 0, kpi);
    expect_c(log(cucomp128(0, -1)), 0, 4.712388980384691, t);
    expect_c(log(cucomp128(3, 4)), 1.6094379124341003, 0.9272952180016122, t);
    expect_c(log(cucomp128(1, -1e-9)), 0, 2 * kpi - 1e-9, 1e-14);
    expect_c(log(cucomp128(0, 0)), -kinf, 0);
    expect_c(log(cucomp128(knan, 1)), knan, 0);
    expect_c(pow(cucomp128(2, 0), cucomp128(2, 0)), 4, 0, 4 * t);
    expect_c(pow(cucomp128(2, 0), cucomp128(0.5, 0)), 1.414213562373095, 0, t);
    expect_c(pow(cucomp128(-1, 0), cucomp128(0.5, 0)), 6.1e-17, 1, t);
    expect_c(pow(cucomp128(0, 1), cucomp128(2, 0)), -1, 1.2e-16, t);
    expect_c(pow(cucomp128(1, -1e-9), cucomp128(0.5, 0)), -1, 5e-10, 1e-12);
    expect_c(pow(cucomp128(1, 1e-9), cucomp128(0.5, 0)), 1, 5e-10, 1e-12);
    expect_c(pow(cucomp128(0, 0), cucomp128(0, 0)), 0, 0);
    expect_c(pow(cucomp128(knan, 0), cucomp128(2, 0)), 0, 0);
    expect_c(pow(cucomp128(1e-170, 0), cucomp128(2, 0)), 0, 0);
    expect_c(sin(cucomp128(0, 0)), 0, 0);
    expect_c(cos(cucomp128(0, 0)), 1, 0);
    expect_c(tan(cucomp128(0, 0)), 0, 0);
    expect_c(sin(cucomp128(kpi / 2, 0)), 1, 0, t);
    expect_c(sin(cucomp128(1, 1)), 1.2984575814159773, 0.6349639147847361, t);
    expect_c(cos(cucomp128(1, 1)), 0.833730025131149, -0.9888977057628651, t);
    expect_c(sinh(cucomp128(1, 1)), 0.6349639147847361, 1.2984575814159773, t);
    expect_c(cosh(cucomp128(1, 1)), 0.833730025131149, 0.9888977057628651, t);
    expect_c(sinh(cucomp128(0, 0)), 0, 0);
    expect_c(cosh(cucomp128(0, 0)), 1, 0);
    expect_c(tanh(cucomp128(0, 0)), 0, 0);
    expect_c(csgn(cucomp128(3, 4)), 0.6, 0.8);
    expect_c(csgn(cucomp128(0, 0)), 0, 0);
    expect_c(csgn(cucomp128(1e-170, 0)), 0, 0);
    expect_c(csgn(cucomp128(knan, 1)), 0, 0);
    // Overflow edges of the compositions.
    expect_c(exp(cucomp128(710, 0)), kinf, knan);
    expect_c(sin(cucomp128(0, 800)), knan, knan);
    expect_c(cosh(cucomp128(709.5, 0)), kinf, 0);
    EXPECT_TRUE(std::isfinite(cosh(cucomp128(709.0, 0)).r));
    expect_c(tan(cucomp128(0, 400)), 0, knan);
    expect_c(tan(cucomp128(0, 355)), 0, 1);
    expect_c(tanh(cucomp128(400, 0)), knan, 0);
}

TEST(Complex64, FunctionWorkedValues) {
    using namespace vokcuda::cmp;
    const double t = 1e-6;
    expect_c(csgn(cucomp64(3, 4)), 0.6000000238418579, 0.800000011920929);
    expect_c(csgn(cucomp64(1e-23f, 0)), 0, 0);
    expect_c(log(cucomp64(-1, 0)), 0, 3.1415927410125732);
    expect_c(log(cucomp64(0, -1)), 0, 4.71238899230957);
    expect_c(pow(cucomp64(2, 0), cucomp64(2, 0)), 4, 0, 4 * t);
    expect_c(pow(cucomp64(1, -1e-4f), cucomp64(0.5f, 0)), -1, 5e-5, 1e-6);
    expect_c(pow(cucomp64(0, 0), cucomp64(2, 0)), 0, 0);
    expect_c(exp(cucomp64(89, 0)), kinf, knan);
    EXPECT_TRUE(std::isfinite(exp(cucomp64(88, 0)).r));
    expect_c(cosh(cucomp64(88.5f, 0)), kinf, 0);
    expect_c(tan(cucomp64(0, 46)), 0, knan);
    expect_c(tan(cucomp64(0, 44)), 0, 1);
    expect_c(tanh(cucomp64(46, 0)), knan, 0);
    expect_c(sin(cucomp64(1, 1)), 1.2984575814159773, 0.6349639147847361, t);
    expect_c(cosh(cucomp64(1, 1)), 0.833730025131149, 0.9888977057628651, t);
    // log's angle is rounded once from double, arg() rounds argf: they may differ in the last place.
    const cucomp64 below(1, -0.3f);
    EXPECT_EQ(log(below).i, static_cast<float>(vokcuda::arg(1.0, static_cast<double>(-0.3f))));
    EXPECT_EQ(below.arg(), static_cast<float>(vokcuda::argf(1.0f, -0.3f)));
}

// Reference: std::complex in long double, with the logarithm's branch moved to [0, 2pi).
using ref_t = std::complex<long double>;
ref_t ref_log(const ref_t& z) {
    ref_t l = std::log(z);
    if (l.imag() < 0) l += ref_t(0, 2 * 3.14159265358979323846264338327950288L);
    return l;
}

template <class C, class F, class G>
void check_against_reference(F f, G g, double ulps, const char* name) {
    using R = decltype(C().r);
    const double eps = std::numeric_limits<R>::epsilon();
    for (double re = -2.5; re <= 2.5; re += 0.45) {
        for (double im = -2.5; im <= 2.5; im += 0.55) {
            if (std::fabs(im) < 1e-3) continue;  // stay off the branch cut of log
            const C z(static_cast<R>(re), static_cast<R>(im));
            const C got = f(z);
            const ref_t want = g(ref_t(z.r, z.i));
            const double scale = std::max(1.0, static_cast<double>(std::abs(want)));
            EXPECT_NEAR(got.r, static_cast<double>(want.real()), ulps * eps * scale) << name << "(" << re << "," << im << ")";
            EXPECT_NEAR(got.i, static_cast<double>(want.imag()), ulps * eps * scale) << name << "(" << re << "," << im << ")";
        }
    }
}

template <class C>
void check_all_against_reference(double ulps) {
    using namespace vokcuda::cmp;
    check_against_reference<C>([](const C& z) { return exp(z); }, [](const ref_t& z) { return std::exp(z); }, ulps, "exp");
    check_against_reference<C>([](const C& z) { return log(z); }, ref_log, ulps, "log");
    check_against_reference<C>([](const C& z) { return sin(z); }, [](const ref_t& z) { return std::sin(z); }, ulps, "sin");
    check_against_reference<C>([](const C& z) { return cos(z); }, [](const ref_t& z) { return std::cos(z); }, ulps, "cos");
    check_against_reference<C>([](const C& z) { return tan(z); }, [](const ref_t& z) { return std::tan(z); }, 4 * ulps, "tan");
    check_against_reference<C>([](const C& z) { return sinh(z); }, [](const ref_t& z) { return std::sinh(z); }, ulps, "sinh");
    check_against_reference<C>([](const C& z) { return cosh(z); }, [](const ref_t& z) { return std::cosh(z); }, ulps, "cosh");
    check_against_reference<C>([](const C& z) { return tanh(z); }, [](const ref_t& z) { return std::tanh(z); }, 4 * ulps, "tanh");
    check_against_reference<C>([](const C& z) { return csgn(z); }, [](const ref_t& z) { return z / std::abs(z); }, ulps, "csgn");
    const C half(0.5f, 0.25f);
    check_against_reference<C>([&](const C& z) { return pow(z, half); },
                               [&](const ref_t& z) { return std::exp(ref_log(z) * ref_t(half.r, half.i)); }, 8 * ulps,
                               "pow");
}

TEST(Complex128, AgreesWithAnIndependentReference) { check_all_against_reference<cucomp128>(16); }
TEST(Complex64, AgreesWithAnIndependentReference) { check_all_against_reference<cucomp64>(16); }

// -- the edge table, on the host and in a kernel --------------------------------------------------

// Every operation of a value, as one row of results.
enum result_index { mul, quo, exp_, log_, sin_, cos_, tan_, sinh_, cosh_, tanh_, pow_, csgn_, mag_arg, result_count };
const char* const result_names[result_count] = {"z*w", "z/w", "exp", "log", "sin", "cos", "tan",
                                                "sinh", "cosh", "tanh", "pow", "csgn", "(mag,arg)"};

template <class C>
struct results_of {
    C v[result_count];
};

template <class C>
struct all_functions {
    __host__ __device__ results_of<C> operator()(const C& z) const {
        using namespace vokcuda::cmp;
        const C w(0.5f, -1.5f);
        return {{z * w, z / w, exp(z), log(z), sin(z), cos(z), tan(z), sinh(z), cosh(z), tanh(z), pow(z, C(0.5f, 0.25f)),
                 csgn(z), C(z.mag(), z.arg())}};
    }
};

// The classes a part can fall in; the sign of a zero is not one of them, since a device that
// fuses a multiply-add may give the other zero.
enum part_class { zero, finite, infinite, not_a_number };

template <class R>
part_class classify(R x) {
    return std::isnan(x) ? not_a_number : std::isinf(x) ? infinite : x == 0 ? zero : finite;
}

// Zeros, tiny parts whose squares underflow, huge parts whose squares overflow, infinities, NaNs
// and the branch cut of log along the positive real axis, in every combination, with a few
// finite values.
template <class C>
std::vector<C> edge_table() {
    using R = decltype(C().r);
    const R tiny = sizeof(R) == 8 ? R(1e-170) : R(1e-23);
    const R huge = sizeof(R) == 8 ? R(1e200) : R(1e20);
    const R inf = std::numeric_limits<R>::infinity();
    const R parts[] = {R(0), -R(0), tiny, R(0.5), R(-1), huge, inf, -inf, std::numeric_limits<R>::quiet_NaN()};
    std::vector<C> table;
    for (const R re : parts) {
        for (const R im : parts) table.push_back(C(re, im));
    }
    const R just_off = sizeof(R) == 8 ? R(1e-9) : R(1e-4);
    for (const C& z : {C(1, just_off), C(1, -just_off), C(-1, just_off), C(-1, -just_off), C(1, 1), C(-0.5f, 2), C(3, -4),
                       C(0.25f, -0.125f), C(-2, -1)}) {
        table.push_back(z);
    }
    return table;
}

// Both sides give each part of each result the same class, and finite parts agree within `tol`
// relative to the host's magnitude (the device's maths library and fused multiply-adds may
// differ in the last places).
template <class C>
void check_edge_table(double tol) {
    const std::vector<C> table = edge_table<C>();
    const auto sides = vokcu_test::on_both_sides<all_functions<C>>(table);
    if (sides.size() < 2) GTEST_SKIP() << "no GPU on this machine";
    const auto& host = sides[0].out;
    const auto& device = sides[1].out;
    for (std::size_t k = 0; k < table.size(); ++k) {
        for (int j = 0; j < result_count; ++j) {
            const C h = host[k].v[j];
            const C d = device[k].v[j];
            const std::string where = std::string(result_names[j]) + " of (" + std::to_string(table[k].r) + ", " +
                                      std::to_string(table[k].i) + ")";
            EXPECT_EQ(classify(d.r), classify(h.r)) << where << ": device " << d.r << ", host " << h.r;
            EXPECT_EQ(classify(d.i), classify(h.i)) << where << ": device " << d.i << ", host " << h.i;
            if (classify(h.r) == finite && classify(h.i) == finite) {
                const double scale = std::max(1.0, static_cast<double>(std::hypot(h.r, h.i)));
                EXPECT_NEAR(d.r, h.r, tol * scale) << where;
                EXPECT_NEAR(d.i, h.i, tol * scale) << where;
            }
        }
    }
}

TEST(Complex128, EdgeTableAgreesOnBothSides) { check_edge_table<cucomp128>(1e-14); }
TEST(Complex64, EdgeTableAgreesOnBothSides) { check_edge_table<cucomp64>(4e-6); }

// Known results at the edges, from the compositions of the functions; each is checked on both
// sides. NaN means a NaN part; a tolerance of 0 means the exact value, zeros by sign.
struct edge_answer {
    double re_in, im_in;
    result_index of;
    double re, im, tol;
};

template <class C>
void check_edge_answers(const std::vector<edge_answer>& answers) {
    using R = decltype(C().r);
    std::vector<C> inputs;
    for (const edge_answer& a : answers) inputs.push_back(C(static_cast<R>(a.re_in), static_cast<R>(a.im_in)));
    for (const auto& side : vokcu_test::on_both_sides<all_functions<C>>(inputs)) {
        for (std::size_t k = 0; k < answers.size(); ++k) {
            const edge_answer& a = answers[k];
            const C got = side.out[k].v[a.of];
            EXPECT_TRUE(part_is(got.r, a.re, a.tol, "real")) << side.name << ": " << result_names[a.of] << " row " << k;
            EXPECT_TRUE(part_is(got.i, a.im, a.tol, "imag")) << side.name << ": " << result_names[a.of] << " row " << k;
        }
    }
}

TEST(Complex128, EdgeAnswersOnBothSides) {
    const double t = 1e-15;
    check_edge_answers<cucomp128>({
        {0, 0, log_, -kinf, 0, 0},          {1e-170, 0, log_, -kinf, 0, 0},   // the magnitude underflows
        {knan, 1, log_, knan, 0, 0},        {1, knan, log_, knan, 0, 0},      // a NaN part: angle 0
        {-1, 0, log_, 0, kpi, t},           {1, -1e-9, log_, 0, 2 * kpi - 1e-9, 1e-14},
        {1, 1e-9, log_, 0, 1e-9, 1e-14},    {1, -0.0, log_, 0, -0.0, 0},      // on the cut itself
        {0, 0, pow_, 0, 0, 0},              {-0.0, 0, pow_, 0, 0, 0},         // no magnitude: (0, 0)
        {knan, 1, pow_, 0, 0, 0},           {1e-170, 0, pow_, 0, 0, 0},
        {0, 0, csgn_, 0, 0, 0},             {1, knan, csgn_, 0, 0, 0},        {1e-170, 0, csgn_, 0, 0, 0},
        {kinf, 0, exp_, kinf, knan, 0},     {710, 0, exp_, kinf, knan, 0},    // inf times sin 0
        {-kinf, 0, exp_, 0, 0, 0},          {0, 800, sin_, knan, knan, 0},
        {709.5, 0, cosh_, kinf, 0, 0},      {0, 400, tan_, 0, knan, 0},       // doubled numerators overflow
        {0, 355, tan_, 0, 1, t},            {400, 0, tanh_, knan, 0, 0},
        {1, 1, quo, -0.4, 0.8, t},          {1e200, 1e200, mag_arg, kinf, 0.7853981633974483, t},
    });
}

TEST(Complex64, EdgeAnswersOnBothSides) {
    const double t = 1e-6;
    check_edge_answers<cucomp64>({
        {0, 0, log_, -kinf, 0, 0},          {1e-23, 0, log_, -kinf, 0, 0},
        {knan, 1, log_, knan, 0, 0},        {-1, 0, log_, 0, 3.1415927410125732, t},
        {1, -1e-4, log_, 0, 2 * kpi - 1e-4, 1e-5},
        {0, 0, pow_, 0, 0, 0},              {knan, 1, pow_, 0, 0, 0},         {1e-23, 0, pow_, 0, 0, 0},
        {0, 0, csgn_, 0, 0, 0},             {1e-23, 0, csgn_, 0, 0, 0},
        {89, 0, exp_, kinf, knan, 0},       {-kinf, 0, exp_, 0, 0, 0},
        {88.5, 0, cosh_, kinf, 0, 0},       {0, 46, tan_, 0, knan, 0},        {0, 44, tan_, 0, 1, t},
        {46, 0, tanh_, knan, 0, 0},         {1e20, 0, mag_arg, kinf, 0, 0},
    });
}

// -- self-checks -------------------------------------------------------------------------------

TEST(ComplexSelfCheck, PrintsItsRows) {
    const std::string rows =
        "a=1.0000 + 1.0000i\n"
        "b=1.0000 + -1.0000i\n"
        "c=a+b: c=2.0000 + 0.0000i\n"
        "c=a-b: c=0.0000 + 2.0000i\n"
        "c=a*b: c=2.0000 + 0.0000i\n"
        "c=a/b: c=0.0000 + 1.0000i\n"
        "abs(a)=1.4142\n"
        "arg(a)=0.2500 pi\n";
    EXPECT_EQ(vokcu_test::capture_stdout(vokcuda::cmp::test_cucomp128_1),
              "sizeof float=32\nsizeof double=64\nsizeof complex=128\nsizeof cucomp128=128\n" + rows);
    EXPECT_EQ(vokcu_test::capture_stdout(vokcuda::cmp::test_cucomp64_1),
              "sizeof float=32\nsizeof double=64\nsizeof complex64=64\n" + rows);
}

TEST(ComplexLayout, TwoFieldsInOrder) {
    EXPECT_EQ(sizeof(cucomp128), 2 * sizeof(double));
    EXPECT_EQ(sizeof(cucomp64), 2 * sizeof(float));
    EXPECT_TRUE(std::is_trivially_copyable<cucomp128>::value);
    static_assert(!std::is_constructible<cucomp128, cucomp64>::value, "no conversion between the two types");
    static_assert(!std::is_constructible<cucomp64, cucomp128>::value, "no conversion between the two types");
    const cucomp128 z(1, 2);
    const double* p = &z.r;
    EXPECT_EQ(p[1], 2.0);
}

}  // namespace
