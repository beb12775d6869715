// Device functions: vector types, atomics and intrinsics, run inside kernels and checked against
// host computations written independently of them (loops over bits, known answers, and the
// defining property of each rounding).
#include <vector_functions.h>
#include <vector_types.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using vokcu_test::bits;
using vokcu_test::device_buffer;
using vokcu_test::on_each_worker_count;

constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();
constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();

// One thread per row of a table: kernel(in, n, out) in one block.
template <class In, class Out>
std::vector<Out> run_rows(void (*kernel)(const In*, int, Out*), const std::vector<In>& in) {
    device_buffer<In> din(in);
    device_buffer<Out> dout(in.size());
    vokcuda::launch(kernel, 1, static_cast<int>(in.size()), din.get(), din.size(), dout.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return dout.download();
}

class DeviceFunctions : public vokcu_test::emulator_test {
protected:
    void SetUp() override { VOKCU_REQUIRE_DEVICE(); }
};

// ---------------------------------------------------------------------------------------------
// Vector types
// ---------------------------------------------------------------------------------------------
struct layout {
    const char* name;
    std::size_t size, align, expect_size, expect_align;
};
#define VOKCU_LAYOUT(T, s, a) layout{#T, sizeof(T), alignof(T), s, a}
#define VOKCU_FAMILY(T, e, a1, a2, a3, a4) \
    VOKCU_LAYOUT(T##1, e, a1), VOKCU_LAYOUT(T##2, 2 * e, a2), VOKCU_LAYOUT(T##3, 3 * e, a3), VOKCU_LAYOUT(T##4, 4 * e, a4)

// CUDA 13 deprecates the four-component 64-bit types in favour of explicitly aligned ones; their
// layout is still what programs rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(VectorTypes, SizesAndAlignmentsOfTheGpuTypes) {
    const std::size_t l = sizeof(long);
    const layout table[] = {VOKCU_FAMILY(char, 1, 1, 2, 1, 4),       VOKCU_FAMILY(uchar, 1, 1, 2, 1, 4),
                            VOKCU_FAMILY(short, 2, 2, 4, 2, 8),      VOKCU_FAMILY(ushort, 2, 2, 4, 2, 8),
                            VOKCU_FAMILY(int, 4, 4, 8, 4, 16),       VOKCU_FAMILY(uint, 4, 4, 8, 4, 16),
                            VOKCU_FAMILY(long, l, l, 2 * l, l, 16),  VOKCU_FAMILY(ulong, l, l, 2 * l, l, 16),
                            VOKCU_FAMILY(longlong, 8, 8, 16, 8, 16), VOKCU_FAMILY(ulonglong, 8, 8, 16, 8, 16),
                            VOKCU_FAMILY(float, 4, 4, 8, 4, 16),     VOKCU_FAMILY(double, 8, 8, 16, 8, 16),
                            VOKCU_LAYOUT(dim3, 12, 4)};
    for (const layout& t : table) {
        EXPECT_EQ(t.size, t.expect_size) << t.name;
        EXPECT_EQ(t.align, t.expect_align) << t.name;
    }
}
#pragma GCC diagnostic pop
#undef VOKCU_FAMILY
#undef VOKCU_LAYOUT

struct made {
    char4 c;
    uchar3 uc;
    short2 s;
    ushort4 us;
    int3 i;
    uint2 u;
    long2 l;
    ulong1 ul;
    longlong2 ll;
    ulonglong3 ull;
    float4 f;
    double2 d;
};

__global__ void make_kf(made* out) {
    out->c = make_char4(-1, 2, -3, 4);
    out->uc = make_uchar3(250, 1, 2);
    out->s = make_short2(-300, 300);
    out->us = make_ushort4(1, 2, 3, 65535);
    out->i = make_int3(-7, 8, INT_MIN);
    out->u = make_uint2(UINT_MAX, 5);
    out->l = make_long2(-9, 10);
    out->ul = make_ulong1(11);
    out->ll = make_longlong2(LLONG_MIN, 12);
    out->ull = make_ulonglong3(13, 14, ULLONG_MAX);
    out->f = make_float4(0.5f, -1.5f, 2.25f, 1e30f);
    out->d = make_double2(-0.125, 1e300);
}

TEST_F(DeviceFunctions, MakeFunctionsFillEveryComponentInOrder) {
    device_buffer<made> d(1);
    vokcuda::launch(make_kf, 1, 1, d.get());
    const made m = d.download()[0];
    EXPECT_EQ(m.c.x + 10 * m.c.y + 100 * m.c.z + 1000 * m.c.w, -1 + 20 - 300 + 4000);
    EXPECT_EQ(m.uc.x * 10000 + m.uc.y * 100 + m.uc.z, 2500102);
    EXPECT_EQ(m.s.x, -300);
    EXPECT_EQ(m.s.y, 300);
    EXPECT_EQ(m.us.w, 65535);
    EXPECT_EQ(m.us.x + m.us.y + m.us.z, 6);
    EXPECT_EQ(m.i.z, INT_MIN);
    EXPECT_EQ(m.i.x * m.i.y, -56);
    EXPECT_EQ(m.u.x, UINT_MAX);
    EXPECT_EQ(m.u.y, 5u);
    EXPECT_EQ(m.l.x * m.l.y, -90);
    EXPECT_EQ(m.ul.x, 11u);
    EXPECT_EQ(m.ll.x, LLONG_MIN);
    EXPECT_EQ(m.ll.y, 12);
    EXPECT_EQ(m.ull.x + m.ull.y, 27u);
    EXPECT_EQ(m.ull.z, ULLONG_MAX);
    EXPECT_EQ(m.f.x - m.f.y + m.f.z, 4.25f);
    EXPECT_EQ(m.f.w, 1e30f);
    EXPECT_EQ(m.d.x, -0.125);
    EXPECT_EQ(m.d.y, 1e300);
}

// ---------------------------------------------------------------------------------------------
// Atomics
// ---------------------------------------------------------------------------------------------
struct counters {
    int add_i;
    unsigned int add_u;
    unsigned long long add_ull;
    float add_f;
    double add_d;
    int sub_i;
    unsigned int sub_u;
    int min_i, max_i;
    unsigned int min_u, max_u;
    long long min_ll, max_ll;
    unsigned long long min_ull, max_ull;
    int and_i, or_i, xor_i;
    unsigned int and_u, or_u, xor_u;
    unsigned long long and_ull, or_ull, xor_ull;
    int scoped_block, scoped_system;
};

// A value per thread that spreads over the whole range of each type.
__host__ __device__ unsigned int spread(unsigned int t) { return (t * 2654435761u) ^ (t >> 3); }

__global__ void atomics_kf(counters* c) {
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned int v = spread(t);
    atomicAdd(&c->add_i, 1);
    atomicAdd(&c->add_u, 3u);
    atomicAdd(&c->add_ull, 1ull << 40);
    atomicAdd(&c->add_f, 0.25f);
    atomicAdd(&c->add_d, 0.5);
    atomicSub(&c->sub_i, 2);
    atomicSub(&c->sub_u, 1u);
    atomicMin(&c->min_i, static_cast<int>(v));
    atomicMax(&c->max_i, static_cast<int>(v));
    atomicMin(&c->min_u, v);
    atomicMax(&c->max_u, v);
    const long long wide = static_cast<long long>(static_cast<int>(v)) * 1000003;
    atomicMin(&c->min_ll, wide);
    atomicMax(&c->max_ll, wide);
    atomicMin(&c->min_ull, static_cast<unsigned long long>(v) << 31);
    atomicMax(&c->max_ull, static_cast<unsigned long long>(v) << 31);
    atomicAnd(&c->and_i, ~(1 << (t % 29)));
    atomicOr(&c->or_i, 1 << (t % 31));
    atomicXor(&c->xor_i, static_cast<int>(v));
    atomicAnd(&c->and_u, ~(1u << (t % 30)));
    atomicOr(&c->or_u, 1u << (t % 32));
    atomicXor(&c->xor_u, t);
    atomicAnd(&c->and_ull, ~(1ull << (t % 61)));
    atomicOr(&c->or_ull, 1ull << (t % 64));
    atomicXor(&c->xor_ull, static_cast<unsigned long long>(v) << 20);
    atomicAdd_block(&c->scoped_block, 1);
    atomicAdd_system(&c->scoped_system, 1);
}

TEST_F(DeviceFunctions, AtomicsOfManyBlocksGiveExactTotals) {
    const int blocks = 300;
    const int threads = 257;
    const unsigned int total = blocks * threads;
    counters expect{};
    expect.add_i = static_cast<int>(total);
    expect.add_u = 3 * total;
    expect.add_ull = static_cast<unsigned long long>(total) << 40;
    expect.add_f = 0.25f * total;  // every partial sum is a multiple of 1/4 below 2^22: exact
    expect.add_d = 0.5 * total;
    expect.sub_i = -2 * static_cast<int>(total);
    expect.sub_u = 0u - total;
    expect.min_i = INT_MAX, expect.max_i = INT_MIN, expect.min_u = UINT_MAX, expect.max_u = 0;
    expect.min_ll = LLONG_MAX, expect.max_ll = LLONG_MIN, expect.min_ull = ULLONG_MAX, expect.max_ull = 0;
    expect.and_i = -1, expect.and_u = UINT_MAX, expect.and_ull = ULLONG_MAX;
    expect.scoped_block = expect.scoped_system = static_cast<int>(total);
    for (unsigned int t = 0; t < total; ++t) {
        const unsigned int v = spread(t);
        const int s = static_cast<int>(v);
        const long long wide = static_cast<long long>(s) * 1000003;
        const unsigned long long shifted = static_cast<unsigned long long>(v) << 31;
        expect.min_i = std::min(expect.min_i, s), expect.max_i = std::max(expect.max_i, s);
        expect.min_u = std::min(expect.min_u, v), expect.max_u = std::max(expect.max_u, v);
        expect.min_ll = std::min(expect.min_ll, wide), expect.max_ll = std::max(expect.max_ll, wide);
        expect.min_ull = std::min(expect.min_ull, shifted), expect.max_ull = std::max(expect.max_ull, shifted);
        expect.and_i &= ~(1 << (t % 29)), expect.or_i |= 1 << (t % 31), expect.xor_i ^= s;
        expect.and_u &= ~(1u << (t % 30)), expect.or_u |= 1u << (t % 32), expect.xor_u ^= t;
        expect.and_ull &= ~(1ull << (t % 61)), expect.or_ull |= 1ull << (t % 64);
        expect.xor_ull ^= static_cast<unsigned long long>(v) << 20;
    }
    on_each_worker_count([&] {
        counters start{};
        start.min_i = INT_MAX, start.max_i = INT_MIN, start.min_u = UINT_MAX, start.max_u = 0;
        start.min_ll = LLONG_MAX, start.max_ll = LLONG_MIN, start.min_ull = ULLONG_MAX, start.max_ull = 0;
        start.and_i = -1, start.and_u = UINT_MAX, start.and_ull = ULLONG_MAX;
        device_buffer<counters> d(std::vector<counters>{start});
        vokcuda::launch(atomics_kf, blocks, threads, d.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const counters c = d.download()[0];
        EXPECT_EQ(c.add_i, expect.add_i);
        EXPECT_EQ(c.add_u, expect.add_u);
        EXPECT_EQ(c.add_ull, expect.add_ull);
        EXPECT_EQ(c.add_f, expect.add_f);
        EXPECT_EQ(c.add_d, expect.add_d);
        EXPECT_EQ(c.sub_i, expect.sub_i);
        EXPECT_EQ(c.sub_u, expect.sub_u);
        EXPECT_EQ(c.min_i, expect.min_i);
        EXPECT_EQ(c.max_i, expect.max_i);
        EXPECT_EQ(c.min_u, expect.min_u);
        EXPECT_EQ(c.max_u, expect.max_u);
        EXPECT_EQ(c.min_ll, expect.min_ll);
        EXPECT_EQ(c.max_ll, expect.max_ll);
        EXPECT_EQ(c.min_ull, expect.min_ull);
        EXPECT_EQ(c.max_ull, expect.max_ull);
        EXPECT_EQ(c.and_i, expect.and_i);
        EXPECT_EQ(c.or_i, expect.or_i);
        EXPECT_EQ(c.xor_i, expect.xor_i);
        EXPECT_EQ(c.and_u, expect.and_u);
        EXPECT_EQ(c.or_u, expect.or_u);
        EXPECT_EQ(c.xor_u, expect.xor_u);
        EXPECT_EQ(c.and_ull, expect.and_ull);
        EXPECT_EQ(c.or_ull, expect.or_ull);
        EXPECT_EQ(c.xor_ull, expect.xor_ull);
        EXPECT_EQ(c.scoped_block, expect.scoped_block);
        EXPECT_EQ(c.scoped_system, expect.scoped_system);
    });
}

struct slots {
    int i;
    unsigned int u;
    unsigned long long ull;
    float f;
};

// Every thread swaps its own value in and keeps what it took out.
__global__ void exchange_kf(slots* s, slots* taken) {
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    taken[t].i = atomicExch(&s->i, static_cast<int>(t + 1));
    taken[t].u = atomicExch_block(&s->u, t + 1);
    taken[t].ull = atomicExch_system(&s->ull, (t + 1ull) << 32);
    taken[t].f = atomicExch(&s->f, static_cast<float>(t + 1));
}

TEST_F(DeviceFunctions, ExchangesHandEveryValueOnExactlyOnce) {
    const int blocks = 40;
    const int threads = 100;
    const unsigned int total = blocks * threads;
    on_each_worker_count([&] {
        device_buffer<slots> s(std::vector<slots>{slots{0, 0, 0, 0.0f}});
        device_buffer<slots> taken(total);
        vokcuda::launch(exchange_kf, blocks, threads, s.get(), taken.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<slots> all = taken.download();
        all.push_back(s.download()[0]);  // the last value stays in the slot
        std::vector<int> seen_i(total + 1), seen_u(total + 1), seen_ull(total + 1), seen_f(total + 1);
        for (const slots& x : all) {
            ASSERT_LE(x.u, total);
            ASSERT_LE(x.ull >> 32, total);
            ASSERT_EQ(x.ull & 0xffffffffu, 0u);
            ++seen_i.at(x.i), ++seen_u[x.u], ++seen_ull[x.ull >> 32], ++seen_f.at(static_cast<std::size_t>(x.f));
        }
        const std::vector<int> once(total + 1, 1);
        EXPECT_EQ(seen_i, once);
        EXPECT_EQ(seen_u, once);
        EXPECT_EQ(seen_ull, once);
        EXPECT_EQ(seen_f, once);
    });
}

struct cas_counters {
    int i;
    unsigned int u;
    unsigned long long ull;
    unsigned short us;
    unsigned short us_high;  // the other half of the word: a 16-bit CAS leaves it alone
};

// Increments through compare-and-swap loops that begin with a guess and learn the value from each
// failed swap, as CUDA programs build atomics the hardware lacks.
template <class T>
__device__ void cas_increment(T* p) {
    T assumed = 0;
    for (;;) {
        const T old = atomicCAS(p, assumed, static_cast<T>(assumed + 1));
        if (old == assumed) return;
        assumed = old;
    }
}

__global__ void cas_kf(cas_counters* c) {
    cas_increment(&c->i);
    cas_increment(&c->u);
    cas_increment(&c->ull);
    cas_increment(&c->us);
}

TEST_F(DeviceFunctions, CompareAndSwapLoopsCountEveryThread) {
    const int blocks = 64;
    const int threads = 300;
    on_each_worker_count([&] {
        device_buffer<cas_counters> c(std::vector<cas_counters>{cas_counters{0, 0, 0, 0, 0xbeef}});
        vokcuda::launch(cas_kf, blocks, threads, c.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const cas_counters r = c.download()[0];
        EXPECT_EQ(r.i, blocks * threads);
        EXPECT_EQ(r.u, static_cast<unsigned int>(blocks * threads));
        EXPECT_EQ(r.ull, static_cast<unsigned long long>(blocks * threads));
        EXPECT_EQ(r.us, static_cast<unsigned short>(blocks * threads));  // 19200 < 65536
        EXPECT_EQ(r.us_high, 0xbeef);
    });
}

// atomicInc and atomicDec on a table of (old, limit): the returned old value and the new one.
struct wrap_row {
    unsigned int old, limit;
    unsigned int inc_ret, inc_new, dec_ret, dec_new;
};

__global__ void wrap_kf(const wrap_row* in, int n, wrap_row* out) {
    const int i = threadIdx.x;
    if (i >= n) return;
    wrap_row& r = out[i];  // atomics work on global or shared memory only
    r = in[i];
    r.inc_new = r.dec_new = r.old;
    r.inc_ret = atomicInc(&r.inc_new, r.limit);
    r.dec_ret = atomicDec(&r.dec_new, r.limit);
}

TEST_F(DeviceFunctions, IncAndDecWrapAtTheirLimit) {
    // inc: old >= limit ? 0 : old + 1; dec: old == 0 || old > limit ? limit : old - 1
    const unsigned int cases[][4] = {{0, 9, 1, 9},          {8, 9, 9, 7},         {9, 9, 0, 8},
                                     {20, 9, 0, 9},         {0, 0, 0, 0},         {5, 0, 0, 0},
                                     {UINT_MAX, UINT_MAX, 0, UINT_MAX - 1},     {UINT_MAX - 1, UINT_MAX, UINT_MAX, UINT_MAX - 2},
                                     {0, UINT_MAX, 1, UINT_MAX}, {UINT_MAX, 7, 0, 7}};
    std::vector<wrap_row> rows;
    for (const auto& c : cases) rows.push_back(wrap_row{c[0], c[1], 0, 0, 0, 0});
    const std::vector<wrap_row> out = run_rows(wrap_kf, rows);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const auto& c = cases[k];
        EXPECT_EQ(out[k].inc_ret, c[0]) << c[0] << ", " << c[1];
        EXPECT_EQ(out[k].dec_ret, c[0]) << c[0] << ", " << c[1];
        EXPECT_EQ(out[k].inc_new, c[2]) << c[0] << ", " << c[1];
        EXPECT_EQ(out[k].dec_new, c[3]) << c[0] << ", " << c[1];
    }
}

// Many threads step one counter each way; the values handed out follow the wrapping sequence.
__global__ void wrap_many_kf(unsigned int* counters, unsigned int limit, unsigned int* inc_seen, unsigned int* dec_seen) {
    atomicAdd(&inc_seen[atomicInc(&counters[0], limit)], 1u);
    atomicAdd(&dec_seen[atomicDec(&counters[1], limit)], 1u);
}

TEST_F(DeviceFunctions, IncAndDecFromManyThreadsHandOutEachValueInTurn) {
    const unsigned int limit = 9;
    const int blocks = 37;
    const int threads = 129;
    const unsigned int total = blocks * threads;
    std::vector<unsigned int> inc_expect(limit + 1), dec_expect(limit + 1);
    unsigned int inc = 0, dec = 0;
    for (unsigned int k = 0; k < total; ++k) {
        ++inc_expect[inc], ++dec_expect[dec];
        inc = inc == limit ? 0 : inc + 1;
        dec = dec == 0 ? limit : dec - 1;
    }
    on_each_worker_count([&] {
        device_buffer<unsigned int> counters(std::vector<unsigned int>{0, 0});
        device_buffer<unsigned int> inc_seen(std::vector<unsigned int>(limit + 1, 0));
        device_buffer<unsigned int> dec_seen(std::vector<unsigned int>(limit + 1, 0));
        vokcuda::launch(wrap_many_kf, blocks, threads, counters.get(), limit, inc_seen.get(), dec_seen.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(counters.download(), (std::vector<unsigned int>{inc, dec}));
        EXPECT_EQ(inc_seen.download(), inc_expect);
        EXPECT_EQ(dec_seen.download(), dec_expect);
    });
}

// Float atomics compare bit patterns: NaN stays NaN, -0 + +0 is +0, and a huge value absorbs.
__global__ void float_atomic_edges_kf(float* f, double* d) {
    atomicAdd(&f[0], 1.0f);
    atomicAdd(&f[1], 0.0f);
    atomicAdd(&f[2], 1.0f);
    atomicAdd(&d[0], 1.0);
    atomicAdd(&d[1], -dinf);
}

TEST_F(DeviceFunctions, FloatAtomicsOnSpecialValues) {
    device_buffer<float> f(std::vector<float>{fnan, -0.0f, 3e38f});
    device_buffer<double> d(std::vector<double>{dnan, dinf});
    vokcuda::launch(float_atomic_edges_kf, 1, 1, f.get(), d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> rf = f.download();
    const std::vector<double> rd = d.download();
    EXPECT_TRUE(std::isnan(rf[0]));
    EXPECT_EQ(bits(rf[1]), bits(0.0f));
    EXPECT_EQ(rf[2], 3e38f);
    EXPECT_TRUE(std::isnan(rd[0]));
    EXPECT_TRUE(std::isnan(rd[1]));  // inf + -inf
}

// ---------------------------------------------------------------------------------------------
// Integer intrinsics
// ---------------------------------------------------------------------------------------------
template <class U>
int ref_popc(U x) {
    int n = 0;
    for (; x != 0; x >>= 1) n += static_cast<int>(x & 1u);
    return n;
}
template <class U>
int ref_clz(U x) {
    int n = 0;
    for (int b = static_cast<int>(sizeof(U) * 8) - 1; b >= 0 && ((x >> b) & 1u) == 0; --b) ++n;
    return n;
}
template <class U>
int ref_ffs(U x) {
    for (int b = 0; b < static_cast<int>(sizeof(U) * 8); ++b) {
        if ((x >> b) & 1u) return b + 1;
    }
    return 0;
}
template <class U>
U ref_brev(U x) {
    U r = 0;
    for (unsigned int b = 0; b < sizeof(U) * 8; ++b) r |= static_cast<U>((x >> b) & 1u) << (sizeof(U) * 8 - 1 - b);
    return r;
}

const unsigned int words[] = {0u,          1u,          2u,          3u,          0x7fffffffu, 0x80000000u,
                              0x80000001u, 0xffffffffu, 0xfffffffeu, 0x12345678u, 0x00ff00ffu, 0xdeadbeefu,
                              0x00800000u, 0x00ffffffu, 0x01000000u, 0xff7fffffu, 0x55555555u, 0x0000ffffu};

struct bit_row {
    unsigned int x, y;
    int popc, clz, ffs;
    unsigned int brev;
    int mul24;
    unsigned int umul24;
    int mulhi;
    unsigned int umulhi, sad, usad;
    int hadd, rhadd;
    unsigned int uhadd, urhadd;
    unsigned int fl[8], fr[8], flc[8], frc[8];
};

__device__ const unsigned int shifts[8] = {0, 1, 7, 31, 32, 33, 63, 0xffffffffu};

__global__ void bits_kf(const bit_row* in, int n, bit_row* out) {
    const int i = threadIdx.x;
    if (i >= n) return;
    bit_row r = in[i];
    const int sx = static_cast<int>(r.x);
    const int sy = static_cast<int>(r.y);
    r.popc = __popc(r.x);
    r.clz = __clz(sx);
    r.ffs = __ffs(sx);
    r.brev = __brev(r.x);
    r.mul24 = __mul24(sx, sy);
    r.umul24 = __umul24(r.x, r.y);
    r.mulhi = __mulhi(sx, sy);
    r.umulhi = __umulhi(r.x, r.y);
    r.sad = __sad(sx, sy, 0x9u);
    r.usad = __usad(r.x, r.y, 0xfffffff0u);
    r.hadd = __hadd(sx, sy);
    r.rhadd = __rhadd(sx, sy);
    r.uhadd = __uhadd(r.x, r.y);
    r.urhadd = __urhadd(r.x, r.y);
    for (int k = 0; k < 8; ++k) {
        r.fl[k] = __funnelshift_l(r.x, r.y, shifts[k]);
        r.fr[k] = __funnelshift_r(r.x, r.y, shifts[k]);
        r.flc[k] = __funnelshift_lc(r.x, r.y, shifts[k]);
        r.frc[k] = __funnelshift_rc(r.x, r.y, shifts[k]);
    }
    out[i] = r;
}

// The signed 24-bit value in the low bits of x.
long long low24(unsigned int x) {
    long long v = x & 0xffffff;
    return v >= 0x800000 ? v - 0x1000000 : v;
}

TEST_F(DeviceFunctions, IntegerIntrinsicsOnEdgeWords) {
    std::vector<bit_row> rows;
    for (unsigned int x : words) {
        for (unsigned int y : {0u, 1u, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0x00ffffffu, 0x87654321u, x}) {
            bit_row r{};
            r.x = x, r.y = y;
            rows.push_back(r);
        }
    }
    const unsigned int host_shifts[8] = {0, 1, 7, 31, 32, 33, 63, 0xffffffffu};
    const std::vector<bit_row> out = run_rows(bits_kf, rows);
    for (const bit_row& r : out) {
        const unsigned int x = r.x, y = r.y;
        const long long sx = static_cast<int>(x), sy = static_cast<int>(y);
        SCOPED_TRACE(testing::Message() << std::hex << "x = " << x << ", y = " << y);
        EXPECT_EQ(r.popc, ref_popc(x));
        EXPECT_EQ(r.clz, ref_clz(x));
        EXPECT_EQ(r.ffs, ref_ffs(x));
        EXPECT_EQ(r.brev, ref_brev(x));
        EXPECT_EQ(r.mul24, static_cast<int>(static_cast<unsigned int>(low24(x) * low24(y))));
        EXPECT_EQ(r.umul24, static_cast<unsigned int>(static_cast<unsigned long long>(x & 0xffffff) * (y & 0xffffff)));
        EXPECT_EQ(r.mulhi, static_cast<int>(std::floor(static_cast<long double>(sx * sy) / 4294967296.0L)));
        EXPECT_EQ(r.umulhi, static_cast<unsigned int>(static_cast<unsigned long long>(x) * y / 4294967296ull));
        EXPECT_EQ(r.sad, static_cast<unsigned int>(std::llabs(sx - sy) + 9));
        EXPECT_EQ(r.usad, static_cast<unsigned int>(std::llabs(static_cast<long long>(x) - y) + 0xfffffff0ll));
        EXPECT_EQ(r.hadd, static_cast<int>(std::floor((sx + sy) / 2.0L)));
        EXPECT_EQ(r.rhadd, static_cast<int>(std::floor((sx + sy + 1) / 2.0L)));
        EXPECT_EQ(r.uhadd, static_cast<unsigned int>((static_cast<long long>(x) + y) / 2));
        EXPECT_EQ(r.urhadd, static_cast<unsigned int>((static_cast<long long>(x) + y + 1) / 2));
        for (int k = 0; k < 8; ++k) {
            const unsigned int s = host_shifts[k] & 31u;
            const unsigned int c = std::min(host_shifts[k], 32u);
            EXPECT_EQ(r.fl[k], s == 0 ? y : (y << s) | (x >> (32 - s))) << "shift " << host_shifts[k];
            EXPECT_EQ(r.fr[k], s == 0 ? x : (x >> s) | (y << (32 - s))) << "shift " << host_shifts[k];
            EXPECT_EQ(r.flc[k], c == 32 ? x : c == 0 ? y : (y << c) | (x >> (32 - c))) << "shift " << host_shifts[k];
            EXPECT_EQ(r.frc[k], c == 32 ? y : c == 0 ? x : (x >> c) | (y << (32 - c))) << "shift " << host_shifts[k];
        }
    }
}

struct wide_row {
    unsigned long long x, y;
    int popc, clz, ffs;
    unsigned long long brev, umulhi;
    long long mulhi;
};

__global__ void wide_bits_kf(const wide_row* in, int n, wide_row* out) {
    const int i = threadIdx.x;
    if (i >= n) return;
    wide_row r = in[i];
    const long long sx = static_cast<long long>(r.x);
    r.popc = __popcll(r.x);
    r.clz = __clzll(sx);
    r.ffs = __ffsll(sx);
    r.brev = __brevll(r.x);
    r.umulhi = __umul64hi(r.x, r.y);
    r.mulhi = __mul64hi(sx, static_cast<long long>(r.y));
    out[i] = r;
}

// The high half of a 64 x 64-bit product from 32-bit pieces.
unsigned long long ref_umul64hi(unsigned long long x, unsigned long long y) {
    const unsigned long long xl = x & 0xffffffffu, xh = x >> 32, yl = y & 0xffffffffu, yh = y >> 32;
    const unsigned long long ll = xl * yl, lh = xl * yh, hl = xh * yl, hh = xh * yh;
    const unsigned long long mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    return hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

TEST_F(DeviceFunctions, SixtyFourBitIntrinsicsOnEdgeWords) {
    const unsigned long long values[] = {0ull, 1ull, 0xffffffffffffffffull, 0x8000000000000000ull, 0x7fffffffffffffffull,
                                         0x100000000ull, 0xffffffffull, 0x0123456789abcdefull, 0xfedcba9876543210ull,
                                         0x8000000000000001ull, 3ull};
    std::vector<wide_row> rows;
    for (unsigned long long x : values) {
        for (unsigned long long y : values) rows.push_back(wide_row{x, y, 0, 0, 0, 0, 0, 0});
    }
    const std::vector<wide_row> out = run_rows(wide_bits_kf, rows);
    for (const wide_row& r : out) {
        SCOPED_TRACE(testing::Message() << std::hex << "x = " << r.x << ", y = " << r.y);
        EXPECT_EQ(r.popc, ref_popc(r.x));
        EXPECT_EQ(r.clz, ref_clz(r.x));
        EXPECT_EQ(r.ffs, ref_ffs(r.x));
        EXPECT_EQ(r.brev, ref_brev(r.x));
        EXPECT_EQ(r.umulhi, ref_umul64hi(r.x, r.y));
        // Signed high half: the unsigned one less y for a negative x and less x for a negative y.
        unsigned long long hi = ref_umul64hi(r.x, r.y);
        if (r.x >> 63) hi -= r.y;
        if (r.y >> 63) hi -= r.x;
        EXPECT_EQ(static_cast<unsigned long long>(r.mulhi), hi);
    }
}

__global__ void byte_perm_kf(const unsigned int* in, int n, unsigned int* out) {
    const int i = threadIdx.x;
    if (i < n) out[i] = __byte_perm(0x33221100u, 0x77665544u, in[i]);
}

TEST_F(DeviceFunctions, BytePermutePicksBytesByTheLowThreeBitsOfEachSelector) {
    const unsigned int cases[][2] = {{0x3210u, 0x33221100u},     {0x7654u, 0x77665544u}, {0x0123u, 0x00112233u},
                                     {0x5140u, 0x55114400u},     {0x8888u, 0x00000000u}, {0xfedcu, 0x77665544u},
                                     {0xabcd3210u, 0x33221100u}, {0x4444u, 0x44444444u}, {0x0007u, 0x00000077u}};
    std::vector<unsigned int> selectors;
    for (const auto& c : cases) selectors.push_back(c[0]);
    const std::vector<unsigned int> out = run_rows(byte_perm_kf, selectors);
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], cases[k][1]) << std::hex << cases[k][0];
}

// ---------------------------------------------------------------------------------------------
// Reinterpretation
// ---------------------------------------------------------------------------------------------
struct reinterpret_row {
    double d;
    float f;
    long long d_bits;
    int f_bits, hi, lo;
    unsigned int f_ubits;
    double from_bits, from_halves;
    float from_int, from_uint;
};

__global__ void reinterpret_kf(const reinterpret_row* in, int n, reinterpret_row* out) {
    const int i = threadIdx.x;
    if (i >= n) return;
    reinterpret_row r = in[i];
    r.d_bits = __double_as_longlong(r.d);
    r.f_bits = __float_as_int(r.f);
    r.f_ubits = __float_as_uint(r.f);
    r.hi = __double2hiint(r.d);
    r.lo = __double2loint(r.d);
    r.from_bits = __longlong_as_double(r.d_bits);
    r.from_halves = __hiloint2double(r.hi, r.lo);
    r.from_int = __int_as_float(r.f_bits);
    r.from_uint = __uint_as_float(r.f_ubits);
    out[i] = r;
}

TEST_F(DeviceFunctions, ReinterpretationKeepsEveryBit) {
    const double values[] = {0.0, -0.0, 1.0, -2.5, dinf, -dinf, 5e-324, DBL_MAX, 0.1};
    std::vector<reinterpret_row> rows;
    for (double v : values) rows.push_back(reinterpret_row{v, static_cast<float>(v), 0, 0, 0, 0, 0, 0, 0, 0, 0});
    reinterpret_row payload{};
    payload.d = __builtin_nan("0x5a5a5");  // a NaN with a payload
    payload.f = __builtin_nanf("0x1234");
    rows.push_back(payload);
    for (const reinterpret_row& r : run_rows(reinterpret_kf, rows)) {
        const std::uint64_t db = bits(r.d);
        EXPECT_EQ(static_cast<std::uint64_t>(r.d_bits), db);
        EXPECT_EQ(static_cast<std::uint32_t>(r.f_bits), bits(r.f));
        EXPECT_EQ(r.f_ubits, bits(r.f));
        EXPECT_EQ(static_cast<std::uint32_t>(r.hi), db >> 32);
        EXPECT_EQ(static_cast<std::uint32_t>(r.lo), db & 0xffffffffu);
        EXPECT_EQ(bits(r.from_bits), db);
        EXPECT_EQ(bits(r.from_halves), db);
        EXPECT_EQ(bits(r.from_int), bits(r.f));
        EXPECT_EQ(bits(r.from_uint), bits(r.f));
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions with a named rounding (index 0 to 3: _rn, _rz, _ru, _rd)
// ---------------------------------------------------------------------------------------------
struct to_int_row {
    int i[4];
    unsigned int u[4];
    long long ll[4];
    unsigned long long ull[4];
    float narrowed[4];
};

#define VOKCU_FOUR(dst, name, x) dst[0] = name##_rn(x), dst[1] = name##_rz(x), dst[2] = name##_ru(x), dst[3] = name##_rd(x)

__global__ void float_to_int_kf(const float* in, int n, to_int_row* out) {
    const int k = threadIdx.x;
    if (k >= n) return;
    const float x = in[k];
    to_int_row r{};
    VOKCU_FOUR(r.i, __float2int, x);
    VOKCU_FOUR(r.u, __float2uint, x);
    VOKCU_FOUR(r.ll, __float2ll, x);
    VOKCU_FOUR(r.ull, __float2ull, x);
    out[k] = r;
}

__global__ void double_to_int_kf(const double* in, int n, to_int_row* out) {
    const int k = threadIdx.x;
    if (k >= n) return;
    const double x = in[k];
    to_int_row r{};
    VOKCU_FOUR(r.i, __double2int, x);
    VOKCU_FOUR(r.u, __double2uint, x);
    VOKCU_FOUR(r.ll, __double2ll, x);
    VOKCU_FOUR(r.ull, __double2ull, x);
    VOKCU_FOUR(r.narrowed, __double2float, x);
    out[k] = r;
}

// A value and its integer rounded to nearest even, toward zero, up and down.
struct rounded_case {
    long double x, rn, rz, ru, rd;
};

// The rounded integer clamped to the range of I, as the conversions saturate.
template <class I>
I clamped(long double v) {
    if (v < static_cast<long double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (v > static_cast<long double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

template <class Row>
void expect_rounded(const Row& r, const rounded_case& c) {
    const long double expect[4] = {c.rn, c.rz, c.ru, c.rd};
    for (int m = 0; m < 4; ++m) {
        SCOPED_TRACE(testing::Message() << "mode " << m);
        EXPECT_EQ(r.i[m], clamped<int>(expect[m]));
        EXPECT_EQ(r.u[m], clamped<unsigned int>(expect[m]));
        EXPECT_EQ(r.ll[m], clamped<long long>(expect[m]));
        EXPECT_EQ(r.ull[m], clamped<unsigned long long>(expect[m]));
    }
}

const long double p31 = 2147483648.0L, p32 = 4294967296.0L, p63 = 9223372036854775808.0L,
                  p64 = 18446744073709551616.0L;

// Cases exact in float, so that the same table serves double.
const rounded_case shared_cases[] = {
    {0.0L, 0, 0, 0, 0},
    {-0.0L, 0, 0, 0, 0},
    {2.5L, 2, 2, 3, 2},
    {3.5L, 4, 3, 4, 3},
    {-2.5L, -2, -2, -2, -3},
    {-3.5L, -4, -3, -3, -4},
    {0.5L, 0, 0, 1, 0},
    {-0.5L, 0, 0, 0, -1},
    {1.5L, 2, 1, 2, 1},
    {-0.75L, -1, 0, 0, -1},
    {0.25L, 0, 0, 1, 0},
    {7.0L, 7, 7, 7, 7},
    {0x1p-149L, 0, 0, 1, 0},
    {-0x1p-149L, 0, 0, 0, -1},
    {2147483520.0L, 2147483520.0L, 2147483520.0L, 2147483520.0L, 2147483520.0L},  // below 2^31
    {p31, p31, p31, p31, p31},
    {-p31, -p31, -p31, -p31, -p31},
    {4294967040.0L, 4294967040.0L, 4294967040.0L, 4294967040.0L, 4294967040.0L},  // below 2^32
    {p32, p32, p32, p32, p32},
    {p63, p63, p63, p63, p63},
    {-p63, -p63, -p63, -p63, -p63},
    {p64, p64, p64, p64, p64},
    {1e30L, 1e30L, 1e30L, 1e30L, 1e30L},
    {-1e30L, -1e30L, -1e30L, -1e30L, -1e30L},
    {16777215.5L, 16777216, 16777215, 16777216, 16777215},
};

TEST_F(DeviceFunctions, FloatToIntegerRoundsAndSaturates) {
    std::vector<float> in;
    for (const rounded_case& c : shared_cases) in.push_back(static_cast<float>(c.x));
    in[in.size() - 1] = 8388607.5f;  // 16777215.5 is not a float: the largest tie below 2^23
    const float specials[] = {finf, -finf, fnan};
    in.insert(in.end(), specials, specials + 3);
    const std::vector<to_int_row> out = run_rows(float_to_int_kf, in);
    for (std::size_t k = 0; k + 3 < in.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "x = " << in[k]);
        rounded_case c = shared_cases[k];
        if (k == in.size() - 4) c = rounded_case{8388607.5L, 8388608, 8388607, 8388608, 8388607};
        expect_rounded(out[k], c);
    }
    const std::size_t s = in.size() - 3;
    expect_rounded(out[s], rounded_case{finf, p64, p64, p64, p64});
    expect_rounded(out[s + 1], rounded_case{-finf, -p64, -p64, -p64, -p64});
    for (int m = 0; m < 4; ++m) {  // NaN: 0 in 32 bits, the top bit alone in 64
        EXPECT_EQ(out[s + 2].i[m], 0);
        EXPECT_EQ(out[s + 2].u[m], 0u);
        EXPECT_EQ(out[s + 2].ll[m], LLONG_MIN);
        EXPECT_EQ(out[s + 2].ull[m], 1ull << 63);
    }
}

TEST_F(DeviceFunctions, DoubleToIntegerRoundsAndSaturates) {
    std::vector<rounded_case> cases(std::begin(shared_cases), std::end(shared_cases));
    const rounded_case more[] = {
        {4294967295.5L, p32, 4294967295.0L, p32, 4294967295.0L},
        {-2147483648.5L, -p31, -p31, -p31, -2147483649.0L},
        {2147483647.5L, p31, 2147483647.0L, p31, 2147483647.0L},
        {9007199254740991.0L, 9007199254740991.0L, 9007199254740991.0L, 9007199254740991.0L, 9007199254740991.0L},
        {4503599627370495.5L, 4503599627370496.0L, 4503599627370495.0L, 4503599627370496.0L, 4503599627370495.0L},
        {18446744073709549568.0L, 18446744073709549568.0L, 18446744073709549568.0L, 18446744073709549568.0L,
         18446744073709549568.0L},
        {0x1p-1074L, 0, 0, 1, 0},
        {0.49999999999999994L, 0, 0, 1, 0},
        {1e300L, 1e300L, 1e300L, 1e300L, 1e300L},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    std::vector<double> in;
    for (const rounded_case& c : cases) in.push_back(static_cast<double>(c.x));
    in.push_back(dinf), in.push_back(-dinf), in.push_back(dnan);
    const std::vector<to_int_row> out = run_rows(double_to_int_kf, in);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "x = " << in[k]);
        expect_rounded(out[k], cases[k]);
    }
    const std::size_t s = cases.size();
    expect_rounded(out[s], rounded_case{dinf, p64, p64, p64, p64});
    expect_rounded(out[s + 1], rounded_case{-dinf, -p64, -p64, -p64, -p64});
    for (int m = 0; m < 4; ++m) {  // NaN from double: the top bit alone
        EXPECT_EQ(out[s + 2].i[m], INT_MIN);
        EXPECT_EQ(out[s + 2].u[m], 1u << 31);
        EXPECT_EQ(out[s + 2].ll[m], LLONG_MIN);
        EXPECT_EQ(out[s + 2].ull[m], 1ull << 63);
    }
}

// r is `exact` rounded in mode m (0 nearest even, 1 toward zero, 2 up, 3 down): it lies on the
// mode's side of exact and its neighbour in that direction lies beyond it.
template <class F>
::testing::AssertionResult rounds_to(long double exact, F r, int m) {
    if (!std::isfinite(r)) return ::testing::AssertionFailure() << "not finite: " << r;
    const long double v = r;
    const long double below = std::nextafter(r, -std::numeric_limits<F>::infinity());
    const long double above = std::nextafter(r, std::numeric_limits<F>::infinity());
    bool ok = false;
    switch (m) {
        case 0: {
            const long double lo = (below + v) / 2, hi = (v + above) / 2;
            const bool even = (bits(r) & 1u) == 0;
            ok = (lo < exact && exact < hi) || ((exact == lo || exact == hi) && even);
            break;
        }
        case 1: ok = exact >= 0 ? (v <= exact && exact < above) : (below < exact && exact <= v); break;
        case 2: ok = below < exact && exact <= v; break;
        default: ok = v <= exact && exact < above; break;
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << exact << " in mode " << m << " gave " << r;
}

struct from_int_row {
    float f[4];
    double d[4];
};

__device__ void to_floats(int x, float* f, double* d) {
    VOKCU_FOUR(f, __int2float, x);
    d[0] = d[1] = d[2] = d[3] = __int2double_rn(x);
}
__device__ void to_floats(unsigned int x, float* f, double* d) {
    VOKCU_FOUR(f, __uint2float, x);
    d[0] = d[1] = d[2] = d[3] = __uint2double_rn(x);
}
__device__ void to_floats(long long x, float* f, double* d) {
    VOKCU_FOUR(f, __ll2float, x);
    VOKCU_FOUR(d, __ll2double, x);
}
__device__ void to_floats(unsigned long long x, float* f, double* d) {
    VOKCU_FOUR(f, __ull2float, x);
    VOKCU_FOUR(d, __ull2double, x);
}

template <class I>
__global__ void from_integer_kf(const I* in, int n, from_int_row* out) {
    const int k = threadIdx.x;
    if (k < n) to_floats(in[k], out[k].f, out[k].d);
}

template <class I>
void expect_integers_round(const std::vector<I>& in) {
    const std::vector<from_int_row> out = run_rows(from_integer_kf<I>, in);
    for (std::size_t k = 0; k < in.size(); ++k) {
        const long double exact = static_cast<long double>(in[k]);  // 64 significant bits at least
        for (int m = 0; m < 4; ++m) {
            EXPECT_TRUE(rounds_to(exact, out[k].f[m], m)) << in[k];
            EXPECT_TRUE(rounds_to(exact, out[k].d[m], m)) << in[k];
        }
        EXPECT_EQ(bits(out[k].f[0]), bits(static_cast<float>(in[k])));  // the host rounds to nearest as well
    }
}

TEST_F(DeviceFunctions, IntegerToFloatingRoundsInEachMode) {
    expect_integers_round(std::vector<int>{0, 1, -1, 16777216, 16777217, 16777219, -16777217, -16777219, INT_MAX,
                                           INT_MIN, INT_MIN + 1, 123456789, -123456789, 33554435});
    expect_integers_round(std::vector<unsigned int>{0u, 1u, 16777217u, 0x80000001u, 0xffffff7fu, 0xffffff80u,
                                                    0xffffff81u, UINT_MAX});
    expect_integers_round(std::vector<long long>{0, -1, LLONG_MAX, LLONG_MIN, LLONG_MIN + 1, 9007199254740993ll,
                                                 -9007199254740993ll, 9007199254740995ll, 36028797018963971ll,
                                                 -36028797018963969ll, 1ll << 40});
    expect_integers_round(std::vector<unsigned long long>{0ull, 1ull, ULLONG_MAX, ULLONG_MAX - 1024, 1ull << 63,
                                                          (1ull << 63) + 1, 9007199254740993ull,
                                                          18446744073709549568ull, 18446744073709550592ull});
}

TEST_F(DeviceFunctions, DoubleToFloatRoundsInEachMode) {
    const double in[] = {0.1,     -0.1,   1.0 / 3.0, 1.0 + 0x1p-24, 1.0 + 0x1p-24 + 0x1p-40, 1.0 + 3 * 0x1p-24,
                         -(1.0 + 0x1p-24), 1e-40, -1e-40, 0x1p-150, 0x1.8p-150, 0x1p-149 + 0x1p-200, 3.4e38,
                         -3e38,   1e-300};
    const std::vector<to_int_row> out = run_rows(double_to_int_kf, std::vector<double>(std::begin(in), std::end(in)));
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (int m = 0; m < 4; ++m) EXPECT_TRUE(rounds_to(static_cast<long double>(in[k]), out[k].narrowed[m], m));
    }
    EXPECT_EQ(bits(out.back().narrowed[0]), bits(0.0f));
    // Beyond the float range: infinity where the mode rounds outward, else the largest float.
    const std::vector<to_int_row> big = run_rows(double_to_int_kf, std::vector<double>{1e300, -1e300, DBL_MAX, dnan});
    const float expect_pos[4] = {finf, FLT_MAX, finf, FLT_MAX};
    const float expect_neg[4] = {-finf, -FLT_MAX, -FLT_MAX, -finf};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(big[0].narrowed[m], expect_pos[m]) << "mode " << m;
        EXPECT_EQ(big[1].narrowed[m], expect_neg[m]) << "mode " << m;
        EXPECT_EQ(big[2].narrowed[m], expect_pos[m]) << "mode " << m;
        EXPECT_TRUE(std::isnan(big[3].narrowed[m])) << "mode " << m;
    }
}
#undef VOKCU_FOUR

// ---------------------------------------------------------------------------------------------
// Arithmetic rounded to nearest
// ---------------------------------------------------------------------------------------------
struct arith_row {
    float x, y;
    double dx, dy;
    float add, sub, mul, div, rcp, sqrt, rsqrt;
    double dadd, dsub, dmul, ddiv, drcp, dsqrt;
};

__global__ void arith_kf(const arith_row* in, int n, arith_row* out) {
    const int k = threadIdx.x;
    if (k >= n) return;
    arith_row r = in[k];
    r.add = __fadd_rn(r.x, r.y);
    r.sub = __fsub_rn(r.x, r.y);
    r.mul = __fmul_rn(r.x, r.y);
    r.div = __fdiv_rn(r.x, r.y);
    r.rcp = __frcp_rn(r.x);
    r.sqrt = __fsqrt_rn(r.x);
    r.rsqrt = __frsqrt_rn(r.x);
    r.dadd = __dadd_rn(r.dx, r.dy);
    r.dsub = __dsub_rn(r.dx, r.dy);
    r.dmul = __dmul_rn(r.dx, r.dy);
    r.ddiv = __ddiv_rn(r.dx, r.dy);
    r.drcp = __drcp_rn(r.dx);
    r.dsqrt = __dsqrt_rn(r.dx);
    out[k] = r;
}

// Same bits, or both NaN.
template <class F>
::testing::AssertionResult same_value(F got, F expect) {
    if ((std::isnan(got) && std::isnan(expect)) || bits(got) == bits(expect)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << got << " instead of " << expect;
}

TEST_F(DeviceFunctions, RoundedArithmeticIsCorrectlyRounded) {
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, 0.1f, 1e-45f, FLT_MIN, 1.1754942e-38f, FLT_MAX, -FLT_MAX,
                            finf, -finf, fnan, 1.0000001f, 7e-39f, 16777215.0f, 2.0f};
    std::vector<arith_row> rows;
    for (float x : values) {
        for (float y : values) {
            arith_row r{};
            r.x = x, r.y = y, r.dx = static_cast<double>(x) * (1.0 + 0x1p-30), r.dy = y;
            rows.push_back(r);
        }
    }
    for (const arith_row& r : run_rows(arith_kf, rows)) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << "x = " << r.x << ", y = " << r.y);
        const double x = r.x, y = r.y;
        // The exact result rounded to double and then to float: the same as rounding it to float
        // at once, for these operations on floats.
        EXPECT_TRUE(same_value(r.add, static_cast<float>(x + y)));
        EXPECT_TRUE(same_value(r.sub, static_cast<float>(x - y)));
        EXPECT_TRUE(same_value(r.mul, static_cast<float>(x * y)));
        EXPECT_TRUE(same_value(r.div, static_cast<float>(x / y)));
        EXPECT_TRUE(same_value(r.rcp, static_cast<float>(1.0 / x)));
        EXPECT_TRUE(same_value(r.sqrt, static_cast<float>(std::sqrt(x))));
        EXPECT_TRUE(same_value(r.rsqrt, static_cast<float>(1.0L / std::sqrt(static_cast<long double>(r.x)))));
        EXPECT_TRUE(same_value(r.dadd, r.dx + r.dy));
        EXPECT_TRUE(same_value(r.dsub, r.dx - r.dy));
        EXPECT_TRUE(same_value(r.dmul, r.dx * r.dy));
        EXPECT_TRUE(same_value(r.ddiv, r.dx / r.dy));
        EXPECT_TRUE(same_value(r.drcp, 1.0 / r.dx));
        EXPECT_TRUE(same_value(r.dsqrt, std::sqrt(r.dx)));
    }
}

__global__ void fma_kf(float* f, double* d) {
    f[0] = __fmaf_rn(f[0], f[1], f[2]);
    d[0] = __fma_rn(d[0], d[1], d[2]);
}

TEST_F(DeviceFunctions, FusedMultiplyAddRoundsOnce) {
    // (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24 exactly; a separate product would round it away.
    const float a = 1.0f + 0x1p-12f;
    const double b = 1.0 + 0x1p-27;
    device_buffer<float> f(std::vector<float>{a, a, -(1.0f + 0x1p-11f)});
    device_buffer<double> d(std::vector<double>{b, b, -(1.0 + 0x1p-26)});
    vokcuda::launch(fma_kf, 1, 1, f.get(), d.get());
    EXPECT_EQ(f.download()[0], 0x1p-24f);
    EXPECT_EQ(d.download()[0], 0x1p-54);
}

// ---------------------------------------------------------------------------------------------
// Fast math and CUDA's own math functions
// ---------------------------------------------------------------------------------------------
struct fast_row {
    float x;
    float exp, exp10, log, log2, log10, pow, sin, cos, tan, sc_sin, sc_cos;
};

__global__ void fast_kf(const fast_row* in, int n, fast_row* out) {
    const int k = threadIdx.x;
    if (k >= n) return;
    fast_row r = in[k];
    const float x = r.x;
    r.exp = __expf(x);
    r.exp10 = __exp10f(x / 4);
    r.log = __logf(x + 5.0f);
    r.log2 = __log2f(x + 5.0f);
    r.log10 = __log10f(x + 5.0f);
    r.pow = __powf(x + 5.0f, 1.5f);
    r.sin = __sinf(x);
    r.cos = __cosf(x);
    r.tan = __tanf(x / 4);
    __sincosf(x, &r.sc_sin, &r.sc_cos);
    out[k] = r;
}

TEST_F(DeviceFunctions, FastMathIsCloseToTheExactFunctions) {
    std::vector<fast_row> rows;
    for (int k = -12; k <= 12; ++k) rows.push_back(fast_row{k * 0.26f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (const fast_row& r : run_rows(fast_kf, rows)) {
        const double x = r.x;
        auto near = [](double got, double expect) { return std::fabs(got - expect) <= 2e-6 + 2e-5 * std::fabs(expect); };
        EXPECT_PRED2(near, r.exp, std::exp(x));
        EXPECT_PRED2(near, r.exp10, std::pow(10.0, static_cast<double>(r.x / 4)));
        EXPECT_PRED2(near, r.log, std::log(static_cast<double>(r.x + 5.0f)));
        EXPECT_PRED2(near, r.log2, std::log2(static_cast<double>(r.x + 5.0f)));
        EXPECT_PRED2(near, r.log10, std::log10(static_cast<double>(r.x + 5.0f)));
        EXPECT_PRED2(near, r.pow, std::pow(static_cast<double>(r.x + 5.0f), 1.5));
        EXPECT_PRED2(near, r.sin, std::sin(x));
        EXPECT_PRED2(near, r.cos, std::cos(x));
        EXPECT_PRED2(near, r.tan, std::tan(static_cast<double>(r.x / 4)));
        EXPECT_PRED2(near, r.sc_sin, std::sin(x));
        EXPECT_PRED2(near, r.sc_cos, std::cos(x));
    }
}

struct pair_row {
    float x, y, r;
};

__global__ void fdividef_kf(const pair_row* in, int n, pair_row* out) {
    const int k = threadIdx.x;
    if (k >= n) return;
    out[k] = in[k];
    out[k].r = __fdividef(in[k].x, in[k].y);
}

__global__ void saturate_kf(const float* in, int n, float* out) {
    const int k = threadIdx.x;
    if (k < n) out[k] = __saturatef(in[k]);
}

TEST_F(DeviceFunctions, FastDivisionAndSaturationFollowTheGpu) {
    // For 2^126 < |y| < 2^128 the fast quotient is 0, and NaN for an infinite x.
    const pair_row cases[] = {{1.0f, 2.0f, 0.5f},          {-3.0f, 4.0f, -0.75f},        {1.0f, 3e38f, 0.0f},
                              {3e38f, 0x1p127f, 0.0f},     {-1.0f, 0x1.8p126f, -0.0f}, {finf, 3e38f, fnan},
                              {1.0f, 0x1p126f, 0x1p-126f}, {6.0f, finf, 0.0f},         {finf, 2.0f, finf}};
    const std::vector<pair_row> out = run_rows(fdividef_kf, std::vector<pair_row>(std::begin(cases), std::end(cases)));
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(same_value(out[k].r, cases[k].r)) << cases[k].x << " / " << cases[k].y;
    const float in[] = {0.5f, -0.0f, -1.0f, 2.0f, 1.0f, fnan, finf, -finf, 1e-45f};
    const float expect[] = {0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1e-45f};
    const std::vector<float> sat = run_rows(saturate_kf, std::vector<float>(std::begin(in), std::end(in)));
    for (std::size_t k = 0; k < sat.size(); ++k) EXPECT_EQ(bits(sat[k]), bits(expect[k])) << in[k];
}

struct math_row {
    float x;
    float rsqrt, rcbrt, sinpi, cospi, sc_sinpi, sc_cospi, exp10, sc_sin, sc_cos, normcdf;
    double dx;
    double drsqrt, drcbrt, dsinpi, dcospi, dsc_sinpi, dsc_cospi, dnormcdf;
};

__global__ void math_kf(const math_row* in, int n, math_row* out) {
    const int k = threadIdx.x;
    if (k >= n) return;
    math_row r = in[k];
    r.rsqrt = rsqrtf(r.x);
    r.rcbrt = rcbrtf(r.x);
    r.sinpi = sinpif(r.x);
    r.cospi = cospif(r.x);
    sincospif(r.x, &r.sc_sinpi, &r.sc_cospi);
    r.exp10 = exp10f(r.x);
    sincosf(r.x, &r.sc_sin, &r.sc_cos);
    r.normcdf = normcdff(r.x);
    r.drsqrt = rsqrt(r.dx);
    r.drcbrt = rcbrt(r.dx);
    r.dsinpi = sinpi(r.dx);
    r.dcospi = cospi(r.dx);
    sincospi(r.dx, &r.dsc_sinpi, &r.dsc_cospi);
    r.dnormcdf = normcdf(r.dx);
    out[k] = r;
}

TEST_F(DeviceFunctions, MathFunctionsAgreeWithLongDouble) {
    const float values[] = {0.0f, -0.0f, 0.25f, 0.5f, -0.5f, 1.0f, 1.5f, -1.25f, 2.0f, 3.0f, 4.0f, 8.0f, -8.0f,
                            0.1f, 7.75f, 1e10f, -1e10f, 33.3f, 1e-30f, finf, -finf, fnan};
    std::vector<math_row> rows;
    for (float v : values) {
        math_row r{};
        r.x = v, r.dx = v;
        rows.push_back(r);
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    for (const math_row& r : run_rows(math_kf, rows)) {
        SCOPED_TRACE(testing::Message() << "x = " << r.x);
        const long double x = r.x;
        // Within the stated units in the last place, both NaN, or equal (infinities and zeros). The
        // GPU's bounds are 1 or 2 units for most of these and 5 for normcdf.
        auto close = [](long double got, long double expect, long double ulps) {
            if (std::isnan(expect)) return std::isnan(got);
            if (std::isinf(expect) || expect == 0) return got == expect;
            return std::fabs(got - expect) <= ulps * std::fabs(expect);
        };
        const long double fu = 4 * FLT_EPSILON, du = 4 * DBL_EPSILON;
        // The reduction to [-1/4, 1/4] is exact, and integers and halves give exact zeros and ones.
        const long double t = x - 2 * std::round(x / 2);  // in [-1, 1]
        const long double sin_pi = std::isfinite(x) ? (std::fabs(t) == 1 || t == 0 ? 0.0L : std::sin(pi * t)) : NAN;
        const long double cos_pi = std::isfinite(x) ? (std::fabs(t) == 0.5L ? 0.0L : std::cos(pi * t)) : NAN;
        EXPECT_PRED3(close, r.rsqrt, 1 / std::sqrt(x), fu);
        EXPECT_PRED3(close, r.rcbrt, 1 / std::cbrt(x), fu);
        EXPECT_PRED3(close, r.sinpi, sin_pi, fu);
        EXPECT_PRED3(close, r.cospi, cos_pi, fu);
        EXPECT_PRED3(close, r.sc_sinpi, sin_pi, fu);
        EXPECT_PRED3(close, r.sc_cospi, cos_pi, fu);
        if (std::fabs(x) < 30) {
            EXPECT_PRED3(close, r.exp10, std::pow(10.0L, x), fu);
            EXPECT_PRED3(close, r.sc_sin, std::sin(x), fu);
            EXPECT_PRED3(close, r.sc_cos, std::cos(x), fu);
        }
        const long double normcdf_x = std::erfc(-x / std::sqrt(2.0L)) / 2;
        if (x > -8) {  // the relative error of the lower tail is not bounded
            EXPECT_PRED3(close, r.normcdf, normcdf_x, 2 * fu);
            EXPECT_PRED3(close, r.dnormcdf, normcdf_x, 2 * du);
        }
        EXPECT_PRED3(close, r.drsqrt, 1 / std::sqrt(x), du);
        EXPECT_PRED3(close, r.drcbrt, 1 / std::cbrt(x), du);
        EXPECT_PRED3(close, r.dsinpi, sin_pi, du);
        EXPECT_PRED3(close, r.dcospi, cos_pi, du);
        EXPECT_PRED3(close, r.dsc_sinpi, sin_pi, du);
        EXPECT_PRED3(close, r.dsc_cospi, cos_pi, du);
    }
}

__global__ void signed_zeros_kf(float* f, double* d) {
    const float fz = f[0];  // -0
    f[1] = sinpif(fz);
    f[2] = rsqrtf(fz);
    f[3] = rcbrtf(fz);
    const double dz = d[0];
    d[1] = sinpi(dz);
    d[2] = rsqrt(dz);
    d[3] = rcbrt(dz);
}

TEST_F(DeviceFunctions, SignedZerosKeepTheirSign) {
    device_buffer<float> f(std::vector<float>{-0.0f, 1, 1, 1});
    device_buffer<double> d(std::vector<double>{-0.0, 1, 1, 1});
    vokcuda::launch(signed_zeros_kf, 1, 1, f.get(), d.get());
    const std::vector<float> rf = f.download();
    const std::vector<double> rd = d.download();
    EXPECT_EQ(bits(rf[1]), bits(-0.0f));
    EXPECT_EQ(rf[2], -finf);
    EXPECT_EQ(rf[3], -finf);
    EXPECT_EQ(bits(rd[1]), bits(-0.0));
    EXPECT_EQ(rd[2], -dinf);
    EXPECT_EQ(rd[3], -dinf);
}

__global__ void norms_kf(const float* p, const double* q, float* f, double* d) {
    f[0] = normf(5, p);
    f[1] = rnormf(5, p);
    f[2] = norm3df(p[0], p[1], p[2]);
    f[3] = norm4df(p[0], p[1], p[2], p[3]);
    f[4] = rnorm3df(3.0f, 4.0f, 12.0f);
    f[5] = rnorm4df(1.0f, 1.0f, 1.0f, 1.0f);
    f[6] = rhypotf(3.0f, 4.0f);
    f[7] = norm3df(2e38f, 2e38f, 0.0f);
    f[8] = norm4df(1.0f, fnan, finf, 0.0f);
    d[0] = norm(5, q);
    d[1] = rnorm(5, q);
    d[2] = norm3d(q[0], q[1], q[2]);
    d[3] = norm4d(q[0], q[1], q[2], q[3]);
    d[4] = rnorm3d(3.0, 4.0, 12.0);
    d[5] = rnorm4d(1.0, 1.0, 1.0, 1.0);
    d[6] = rhypot(3.0, 4.0);
    d[7] = norm3d(1e300, 1e300, 0.0);
    d[8] = norm4d(1.0, dnan, -dinf, 0.0);
}

TEST_F(DeviceFunctions, NormsAvoidOverflowAndKeepExactCases) {
    device_buffer<float> p(std::vector<float>{2.0f, 4.0f, 4.0f, 5.0f, 0x1p-140f});
    device_buffer<double> q(std::vector<double>{2.0, 4.0, 4.0, 5.0, 0x1p-1070});
    device_buffer<float> f(9);
    device_buffer<double> d(9);
    vokcuda::launch(norms_kf, 1, 1, p.get(), q.get(), f.get(), d.get());
    const std::vector<float> rf = f.download();
    const std::vector<double> rd = d.download();
    // Within 2 units in the last place, the GPU's bound for these.
    auto near_f = [](float got, double expect) { return std::fabs(got - expect) <= 2 * FLT_EPSILON * std::fabs(expect); };
    auto near_d = [](double got, double expect) { return std::fabs(got - expect) <= 2 * DBL_EPSILON * std::fabs(expect); };
    const double root61 = std::sqrt(61.0);
    const double expect[7] = {root61, 1 / root61, 6.0, root61, 1.0 / 13, 0.5, 0.2};
    for (int k = 0; k < 7; ++k) {
        EXPECT_PRED2(near_f, rf[k], expect[k]) << k;
        EXPECT_PRED2(near_d, rd[k], expect[k]) << k;
    }
    EXPECT_PRED2(near_f, rf[7], 2e38 * std::sqrt(2.0));
    EXPECT_EQ(rf[8], finf);  // an infinite component wins over a NaN
    EXPECT_PRED2(near_d, rd[7], 1e300 * std::sqrt(2.0));
    EXPECT_EQ(rd[8], dinf);
}

struct min_max_out {
    int i;
    unsigned int mixed_min, mixed_max, umin_v, umax_v;
    long long ll_min, ll_max;
    unsigned long long ull_min, ull_max, mixed64;
    float f_min, f_max, nan_min;
    double d_min, d_max, mixed_fd;
};

__global__ void min_max_kf(min_max_out* o) {
    o->i = min(-3, 2) + max(-3, 2) * 10;
    o->mixed_min = min(-1, 1u);  // compared as unsigned: -1 is the largest
    o->mixed_max = max(1u, -1);
    o->umin_v = umin(5u, 7u);
    o->umax_v = umax(5u, 7u);
    o->ll_min = llmin(LLONG_MIN, 0);
    o->ll_max = llmax(-5, 3);
    o->ull_min = ullmin(ULLONG_MAX, 9);
    o->ull_max = ullmax(1, 2);
    o->mixed64 = min(-1ll, 3ull);
    o->f_min = min(2.5f, -1.0f);
    o->f_max = max(2.5f, fnan);
    o->nan_min = min(fnan, 4.0f);
    o->d_min = min(2.5, -1e300);
    o->d_max = max(-0.5, dnan);
    o->mixed_fd = max(1.5f, 2.25);
}

TEST_F(DeviceFunctions, MinAndMaxOverloadsOfDeviceCode) {
    device_buffer<min_max_out> d(1);
    vokcuda::launch(min_max_kf, 1, 1, d.get());
    const min_max_out o = d.download()[0];
    EXPECT_EQ(o.i, 17);
    EXPECT_EQ(o.mixed_min, 1u);
    EXPECT_EQ(o.mixed_max, UINT_MAX);
    EXPECT_EQ(o.umin_v + o.umax_v * 10, 75u);
    EXPECT_EQ(o.ll_min, LLONG_MIN);
    EXPECT_EQ(o.ll_max, 3);
    EXPECT_EQ(o.ull_min, 9u);
    EXPECT_EQ(o.ull_max, 2u);
    EXPECT_EQ(o.mixed64, 3u);
    EXPECT_EQ(o.f_min, -1.0f);
    EXPECT_EQ(o.f_max, 2.5f);
    EXPECT_EQ(o.nan_min, 4.0f);
    EXPECT_EQ(o.d_min, -1e300);
    EXPECT_EQ(o.d_max, -0.5);
    EXPECT_EQ(o.mixed_fd, 2.25);
}

// ---------------------------------------------------------------------------------------------
// Loads, stores, clocks, fences, qualifiers
// ---------------------------------------------------------------------------------------------
__device__ __noinline__ int twice(int x) { return 2 * x; }
__device__ __forceinline__ int thrice(int x) { return 3 * x; }

struct params {
    int a, b;
};

__global__ void __launch_bounds__(64, 2) loads_kf(const int* __restrict__ in, const float4* v, const double2* w,
                                                 int* __restrict__ out, float4* vout, long long* clocks,
                                                 unsigned int* where) {
    out[0] = __ldg(in) + __ldca(in + 1) + __ldcg(in + 2) + __ldcs(in + 3) + __ldlu(in + 4) + __ldcv(in + 5);
    const float4 a = __ldg(v);
    const double2 b = __ldg(w);
    vout[0] = make_float4(a.w, a.z, a.y, static_cast<float>(b.x + b.y));
    __stwb(out + 1, twice(in[0]));
    __stcg(out + 2, thrice(in[0]));
    __stcs(out + 3, 4);
    __stwt(out + 4, 5);
    __threadfence_block();
    __threadfence();
    __threadfence_system();
    __prof_trigger(0);
    __nanosleep(100);
    const long long c0 = clock64();
    const clock_t t0 = clock();
    const long long c1 = clock64();
    const clock_t t1 = clock();
    clocks[0] = c1 - c0;
    clocks[1] = static_cast<long long>(t1 - t0);
    int local = 0;
    where[0] = __isGlobal(out);
    where[1] = __isGlobal(&local);
}

__global__ void grid_constant_kf(const __grid_constant__ params p, int* out) { out[5] = p.a * p.b; }

TEST_F(DeviceFunctions, LoadsStoresClocksAndQualifiers) {
    device_buffer<int> in(std::vector<int>{1, 2, 3, 4, 5, 6});
    device_buffer<float4> v(std::vector<float4>{make_float4(1.0f, 2.0f, 3.0f, 4.0f)});
    device_buffer<double2> w(std::vector<double2>{make_double2(0.5, 0.25)});
    device_buffer<int> out(std::vector<int>(6, 0));
    device_buffer<float4> vout(1);
    device_buffer<long long> clocks(2);
    device_buffer<unsigned int> where(2);
    vokcuda::launch(loads_kf, 1, 1, in.get(), v.get(), w.get(), out.get(), vout.get(), clocks.get(), where.get());
    vokcuda::launch(grid_constant_kf, 1, 1, params{6, 7}, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.download(), (std::vector<int>{21, 2, 3, 4, 5, 42}));
    const float4 r = vout.download()[0];
    EXPECT_EQ(r.x * 1000 + r.y * 100 + r.z * 10 + r.w, 4320.75f);
    const std::vector<long long> c = clocks.download();
    EXPECT_GT(c[0], 0);  // clock64 advances between two reads of one thread
    EXPECT_GE(c[1], 0);
    EXPECT_EQ(where.download(), (std::vector<unsigned int>{1u, 0u}));
}

// Each thread spins for `cycles` of the device's clock, with clock64() or with clock(), and
// reports how many it saw pass.
__global__ void spin_cycles_kf(long long cycles, bool wide, long long* seen) {
    if (wide) {
        const long long start = clock64();
        long long now = start;
        while (now - start < cycles) now = clock64();
        seen[threadIdx.x] = now - start;
    } else {
        const clock_t start = clock();
        clock_t now = start;
        while (static_cast<long long>(now - start) < cycles) now = clock();
        seen[threadIdx.x] = static_cast<long long>(now - start);
    }
}

// A spin of a number of cycles lasts as long as that many cycles of the reported clock rate take:
// never less, and not many times more.
TEST_F(DeviceFunctions, ClocksTickAtTheReportedClockRate) {
    int khz = 0;
    ASSERT_EQ(cudaDeviceGetAttribute(&khz, cudaDevAttrClockRate, 0), cudaSuccess);
    const double ms = 5.0;
    const long long cycles = static_cast<long long>(ms * khz);
    // The threads of a block spin side by side, as on a GPU: 64 threads take about as long as
    // one, far less than 64 spins one after another.
    for (const bool wide : {true, false}) {
        const int threads = 64;
        device_buffer<long long> seen(threads);
        const auto t0 = std::chrono::steady_clock::now();
        vokcuda::launch(spin_cycles_kf, 1, threads, cycles, wide, seen.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        for (const long long c : seen.download()) EXPECT_GE(c, cycles) << wide;
        EXPECT_GE(took, ms) << wide;
        EXPECT_LT(took, threads * ms / 4) << wide;
    }
#ifdef VOKCU_BACKEND_HOST
    // Host code's clock() is still the processor time of the process.
    timespec t{};
    ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t), 0);
    const long long before = static_cast<long long>(t.tv_sec) * CLOCKS_PER_SEC + t.tv_nsec / (1000000000 / CLOCKS_PER_SEC);
    const long long host = static_cast<long long>(clock());
    ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t), 0);
    const long long after = static_cast<long long>(t.tv_sec) * CLOCKS_PER_SEC + t.tv_nsec / (1000000000 / CLOCKS_PER_SEC);
    EXPECT_GE(host, before);
    EXPECT_LE(host, after);
#endif  // VOKCU_BACKEND_HOST
}

// Thread 0 waits on a flag that the last thread of its block sets: the engine lets the other
// threads run at each atomic of the waiting loop.
__global__ void spin_kf(int* flag, int* seen) {
    if (threadIdx.x == 0) {
        while (atomicAdd(flag, 0) == 0) {
        }
        seen[0] = 1;
    } else if (threadIdx.x == blockDim.x - 1) {
        atomicExch(flag, 1);
    }
}

TEST_F(DeviceFunctions, SpinningOnAnAtomicLetsTheBlockProceed) {
    on_each_worker_count([&] {
        device_buffer<int> flag(std::vector<int>{0});
        device_buffer<int> seen(std::vector<int>{0});
        vokcuda::launch(spin_kf, 1, 64, flag.get(), seen.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(seen.download()[0], 1);
    });
}

// ---------------------------------------------------------------------------------------------
// Dot products and SIMD operations on packed lanes
// ---------------------------------------------------------------------------------------------
constexpr int simd_results = 26;
struct simd_row {
    unsigned int a, b;
    unsigned int r[simd_results];
};

__global__ void simd_kf(const simd_row* in, int n, simd_row* out) {
    const int i = threadIdx.x;
    if (i >= n) return;
    simd_row row = in[i];
    const unsigned int a = row.a, b = row.b;
    const unsigned int r[simd_results] = {
        __vadd2(a, b),      __vadd4(a, b),      __vsub2(a, b),      __vsub4(a, b),
        __vabsdiffu2(a, b), __vabsdiffu4(a, b), __vcmpeq2(a, b),    __vcmpeq4(a, b),
        __vcmpgeu2(a, b),   __vcmpgeu4(a, b),   __vmaxu2(a, b),     __vmaxu4(a, b),
        __vminu2(a, b),     __vminu4(a, b),     __vsads2(a, b),     __vsadu2(a, b),
        __vsadu4(a, b),     __vavgu2(a, b),     __vavgu4(a, b),     __vaddss2(a, b),
        __vcmplts4(a, b),   static_cast<unsigned int>(__dp4a(static_cast<int>(a), static_cast<int>(b), -7)),
        __dp4a(a, b, 5u),   static_cast<unsigned int>(__dp2a_lo(static_cast<int>(a), static_cast<int>(b), 3)),
        static_cast<unsigned int>(__dp2a_hi(static_cast<int>(a), static_cast<int>(b), -3)), __dp2a_hi(a, b, 1u)};
    for (int k = 0; k < simd_results; ++k) row.r[k] = r[k];
    out[i] = row;
}

// The lanes of a word as separate integers, lane 0 the least significant.
struct lanes {
    unsigned int u16[2], u8[4];
    int s16[2], s8[4];
    explicit lanes(unsigned int w) {
        for (int i = 0; i < 2; ++i) {
            std::uint16_t h;
            std::memcpy(&h, reinterpret_cast<const char*>(&w) + 2 * i, 2);
            u16[i] = h;
            s16[i] = static_cast<std::int16_t>(h);
        }
        for (int i = 0; i < 4; ++i) {
            std::uint8_t c;
            std::memcpy(&c, reinterpret_cast<const char*>(&w) + i, 1);
            u8[i] = c;
            s8[i] = static_cast<std::int8_t>(c);
        }
    }
};
unsigned int pack16(long long lo, long long hi) {
    return (static_cast<unsigned int>(lo) & 0xffffu) | (static_cast<unsigned int>(hi) & 0xffffu) << 16;
}
template <class F>
unsigned int per_half(const lanes& x, const lanes& y, F f) {
    return pack16(f(x.u16[0], y.u16[0], x.s16[0], y.s16[0]), f(x.u16[1], y.u16[1], x.s16[1], y.s16[1]));
}
template <class F>
unsigned int per_byte(const lanes& x, const lanes& y, F f) {
    unsigned int w = 0;
    for (int i = 0; i < 4; ++i) w |= (static_cast<unsigned int>(f(x.u8[i], y.u8[i], x.s8[i], y.s8[i])) & 0xffu) << (8 * i);
    return w;
}

TEST_F(DeviceFunctions, SimdLanesAndDotProductsOnEdgeWords) {
    const unsigned int edge[] = {0u, 1u, 0xffffffffu, 0x80008000u, 0x7fff7fffu, 0x80808080u, 0x7f7f7f7fu,
                                 0x01ff80feu, 0x12345678u, 0xfedcba98u, 0x00ff00ffu, 0xff00ff00u};
    std::vector<simd_row> rows;
    for (unsigned int a : edge) {
        for (unsigned int b : edge) {
            simd_row r{};
            r.a = a, r.b = b;
            rows.push_back(r);
        }
    }
    using L = long long;
    for (const simd_row& r : run_rows(simd_kf, rows)) {
        SCOPED_TRACE(testing::Message() << std::hex << "a = " << r.a << ", b = " << r.b);
        const lanes x(r.a), y(r.b);
        auto absd = [](L p, L q) { return p > q ? p - q : q - p; };
        const unsigned int expect[simd_results] = {
            per_half(x, y, [](L p, L q, L, L) { return p + q; }),
            per_byte(x, y, [](L p, L q, L, L) { return p + q; }),
            per_half(x, y, [](L p, L q, L, L) { return p - q; }),
            per_byte(x, y, [](L p, L q, L, L) { return p - q; }),
            per_half(x, y, [&](L p, L q, L, L) { return absd(p, q); }),
            per_byte(x, y, [&](L p, L q, L, L) { return absd(p, q); }),
            per_half(x, y, [](L p, L q, L, L) { return p == q ? 0xffff : 0; }),
            per_byte(x, y, [](L p, L q, L, L) { return p == q ? 0xff : 0; }),
            per_half(x, y, [](L p, L q, L, L) { return p >= q ? 0xffff : 0; }),
            per_byte(x, y, [](L p, L q, L, L) { return p >= q ? 0xff : 0; }),
            per_half(x, y, [](L p, L q, L, L) { return std::max(p, q); }),
            per_byte(x, y, [](L p, L q, L, L) { return std::max(p, q); }),
            per_half(x, y, [](L p, L q, L, L) { return std::min(p, q); }),
            per_byte(x, y, [](L p, L q, L, L) { return std::min(p, q); }),
            static_cast<unsigned int>(absd(x.s16[0], y.s16[0]) + absd(x.s16[1], y.s16[1])),
            static_cast<unsigned int>(absd(x.u16[0], y.u16[0]) + absd(x.u16[1], y.u16[1])),
            static_cast<unsigned int>(absd(x.u8[0], y.u8[0]) + absd(x.u8[1], y.u8[1]) + absd(x.u8[2], y.u8[2]) +
                                      absd(x.u8[3], y.u8[3])),
            per_half(x, y, [](L p, L q, L, L) { return (p + q + 1) / 2; }),
            per_byte(x, y, [](L p, L q, L, L) { return (p + q + 1) / 2; }),
            per_half(x, y, [](L, L, L p, L q) { return std::min<L>(std::max<L>(p + q, -32768), 32767); }),
            per_byte(x, y, [](L, L, L p, L q) { return p < q ? 0xff : 0; }),
            static_cast<unsigned int>(static_cast<L>(x.s8[0]) * y.s8[0] + static_cast<L>(x.s8[1]) * y.s8[1] +
                                      static_cast<L>(x.s8[2]) * y.s8[2] + static_cast<L>(x.s8[3]) * y.s8[3] - 7),
            static_cast<unsigned int>(static_cast<unsigned long long>(x.u8[0]) * y.u8[0] + x.u8[1] * y.u8[1] +
                                      x.u8[2] * y.u8[2] + static_cast<unsigned long long>(x.u8[3]) * y.u8[3] + 5),
            static_cast<unsigned int>(static_cast<L>(x.s16[0]) * y.s8[0] + static_cast<L>(x.s16[1]) * y.s8[1] + 3),
            static_cast<unsigned int>(static_cast<L>(x.s16[0]) * y.s8[2] + static_cast<L>(x.s16[1]) * y.s8[3] - 3),
            static_cast<unsigned int>(static_cast<L>(x.u16[0]) * y.u8[2] + static_cast<L>(x.u16[1]) * y.u8[3] + 1),
        };
        for (int k = 0; k < simd_results; ++k) EXPECT_EQ(r.r[k], expect[k]) << "result " << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Inverse error functions and the scaled complementary error function
// ---------------------------------------------------------------------------------------------
struct erfinv_row {
    double x;
    double erfinv, erfcinv, normcdfinv, erfcx;
    float xf;
    float erfinvf, erfcinvf, normcdfinvf, erfcxf;
};

__global__ void erfinv_kf(const erfinv_row* in, int n, erfinv_row* out) {
    const int i = threadIdx.x;
    if (i >= n) return;
    erfinv_row r = in[i];
    r.erfinv = erfinv(r.x);
    r.erfcinv = erfcinv(r.x);
    r.normcdfinv = normcdfinv(r.x);
    r.erfcx = erfcx(r.x);
    r.erfinvf = erfinvf(r.xf);
    r.erfcinvf = erfcinvf(r.xf);
    r.normcdfinvf = normcdfinvf(r.xf);
    r.erfcxf = erfcxf(r.xf);
    out[i] = r;
}

std::vector<erfinv_row> erfinv_rows(const std::vector<double>& xs) {
    std::vector<erfinv_row> rows;
    for (double x : xs) {
        erfinv_row r{};
        r.x = x;
        r.xf = static_cast<float>(x);
        rows.push_back(r);
    }
    return run_rows(erfinv_kf, rows);
}

// Each inverse maps back to its argument, in long double, within a few units of the argument's
// last place and the spread that one unit of the result causes there (2 y^2 units for erfc in
// its tail, whose slope is exp(-y^2)); erfcx agrees with exp(x^2) erfc(x) where long double holds
// both factors.
TEST_F(DeviceFunctions, InverseErrorFunctionsInvertTheErrorFunctions) {
    std::vector<double> xs;
    for (int i = -40; i <= 40; ++i) xs.push_back(i / 40.0 * 0.999);
    for (double t = 1e-1; t > 1e-300; t *= 1e-7) xs.push_back(t), xs.push_back(1 - t), xs.push_back(-1 + t);
    xs.push_back(1.5), xs.push_back(1.999999), xs.push_back(5e-324);
    auto ulps = [](long double got, long double expect, long double eps) {
        return std::fabs(got - expect) / (eps * std::max<long double>(std::fabs(expect), DBL_MIN));
    };
    for (const erfinv_row& r : erfinv_rows(xs)) {
        SCOPED_TRACE(testing::Message() << "x = " << r.x);
        const long double x = r.x, xf = r.xf;
        if (std::fabs(x) < 1) {
            const long double y = r.erfinv, yf = r.erfinvf;
            EXPECT_LE(ulps(std::erf(y), x, DBL_EPSILON), 4 + 2 * y * y);
            if (std::isnormal(r.xf)) {
                EXPECT_LE(ulps(std::erf(yf), xf, FLT_EPSILON), 2 + 2 * yf * yf);
            }
        }
        if (x > 0 && x < 2) {
            const long double y = r.erfcinv;
            EXPECT_LE(ulps(std::erfc(y), x, DBL_EPSILON), 4 + 4 * y * y);
            if (xf > 0 && xf < 2 && std::isnormal(r.xf)) {
                const long double yf = r.erfcinvf;
                EXPECT_LE(ulps(std::erfc(yf), xf, FLT_EPSILON), 2 + 4 * yf * yf);
            }
        }
        if (x > 0 && x < 1) {
            const long double z = r.normcdfinv;
            EXPECT_LE(ulps(std::erfc(-z / std::sqrt(2.0L)) / 2, x, DBL_EPSILON), 6 + 4 * z * z);
        }
        if (std::fabs(x) < 8) {
            const long double e = std::exp(x * x) * std::erfc(x);
            EXPECT_LE(ulps(r.erfcx, e, DBL_EPSILON), 4);
            EXPECT_LE(ulps(r.erfcxf, std::exp(xf * xf) * std::erfc(xf), FLT_EPSILON), 1);
        }
    }
}

TEST_F(DeviceFunctions, InverseErrorFunctionsAtKnownPointsAndEdges) {
    const std::vector<erfinv_row> r =
        erfinv_rows({0.5, 1e-10, 0.975, 1e-300, 1.0, -1.0, 0.0, 2.0, -0.1, 2.5, 30.0, 1e10, -1.0, dinf, -dinf, dnan,
                     -0.0, -30.0, 5e-324});
    auto near = [](double got, double expect) { return std::fabs(got - expect) <= 4 * DBL_EPSILON * std::fabs(expect); };
    EXPECT_PRED2(near, r[0].erfinv, 0.47693627620446987338);
    EXPECT_PRED2(near, r[1].erfcinv, 4.5728249673894852787);
    EXPECT_PRED2(near, r[2].normcdfinv, 1.9599639845400538556);
    EXPECT_PRED2(near, r[3].normcdfinv, -37.047096299361199237);
    EXPECT_PRED2(near, r[3].erfcinv, 26.209469960516123886);
    EXPECT_PRED2(near, r[18].erfcinv, 27.213293210812949);  // the least subnormal
    EXPECT_PRED2(near, r[4].erfcx, 0.42758357615580700441);
    EXPECT_PRED2(near, r[5].erfcx, 5.0089800807622834663);
    EXPECT_PRED2(near, r[10].erfcx, 0.018795888861416751497);
    EXPECT_PRED2(near, r[11].erfcx, 5.6418958354775628695e-11);
    EXPECT_FLOAT_EQ(r[0].erfinvf, 0.47693627620446987338f);
    EXPECT_FLOAT_EQ(r[2].normcdfinvf, 1.9599639845400538556f);
    EXPECT_FLOAT_EQ(r[10].erfcxf, 0.018795888861416751497f);
    // The ends of each domain are infinite, and outside it NaN.
    EXPECT_EQ(r[4].erfinv, dinf);
    EXPECT_EQ(r[5].erfinvf, -finf);
    EXPECT_EQ(r[6].erfcinv, dinf);
    EXPECT_EQ(r[6].normcdfinvf, -finf);
    EXPECT_EQ(r[4].normcdfinv, dinf);
    EXPECT_EQ(r[7].erfcinvf, -finf);
    EXPECT_TRUE(std::isnan(r[8].erfcinv) && std::isnan(r[8].normcdfinvf) && std::isnan(r[9].erfinv));
    EXPECT_TRUE(std::isnan(r[15].erfinv) && std::isnan(r[15].erfcxf));
    EXPECT_EQ(r[13].erfcx, 0.0);
    EXPECT_EQ(r[14].erfcxf, finf);
    EXPECT_EQ(r[17].erfcx, dinf);  // exp(900) overflows
    EXPECT_EQ(r[6].erfinv, 0.0);
    EXPECT_TRUE(std::signbit(r[16].erfinv) && std::signbit(r[16].erfinvf));
    EXPECT_EQ(r[6].erfcx, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Address spaces of generic pointers
// ---------------------------------------------------------------------------------------------
__global__ void spaces_kf(const int* global, unsigned int* out) {
    extern __shared__ int dynamic[];
    __shared__ int fixed;
    int local = static_cast<int>(threadIdx.x);
    fixed = local;
    dynamic[threadIdx.x] = fixed;
    volatile int* lp = &local;
    const unsigned int r[8] = {__isGlobal(global), __isShared(&fixed), __isShared(dynamic + threadIdx.x),
                               __isLocal(const_cast<int*>(lp)), __isGlobal(&fixed), __isShared(global),
                               __isLocal(global), __isGlobal(const_cast<int*>(lp))};
    if (threadIdx.x == 0) {
        for (int k = 0; k < 8; ++k) out[k] = r[k];
    }
}

TEST_F(DeviceFunctions, AddressSpacesOfGenericPointers) {
    device_buffer<int> g(4);
    device_buffer<unsigned int> out(8);
    spaces_kf<<<1, 32, 32 * sizeof(int)>>>(g.get(), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.download(), (std::vector<unsigned int>{1, 1, 1, 1, 0, 0, 0, 0}));
}

// Compiler hints that kernels carry compile with every host compiler and change nothing.
__global__ void hinted_kf(int* out, int n) {
    __builtin_assume(n > 0);
    const int i = static_cast<int>(threadIdx.x);
    if (__builtin_expect(i < n, 1)) out[i] = n;
}

TEST_F(DeviceFunctions, HintsChangeNothing) {
    device_buffer<int> out(std::vector<int>(4, -1));
    hinted_kf<<<1, 4>>>(out.get(), 3);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.download(), (std::vector<int>{3, 3, 3, -1}));
}

#ifdef VOKCU_BACKEND_HOST
// A trap ends the launch as on a GPU, and the fault stays with the device until it is reset (on a
// GPU too, which is why this runs on the host backend only).
__global__ void trap_kf(int* out) {
    if (threadIdx.x == 5) __trap();
    out[threadIdx.x] = 1;
}

TEST_F(DeviceFunctions, TrapStopsTheLaunch) {
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 32 * sizeof(int)), cudaSuccess);
    testing::internal::CaptureStderr();
    vokcuda::launch(trap_kf, 1, 32, out);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(out, out + 1, sizeof(int), cudaMemcpyDeviceToDevice), cudaErrorLaunchFailure);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("__trap() called"), std::string::npos) << err;
    EXPECT_NE(err.find("thread (5,0,0)"), std::string::npos) << err;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    cudaGetLastError();
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
