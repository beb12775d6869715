// Device buffer operations: launch shapes, reductions against a host model of their two-level
// order, NaN and signed-zero rules, fill coverage, random fill and its seed chain, error paths.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>

#include <vokculib3/detail/buffer_ops.hpp>

#include "support.hpp"

using vokcu_test::bits;
using vokcu_test::capture_stdout;
using vokcu_test::device_buffer;
using vokcu_test::leak_check;

namespace {

class Dops : public vokcu_test::emulator_test {};

// -- host models of the two-level order ------------------------------------------------------------

float model_sum(const std::vector<float>& v, int slots) {
    std::vector<float> partial(static_cast<std::size_t>(slots), 0.0f);
    for (std::size_t i = 0; i < v.size(); ++i) partial[i % static_cast<std::size_t>(slots)] += v[i];
    float r = 0.0f;
    for (const float p : partial) r += p;
    return r;
}

void model_minmax(const std::vector<float>& v, int slots, float& lo, float& hi) {
    std::vector<float> mx(static_cast<std::size_t>(slots)), mn(static_cast<std::size_t>(slots));
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t t = i % static_cast<std::size_t>(slots);
        if (i == t) {
            mx[t] = mn[t] = v[i];
            continue;
        }
        if (v[i] > mx[t]) mx[t] = v[i];
        if (v[i] < mn[t]) mn[t] = v[i];
    }
    hi = mx[0];
    lo = mn[0];
    for (std::size_t k = 1; k < mx.size(); ++k) {
        if (mx[k] > hi) hi = mx[k];
        if (mn[k] < lo) lo = mn[k];
    }
}

struct shape_case {
    int n;
    int blocks, threads;
};

TEST(DopsShapes, FollowTheTables) {
    const shape_case sum[] = {{1, 1, 1},        {100, 1, 1},       {101, 10, 3},         {1000, 10, 10},
                              {1000000, 10, 316}, {2621440, 10, 512}, {123456789, 10, 512}, {2621439, 10, 511}};
    for (const shape_case& c : sum) {
        const vokcuda::detail::reduction_grid s = vokcuda::detail::sum_shape(c.n);
        EXPECT_EQ(s.blocks, c.blocks) << c.n;
        EXPECT_EQ(s.threads, c.threads) << c.n;
    }
    const shape_case mm[] = {{1, 1, 1},         {25, 1, 1},          {26, 25, 1},          {100, 25, 2},
                             {1000000, 25, 200}, {6553600, 25, 512}, {123456789, 25, 512}, {49, 25, 1}, {50, 25, 1}};
    for (const shape_case& c : mm) {
        const vokcuda::detail::reduction_grid s = vokcuda::detail::minmax_shape(c.n);
        EXPECT_EQ(s.blocks, c.blocks) << c.n;
        EXPECT_EQ(s.threads, c.threads) << c.n;
    }
}

std::vector<float> ramp(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = u(rng);
    return v;
}

// The results depend on the partial-result count P: a NaN at element k < P removes thread k's
// whole share, so each n in the table shows whether P is the one it should be.
TEST_F(Dops, ReductionsMatchTheirTwoLevelOrder) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const int sizes[] = {1, 25, 26, 100, 101, 1000, 1000003, 2621440, 6553600, 7000001};
    for (const int n : sizes) {
        const shape_case c{n, 0, 0};
        std::vector<float> v = ramp(c.n, static_cast<std::uint32_t>(c.n));
        device_buffer<float> d(v);
        // The shapes themselves are checked against the tables above.
        const vokcuda::detail::reduction_grid ss = vokcuda::detail::sum_shape(c.n);
        const vokcuda::detail::reduction_grid ms = vokcuda::detail::minmax_shape(c.n);
        const int sum_slots = ss.blocks * ss.threads;
        const int mm_slots = ms.blocks * ms.threads;
        EXPECT_EQ(bits(vokcuda::dbuff_sum(d.get(), c.n)), bits(model_sum(v, sum_slots))) << c.n;
        float lo = 0, hi = 0, mlo = 0, mhi = 0;
        vokcuda::dbuff_minmax(d.get(), c.n, &lo, &hi);
        model_minmax(v, mm_slots, mlo, mhi);
        EXPECT_EQ(lo, mlo) << c.n;
        EXPECT_EQ(hi, mhi) << c.n;
        const std::size_t last = static_cast<std::size_t>(mm_slots - 1);
        if (c.n > 25 && last + static_cast<std::size_t>(mm_slots) < v.size()) {
            // Put the maximum in the share of the last thread, then hide that share behind a NaN.
            v[last] = std::nanf("");
            v[last + static_cast<std::size_t>(mm_slots)] = 5000.0f;
            d.upload(v);
            vokcuda::dbuff_minmax(d.get(), c.n, &lo, &hi);
            model_minmax(v, mm_slots, mlo, mhi);
            EXPECT_EQ(hi, mhi) << c.n;
            EXPECT_LT(hi, 5000.0f) << c.n;
            EXPECT_EQ(lo, mlo) << c.n;
        }
    }
}

TEST_F(Dops, SumValues) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    device_buffer<float> ones(std::vector<float>(101, 1.0f));
    EXPECT_EQ(vokcuda::dbuff_sum(ones.get(), 101), 101.0f);
    const std::vector<float> small = {1e8f, 1.0f, -1e8f, 0.5f, 3.25f};
    device_buffer<float> ds(small);
    float plain = 0.0f;
    for (const float x : small) plain += x;
    EXPECT_EQ(vokcuda::dbuff_sum(ds.get(), 5), plain);
    device_buffer<float> nan_buf(std::vector<float>{1, 2, std::nanf(""), 4});
    EXPECT_TRUE(std::isnan(vokcuda::dbuff_sum(nan_buf.get(), 4)));
    std::vector<float> infs(500, 1.0f);
    infs[3] = INFINITY;
    infs[400] = -INFINITY;
    device_buffer<float> dinf(infs);
    EXPECT_TRUE(std::isnan(vokcuda::dbuff_sum(dinf.get(), 500)));
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(vokcuda::dbuff_sum<float>(nullptr, 10), 0.0f);
                  EXPECT_EQ(vokcuda::dbuff_sum(ones.get(), 0), 0.0f);
                  EXPECT_EQ(vokcuda::dbuff_sum(ones.get(), -5), 0.0f);
              }),
              "");
}

TEST_F(Dops, MinMaxRules) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const float qnan = std::nanf("");
    std::vector<float> v(100);
    for (int i = 0; i < 100; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);  // P = 50
    float lo = 1, hi = 1;
    {
        std::vector<float> w = v;
        w[0] = qnan;  // slot 0 is the host's starting value
        device_buffer<float> d(w);
        vokcuda::dbuff_minmax(d.get(), 100, &lo, &hi);
        EXPECT_TRUE(std::isnan(lo));
        EXPECT_TRUE(std::isnan(hi));
    }
    {
        std::vector<float> w = v;
        w[49] = qnan;  // removes elements 49 and 99
        device_buffer<float> d(w);
        vokcuda::dbuff_minmax(d.get(), 100, &lo, &hi);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 98);
    }
    {
        std::vector<float> w = v;
        w[50] = qnan;  // later in thread 0's share: passed over
        w[99] = -7;
        device_buffer<float> d(w);
        vokcuda::dbuff_minmax(d.get(), 100, &lo, &hi);
        EXPECT_EQ(lo, -7);
        EXPECT_EQ(hi, 98);
    }
    {
        // Equal values: the first met wins, within a share and across slots.
        device_buffer<float> d(std::vector<float>{0.0f, -0.0f, 0.0f});
        vokcuda::dbuff_minmax(d.get(), 3, &lo, &hi);
        EXPECT_FALSE(std::signbit(lo));
        EXPECT_FALSE(std::signbit(hi));
        std::vector<float> z(26, 0.0f);
        z[0] = -0.0f;
        device_buffer<float> dz(z);
        vokcuda::dbuff_minmax(dz.get(), 26, &lo, &hi);
        EXPECT_TRUE(std::signbit(lo));
        EXPECT_TRUE(std::signbit(hi));
    }
    device_buffer<float> d(v);
    float only = 0;
    vokcuda::dbuff_minmax(d.get(), 100, static_cast<float*>(nullptr), &only);
    EXPECT_EQ(only, 99);
    vokcuda::dbuff_minmax(d.get(), 100, &only, static_cast<float*>(nullptr));
    EXPECT_EQ(only, 0);
    lo = hi = 5;
    EXPECT_EQ(capture_stdout([&] {
                  vokcuda::dbuff_minmax(d.get(), 0, &lo, &hi);
                  vokcuda::dbuff_minmax<float>(nullptr, 10, nullptr, nullptr);
              }),
              "");
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

TEST_F(Dops, FillWritesEveryElementAndNothingElse) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const int shapes[][3] = {{1, 1, 1}, {1000, 1, 1}, {1000, 3, 7}, {1000, 64, 512}, {777777, 256, 512}, {5, 1, 1024}};
    for (const auto& s : shapes) {
        const int n = s[0];
        device_buffer<float> d(std::vector<float>(static_cast<std::size_t>(n) + 8, -1.0f));
        vokcuda::dbuff_setall(d.get(), n, 2.5f, s[1], s[2]);
        const std::vector<float> out = d.download();
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], 2.5f) << i;
        for (int i = n; i < n + 8; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], -1.0f) << i;
    }
    device_buffer<float> d(std::vector<float>(4, -1.0f));
    EXPECT_EQ(capture_stdout([&] {
                  vokcuda::dbuff_setall(d.get(), 0, 1.0f, 1, 1);
                  vokcuda::dbuff_setall<float>(nullptr, 4, 1.0f, 1, 1);
              }),
              "");
    for (const auto& bad : {std::pair<int, int>{0, 32}, {4, 0}, {1, 1025}, {-1, 4}}) {
        EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_setall(d.get(), 4, 1.0f, bad.first, bad.second); }),
                  "vokcu::dbuff_setall error: invalid configuration argument\n");
    }
    EXPECT_EQ(d.download()[0], -1.0f);
}

// -- random fill -----------------------------------------------------------------------------------

std::vector<std::int32_t> chain(std::int32_t s, int count) {
    std::vector<std::int32_t> out;
    for (int j = 0; j < count; ++j) {
        s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) + static_cast<std::uint32_t>(j) + 1u);
        vokcuda::dpr32_nextseed(&s);
        out.push_back(s);
    }
    return out;
}

TEST_F(Dops, SeedChainFromFifteen) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    EXPECT_EQ(chain(15, 4), (std::vector<std::int32_t>{402193, 446299300, 171002360, 297902397}));
    device_buffer<float> d(8);
    std::int32_t seed = 15;
    vokcuda::dbuff_rand_dpr32(d.get(), 8, &seed, 1, 4);
    EXPECT_EQ(seed, 297902397);
    seed = 15;
    vokcuda::dbuff_rand_dpr32(d.get(), 8, &seed, 256, 512);
    EXPECT_EQ(seed, 18022415);
}

// The chain is made in pieces on several workers: every entry and the seed left behind are those
// of the serial chain, for short chains, for one piece and a few, and for counts that are no
// multiple of the pieces or of the worker count.
TEST_F(Dops, SeedChainInPiecesMatchesTheSerialChain) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const std::pair<int, int> shapes[] = {{1, 1}, {1, 2}, {1, 3}, {2, 256}, {7, 97}, {3, 1000}, {1000, 97}, {256, 512}, {131071, 1}};
    device_buffer<float> d(131072);
#ifdef VOKCU_BACKEND_HOST
    const int worker_counts[] = {1, 2, 3, 7, 0};
#else   // the GPU's own threads
    const int worker_counts[] = {0};
#endif  // VOKCU_BACKEND_HOST
    for (const int w : worker_counts) {
#ifdef VOKCU_BACKEND_HOST
        vokcuemu::set_worker_count(w);
#endif  // VOKCU_BACKEND_HOST
        for (const auto& shape : shapes) {
            const int count = shape.first * shape.second;
            const std::vector<std::int32_t> seeds = chain(-12345, count);
            std::int32_t seed = -12345;
            vokcuda::dbuff_rand_dpr32(d.get(), count, &seed, shape.first, shape.second);
            ASSERT_EQ(seed, seeds.back()) << count << " entries, " << w << " workers";
            const std::vector<float> out = d.download();
            for (int j = 0; j < count; ++j) {
                std::int32_t s = seeds[static_cast<std::size_t>(j)];
                ASSERT_EQ(bits(out[static_cast<std::size_t>(j)]), bits(vokcuda::dpr32_randf(&s)))
                    << "entry " << j << " of " << count << ", " << w << " workers";
            }
        }
    }
}

TEST_F(Dops, UniformFillWorkedValuesAndLayout) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const int n = 300000;
    device_buffer<float> d(static_cast<std::size_t>(n));
    std::int32_t seed = 15;
    vokcuda::dbuff_rand_dpr32(d.get(), n, &seed, 256, 512);
    const std::vector<float> a = d.download();
    EXPECT_EQ(bits(a[0]), 0x3F54C9C2u);       // 0.83120358
    EXPECT_EQ(bits(a[1]), 0x3EA30236u);       // 0.31837624
    EXPECT_EQ(bits(a[131072]), 0x3F76E845u);  // 0.96448165
    // Element i0 + kN holds value k + 1 of the stream of entry i0, whatever the split of N.
    const std::vector<std::int32_t> seeds = chain(15, 131072);
    for (const int i : {0, 1, 5000, 131071, 131072, 262143, 299999}) {
        std::int32_t s = seeds[static_cast<std::size_t>(i % 131072)];
        float x = 0;
        for (int k = 0; k <= i / 131072; ++k) x = vokcuda::dpr32_randf(&s);
        EXPECT_EQ(a[static_cast<std::size_t>(i)], x) << i;
    }
    seed = 15;
    vokcuda::dbuff_rand_dpr32(d.get(), n, &seed, 512, 256);
    EXPECT_EQ(d.download(), a);
    EXPECT_EQ(seed, 18022415);
    // A second call continues from the seed the first one left.
    vokcuda::dbuff_rand_dpr32(d.get(), n, &seed, 256, 512);
    EXPECT_NE(d.download()[0], a[0]);
}

TEST_F(Dops, NormalFillStartsFromTheSameSeeds) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const int n = 1000;
    device_buffer<float> d(static_cast<std::size_t>(n));
    std::int32_t seed = 15;
    vokcuda::dbuff_rand_dpr32n(d.get(), n, &seed, 3, 100);
    const std::vector<float> out = d.download();
    const std::vector<std::int32_t> seeds = chain(15, 300);
    EXPECT_EQ(seed, seeds.back());
    for (int i = 0; i < n; ++i) {
        std::int32_t s = seeds[static_cast<std::size_t>(i % 300)];
        float x = 0;
        for (int k = 0; k <= i / 300; ++k) x = vokcuda::dpr32_randnf(&s);
#if defined(VOKCU_BACKEND_HOST)
        // The kernel's vector (and AVX2) build gives the bits of the scalar host code.
        ASSERT_EQ(bits(out[static_cast<std::size_t>(i)]), bits(x)) << i;
#else   // a GPU's logf and cosf differ from the host's in the last places
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], x, 4e-6f * std::max(1.0f, std::fabs(x))) << i;
#endif  // VOKCU_BACKEND_HOST
    }
}

TEST_F(Dops, RandomFillEdges) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    device_buffer<float> d(std::vector<float>(16, -1.0f));
    // A null seed behaves like 1 and leaves no trace.
    vokcuda::dbuff_rand_dpr32(d.get(), 16, nullptr, 2, 4);
    const std::vector<float> first = d.download();
    vokcuda::dbuff_rand_dpr32(d.get(), 16, nullptr, 2, 4);
    EXPECT_EQ(d.download(), first);
    std::int32_t one = 1;
    vokcuda::dbuff_rand_dpr32(d.get(), 16, &one, 2, 4);
    EXPECT_EQ(d.download(), first);
    // N > n: only n elements written, the chain still runs over all N.
    d.upload(std::vector<float>(16, -1.0f));
    std::int32_t seed = 15;
    vokcuda::dbuff_rand_dpr32(d.get(), 1, &seed, 256, 512);
    const std::vector<float> out = d.download();
    EXPECT_EQ(bits(out[0]), 0x3F54C9C2u);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], -1.0f);
    EXPECT_EQ(seed, 18022415);
    // Zero blocks or threads: no seeds, the seed kept, the message once.
    for (const auto& bad : {std::pair<int, int>{0, 512}, {256, 0}}) {
        seed = 15;
        EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_rand_dpr32n(d.get(), 16, &seed, bad.first, bad.second); }),
                  "vokcu::dbuff_rand_dpr32 error: invalid configuration argument\n");
        EXPECT_EQ(seed, 15);
    }
    // Null buffer or n <= 0: nothing, the seed untouched.
    seed = 15;
    EXPECT_EQ(capture_stdout([&] {
                  vokcuda::dbuff_rand_dpr32(nullptr, 16, &seed, 1, 1);
                  vokcuda::dbuff_rand_dpr32n(d.get(), 0, &seed, 1, 1);
                  vokcuda::dbuff_rand_dpr32(d.get(), -3, &seed, 1, 1);
              }),
              "");
    EXPECT_EQ(seed, 15);
    // The 64-bit form does nothing at all.
    std::int64_t s64 = 99;
    d.upload(std::vector<float>(16, -1.0f));
    EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_rand_dpr64(d.get(), 16, &s64, 0, 0); }), "");
    EXPECT_EQ(s64, 99);
    EXPECT_EQ(d.download()[0], -1.0f);
}

#if defined(VOKCU_BACKEND_HOST)
// Runs in a child process whose address space cannot hold an 8 GB seed array: the host backend
// makes only the seeds of the threads that have an element, in device memory, and the chain's
// end by its jumps.
[[noreturn]] void fill_without_room_for_all_seeds() {
    constexpr int nblocks = 2097151, nthreads = 1024, n = 16;
    float* d = nullptr;
    cudaMalloc(&d, n * sizeof(float));
    std::int32_t warm = 1;
    vokcuda::dbuff_rand_dpr32(d, n, &warm, 4, nthreads);  // the engine's own memory is in place
    // A gigabyte beyond what the process maps already: room for the fill, not for 8 GB of seeds.
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const rlimit rl{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(2);
    std::int32_t seed = 15;
    vokcuda::dbuff_rand_dpr32(d, n, &seed, nblocks, nthreads);
    std::vector<float> back(n);
    cudaMemcpy(back.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
    bool ok = seed == vokcuda::detail::chain_entry(vokcuda::detail::make_chain_powers(), 15,
                                                   static_cast<std::uint32_t>(nblocks) * nthreads - 1u);
    const std::vector<std::int32_t> seeds = chain(15, n);
    for (int i = 0; i < n; ++i) {
        std::int32_t s = seeds[static_cast<std::size_t>(i)];
        ok = ok && back[static_cast<std::size_t>(i)] == vokcuda::dpr32_randf(&s);
    }
    std::_Exit(ok ? 0 : 1);
}

// A shape of 2^31 threads over a few elements fills them and advances the seed by the whole chain,
// with no host array of seeds to allocate.
TEST_F(Dops, HugeThreadCountsNeedOnlyTheSeedsOfTheirElements) {
    VOKCU_REQUIRE_ADDRESS_LIMIT();
    EXPECT_EXIT(fill_without_room_for_all_seeds(), testing::ExitedWithCode(0), "");
}
#endif  // VOKCU_BACKEND_HOST

// -- failures of the runtime calls -------------------------------------------------------------------

#ifdef VOKCU_BACKEND_HOST
using vokcu_test::with_failure;

struct injected {
    vokcuemu::call which;
    int k;
    const char* text;
};

// Every runtime call of each operation made to fail in turn: one message with the runtime's text,
// a normal return, nothing leaked.
TEST_F(Dops, EachRuntimeCallFailingIsReportedOnce) {
    device_buffer<float> d(std::vector<float>(1000, 1.0f));
    const injected cases[] = {{vokcuemu::call::malloc, 1, "out of memory"},
                              {vokcuemu::call::malloc, 2, "out of memory"},
                              {vokcuemu::call::memcpy, 1, "invalid argument"},
                              {vokcuemu::call::memcpy, 2, "invalid argument"}};
    for (const injected& c : cases) {
        const leak_check leaks;
        const std::string text = c.text;
        float sum = 1;
        const std::string out_sum = with_failure(c.which, c.k, [&] { sum = vokcuda::dbuff_sum(d.get(), 1000); });
        if (c.k == 1) {
            EXPECT_EQ(out_sum, "vokcu::dbuff_sum error: " + text + "\n");
            EXPECT_EQ(sum, 0.0f);
        }
        float lo = 1, hi = 1;
        const std::string out_mm = with_failure(c.which, c.k, [&] { vokcuda::dbuff_minmax(d.get(), 1000, &lo, &hi); });
        EXPECT_EQ(out_mm, "vokcu::dbuff_minmax error: " + text + "\n");
        std::int32_t seed = 15;
        const std::string out_rand =
            with_failure(c.which, c.k, [&] { vokcuda::dbuff_rand_dpr32(d.get(), 1000, &seed, 4, 32); });
        if (c.k == 1) {
            EXPECT_EQ(out_rand, "vokcu::dbuff_rand_dpr32 error: " + text + "\n");
            EXPECT_EQ(seed, chain(15, 128).back());  // advanced before the launch, as always
        }
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a failure was left pending";
    }
}
// Short reductions read their elements with one copy instead of a launch: its failure is reported
// once and gives the empty reduction's results.
TEST_F(Dops, ShortReductionCopyFailingIsReportedOnce) {
    const leak_check leaks;
    device_buffer<float> d(std::vector<float>(25, 2.0f));
    for (const int n : {1, 25}) {
        float sum = 1;
        EXPECT_EQ(with_failure(vokcuemu::call::memcpy, 1, [&] { sum = vokcuda::dbuff_sum(d.get(), n); }),
                  "vokcu::dbuff_sum error: invalid argument\n");
        EXPECT_EQ(sum, 0.0f);
        float lo = 1, hi = 1;
        EXPECT_EQ(with_failure(vokcuemu::call::memcpy, 1, [&] { vokcuda::dbuff_minmax(d.get(), n, &lo, &hi); }),
                  "vokcu::dbuff_minmax error: invalid argument\n");
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a failure was left pending";
        EXPECT_EQ(vokcuda::dbuff_sum(d.get(), n), 2.0f * static_cast<float>(n));
    }
}

// A failed copy whose result the caller ignored leaves its error pending; each operation prints
// it with its own message and still gives its full result.
TEST_F(Dops, StaleCallerErrorIsPrintedAndResultsKept) {
    const leak_check leaks;
    std::vector<float> v = ramp(1000, 7);
    device_buffer<float> d(v);
    device_buffer<float> other(1000);
    std::int32_t seed = 15;
    vokcuda::dbuff_rand_dpr32(other.get(), 1000, &seed, 4, 32);
    const std::vector<float> clean_fill = other.download();
    auto leave_stale_error = [&] {
        with_failure(vokcuemu::call::memcpy, 1, [&] {
            float x = 0;
            (void)cudaMemcpy(&x, d.get(), sizeof x, cudaMemcpyDeviceToHost);
        });
    };
    const std::string stale = " error: invalid argument\n";
    float sum = 0;
    leave_stale_error();
    EXPECT_EQ(capture_stdout([&] { sum = vokcuda::dbuff_sum(d.get(), 1000); }), "vokcu::dbuff_sum" + stale);
    const vokcuda::detail::reduction_grid ss = vokcuda::detail::sum_shape(1000);
    EXPECT_EQ(bits(sum), bits(model_sum(v, ss.blocks * ss.threads)));
    float lo = 0, hi = 0, mlo = 0, mhi = 0;
    leave_stale_error();
    EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_minmax(d.get(), 1000, &lo, &hi); }), "vokcu::dbuff_minmax" + stale);
    const vokcuda::detail::reduction_grid ms = vokcuda::detail::minmax_shape(1000);
    model_minmax(v, ms.blocks * ms.threads, mlo, mhi);
    EXPECT_EQ(lo, mlo);
    EXPECT_EQ(hi, mhi);
    seed = 15;
    leave_stale_error();
    EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_rand_dpr32(other.get(), 1000, &seed, 4, 32); }),
              "vokcu::dbuff_rand_dpr32" + stale);
    EXPECT_EQ(other.download(), clean_fill);
    leave_stale_error();
    EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_setall(d.get(), 1000, 3.0f, 4, 32); }), "vokcu::dbuff_setall" + stale);
    EXPECT_EQ(d.download(), std::vector<float>(1000, 3.0f));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace

namespace {

// Launch shapes users get wrong, through every operation that takes one. The random fills check
// the shape, in 64 bits, before they make a single seed: the caller's seed stays as it was.
TEST_F(Dops, BadLaunchShapes) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const std::string invalid = "invalid configuration argument\n";
    device_buffer<float> d(std::vector<float>(64, -1.0f));
    const std::pair<int, int> rejected_by_every_launch[] = {{0, 512},       {256, 0},       {-1, 512},   {1, 1025},
                                                            {65536, 65536}, {46341, 46341}, {-5, -5},    {2, -3}};
    for (const auto& r : rejected_by_every_launch) {
        EXPECT_EQ(capture_stdout([&] { vokcuda::dbuff_setall(d.get(), 64, 1.0f, r.first, r.second); }),
                  "vokcu::dbuff_setall error: " + invalid)
            << r.first << " x " << r.second;
    }
    // Beyond those, shapes whose thread count wraps 32 bits (4194304 x 1024 is 2^32) or has no
    // room in the seed chain's count, and one whose chain would run 2 billion steps first.
    std::vector<std::pair<int, int>> rand_rejects(std::begin(rejected_by_every_launch), std::end(rejected_by_every_launch));
    rand_rejects.insert(rand_rejects.end(), {{4194304, 1024}, {2097152, 1024}, {1048576, 2000}, {2147483647, 1024}});
    for (const auto& r : rand_rejects) {
        for (const auto fill : {vokcuda::dbuff_rand_dpr32, vokcuda::dbuff_rand_dpr32n}) {
            std::int32_t seed = 15;
            EXPECT_EQ(capture_stdout([&] { fill(d.get(), 64, &seed, r.first, r.second); }),
                      "vokcu::dbuff_rand_dpr32 error: " + invalid)
                << r.first << " x " << r.second;
            EXPECT_EQ(seed, 15) << r.first << " x " << r.second;
        }
    }
    EXPECT_EQ(d.download(), std::vector<float>(64, -1.0f));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
