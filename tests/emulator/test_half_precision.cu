// The 16-bit floating-point types (cuda_fp16.h and cuda_bf16.h), for half and bfloat16 alike:
// conversions in the four rounding modes, arithmetic, comparisons and maths functions against a
// reference written here from the formats' definitions (every finite value listed in order, a
// value rounded by finding its two neighbours), over every 16-bit value where one operand suffices
// and over the hard cases and random operands where more are needed. Each check runs in a kernel;
// those of functions the toolkit also declares for host code run on the host as well.
#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_and_device.hpp"

// The host backend must have found the emulator's headers ahead of any toolkit's.
#if defined(VOKCU_BACKEND_HOST) && !(defined(VOKCUEMU_CUDA_FP16_H) && defined(VOKCUEMU_CUDA_BF16_H))
#error "cuda_fp16.h or cuda_bf16.h is not the host backend's own"
#endif  // VOKCU_BACKEND_HOST

// Checks of functions that the toolkit declares for device code only: on the host backend every
// function is callable from both sides, so they run on the host too.
#ifdef VOKCU_BACKEND_HOST
#define VOKCU_DEVICE_CHECK __host__ __device__
constexpr bool device_checks_on_host = true;
#else  // VOKCU_BACKEND_CUDA
#define VOKCU_DEVICE_CHECK __device__
constexpr bool device_checks_on_host = false;
#endif  // VOKCU_BACKEND_HOST

namespace {

using vokcu_test::device_buffer;

// -- the two types ------------------------------------------------------------------------------
// has_fma: the fused multiply-adds exist for the type: the toolkit declares those of bfloat16 only
// for GPUs of compute capability 8.0 on, above the cuda backend's default target.
#define VOKCU_KIND(kind, Type, Pair, exponent_bits, fraction_bits, N, fma)                   \
    struct kind {                                                                            \
        using T = Type;                                                                      \
        using T2 = Pair;                                                                     \
        static constexpr int exp_bits = exponent_bits, frac_bits = fraction_bits;            \
        static constexpr bool has_fma = fma;                                                 \
        __host__ __device__ static T of(unsigned short b) { return __ushort_as_##N(b); }     \
        __host__ __device__ static unsigned short bits(T h) { return __##N##_as_ushort(h); } \
        __host__ __device__ static float wide(T h) { return __##N##2float(h); }              \
        __host__ __device__ static T rn(float f) { return __float2##N##_rn(f); }             \
        __host__ __device__ static T rz(float f) { return __float2##N##_rz(f); }             \
        __host__ __device__ static T ru(float f) { return __float2##N##_ru(f); }             \
        __host__ __device__ static T rd(float f) { return __float2##N##_rd(f); }             \
        __host__ __device__ static T of_double(double d) { return __double2##N(d); }         \
        __host__ __device__ static T common(float f) { return __float2##N(f); }             \
        __host__ __device__ static T2 pair(T x, T y) { return __halves2##N##2(x, y); }       \
    };
VOKCU_KIND(half_kind, __half, __half2, 5, 10, half, true)
VOKCU_KIND(bf16_kind, __nv_bfloat16, __nv_bfloat162, 8, 7, bfloat16, device_checks_on_host)
#undef VOKCU_KIND

// -- the reference --------------------------------------------------------------------------------
enum mode : int { rn, rz, ru, rd };
const char* const mode_names[] = {"rn", "rz", "ru", "rd"};

template <class K>
constexpr unsigned int inf_bits = ((1u << K::exp_bits) - 1u) << K::frac_bits;
template <class K>
constexpr int bias = (1 << (K::exp_bits - 1)) - 1;

// The value of bits b, from the format's definition. With `beyond`, the bits of infinity stand for
// the power of two just above the largest finite value, where rounding to nearest overflows.
template <class K>
double value_of(unsigned int b, bool beyond = false) {
    const double sign = (b & 0x8000u) != 0 ? -1.0 : 1.0;
    const unsigned int a = b & 0x7fffu;
    const unsigned int e = a >> K::frac_bits, m = a & ((1u << K::frac_bits) - 1u);
    if (a > inf_bits<K>) return std::nan("");
    if (a == inf_bits<K> && !beyond) return sign * std::numeric_limits<double>::infinity();
    if (e == 0) return sign * std::ldexp(m, 1 - bias<K> - K::frac_bits);
    return sign * std::ldexp(m + (1u << K::frac_bits), static_cast<int>(e) - bias<K> - K::frac_bits);
}
template <class K>
bool is_nan_bits(unsigned int b) { return (b & 0x7fffu) > inf_bits<K>; }

// hi + lo (exactly, |lo| at most half a unit of hi) rounded to K in mode m.
template <class K>
unsigned int reference(double hi, double lo, int m) {
    if (std::isnan(hi)) return 0x7fffu;
    const bool negative = std::signbit(hi);
    if (negative) hi = -hi, lo = -lo;
    const unsigned int sign = negative ? 0x8000u : 0u;
    if (std::isinf(hi)) return sign | inf_bits<K>;
    // The sign of (hi + lo) - t; hi - t is exact where it matters (Sterbenz).
    const auto cmp = [&](double t) {
        const double d = (hi - t) + lo;
        return d > 0 ? 1 : d < 0 ? -1 : 0;
    };
    unsigned int k = 0, top = inf_bits<K>;  // the largest k below top with value(k) <= v
    while (top - k > 1) {
        const unsigned int mid = (k + top) / 2;
        (cmp(value_of<K>(mid)) >= 0 ? k : top) = mid;
    }
    if (cmp(value_of<K>(k)) == 0) return sign | k;
    const bool away_up = negative ? m == rd : m == ru;
    unsigned int r = k;
    if (m == rn) {
        const int c = cmp((value_of<K>(k) + value_of<K>(k + 1, true)) / 2);
        r = c > 0 || (c == 0 && (k & 1u) != 0) ? k + 1 : k;
    } else if (away_up) {
        r = k + 1;
    }
    return sign | r;
}
template <class K>
unsigned int reference(double v, int m) { return reference<K>(v, 0.0, m); }

// a + b and a * b + c exactly, as hi + lo.
struct exact {
    double hi, lo;
};
inline exact two_sum(double a, double b) {
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// A 16-bit result against the reference: NaN as the canonical NaN (on the host backend; a GPU's
// NaN is only checked to be one), other values bit for bit.
template <class K>
::testing::AssertionResult same_bits(unsigned int got, unsigned int want) {
    if (is_nan_bits<K>(want)) {
        if (is_nan_bits<K>(got) && (!device_checks_on_host || got == 0x7fffu)) return ::testing::AssertionSuccess();
    } else if (got == want) {
        return ::testing::AssertionSuccess();
    }
    char text[64];
    std::snprintf(text, sizeof text, "0x%04x instead of 0x%04x", got, want);
    return ::testing::AssertionFailure() << text;
}

// -- running the checks -------------------------------------------------------------------------
template <class F, class In, class Out>
__global__ void rows_kf(const In* in, int n, Out* out) {
    const F f{};
    for (int k = blockIdx.x * blockDim.x + threadIdx.x; k < n; k += blockDim.x * gridDim.x) out[k] = f(in[k]);
}

template <class F, class In>
using out_of = decltype(std::declval<const F&>()(std::declval<const In&>()));

// F over the rows on the host (where on_host) and in a kernel (where there is a device).
template <class F, class In>
std::vector<vokcu_test::side<out_of<F, In>>> evaluate(const std::vector<In>& in, bool on_host) {
    using Out = out_of<F, In>;
    std::vector<vokcu_test::side<Out>> sides;
    if (on_host) {
        const F f{};
        vokcu_test::side<Out> host{"host", {}};
        for (const In& x : in) host.out.push_back(f(x));
        sides.push_back(host);
    }
    if (vokcu_test::have_device()) {
        device_buffer<In> din(in);
        device_buffer<Out> dout(in.size());
        vokcuda::launch(rows_kf<F, In, Out>, 64, 128, din.get(), static_cast<int>(in.size()), dout.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        sides.push_back({"device", dout.download()});
    }
    return sides;
}

// Stops a check after a few failures: a broken rounding fails thousands of rows alike.
struct failure_budget {
    int left = 8;
    bool spent() { return --left < 0; }
};

template <class K>
std::vector<unsigned short> every_value() {
    std::vector<unsigned short> v(65536);
    for (unsigned int b = 0; b < 65536u; ++b) v[b] = static_cast<unsigned short>(b);
    return v;
}

// Operands that part the cases: zeros, the subnormal range and its edge, ones and their
// neighbours, the largest finite values, infinities and NaN.
template <class K>
std::vector<unsigned short> special_values() {
    const unsigned int inf = inf_bits<K>, one = static_cast<unsigned int>(bias<K>) << K::frac_bits;
    const unsigned int min_normal = 1u << K::frac_bits;
    std::vector<unsigned short> v;
    for (unsigned int b : {0u, 1u, 2u, 3u, min_normal - 1u, min_normal, min_normal + 1u, one - 1u, one, one + 1u,
                           one + 3u, one + (1u << K::frac_bits), inf - 2u, inf - 1u, inf, inf + 1u, 0x7fffu}) {
        v.push_back(static_cast<unsigned short>(b));
        v.push_back(static_cast<unsigned short>(b | 0x8000u));
    }
    return v;
}

// Random 16-bit values from a fixed seed: half of them anywhere, half with exponents near 1, where
// the results of arithmetic are finite and normal.
template <class K>
unsigned short random_bits(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    const unsigned int r = state;
    if ((r & 1u) != 0) return static_cast<unsigned short>(r >> 16);
    const unsigned int exponent = static_cast<unsigned int>(bias<K>) - 6u + (r >> 8) % 13u;
    return static_cast<unsigned short>(((r >> 16) & (0x8000u | ((1u << K::frac_bits) - 1u))) | exponent << K::frac_bits);
}

template <class K>
class Float16 : public vokcu_test::emulator_test {};
using kinds = ::testing::Types<half_kind, bf16_kind>;
struct kind_names {
    template <class K>
    static std::string GetName(int) {
        return std::is_same<K, half_kind>::value ? "half" : "bfloat16";
    }
};
TYPED_TEST_SUITE(Float16, kinds, kind_names);

// ---------------------------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------------------------
struct round_trip {
    float f;
    unsigned short back[5];  // rn, rz, ru, rd from the float, and rn from the double
};
template <class K>
struct round_trip_f {
    __host__ __device__ round_trip operator()(const unsigned short& b) const {
        const float f = K::wide(K::of(b));
        return {f, {K::bits(K::rn(f)), K::bits(K::rz(f)), K::bits(K::ru(f)), K::bits(K::rd(f)), K::bits(K::of_double(f))}};
    }
};

TYPED_TEST(Float16, EveryValueWidensExactlyAndComesBackInEachMode) {
    using K = TypeParam;
    const std::vector<unsigned short> in = every_value<K>();
    for (const auto& side : evaluate<round_trip_f<K>>(in, true)) {
        failure_budget budget;
        for (unsigned int b = 0; b < in.size() && !budget.spent(); ++b) {
            const round_trip& r = side.out[b];
            const double v = value_of<K>(b);
            const bool widened = std::isnan(v) ? std::isnan(r.f) : vokcu_test::bits(r.f) == vokcu_test::bits(static_cast<float>(v));
            bool ok = widened;
            for (int m = 0; m < 5; ++m) ok = ok && same_bits<K>(r.back[m], b);
            if (ok) ++budget.left;
            EXPECT_TRUE(ok) << side.name << std::hex << ": 0x" << b << " widened to " << std::hexfloat << r.f;
        }
    }
}

struct four_modes {
    unsigned short m[4];
};
template <class K>
struct from_float_f {
    __host__ __device__ four_modes operator()(const float& f) const {
        return {{K::bits(K::rn(f)), K::bits(K::rz(f)), K::bits(K::ru(f)), K::bits(K::rd(f))}};
    }
};

// Each finite value, the midpoints to its neighbour above and the floats on either side of them,
// both signs; then the edges of float itself.
template <class K>
std::vector<float> floats_near_every_value() {
    std::vector<float> in;
    for (unsigned int b = 0; b < inf_bits<K>; ++b) {
        const double v = value_of<K>(b), mid = (v + value_of<K>(b + 1, true)) / 2;
        for (float f : {static_cast<float>(v), static_cast<float>(mid), std::nextafter(static_cast<float>(mid), 0.0f),
                        std::nextafter(static_cast<float>(mid), FLT_MAX)}) {
            in.push_back(f);
            in.push_back(-f);
        }
    }
    for (float f : {FLT_TRUE_MIN, FLT_MIN, FLT_MAX, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        in.push_back(f);
        in.push_back(-f);
    }
    return in;
}

TYPED_TEST(Float16, FloatsRoundInEachModeAsTheReference) {
    using K = TypeParam;
    const std::vector<float> in = floats_near_every_value<K>();
    for (const auto& side : evaluate<from_float_f<K>>(in, true)) {
        failure_budget budget;
        for (std::size_t k = 0; k < in.size() && !budget.spent(); ++k) {
            bool ok = true;
            for (int m = 0; m < 4; ++m) {
                const auto same = same_bits<K>(side.out[k].m[m], reference<K>(in[k], m));
                EXPECT_TRUE(same) << side.name << ": " << std::hexfloat << in[k] << " in " << mode_names[m];
                ok = ok && same;
            }
            if (ok) ++budget.left;
        }
    }
}

// The conversion that arithmetic and the float constructor use against the one of the four modes,
// bit for bit: every float whose bits above the rounding position take any value (every sign,
// exponent and kept fraction), with the bits below it at the patterns that part rounding (zero,
// the least, just below, at and just above the midpoint, all ones) and one more that varies.
struct two_roundings {
    unsigned short common, constructed, rn;
};
template <class K>
struct common_rounding_f {
    __host__ __device__ two_roundings operator()(const float& f) const {
        const typename K::T constructed(f);
        return {K::bits(K::common(f)), K::bits(constructed), K::bits(K::rn(f))};
    }
};

TYPED_TEST(Float16, TheCommonRoundingIsTheRoundingToNearestOfEveryFloat) {
    using K = TypeParam;
    constexpr int below = 23 - K::frac_bits;  // the float bits that rounding drops
    constexpr std::uint32_t half_way = 1u << (below - 1), all = (1u << below) - 1u;
    std::vector<float> in;
    for (std::uint32_t hi = 0; hi < (1u << (32 - below)); ++hi) {
        const std::uint32_t varied = (hi * 2654435761u >> 7) & all;
        for (std::uint32_t lo : {0u, 1u, half_way - 1u, half_way, half_way + 1u, all, varied}) {
            const std::uint32_t u = hi << below | lo;
            float f;
            std::memcpy(&f, &u, sizeof f);
            in.push_back(f);
        }
    }
    for (const auto& side : evaluate<common_rounding_f<K>>(in, true)) {
        failure_budget budget;
        for (std::size_t k = 0; k < in.size() && !budget.spent(); ++k) {
            const two_roundings& r = side.out[k];
            const bool same = r.common == r.rn && r.constructed == r.rn;
            if (same) ++budget.left;
            EXPECT_TRUE(same) << side.name << ": " << std::hexfloat << in[k] << " gives " << std::hex << r.common
                              << " and " << r.constructed << " instead of " << r.rn;
        }
    }
}

template <class K>
struct from_double_f {
    __host__ __device__ unsigned short operator()(const double& d) const { return K::bits(K::of_double(d)); }
};

// The doubles next to each midpoint: rounding them to float first would land on the midpoint and
// round to even, on the wrong side for half of them.
TYPED_TEST(Float16, DoublesRoundOnceAndNotThroughFloat) {
    using K = TypeParam;
    std::vector<double> in;
    for (unsigned int b = 0; b < inf_bits<K>; ++b) {
        const double mid = (value_of<K>(b) + value_of<K>(b + 1, true)) / 2;
        for (double d : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, DBL_MAX)}) {
            in.push_back(d);
            in.push_back(-d);
        }
    }
    for (double d : {DBL_TRUE_MIN, DBL_MAX, 1e300, std::numeric_limits<double>::infinity()}) {
        in.push_back(d);
        in.push_back(-d);
    }
    for (const auto& side : evaluate<from_double_f<K>>(in, true)) {
        failure_budget budget;
        for (std::size_t k = 0; k < in.size() && !budget.spent(); ++k) {
            const auto same = same_bits<K>(side.out[k], reference<K>(in[k], rn));
            if (same) ++budget.left;
            EXPECT_TRUE(same) << side.name << ": " << std::hexfloat << in[k];
        }
    }
}

// From each integer type in the four modes; a row holds one value and says which types hold it.
struct integer_row {
    long long ll;
    unsigned long long ull;
    bool fits_int, fits_uint, fits_short, fits_ushort, fits_ll, fits_ull;
};
struct integer_results {
    unsigned short r[6][4];  // long long, unsigned long long, int, unsigned int, short, unsigned short
};
template <class K>
struct from_integer_f {
    VOKCU_DEVICE_CHECK integer_results operator()(const integer_row& x) const;
};
#define VOKCU_FROM(r, i, name, v) \
    r[i][0] = K::bits(name##_rn(v)), r[i][1] = K::bits(name##_rz(v)), r[i][2] = K::bits(name##_ru(v)), r[i][3] = K::bits(name##_rd(v))
#define VOKCU_FROM_ALL(Kind, N)                                                                   \
    template <>                                                                                   \
    VOKCU_DEVICE_CHECK integer_results from_integer_f<Kind>::operator()(const integer_row& x) const { \
        using K = Kind;                                                                           \
        integer_results o{};                                                                      \
        VOKCU_FROM(o.r, 0, __ll2##N, x.ll);                                                       \
        VOKCU_FROM(o.r, 1, __ull2##N, x.ull);                                                     \
        VOKCU_FROM(o.r, 2, __int2##N, static_cast<int>(x.ll));                                    \
        VOKCU_FROM(o.r, 3, __uint2##N, static_cast<unsigned int>(x.ull));                         \
        VOKCU_FROM(o.r, 4, __short2##N, static_cast<short>(x.ll));                                \
        VOKCU_FROM(o.r, 5, __ushort2##N, static_cast<unsigned short>(x.ull));                     \
        return o;                                                                                 \
    }
VOKCU_FROM_ALL(half_kind, half)
VOKCU_FROM_ALL(bf16_kind, bfloat16)
#undef VOKCU_FROM_ALL
#undef VOKCU_FROM

// Ties and near-ties at both precisions, the overflow of half, and the ends of every type.
TYPED_TEST(Float16, IntegersRoundInEachMode) {
    using K = TypeParam;
    const long long signed_values[] = {0, 1, -1, 255, 256, 257, 258, 259, 383, 2047, 2048, 2049, 2050, 2051, 4097,
                                       4099, -4099, 32767, -32768, 65503, 65504, 65505, 65519, 65520, -65520, 65535,
                                       65536, 1 << 20, INT_MAX, INT_MIN, (1ll << 53) + 1, LLONG_MAX, LLONG_MIN};
    std::vector<integer_row> in;
    for (long long v : signed_values) {
        in.push_back({v, static_cast<unsigned long long>(v), v >= INT_MIN && v <= INT_MAX, v >= 0 && v <= UINT_MAX,
                      v >= SHRT_MIN && v <= SHRT_MAX, v >= 0 && v <= USHRT_MAX, true, v >= 0});
    }
    for (unsigned long long v : {ULLONG_MAX, (1ull << 63) + (1ull << 40) + 1, 4294967295ull}) {
        in.push_back({0, v, false, v <= UINT_MAX, false, false, false, true});
    }
    for (const auto& side : evaluate<from_integer_f<K>>(in, device_checks_on_host)) {
        for (std::size_t k = 0; k < in.size(); ++k) {
            const integer_row& x = in[k];
            const bool fits[6] = {x.fits_ll, x.fits_ull, x.fits_int, x.fits_uint, x.fits_short, x.fits_ushort};
            // The exact integer as hi + lo.
            const __int128 v = x.fits_ll ? static_cast<__int128>(x.ll) : static_cast<__int128>(x.ull);
            const double hi = static_cast<double>(v);
            const double lo = static_cast<double>(v - static_cast<__int128>(hi));
            for (int t = 0; t < 6; ++t) {
                if (!fits[t]) continue;
                for (int m = 0; m < 4; ++m) {
                    EXPECT_TRUE(same_bits<K>(side.out[k].r[t][m], reference<K>(hi, lo, m)))
                        << side.name << ": " << static_cast<long double>(v) << " from integer type " << t << " in " << mode_names[m];
                }
            }
        }
    }
}

// To each integer type in the four modes, over every value.
struct to_integer_results {
    long long ll[4];
    unsigned long long ull[4];
    int i[4];
    unsigned int u[4];
    short s[4];
    unsigned short us[4];
    signed char c;
    unsigned char uc;
};
template <class K>
struct to_integer_f {
    VOKCU_DEVICE_CHECK to_integer_results operator()(const unsigned short& b) const;
};
#define VOKCU_TO(r, name, h) r[0] = name##_rn(h), r[1] = name##_rz(h), r[2] = name##_ru(h), r[3] = name##_rd(h)
#define VOKCU_TO_ALL(K, N)                                                                                   \
    template <>                                                                                              \
    VOKCU_DEVICE_CHECK to_integer_results to_integer_f<K>::operator()(const unsigned short& b) const {        \
        const auto h = K::of(b);                                                                             \
        to_integer_results o{};                                                                              \
        VOKCU_TO(o.ll, __##N##2ll, h);                                                                       \
        VOKCU_TO(o.ull, __##N##2ull, h);                                                                     \
        VOKCU_TO(o.i, __##N##2int, h);                                                                       \
        VOKCU_TO(o.u, __##N##2uint, h);                                                                      \
        VOKCU_TO(o.s, __##N##2short, h);                                                                     \
        VOKCU_TO(o.us, __##N##2ushort, h);                                                                   \
        o.c = __##N##2char_rz(h);                                                                            \
        o.uc = __##N##2uchar_rz(h);                                                                          \
        return o;                                                                                            \
    }
VOKCU_TO_ALL(half_kind, half)
VOKCU_TO_ALL(bf16_kind, bfloat16)
#undef VOKCU_TO_ALL
#undef VOKCU_TO

// v rounded to an integer of I in mode m: NaN gives 0, or only the top bit for 64-bit integers;
// values beyond I's range give its nearest end.
template <class I>
I integer_reference(double v, int m) {
    if (std::isnan(v)) return sizeof(I) == 8 ? static_cast<I>(1ull << 63) : I(0);
    const double r = m == rn ? std::nearbyint(v) : m == rz ? std::trunc(v) : m == ru ? std::ceil(v) : std::floor(v);
    if (r <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (r >= std::ldexp(1.0, std::numeric_limits<I>::digits)) return std::numeric_limits<I>::max();
    return static_cast<I>(r);
}

TYPED_TEST(Float16, EveryValueConvertsToEachIntegerTypeInEachMode) {
    using K = TypeParam;
    const std::vector<unsigned short> in = every_value<K>();
    for (const auto& side : evaluate<to_integer_f<K>>(in, device_checks_on_host)) {
        failure_budget budget;
        for (unsigned int b = 0; b < in.size() && !budget.spent(); ++b) {
            const double v = value_of<K>(b);
            const to_integer_results& o = side.out[b];
            bool ok = o.c == integer_reference<signed char>(v, rz) && o.uc == integer_reference<unsigned char>(v, rz);
            for (int m = 0; m < 4; ++m) {
                ok = ok && o.ll[m] == integer_reference<long long>(v, m) &&
                     o.ull[m] == integer_reference<unsigned long long>(v, m) && o.i[m] == integer_reference<int>(v, m) &&
                     o.u[m] == integer_reference<unsigned int>(v, m) && o.s[m] == integer_reference<short>(v, m) &&
                     o.us[m] == integer_reference<unsigned short>(v, m);
            }
            if (ok) ++budget.left;
            EXPECT_TRUE(ok) << side.name << std::hex << ": 0x" << b << " (" << v << ")";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------------------------
struct operands {
    unsigned short a, b, c;
};
struct arithmetic_results {
    unsigned short add, sub, mul, div, fma, add_sat, mul_sat, fma_sat, fma_relu, neg, abs;
    unsigned short operators[4];  // a + b, a - b, a * b, a / b
    unsigned short pair[5][2];    // __hadd2 ... __hfma2 on (a, b), (b, c), (c, a)
};
template <class K>
struct arithmetic_f {
    VOKCU_DEVICE_CHECK arithmetic_results operator()(const operands& o) const {
        const auto a = K::of(o.a), b = K::of(o.b), c = K::of(o.c);
        const auto x = K::pair(a, b), y = K::pair(b, c), z = K::pair(c, a);
        arithmetic_results r{};
        r.add = K::bits(__hadd(a, b));
        r.sub = K::bits(__hsub(a, b));
        r.mul = K::bits(__hmul(a, b));
        r.div = K::bits(__hdiv(a, b));
        r.add_sat = K::bits(__hadd_sat(a, b));
        r.mul_sat = K::bits(__hmul_sat(a, b));
        if constexpr (K::has_fma) {
            r.fma = K::bits(__hfma(a, b, c));
            r.fma_sat = K::bits(__hfma_sat(a, b, c));
            r.fma_relu = K::bits(__hfma_relu(a, b, c));
            const auto f = __hfma2(x, y, z);
            r.pair[4][0] = K::bits(f.x);
            r.pair[4][1] = K::bits(f.y);
        }
        r.neg = K::bits(__hneg(a));
        r.abs = K::bits(__habs(a));
        r.operators[0] = K::bits(a + b);
        r.operators[1] = K::bits(a - b);
        r.operators[2] = K::bits(a * b);
        r.operators[3] = K::bits(a / b);
        const decltype(x) pairs[4] = {__hadd2(x, y), __hsub2(x, y), __hmul2(x, y), __h2div(x, y)};
        for (int k = 0; k < 4; ++k) {
            r.pair[k][0] = K::bits(pairs[k].x);
            r.pair[k][1] = K::bits(pairs[k].y);
        }
        return r;
    }
};

// a + b, a - b, a * b, a / b and a * b + c rounded to nearest from their exact values.
template <class K>
std::array<unsigned int, 5> rounded_once(unsigned int a_bits, unsigned int b_bits, unsigned int c_bits) {
    const double a = value_of<K>(a_bits), b = value_of<K>(b_bits), c = value_of<K>(c_bits);
    const exact sum = two_sum(a, b), difference = two_sum(a, -b), fused = two_sum(a * b, c);
    const double q = a / b;
    const double q_lo = std::isfinite(q) && q != 0 ? std::fma(-q, b, a) / b : 0.0;
    return {reference<K>(sum.hi, std::isfinite(sum.hi) ? sum.lo : 0.0, rn),
            reference<K>(difference.hi, std::isfinite(difference.hi) ? difference.lo : 0.0, rn),
            reference<K>(a * b, rn), reference<K>(q, q_lo, rn),
            reference<K>(fused.hi, std::isfinite(fused.hi) ? fused.lo : 0.0, rn)};
}

template <class K>
unsigned int saturated(unsigned int bits) {
    const double v = value_of<K>(bits);
    if (!(v > 0)) return 0u;
    return v > 1 ? static_cast<unsigned int>(bias<K>) << K::frac_bits : bits;
}

// The result of each operation, rounded once from its exact value, for rows of special values
// in every combination and of random operands.
TYPED_TEST(Float16, ArithmeticRoundsTheExactResultOnce) {
    using K = TypeParam;
    std::vector<operands> in;
    const std::vector<unsigned short> special = special_values<K>();
    for (unsigned short a : special) {
        for (unsigned short b : special) {
            for (unsigned short c : {special[0], special[8], special[17], special[28]}) in.push_back({a, b, c});
        }
    }
    std::uint32_t state = 2027;
    for (int k = 0; k < 200000; ++k) {
        const unsigned short a = random_bits<K>(state), b = random_bits<K>(state), c = random_bits<K>(state);
        in.push_back({a, b, c});
    }
    // A product at a midpoint with an addend far below it: one rounding goes up, two to even.
    const unsigned int one = static_cast<unsigned int>(bias<K>) << K::frac_bits;
    in.push_back({static_cast<unsigned short>(one + 1u), static_cast<unsigned short>(one + (1u << (K::frac_bits - 1))), 1});

    for (const auto& side : evaluate<arithmetic_f<K>>(in, device_checks_on_host)) {
        failure_budget budget;
        for (std::size_t k = 0; k < in.size() && !budget.spent(); ++k) {
            const arithmetic_results& r = side.out[k];
            std::array<unsigned int, 5> want = rounded_once<K>(in[k].a, in[k].b, in[k].c);
            std::array<unsigned int, 5> want_y = rounded_once<K>(in[k].b, in[k].c, in[k].a);
            if (!K::has_fma) want[4] = want_y[4] = 0u;  // the results stay zero
            const unsigned int relu = is_nan_bits<K>(want[4]) ? 0x7fffu : value_of<K>(want[4]) > 0 ? want[4] : 0u;
            const unsigned int fma_sat = K::has_fma ? saturated<K>(want[4]) : 0u;
            const std::pair<unsigned int, unsigned int> checks[] = {
                {r.add, want[0]}, {r.sub, want[1]}, {r.mul, want[2]}, {r.div, want[3]}, {r.fma, want[4]},
                {r.add_sat, saturated<K>(want[0])}, {r.mul_sat, saturated<K>(want[2])},
                {r.fma_sat, fma_sat}, {r.fma_relu, relu},
                {r.operators[0], want[0]}, {r.operators[1], want[1]}, {r.operators[2], want[2]}, {r.operators[3], want[3]},
                {r.pair[0][0], want[0]}, {r.pair[1][0], want[1]}, {r.pair[2][0], want[2]}, {r.pair[3][0], want[3]},
                {r.pair[4][0], want[4]}, {r.pair[0][1], want_y[0]}, {r.pair[1][1], want_y[1]}, {r.pair[2][1], want_y[2]},
                {r.pair[3][1], want_y[3]}, {r.pair[4][1], want_y[4]}};
            const char* const names[] = {"add", "sub", "mul", "div", "fma", "add_sat", "mul_sat", "fma_sat", "fma_relu",
                                         "+", "-", "*", "/", "add2.x", "sub2.x", "mul2.x", "div2.x", "fma2.x", "add2.y", "sub2.y", "mul2.y", "div2.y", "fma2.y"};
            bool ok = true;
            for (std::size_t n = 0; n < std::size(checks); ++n) {
                const auto same = same_bits<K>(checks[n].first, checks[n].second);
                EXPECT_TRUE(same) << side.name << ": " << names[n] << std::hexfloat << "(" << value_of<K>(in[k].a)
                                  << ", " << value_of<K>(in[k].b) << ", " << value_of<K>(in[k].c) << ")";
                ok = ok && same;
            }
            // Negation and the absolute value only change the sign bit, of NaNs too.
            EXPECT_EQ(r.neg, in[k].a ^ 0x8000u) << side.name;
            EXPECT_EQ(r.abs, in[k].a & 0x7fffu) << side.name;
            if (ok) ++budget.left;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Comparisons, NaN tests and extrema
// ---------------------------------------------------------------------------------------------
struct comparison_results {
    bool ordered[6], unordered[6], operators[6];  // eq, ne, lt, le, gt, ge
    bool isnan_a;
    int isinf_a;
    unsigned short max, min, max_nan, min_nan;
    unsigned int masks[2];         // __heq2_mask and __hltu2_mask of (a, b) against (b, a)
    unsigned short flags[2];       // lane x of __hle2 and __hisnan2
    bool both_lanes[2];            // __hbeq2 and __hbgtu2 of (a, a) against (b, b)
};
template <class K>
struct comparison_f {
    __host__ __device__ comparison_results operator()(const operands& o) const {
        const auto a = K::of(o.a), b = K::of(o.b);
        const auto ab = K::pair(a, b), ba = K::pair(b, a), aa = K::pair(a, a), bb = K::pair(b, b);
        return {{__heq(a, b), __hne(a, b), __hlt(a, b), __hle(a, b), __hgt(a, b), __hge(a, b)},
                {__hequ(a, b), __hneu(a, b), __hltu(a, b), __hleu(a, b), __hgtu(a, b), __hgeu(a, b)},
                {a == b, a != b, a < b, a <= b, a > b, a >= b},
                __hisnan(a),
                __hisinf(a),
                K::bits(__hmax(a, b)),
                K::bits(__hmin(a, b)),
                K::bits(__hmax_nan(a, b)),
                K::bits(__hmin_nan(a, b)),
                {__heq2_mask(ab, ba), __hltu2_mask(ab, ba)},
                {K::bits(__hle2(ab, ba).x), K::bits(__hisnan2(ab).x)},
                {__hbeq2(aa, bb), __hbgtu2(aa, bb)}};
    }
};

// The larger or smaller of two values as the GPU picks it: +0 above -0, the other operand for
// one NaN, the canonical NaN for two (or for any with propagate).
template <class K>
unsigned int extremum_reference(unsigned int a, unsigned int b, bool max, bool propagate) {
    const bool na = is_nan_bits<K>(a), nb = is_nan_bits<K>(b);
    if (na || nb) return propagate || (na && nb) ? 0x7fffu : na ? b : a;
    const double x = value_of<K>(a), y = value_of<K>(b);
    if (x == y) return ((a & 0x8000u) != 0) == max ? b : a;
    return (x > y) == max ? a : b;
}

TYPED_TEST(Float16, ComparisonsOrderNaNsAndZerosAsFloatDoes) {
    using K = TypeParam;
    std::vector<operands> in;
    const std::vector<unsigned short> special = special_values<K>();
    for (unsigned short a : special) {
        for (unsigned short b : special) in.push_back({a, b, 0});
    }
    const unsigned int one = static_cast<unsigned int>(bias<K>) << K::frac_bits;
    for (const auto& side : evaluate<comparison_f<K>>(in, true)) {
        for (std::size_t k = 0; k < in.size(); ++k) {
            const double a = value_of<K>(in[k].a), b = value_of<K>(in[k].b);
            const bool unordered = std::isnan(a) || std::isnan(b);
            const bool want[6] = {a == b, a != b && !unordered, a < b, a <= b, a > b, a >= b};
            const comparison_results& r = side.out[k];
            SCOPED_TRACE(::testing::Message() << side.name << std::hexfloat << ": " << a << ", " << b);
            for (int n = 0; n < 6; ++n) {
                EXPECT_EQ(r.ordered[n], want[n]) << "ordered relation " << n;
                EXPECT_EQ(r.unordered[n], want[n] || unordered) << "unordered relation " << n;
                EXPECT_EQ(r.operators[n], n == 1 ? a != b : want[n]) << "operator " << n;
            }
            EXPECT_EQ(r.isnan_a, std::isnan(a));
            EXPECT_EQ(r.isinf_a, std::isinf(a) ? (a < 0 ? -1 : 1) : 0);
            EXPECT_TRUE(same_bits<K>(r.max, extremum_reference<K>(in[k].a, in[k].b, true, false)));
            EXPECT_TRUE(same_bits<K>(r.min, extremum_reference<K>(in[k].a, in[k].b, false, false)));
            // The toolkit's host code for bfloat16 leaves the order of two zeros open in the _nan forms.
            const bool zeros = a == 0 && b == 0;
            const bool any_zero = zeros && !device_checks_on_host && std::string(side.name) == "host";
            const unsigned int zero_mask = any_zero ? 0x7fffu : 0xffffu;
            EXPECT_TRUE(same_bits<K>(r.max_nan & zero_mask, extremum_reference<K>(in[k].a, in[k].b, true, true) & zero_mask));
            EXPECT_TRUE(same_bits<K>(r.min_nan & zero_mask, extremum_reference<K>(in[k].a, in[k].b, false, true) & zero_mask));
            const bool lt_u = a < b || unordered, gt_u = b < a || unordered;
            EXPECT_EQ(r.masks[0], a == b ? 0xffffffffu : 0u);
            EXPECT_EQ(r.masks[1], (lt_u ? 0xffffu : 0u) | (gt_u ? 0xffff0000u : 0u));
            EXPECT_EQ(r.flags[0], a <= b ? one : 0u);
            EXPECT_EQ(r.flags[1], std::isnan(a) ? one : 0u);
            EXPECT_EQ(r.both_lanes[0], a == b);
            EXPECT_EQ(r.both_lanes[1], a > b || unordered);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Maths functions
// ---------------------------------------------------------------------------------------------
enum maths : int { f_sqrt, f_rsqrt, f_rcp, f_exp, f_exp2, f_exp10, f_log, f_log2, f_log10, f_sin, f_cos, f_tanh,
                   f_floor, f_ceil, f_trunc, f_rint, maths_count };
const char* const maths_names[] = {"sqrt", "rsqrt", "rcp", "exp", "exp2", "exp10", "log", "log2", "log10",
                                   "sin", "cos", "tanh", "floor", "ceil", "trunc", "rint"};
struct maths_results {
    unsigned short r[maths_count];
    unsigned short pair[maths_count];  // the h2 form's lane y, on the value in both lanes
};
#define VOKCU_MATHS(f, h, h2) f(hsqrt, h2sqrt), f(hrsqrt, h2rsqrt), f(hrcp, h2rcp), f(hexp, h2exp), f(hexp2, h2exp2), \
    f(hexp10, h2exp10), f(hlog, h2log), f(hlog2, h2log2), f(hlog10, h2log10), f(hsin, h2sin), f(hcos, h2cos),        \
    f(htanh, h2tanh), f(hfloor, h2floor), f(hceil, h2ceil), f(htrunc, h2trunc), f(hrint, h2rint)
template <class K>
struct maths_f {
    VOKCU_DEVICE_CHECK maths_results operator()(const unsigned short& b) const {
        const auto h = K::of(b);
        const auto hh = K::pair(h, h);
#define VOKCU_ONE(s, p) K::bits(s(h))
#define VOKCU_TWO(s, p) K::bits(p(hh).y)
        return {{VOKCU_MATHS(VOKCU_ONE, h, hh)}, {VOKCU_MATHS(VOKCU_TWO, h, hh)}};
#undef VOKCU_ONE
#undef VOKCU_TWO
    }
};
#undef VOKCU_MATHS

// The exact value of f(v) as hi + lo where it is algebraic, else the double result.
exact maths_reference(int f, double v) {
    switch (f) {
        case f_sqrt: {
            const double s = std::sqrt(v);
            return {s, std::isfinite(s) && s > 0 ? std::fma(-s, s, v) / (2 * s) : 0.0};
        }
        case f_rsqrt: {
            const long double r = 1.0L / std::sqrt(static_cast<long double>(v));
            const double hi = static_cast<double>(r);
            return {hi, std::isfinite(hi) ? static_cast<double>(r - hi) : 0.0};
        }
        case f_rcp: {
            const double q = 1.0 / v;
            return {q, std::isfinite(q) && q != 0 ? std::fma(-q, v, 1.0) / v : 0.0};
        }
        case f_exp: return {std::exp(v), 0.0};
        case f_exp2: return {std::exp2(v), 0.0};
        case f_exp10: return {std::pow(10.0, v), 0.0};
        case f_log: return {std::log(v), 0.0};
        case f_log2: return {std::log2(v), 0.0};
        case f_log10: return {std::log10(v), 0.0};
        case f_sin: return {std::sin(v), 0.0};
        case f_cos: return {std::cos(v), 0.0};
        case f_tanh: return {std::tanh(v), 0.0};
        case f_floor: return {std::floor(v), 0.0};
        case f_ceil: return {std::ceil(v), 0.0};
        case f_trunc: return {std::trunc(v), 0.0};
        default: return {std::nearbyint(v), 0.0};
    }
}

// Units in the last place between two results of the same sign; far apart otherwise.
unsigned int ulps_apart(unsigned int x, unsigned int y) {
    if ((x ^ y) & 0x8000u) return (x & 0x7fffu) == 0 && (y & 0x7fffu) == 0 ? 0u : 0xffffu;
    return x > y ? x - y : y - x;
}

// Every value through every function: the host backend's results are the reference's; a GPU's
// approximations may be a unit away (two for the transcendental functions), the integral
// roundings none.
TYPED_TEST(Float16, MathsFunctionsOfEveryValue) {
    using K = TypeParam;
    const std::vector<unsigned short> in = every_value<K>();
    for (const auto& side : evaluate<maths_f<K>>(in, device_checks_on_host)) {
        failure_budget budget;
        for (unsigned int b = 0; b < in.size() && !budget.spent(); ++b) {
            bool ok = true;
            for (int f = 0; f < maths_count; ++f) {
                const exact e = maths_reference(f, value_of<K>(b));
                const unsigned int want = reference<K>(e.hi, e.lo, rn);
                const unsigned int got = side.out[b].r[f];
                const unsigned int allowed = device_checks_on_host || f >= f_floor ? 0u : f <= f_rcp ? 1u : 2u;
                const bool close = allowed == 0 || is_nan_bits<K>(want) ? static_cast<bool>(same_bits<K>(got, want))
                                                                        : ulps_apart(got, want) <= allowed;
                EXPECT_TRUE(close) << side.name << ": " << maths_names[f] << std::hexfloat << "(" << value_of<K>(b)
                                   << ") gave 0x" << std::hex << got << " instead of 0x" << want;
                EXPECT_EQ(side.out[b].pair[f], got) << side.name << ": h2" << maths_names[f] << std::hexfloat << "("
                                                    << value_of<K>(b) << ")";
                ok = ok && close && side.out[b].pair[f] == got;
            }
            if (ok) ++budget.left;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Packing and reinterpretation
// ---------------------------------------------------------------------------------------------
struct packing_results {
    unsigned short halves[2], low, high, swapped[2], lows[2], highs[2], low2[2], high2[2], both[2];
    unsigned short floats[2], float2_lanes[2], made[2];
    float widened[2], low_float, high_float;
    short as_short;
    unsigned short from_short, from_raw;
    unsigned short raw2[2];
};
template <class K>
struct packing_f;
#define VOKCU_PACKING(K, N, Raw, Raw2)                                                                            \
    template <>                                                                                          \
    struct packing_f<K> {                                                                                \
        __host__ __device__ packing_results operator()(const operands& o) const {                       \
            const auto a = K::of(o.a), b = K::of(o.b);                                                   \
            const auto p = __halves2##N##2(a, b), q = make_##N##2(b, a);                                 \
            packing_results r{};                                                                         \
            r.halves[0] = K::bits(p.x), r.halves[1] = K::bits(p.y);                                      \
            r.low = K::bits(__low2##N(p)), r.high = K::bits(__high2##N(p));                              \
            const auto s = __lowhigh2highlow(p), l = __lows2##N##2(p, q), h = __highs2##N##2(p, q);      \
            const auto l2 = __low2##N##2(p), h2 = __high2##N##2(p), bo = __##N##2##N##2(a);              \
            r.swapped[0] = K::bits(s.x), r.swapped[1] = K::bits(s.y);                                    \
            r.lows[0] = K::bits(l.x), r.lows[1] = K::bits(l.y);                                          \
            r.highs[0] = K::bits(h.x), r.highs[1] = K::bits(h.y);                                        \
            r.low2[0] = K::bits(l2.x), r.low2[1] = K::bits(l2.y);                                        \
            r.high2[0] = K::bits(h2.x), r.high2[1] = K::bits(h2.y);                                      \
            r.both[0] = K::bits(bo.x), r.both[1] = K::bits(bo.y);                                        \
            const auto f = __floats2##N##2_rn(1.0f / 3.0f, -2.5f), g = __float22##N##2_rn(make_float2(0.5f, 65536.0f)); \
            r.floats[0] = K::bits(f.x), r.floats[1] = K::bits(f.y);                                      \
            r.float2_lanes[0] = K::bits(g.x), r.float2_lanes[1] = K::bits(g.y);                          \
            r.made[0] = K::bits(q.x), r.made[1] = K::bits(q.y);                                          \
            const float2 w = __##N##22float2(p);                                                         \
            r.widened[0] = w.x, r.widened[1] = w.y;                                                      \
            r.low_float = __low2float(p), r.high_float = __high2float(p);                                \
            r.as_short = __##N##_as_short(a);                                                            \
            r.from_short = K::bits(__short_as_##N(static_cast<short>(o.b)));                            \
            r.from_raw = K::bits(K::T(static_cast<Raw>(a)));                                             \
            const Raw2 raw = p;                                                                          \
            r.raw2[0] = raw.x, r.raw2[1] = raw.y;                                                        \
            return r;                                                                                    \
        }                                                                                                \
    };
VOKCU_PACKING(half_kind, half, __half_raw, __half2_raw)
VOKCU_PACKING(bf16_kind, bfloat16, __nv_bfloat16_raw, __nv_bfloat162_raw)
#undef VOKCU_PACKING

TYPED_TEST(Float16, PackingKeepsEachLaneAndReinterpretationKeepsTheBits) {
    using K = TypeParam;
    const unsigned int one = static_cast<unsigned int>(bias<K>) << K::frac_bits;
    const std::vector<operands> in = {{static_cast<unsigned short>(one), 0xc000u, 0}, {0x8001u, 0x7fffu, 0}};
    for (const auto& side : evaluate<packing_f<K>>(in, true)) {
        for (std::size_t k = 0; k < in.size(); ++k) {
            SCOPED_TRACE(side.name);
            const packing_results& r = side.out[k];
            const unsigned int a = in[k].a, b = in[k].b;
            const auto lanes = [](const unsigned short* p) { return std::make_pair(p[0], p[1]); };
            using lane_pair = std::pair<unsigned short, unsigned short>;
            const auto lp = [](unsigned int x, unsigned int y) {
                return lane_pair(static_cast<unsigned short>(x), static_cast<unsigned short>(y));
            };
            EXPECT_EQ(lanes(r.halves), lp(a, b));
            EXPECT_EQ(r.low, a);
            EXPECT_EQ(r.high, b);
            EXPECT_EQ(lanes(r.swapped), lp(b, a));
            EXPECT_EQ(lanes(r.lows), lp(a, b));   // the low lanes of (a, b) and (b, a)
            EXPECT_EQ(lanes(r.highs), lp(b, a));
            EXPECT_EQ(lanes(r.low2), lp(a, a));
            EXPECT_EQ(lanes(r.high2), lp(b, b));
            EXPECT_EQ(lanes(r.both), lp(a, a));
            EXPECT_EQ(lanes(r.made), lp(b, a));
            EXPECT_EQ(lanes(r.raw2), lp(a, b));
            EXPECT_EQ(lanes(r.floats), lp(reference<K>(1.0f / 3.0f, rn), reference<K>(-2.5, rn)));
            EXPECT_EQ(lanes(r.float2_lanes), lp(reference<K>(0.5, rn), reference<K>(65536.0, rn)));
            EXPECT_EQ(vokcu_test::bits(r.widened[0]), vokcu_test::bits(r.low_float));
            EXPECT_EQ(vokcu_test::bits(r.widened[1]), vokcu_test::bits(r.high_float));
            EXPECT_EQ(r.low_float, static_cast<float>(value_of<K>(a)));
            EXPECT_EQ(static_cast<unsigned short>(r.as_short), a);
            EXPECT_EQ(r.from_short, b);
            EXPECT_EQ(r.from_raw, a);
        }
    }
}

TEST(Float16Layout, SizesAlignmentsAndConversionsOfTheGpuTypes) {
    EXPECT_EQ(sizeof(__half), 2u);
    EXPECT_EQ(alignof(__half), 2u);
    EXPECT_EQ(sizeof(__half2), 4u);
    EXPECT_EQ(alignof(__half2), 4u);
    EXPECT_EQ(sizeof(__nv_bfloat16), 2u);
    EXPECT_EQ(sizeof(__nv_bfloat162), 4u);
    EXPECT_EQ(alignof(__nv_bfloat162), 4u);
#ifdef VOKCU_BACKEND_HOST
    // The warp shuffles and atomics move them as plain bits.
    EXPECT_TRUE(std::is_trivially_copyable<__half2>::value && std::is_trivially_copyable<__nv_bfloat162>::value);
#endif  // VOKCU_BACKEND_HOST
    // The implicit conversions of the classes: from float and the integers to nearest, to the
    // integers toward zero, to bool for nonzero values.
    const __half h = 2.75f;
    const int i = h;
    const __half from_int = 2049;
    EXPECT_EQ(i, 2);
    EXPECT_EQ(__half_as_ushort(from_int), 0x6800u);  // 2048: the tie goes to even
    EXPECT_FALSE(static_cast<bool>(__half(-0.0f)));
    EXPECT_TRUE(static_cast<bool>(__ushort_as_half(1)));
    const __nv_bfloat16 b = 257;
    EXPECT_EQ(__bfloat16_as_ushort(b), 0x4380u);  // 256
    EXPECT_EQ(static_cast<float>(__nv_bfloat16(__float2half(1.00390625f))), 1.0f);  // 1 + 2^-8 ties to 1
    half2 h2 = make_half2(1.0f, 2.0f);
    h2 += h2;
    ++h2;
    EXPECT_EQ(__high2float(h2), 5.0f);
    nv_bfloat162 b2 = __floats2bfloat162_rn(3.0f, -1.0f);
    EXPECT_EQ(__low2float(-b2 * b2), -9.0f);
}

// ---------------------------------------------------------------------------------------------
// Shuffles and atomics
// ---------------------------------------------------------------------------------------------
struct warp_results {
    unsigned short shfl, shfl_xor_x, shfl_xor_y, down, up_y;
};

__global__ void shuffles_kf(warp_results* out, __half* hsum, __half2* h2sum, __nv_bfloat16* bsum, __nv_bfloat162* b2sum,
                            unsigned short* old) {
    const unsigned int t = threadIdx.x, lane = t % 32u;
    const __half h = __int2half_rn(static_cast<int>(t));
    const __half2 h2 = __halves2half2(h, __hneg(h));
    const __nv_bfloat16 b = __int2bfloat16_rn(static_cast<int>(t));
    const __nv_bfloat162 b2 = __halves2bfloat162(b, b);
    warp_results r;
    r.shfl = __half_as_ushort(__shfl_sync(0xffffffffu, h, static_cast<int>((lane + 1u) % 32u)));
    const __half2 x = __shfl_xor_sync(0xffffffffu, h2, 1);
    r.shfl_xor_x = __half_as_ushort(x.x);
    r.shfl_xor_y = __half_as_ushort(x.y);
    r.down = __bfloat16_as_ushort(__shfl_down_sync(0xffffffffu, b, 2));
    r.up_y = __bfloat16_as_ushort(__shfl_up_sync(0xffffffffu, b2, 3, 16).y);
    out[t] = r;
    old[t] = __half_as_ushort(atomicAdd(hsum, __float2half(1.0f)));
    atomicAdd(h2sum, __floats2half2_rn(1.0f, 0.5f));
    atomicAdd(bsum, __float2bfloat16(1.0f));
    atomicAdd(b2sum, __floats2bfloat162_rn(1.0f, 2.0f));
}

class Float16Kernel : public vokcu_test::emulator_test {
protected:
    void SetUp() override { VOKCU_REQUIRE_DEVICE(); }
};

TEST_F(Float16Kernel, ShufflesMoveTheBitsAndAtomicAddsLoseNoUpdate) {
    vokcu_test::on_each_worker_count([] {
        constexpr int n = 64;
        device_buffer<warp_results> out(n);
        device_buffer<__half> hsum(std::vector<__half>{__float2half(0.0f)});
        device_buffer<__half2> h2sum(std::vector<__half2>{__floats2half2_rn(0.0f, 0.0f)});
        device_buffer<__nv_bfloat16> bsum(std::vector<__nv_bfloat16>{__float2bfloat16(0.0f)});
        device_buffer<__nv_bfloat162> b2sum(std::vector<__nv_bfloat162>{__floats2bfloat162_rn(0.0f, 0.0f)});
        device_buffer<unsigned short> old(n);
        vokcuda::launch(shuffles_kf, 1, n, out.get(), hsum.get(), h2sum.get(), bsum.get(), b2sum.get(), old.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<warp_results> r = out.download();
        const auto half_of = [](int v) { return __half_as_ushort(__int2half_rn(v)); };
        const auto bf16_of = [](int v) { return __bfloat16_as_ushort(__int2bfloat16_rn(v)); };
        for (int t = 0; t < n; ++t) {
            const int lane = t % 32, warp = t - lane;
            SCOPED_TRACE(t);
            EXPECT_EQ(r[t].shfl, half_of(warp + (lane + 1) % 32));
            EXPECT_EQ(r[t].shfl_xor_x, half_of(t ^ 1));
            EXPECT_EQ(r[t].shfl_xor_y, half_of(t ^ 1) ^ 0x8000u);
            EXPECT_EQ(r[t].down, bf16_of(lane + 2 < 32 ? t + 2 : t));
            EXPECT_EQ(r[t].up_y, bf16_of(lane % 16 >= 3 ? t - 3 : t));
        }
        EXPECT_EQ(__half2float(hsum.download()[0]), 64.0f);
        const __half2 h2 = h2sum.download()[0];
        EXPECT_EQ(__low2float(h2), 64.0f);
        EXPECT_EQ(__high2float(h2), 32.0f);
        EXPECT_EQ(__bfloat162float(bsum.download()[0]), 64.0f);
        const __nv_bfloat162 b2 = b2sum.download()[0];
        EXPECT_EQ(__low2float(b2), 64.0f);
        EXPECT_EQ(__high2float(b2), 128.0f);
        // Each thread saw a different old value: 0, 1, ..., 63 in some order.
        std::vector<unsigned short> seen = old.download();
        std::sort(seen.begin(), seen.end());
        for (int v = 0; v < n; ++v) EXPECT_EQ(seen[v], half_of(v));
    });
}

}  // namespace
