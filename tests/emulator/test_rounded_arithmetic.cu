// Arithmetic intrinsics with a named rounding (__fadd_rn ... __dsqrt_rd): every operation in all
// four modes, against results worked out exactly in rational arithmetic for cases where the modes
// part: ties, results just past a half or a whole unit, subnormal results and the boundary with
// the normal range, overflow (infinity or the largest finite value), exact zeros and their signs,
// infinities and NaN.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support.hpp"

namespace {

using vokcu_test::bits;
using vokcu_test::device_buffer;

constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();
constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();

enum class op : int { add, sub, mul, div, fma, rcp, sqrt };

// One operation (z only for fma) and its result rounded to nearest even, toward zero, up and down.
template <class F>
struct rounding_case {
    op o;
    F x, y, z;
    F expect[4];
};

// The directed forms run before the one rounded to nearest, so that a mode left behind by one of
// them would show in the last.
#define VOKCU_MODES(r, name, ...)   \
    r[1] = name##_rz(__VA_ARGS__); \
    r[2] = name##_ru(__VA_ARGS__); \
    r[3] = name##_rd(__VA_ARGS__); \
    r[0] = name##_rn(__VA_ARGS__)

__device__ void apply(const rounding_case<float>& c, float* r) {
    switch (c.o) {
        case op::add: VOKCU_MODES(r, __fadd, c.x, c.y); break;
        case op::sub: VOKCU_MODES(r, __fsub, c.x, c.y); break;
        case op::mul: VOKCU_MODES(r, __fmul, c.x, c.y); break;
        case op::div: VOKCU_MODES(r, __fdiv, c.x, c.y); break;
        case op::fma: VOKCU_MODES(r, __fmaf, c.x, c.y, c.z); break;
        case op::rcp: VOKCU_MODES(r, __frcp, c.x); break;
        case op::sqrt: VOKCU_MODES(r, __fsqrt, c.x); break;
    }
}

__device__ void apply(const rounding_case<double>& c, double* r) {
    switch (c.o) {
        case op::add: VOKCU_MODES(r, __dadd, c.x, c.y); break;
        case op::sub: VOKCU_MODES(r, __dsub, c.x, c.y); break;
        case op::mul: VOKCU_MODES(r, __dmul, c.x, c.y); break;
        case op::div: VOKCU_MODES(r, __ddiv, c.x, c.y); break;
        case op::fma: VOKCU_MODES(r, __fma, c.x, c.y, c.z); break;
        case op::rcp: VOKCU_MODES(r, __drcp, c.x); break;
        case op::sqrt: VOKCU_MODES(r, __dsqrt, c.x); break;
    }
}
#undef VOKCU_MODES

// Row k's four results in row k of out; rows spread over several blocks.
template <class F>
__global__ void rounded_kf(const rounding_case<F>* cases, int n, rounding_case<F>* out) {
    const int k = blockIdx.x * blockDim.x + threadIdx.x;
    if (k >= n) return;
    out[k] = cases[k];
    apply(cases[k], out[k].expect);
}

template <class F>
void expect_table(const std::vector<rounding_case<F>>& cases) {
    device_buffer<rounding_case<F>> in(cases);
    device_buffer<rounding_case<F>> out(cases.size());
    const int n = static_cast<int>(cases.size());
    vokcuda::launch(rounded_kf<F>, (n + 7) / 8, 8, in.get(), n, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<rounding_case<F>> got = out.download();
    const char* const ops[] = {"add", "sub", "mul", "div", "fma", "rcp", "sqrt"};
    const char* const modes[4] = {"rn", "rz", "ru", "rd"};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const rounding_case<F>& c = cases[k];
        for (int m = 0; m < 4; ++m) {
            const F r = got[k].expect[m], e = c.expect[m];
            EXPECT_TRUE((std::isnan(r) && std::isnan(e)) || bits(r) == bits(e))
                << "row " << k << ": " << ops[static_cast<int>(c.o)] << "_" << modes[m] << std::hexfloat << "(" << c.x
                << ", " << c.y << ", " << c.z << ") gave " << r << " instead of " << e;
        }
    }
}

class RoundedArithmetic : public vokcu_test::emulator_test {
protected:
    void SetUp() override { VOKCU_REQUIRE_DEVICE(); }
};

// The double cases are the same as the float ones, at double's precision and range.
const rounding_case<float> float_cases[] = {
    // far below half a unit
    {op::add, 0x1p+0f, 0x1p-30f, 0.0f, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
    // a tie: the even neighbour is 1
    {op::add, 0x1p+0f, 0x1p-24f, 0.0f, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
    // a tie: the even neighbour is above
    {op::add, 0x1.000002p+0f, 0x1p-24f, 0.0f, {0x1.000004p+0f, 0x1.000002p+0f, 0x1.000004p+0f, 0x1.000002p+0f}},
    {op::add, -0x1p+0f, -0x1p-30f, 0.0f, {-0x1p+0f, -0x1p+0f, -0x1p+0f, -0x1.000002p+0f}},
    // overflow: infinity, or the largest finite value
    {op::add, FLT_MAX, FLT_MAX, 0.0f, {finf, FLT_MAX, finf, FLT_MAX}},
    {op::add, -FLT_MAX, -FLT_MAX, 0.0f, {-finf, -FLT_MAX, -FLT_MAX, -finf}},
    // half a unit above the largest finite value: a tie
    {op::add, FLT_MAX, 0x1p+103f, 0.0f, {finf, FLT_MAX, finf, FLT_MAX}},
    // a quarter unit above it
    {op::add, FLT_MAX, 0x1p+102f, 0.0f, {FLT_MAX, FLT_MAX, finf, FLT_MAX}},
    // an exact zero: -0 only rounding down
    {op::add, 0x1p+0f, -0x1p+0f, 0.0f, {0.0f, 0.0f, 0.0f, -0.0f}},
    {op::add, -0.0f, -0.0f, 0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    {op::add, 0.0f, -0.0f, 0.0f, {0.0f, 0.0f, 0.0f, -0.0f}},
    // an exact subnormal
    {op::add, 0x1p-126f, -0x1p-149f, 0.0f, {0x1.fffffcp-127f, 0x1.fffffcp-127f, 0x1.fffffcp-127f, 0x1.fffffcp-127f}},
    {op::add, finf, -finf, 0.0f, {fnan, fnan, fnan, fnan}},
    {op::add, fnan, 0x1p+0f, 0.0f, {fnan, fnan, fnan, fnan}},
    {op::sub, 0x1p+0f, 0x1p-30f, 0.0f, {0x1p+0f, 0x1.fffffep-1f, 0x1p+0f, 0x1.fffffep-1f}},
    {op::sub, 0x1p+0f, 0x1p+0f, 0.0f, {0.0f, 0.0f, 0.0f, -0.0f}},
    {op::sub, -FLT_MAX, FLT_MAX, 0.0f, {-finf, -FLT_MAX, -FLT_MAX, -finf}},
    {op::sub, -0.0f, 0.0f, 0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    {op::sub, 0x1p-149f, -0x1p-149f, 0.0f, {0x1p-148f, 0x1p-148f, 0x1p-148f, 0x1p-148f}},
    // 1 + 2 units + a quarter unit
    {op::mul, 0x1.000002p+0f, 0x1.000002p+0f, 0.0f, {0x1.000004p+0f, 0x1.000004p+0f, 0x1.000006p+0f, 0x1.000004p+0f}},
    // half the least subnormal: a tie
    {op::mul, 0x1p-75f, 0x1p-75f, 0.0f, {0.0f, 0.0f, 0x1p-149f, 0.0f}},
    // 1.5 least subnormals: a tie
    {op::mul, 0x1.8p+0f, 0x1p-149f, 0.0f, {0x1p-148f, 0x1p-149f, 0x1p-148f, 0x1p-149f}},
    {op::mul, -0x1.8p-1f, 0x1p-149f, 0.0f, {-0x1p-149f, -0.0f, -0.0f, -0x1p-149f}},
    // halfway between the largest subnormal and the least normal
    {op::mul, 0x1p-126f, 0x1.fffffep-1f, 0.0f, {0x1p-126f, 0x1.fffffcp-127f, 0x1p-126f, 0x1.fffffcp-127f}},
    // overflow
    {op::mul, 0x1p+64f, 0x1p+64f, 0.0f, {finf, FLT_MAX, finf, FLT_MAX}},
    {op::mul, -0x1p+64f, 0x1p+64f, 0.0f, {-finf, -FLT_MAX, -FLT_MAX, -finf}},
    {op::mul, 0.0f, finf, 0.0f, {fnan, fnan, fnan, fnan}},
    {op::mul, -0.0f, 0x1.4p+2f, 0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    // minus half the least subnormal
    {op::mul, -0x1p-149f, 0x1p-1f, 0.0f, {-0.0f, -0.0f, -0.0f, -0x1p-149f}},
    {op::div, 0x1p+0f, 0x1.8p+1f, 0.0f, {0x1.555556p-2f, 0x1.555554p-2f, 0x1.555556p-2f, 0x1.555554p-2f}},
    {op::div, -0x1p+0f, 0x1.8p+1f, 0.0f, {-0x1.555556p-2f, -0x1.555554p-2f, -0x1.555554p-2f, -0x1.555556p-2f}},
    {op::div, 0x1p+0f, 0.0f, 0.0f, {finf, finf, finf, finf}},
    {op::div, -0x1p+0f, 0.0f, 0.0f, {-finf, -finf, -finf, -finf}},
    {op::div, 0.0f, 0.0f, 0.0f, {fnan, fnan, fnan, fnan}},
    {op::div, FLT_MAX, 0x1p-1f, 0.0f, {finf, FLT_MAX, finf, FLT_MAX}},
    {op::div, 0x1p-149f, 0x1p+1f, 0.0f, {0.0f, 0.0f, 0x1p-149f, 0.0f}},
    {op::div, -0x1p-149f, 0x1p+2f, 0.0f, {-0.0f, -0.0f, -0.0f, -0x1p-149f}},
    {op::div, 0x1p+0f, -finf, 0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    // just below 2
    {op::div, 0x1p+1f, 0x1.000002p+0f, 0.0f, {0x1.fffffcp+0f, 0x1.fffffcp+0f, 0x1.fffffep+0f, 0x1.fffffcp+0f}},
    // a separate product would round the result away
    {op::fma, 0x1.001p+0f, 0x1.001p+0f, -0x1.002p+0f, {0x1p-24f, 0x1p-24f, 0x1p-24f, 0x1p-24f}},
    // a tie in the last place
    {op::fma, 0x1.000002p+0f, 0x1.000002p+0f, -0x1p+0f, {0x1p-22f, 0x1p-22f, 0x1.000002p-22f, 0x1p-22f}},
    {op::fma, 0x1p+0f, -0.0f, 0.0f, {0.0f, 0.0f, 0.0f, -0.0f}},
    {op::fma, -0.0f, -0.0f, -0.0f, {0.0f, 0.0f, 0.0f, -0.0f}},
    {op::fma, -0x1p+0f, 0.0f, -0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    // the product alone would overflow
    {op::fma, FLT_MAX, 0x1p+1f, -FLT_MAX, {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}},
    {op::fma, 0x1p-30f, 0x1p-30f, 0x1p+0f, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
    {op::fma, 0x1p-30f, -0x1p-30f, 0x1p+0f, {0x1p+0f, 0x1.fffffep-1f, 0x1p+0f, 0x1.fffffep-1f}},
    // half the least subnormal
    {op::fma, 0x1p-149f, 0x1p-1f, 0.0f, {0.0f, 0.0f, 0x1p-149f, 0.0f}},
    {op::fma, FLT_MAX, FLT_MAX, -finf, {-finf, -finf, -finf, -finf}},
    // the remainder of a rounded third, exact
    {op::fma, 0x1.8p+1f, 0x1.555556p-2f, -0x1p+0f, {0x1p-25f, 0x1p-25f, 0x1p-25f, 0x1p-25f}},
    {op::rcp, 0x1.8p+1f, 0.0f, 0.0f, {0x1.555556p-2f, 0x1.555554p-2f, 0x1.555556p-2f, 0x1.555554p-2f}},
    {op::rcp, -0x1.8p+1f, 0.0f, 0.0f, {-0x1.555556p-2f, -0x1.555554p-2f, -0x1.555554p-2f, -0x1.555556p-2f}},
    {op::rcp, 0.0f, 0.0f, 0.0f, {finf, finf, finf, finf}},
    {op::rcp, -0.0f, 0.0f, 0.0f, {-finf, -finf, -finf, -finf}},
    {op::rcp, finf, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
    {op::rcp, -finf, 0.0f, 0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    // the reciprocal overflows
    {op::rcp, 0x1p-128f, 0.0f, 0.0f, {finf, FLT_MAX, finf, FLT_MAX}},
    // a subnormal reciprocal
    {op::rcp, FLT_MAX, 0.0f, 0.0f, {0x1p-128f, 0x1p-128f, 0x1.000008p-128f, 0x1p-128f}},
    {op::rcp, 0x1.000002p+0f, 0.0f, 0.0f, {0x1.fffffcp-1f, 0x1.fffffcp-1f, 0x1.fffffep-1f, 0x1.fffffcp-1f}},
    {op::sqrt, 0x1p+1f, 0.0f, 0.0f, {0x1.6a09e6p+0f, 0x1.6a09e6p+0f, 0x1.6a09e8p+0f, 0x1.6a09e6p+0f}},
    // just below a tie
    {op::sqrt, 0x1.000002p+0f, 0.0f, 0.0f, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
    {op::sqrt, -0.0f, 0.0f, 0.0f, {-0.0f, -0.0f, -0.0f, -0.0f}},
    {op::sqrt, -0x1p+0f, 0.0f, 0.0f, {fnan, fnan, fnan, fnan}},
    {op::sqrt, finf, 0.0f, 0.0f, {finf, finf, finf, finf}},
    {op::sqrt, 0x1p-149f, 0.0f, 0.0f, {0x1.6a09e6p-75f, 0x1.6a09e6p-75f, 0x1.6a09e8p-75f, 0x1.6a09e6p-75f}},
    {op::sqrt, FLT_MAX, 0.0f, 0.0f, {0x1.fffffep+63f, 0x1.fffffep+63f, 0x1p+64f, 0x1.fffffep+63f}},
    {op::sqrt, 0x1p+2f, 0.0f, 0.0f, {0x1p+1f, 0x1p+1f, 0x1p+1f, 0x1p+1f}},
};

const rounding_case<double> double_cases[] = {
    // far below half a unit
    {op::add, 0x1p+0, 0x1p-59, 0.0, {0x1p+0, 0x1p+0, 0x1.0000000000001p+0, 0x1p+0}},
    // a tie: the even neighbour is 1
    {op::add, 0x1p+0, 0x1p-53, 0.0, {0x1p+0, 0x1p+0, 0x1.0000000000001p+0, 0x1p+0}},
    // a tie: the even neighbour is above
    {op::add, 0x1.0000000000001p+0, 0x1p-53, 0.0,
     {0x1.0000000000002p+0, 0x1.0000000000001p+0, 0x1.0000000000002p+0, 0x1.0000000000001p+0}},
    {op::add, -0x1p+0, -0x1p-59, 0.0, {-0x1p+0, -0x1p+0, -0x1p+0, -0x1.0000000000001p+0}},
    // overflow: infinity, or the largest finite value
    {op::add, DBL_MAX, DBL_MAX, 0.0, {dinf, DBL_MAX, dinf, DBL_MAX}},
    {op::add, -DBL_MAX, -DBL_MAX, 0.0, {-dinf, -DBL_MAX, -DBL_MAX, -dinf}},
    // half a unit above the largest finite value: a tie
    {op::add, DBL_MAX, 0x1p+970, 0.0, {dinf, DBL_MAX, dinf, DBL_MAX}},
    // a quarter unit above it
    {op::add, DBL_MAX, 0x1p+969, 0.0, {DBL_MAX, DBL_MAX, dinf, DBL_MAX}},
    // an exact zero: -0 only rounding down
    {op::add, 0x1p+0, -0x1p+0, 0.0, {0.0, 0.0, 0.0, -0.0}},
    {op::add, -0.0, -0.0, 0.0, {-0.0, -0.0, -0.0, -0.0}},
    {op::add, 0.0, -0.0, 0.0, {0.0, 0.0, 0.0, -0.0}},
    // an exact subnormal
    {op::add, 0x1p-1022, -0x1p-1074, 0.0,
     {0x1.ffffffffffffep-1023, 0x1.ffffffffffffep-1023, 0x1.ffffffffffffep-1023, 0x1.ffffffffffffep-1023}},
    {op::add, dinf, -dinf, 0.0, {dnan, dnan, dnan, dnan}},
    {op::add, dnan, 0x1p+0, 0.0, {dnan, dnan, dnan, dnan}},
    {op::sub, 0x1p+0, 0x1p-59, 0.0, {0x1p+0, 0x1.fffffffffffffp-1, 0x1p+0, 0x1.fffffffffffffp-1}},
    {op::sub, 0x1p+0, 0x1p+0, 0.0, {0.0, 0.0, 0.0, -0.0}},
    {op::sub, -DBL_MAX, DBL_MAX, 0.0, {-dinf, -DBL_MAX, -DBL_MAX, -dinf}},
    {op::sub, -0.0, 0.0, 0.0, {-0.0, -0.0, -0.0, -0.0}},
    {op::sub, 0x1p-1074, -0x1p-1074, 0.0, {0x1p-1073, 0x1p-1073, 0x1p-1073, 0x1p-1073}},
    // 1 + 2 units + a quarter unit
    {op::mul, 0x1.0000000000001p+0, 0x1.0000000000001p+0, 0.0,
     {0x1.0000000000002p+0, 0x1.0000000000002p+0, 0x1.0000000000003p+0, 0x1.0000000000002p+0}},
    // half the least subnormal: a tie
    {op::mul, 0x1p-538, 0x1p-537, 0.0, {0.0, 0.0, 0x1p-1074, 0.0}},
    // 1.5 least subnormals: a tie
    {op::mul, 0x1.8p+0, 0x1p-1074, 0.0, {0x1p-1073, 0x1p-1074, 0x1p-1073, 0x1p-1074}},
    {op::mul, -0x1.8p-1, 0x1p-1074, 0.0, {-0x1p-1074, -0.0, -0.0, -0x1p-1074}},
    // halfway between the largest subnormal and the least normal
    {op::mul, 0x1p-1022, 0x1.fffffffffffffp-1, 0.0,
     {0x1p-1022, 0x1.ffffffffffffep-1023, 0x1p-1022, 0x1.ffffffffffffep-1023}},
    // overflow
    {op::mul, 0x1p+512, 0x1p+512, 0.0, {dinf, DBL_MAX, dinf, DBL_MAX}},
    {op::mul, -0x1p+512, 0x1p+512, 0.0, {-dinf, -DBL_MAX, -DBL_MAX, -dinf}},
    {op::mul, 0.0, dinf, 0.0, {dnan, dnan, dnan, dnan}},
    {op::mul, -0.0, 0x1.4p+2, 0.0, {-0.0, -0.0, -0.0, -0.0}},
    // minus half the least subnormal
    {op::mul, -0x1p-1074, 0x1p-1, 0.0, {-0.0, -0.0, -0.0, -0x1p-1074}},
    {op::div, 0x1p+0, 0x1.8p+1, 0.0,
     {0x1.5555555555555p-2, 0x1.5555555555555p-2, 0x1.5555555555556p-2, 0x1.5555555555555p-2}},
    {op::div, -0x1p+0, 0x1.8p+1, 0.0,
     {-0x1.5555555555555p-2, -0x1.5555555555555p-2, -0x1.5555555555555p-2, -0x1.5555555555556p-2}},
    {op::div, 0x1p+0, 0.0, 0.0, {dinf, dinf, dinf, dinf}},
    {op::div, -0x1p+0, 0.0, 0.0, {-dinf, -dinf, -dinf, -dinf}},
    {op::div, 0.0, 0.0, 0.0, {dnan, dnan, dnan, dnan}},
    {op::div, DBL_MAX, 0x1p-1, 0.0, {dinf, DBL_MAX, dinf, DBL_MAX}},
    {op::div, 0x1p-1074, 0x1p+1, 0.0, {0.0, 0.0, 0x1p-1074, 0.0}},
    {op::div, -0x1p-1074, 0x1p+2, 0.0, {-0.0, -0.0, -0.0, -0x1p-1074}},
    {op::div, 0x1p+0, -dinf, 0.0, {-0.0, -0.0, -0.0, -0.0}},
    // just below 2
    {op::div, 0x1p+1, 0x1.0000000000001p+0, 0.0,
     {0x1.ffffffffffffep+0, 0x1.ffffffffffffep+0, 0x1.fffffffffffffp+0, 0x1.ffffffffffffep+0}},
    // a separate product would round the result away
    {op::fma, 0x1.0000004p+0, 0x1.0000004p+0, -0x1.0000008p+0, {0x1p-52, 0x1p-52, 0x1p-52, 0x1p-52}},
    // a tie in the last place
    {op::fma, 0x1.0000000000001p+0, 0x1.0000000000001p+0, -0x1p+0, {0x1p-51, 0x1p-51, 0x1.0000000000001p-51, 0x1p-51}},
    {op::fma, 0x1p+0, -0.0, 0.0, {0.0, 0.0, 0.0, -0.0}},
    {op::fma, -0.0, -0.0, -0.0, {0.0, 0.0, 0.0, -0.0}},
    {op::fma, -0x1p+0, 0.0, -0.0, {-0.0, -0.0, -0.0, -0.0}},
    // the product alone would overflow
    {op::fma, DBL_MAX, 0x1p+1, -DBL_MAX, {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX}},
    {op::fma, 0x1p-59, 0x1p-59, 0x1p+0, {0x1p+0, 0x1p+0, 0x1.0000000000001p+0, 0x1p+0}},
    {op::fma, 0x1p-59, -0x1p-59, 0x1p+0, {0x1p+0, 0x1.fffffffffffffp-1, 0x1p+0, 0x1.fffffffffffffp-1}},
    // half the least subnormal
    {op::fma, 0x1p-1074, 0x1p-1, 0.0, {0.0, 0.0, 0x1p-1074, 0.0}},
    {op::fma, DBL_MAX, DBL_MAX, -dinf, {-dinf, -dinf, -dinf, -dinf}},
    // the remainder of a rounded third, exact
    {op::fma, 0x1.8p+1, 0x1.5555555555555p-2, -0x1p+0, {-0x1p-54, -0x1p-54, -0x1p-54, -0x1p-54}},
    {op::rcp, 0x1.8p+1, 0.0, 0.0,
     {0x1.5555555555555p-2, 0x1.5555555555555p-2, 0x1.5555555555556p-2, 0x1.5555555555555p-2}},
    {op::rcp, -0x1.8p+1, 0.0, 0.0,
     {-0x1.5555555555555p-2, -0x1.5555555555555p-2, -0x1.5555555555555p-2, -0x1.5555555555556p-2}},
    {op::rcp, 0.0, 0.0, 0.0, {dinf, dinf, dinf, dinf}},
    {op::rcp, -0.0, 0.0, 0.0, {-dinf, -dinf, -dinf, -dinf}},
    {op::rcp, dinf, 0.0, 0.0, {0.0, 0.0, 0.0, 0.0}},
    {op::rcp, -dinf, 0.0, 0.0, {-0.0, -0.0, -0.0, -0.0}},
    // the reciprocal overflows
    {op::rcp, 0x1p-1024, 0.0, 0.0, {dinf, DBL_MAX, dinf, DBL_MAX}},
    // a subnormal reciprocal
    {op::rcp, DBL_MAX, 0.0, 0.0, {0x1p-1024, 0x1p-1024, 0x1.0000000000004p-1024, 0x1p-1024}},
    {op::rcp, 0x1.0000000000001p+0, 0.0, 0.0,
     {0x1.ffffffffffffep-1, 0x1.ffffffffffffep-1, 0x1.fffffffffffffp-1, 0x1.ffffffffffffep-1}},
    {op::sqrt, 0x1p+1, 0.0, 0.0,
     {0x1.6a09e667f3bcdp+0, 0x1.6a09e667f3bccp+0, 0x1.6a09e667f3bcdp+0, 0x1.6a09e667f3bccp+0}},
    // just below a tie
    {op::sqrt, 0x1.0000000000001p+0, 0.0, 0.0, {0x1p+0, 0x1p+0, 0x1.0000000000001p+0, 0x1p+0}},
    {op::sqrt, -0.0, 0.0, 0.0, {-0.0, -0.0, -0.0, -0.0}},
    {op::sqrt, -0x1p+0, 0.0, 0.0, {dnan, dnan, dnan, dnan}},
    {op::sqrt, dinf, 0.0, 0.0, {dinf, dinf, dinf, dinf}},
    {op::sqrt, 0x1p-1074, 0.0, 0.0, {0x1p-537, 0x1p-537, 0x1p-537, 0x1p-537}},
    {op::sqrt, DBL_MAX, 0.0, 0.0, {0x1.fffffffffffffp+511, 0x1.fffffffffffffp+511, 0x1p+512, 0x1.fffffffffffffp+511}},
    {op::sqrt, 0x1p+2, 0.0, 0.0, {0x1p+1, 0x1p+1, 0x1p+1, 0x1p+1}},
};

TEST_F(RoundedArithmetic, FloatOperationsRoundInEveryMode) {
    expect_table(std::vector<rounding_case<float>>(std::begin(float_cases), std::end(float_cases)));
}

TEST_F(RoundedArithmetic, DoubleOperationsRoundInEveryMode) {
    expect_table(std::vector<rounding_case<double>>(std::begin(double_cases), std::end(double_cases)));
}

// Random operands over the whole exponent range (subnormals and values near overflow included),
// pairs that nearly cancel, products near the underflow threshold and quotients of close values,
// against the processor's own rounding in each direction, on the host.
template <class F>
F under_rounding(int mode, op o, F x, F y, F z) {
    volatile F a = x, b = y, c = z;  // read and written under the mode, in order with the calls
    std::fesetround(mode);
    volatile F r;
    switch (o) {
        case op::add: r = a + b; break;
        case op::sub: r = a - b; break;
        case op::mul: r = a * b; break;
        case op::div: r = a / b; break;
        case op::fma: r = std::fma(static_cast<F>(a), static_cast<F>(b), static_cast<F>(c)); break;
        case op::rcp: r = F(1) / a; break;
        case op::sqrt: r = std::sqrt(static_cast<F>(a)); break;
    }
    std::fesetround(FE_TONEAREST);
    return r;
}

template <class F>
std::vector<rounding_case<F>> random_cases(unsigned int seed) {
    using limits = std::numeric_limits<F>;
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(limits::min_exponent - limits::digits - 1, limits::max_exponent - 1);
    std::uniform_int_distribution<int> near(-40, 40);
    const auto any = [&](bool wide) {
        const F m = static_cast<F>(std::ldexp(mantissa(g), wide ? exponent(g) : near(g)));
        return (g() & 1u) != 0 ? m : -m;
    };
    std::vector<rounding_case<F>> cases;
    const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    for (int i = 0; i < 3000; ++i) {
        const op o = static_cast<op>(i % 7);
        const bool wide = (i / 7) % 2 == 0;
        F x = any(wide), y = any(wide), z = any(wide);
        switch ((i / 14) % 4) {
            case 0: break;
            case 1: y = -x * (F(1) + static_cast<F>(std::ldexp(mantissa(g), -limits::digits + near(g) % 8))); break;
            case 2: y = static_cast<F>(std::ldexp(F(1), limits::min_exponent - near(g) % 30)) / x; break;
            case 3: z = -x * y; break;
        }
        if (o == op::sqrt) x = std::fabs(x);
        rounding_case<F> c{o, x, y, z, {}};
        for (int m = 0; m < 4; ++m) c.expect[m] = under_rounding(modes[m], o, x, y, z);
        cases.push_back(c);
    }
    return cases;
}

TEST_F(RoundedArithmetic, RandomOperandsAgreeWithTheProcessorsRounding) {
    expect_table(random_cases<float>(1));
    expect_table(random_cases<double>(2));
}

// Operands the compiler knows: an optimising build would fold the operations at compile time,
// rounding to nearest, unless the intrinsics keep it from doing so.
__global__ void known_operands_kf(float* f, double* d) {
    f[0] = __fadd_rd(1.0f, 1e-8f);
    f[1] = __fadd_ru(1.0f, 1e-8f);
    f[2] = __fdiv_rz(-1.0f, 3.0f);
    f[3] = __fsqrt_ru(2.0f);
    f[4] = __fmul_rd(FLT_MAX, 2.0f);
    d[0] = __dadd_ru(1.0, 1e-300);
    d[1] = __ddiv_rd(1.0, 3.0);
    d[2] = __fma_rz(1.0, -1.0, -1e-300);
    d[3] = __drcp_ru(3.0);
}

TEST_F(RoundedArithmetic, KnownOperandsAreRoundedAtRunTime) {
    device_buffer<float> f(5);
    device_buffer<double> d(4);
    vokcuda::launch(known_operands_kf, 1, 1, f.get(), d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> fr = f.download();
    const std::vector<double> dr = d.download();
    EXPECT_EQ(fr[0], 1.0f);
    EXPECT_EQ(fr[1], 0x1.000002p+0f);
    EXPECT_EQ(fr[2], -0x1.555554p-2f);
    EXPECT_EQ(fr[3], 0x1.6a09e8p+0f);
    EXPECT_EQ(fr[4], FLT_MAX);
    EXPECT_EQ(dr[0], 0x1.0000000000001p+0);
    EXPECT_EQ(dr[1], 0x1.5555555555555p-2);
    EXPECT_EQ(dr[2], -1.0);
    EXPECT_EQ(dr[3], 0x1.5555555555556p-2);
}

#ifdef VOKCU_BACKEND_HOST
// The intrinsics are host functions here, called by whatever rounding the caller has set: each
// uses its own direction and leaves the caller's in place.
TEST(RoundedArithmeticOnTheHost, TheCallersRoundingStays) {
    const int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    for (int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        volatile float one = 1.0f, tiny = 0x1p-30f;
        EXPECT_EQ(__fadd_rd(one, tiny), 1.0f) << mode;
        EXPECT_EQ(__fadd_ru(one, tiny), 0x1.000002p+0f) << mode;
        EXPECT_EQ(__fsub_rz(one, tiny), 0x1.fffffep-1f) << mode;
        EXPECT_EQ(__dsqrt_rd(2.0), 0x1.6a09e667f3bccp+0) << mode;
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
