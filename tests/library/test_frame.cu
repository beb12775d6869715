// Library constants, the program entry, cuda_errortrap, the launch form and the grid-stride loop.
#include <cmath>
#include <cstdio>

#include <vokculib3/detail/buffer_ops.hpp>

#include "support.hpp"

using vokcu_test::bits;
using vokcu_test::capture_stdout;

TEST(Constants, ValuesAndBitPatterns) {
    EXPECT_EQ(vokcuda::vokcu_defnblocks, 256);
    EXPECT_EQ(vokcuda::vokcu_defnthreads, 512);
    EXPECT_EQ(vokcuda::vokcu_defcputhreads, 8);
    EXPECT_EQ(bits(vokcuda::nan), 0x7FF8000000000000u);
    EXPECT_EQ(bits(vokcuda::fnan), 0x7FC00000u);
    EXPECT_EQ(bits(vokcuda::inf), 0x7FF0000000000000u);
    EXPECT_EQ(bits(vokcuda::finf), 0x7F800000u);
    EXPECT_EQ(bits(vokcuda::pi), 0x400921FB54442D19u);
    EXPECT_EQ(bits(vokcuda::pif), 0x40490FDBu);
    EXPECT_NE(vokcuda::pi, M_PI);
    EXPECT_EQ(vokcuda::pif, static_cast<float>(M_PI));
    EXPECT_NE(vokcuda::nan, vokcuda::nan);
    EXPECT_NE(vokcuda::fnan, vokcuda::fnan);
    EXPECT_GT(vokcuda::inf, 1.7976931348623157e308);
    EXPECT_GT(vokcuda::finf, 3.4028234663852886e38f);
}

TEST(Constants, PiPrintsWithItsLastDigit) {
    char text[32];
    std::snprintf(text, sizeof text, "%1.16f", vokcuda::pi);
    EXPECT_STREQ(text, "3.1415926535897936");
    EXPECT_EQ(capture_stdout([] { vokcuda::test_vokcumath1(); }), "pi = 3.1415926535897936\n");
}

TEST(ProgramEntry, PrintsTheBannerAndSucceeds) {
    FILE* p = popen(VOKCU_MAIN_EXE, "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int status = pclose(p);
    EXPECT_EQ(out, "VOKCULIB3: Cuda Library Tests.\n");
    EXPECT_EQ(status, 0);
}

namespace {

__global__ void store_kf(int* out, int value) { *out = value; }

__global__ void count_share_kf(int* hits, int n) {
    vokcuda::grid_stride(n, [&](int i) { hits[i] += 1; });
}

struct share_state {
    int last;
    int count;
};

// Each thread records the index of its last element and how many it handled, into slot i0.
__global__ void share_kf(const int* data, int n, int* last, int* count) {
    vokcuda::grid_stride(
        n, [](int) { return share_state{-1, 0}; },
        [&](share_state& s, int i) {
            s.last = data[i];
            s.count += 1;
        },
        [&](share_state& s, int i0) {
            last[i0] = s.last;
            count[i0] = s.count;
        });
}

}  // namespace

TEST(ErrorTrap, NoPendingErrorPrintsNothing) {
    VOKCU_REQUIRE_DEVICE();  // without a driver every runtime call has an error to report
    cudaGetLastError();
    bool result = true;
    EXPECT_EQ(capture_stdout([&] { result = vokcuda::cuda_errortrap("dbg1"); }), "");
    EXPECT_FALSE(result);
}

TEST(ErrorTrap, RejectedLaunchPrintsOnceAndClears) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::device_buffer<int> out(1);
    vokcuda::launch(store_kf, 0, 1, out.get(), 5);
    bool first = false;
    bool second = true;
    EXPECT_EQ(capture_stdout([&] { first = vokcuda::cuda_errortrap("dbg1"); }),
              "dbg1 :invalid configuration argument\n");
    EXPECT_TRUE(first);
    EXPECT_EQ(capture_stdout([&] { second = vokcuda::cuda_errortrap("dbg1"); }), "");
    EXPECT_FALSE(second);
}

TEST(Launch, RunsTheKernelWithItsArguments) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::device_buffer<int> out(std::vector<int>{0});
    vokcuda::launch(store_kf, 1, 1, out.get(), 42);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.download()[0], 42);
}

TEST(Launch, CompletionCheckPrintsTheOperationsMessage) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::device_buffer<int> out(1);
    vokcuda::launch(store_kf, 1, 1025, out.get(), 1);
    EXPECT_EQ(capture_stdout([] { vokcuda::detail::sync_and_report("op error: %s\n"); }),
              "op error: invalid configuration argument\n");
    EXPECT_EQ(capture_stdout([] { vokcuda::detail::sync_and_report("op error: %s\n"); }), "");
}

struct stride_case {
    int n, blocks, threads;
};

std::string stride_label(const stride_case& c) {
    return "n" + std::to_string(c.n) + "_" + std::to_string(c.blocks) + "x" + std::to_string(c.threads);
}

std::string stride_name(const testing::TestParamInfo<stride_case>& info) { return stride_label(info.param); }

// How GoogleTest prints the parameter beside the test's name.
void PrintTo(const stride_case& c, std::ostream* os) { *os << stride_label(c); }

class GridStride : public vokcu_test::emulator_test, public testing::WithParamInterface<stride_case> {};

// Every element is handled exactly once, by thread i mod S, in increasing order, in both of the
// host backend's execution modes.
TEST_P(GridStride, EachElementOnceInOrder) {
    VOKCU_REQUIRE_DEVICE();
    const stride_case c = GetParam();
    for (const bool tiled : {true, false}) {
#ifdef VOKCU_BACKEND_HOST
        vokcuemu::set_tiled_execution(tiled);
#else   // VOKCU_BACKEND_CUDA
        if (!tiled) continue;
#endif  // VOKCU_BACKEND_HOST
        const int threads = c.blocks * c.threads;
        std::vector<int> data(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i) data[static_cast<std::size_t>(i)] = i;
        vokcu_test::device_buffer<int> hits(std::vector<int>(static_cast<std::size_t>(c.n), 0));
        vokcu_test::device_buffer<int> d(data);
        vokcu_test::device_buffer<int> last(static_cast<std::size_t>(threads));
        vokcu_test::device_buffer<int> count(static_cast<std::size_t>(threads));
        vokcuda::launch(count_share_kf, c.blocks, c.threads, hits.get(), c.n);
        vokcuda::launch(share_kf, c.blocks, c.threads, d.get(), c.n, last.get(), count.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(hits.download(), std::vector<int>(static_cast<std::size_t>(c.n), 1)) << "tiled=" << tiled;
        const std::vector<int> l = last.download();
        const std::vector<int> k = count.download();
        for (int t = 0; t < threads; ++t) {
            const int expected_count = t < c.n ? (c.n - 1 - t) / threads + 1 : 0;
            const int expected_last = t < c.n ? t + (expected_count - 1) * threads : -1;
            ASSERT_EQ(k[static_cast<std::size_t>(t)], expected_count) << "thread " << t << " tiled=" << tiled;
            ASSERT_EQ(l[static_cast<std::size_t>(t)], expected_last) << "thread " << t << " tiled=" << tiled;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GridStride,
                         testing::Values(stride_case{0, 1, 1}, stride_case{1, 1, 1}, stride_case{10, 1, 1},
                                         stride_case{5, 3, 7}, stride_case{1000, 3, 7}, stride_case{255, 1, 256},
                                         stride_case{256, 1, 256}, stride_case{257, 1, 256},
                                         stride_case{100003, 10, 300}, stride_case{70000, 256, 512}),
                         stride_name);
