// The host backend's fast path (tiles of logical threads run row by row, on several workers)
// gives exactly the bytes of running every logical thread's loop in turn on one worker.
#include <cstring>

#include "support.hpp"

#ifdef VOKCU_BACKEND_HOST

namespace {

class Tiling : public vokcu_test::emulator_test {};

// Everything the library's kernels produce for one odd-sized input, as bytes.
std::vector<unsigned char> run_library_kernels(int n) {
    std::vector<unsigned char> out;
    auto append = [&](const void* p, std::size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + bytes);
    };
    float* d = nullptr;
    cudaMalloc(&d, n * sizeof(float));
    std::int32_t seed = 12345;
    vokcuda::dbuff_rand_dpr32(d, n, &seed, 7, 333);
    std::vector<float> host(n);
    cudaMemcpy(host.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
    append(host.data(), n * sizeof(float));
    const float sum = vokcuda::dbuff_sum(d, n);
    float lo = 0, hi = 0;
    vokcuda::dbuff_minmax(d, n, &lo, &hi);
    append(&sum, sizeof sum);
    append(&lo, sizeof lo);
    append(&hi, sizeof hi);
    vokcuda::dbuff_rand_dpr32n(d, n, &seed, 3, 1000);
    cudaMemcpy(host.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
    append(host.data(), n * sizeof(float));
    // The default shape is large enough for tiles handed out dynamically.
    vokcuda::dbuff_rand_dpr32n(d, n, &seed, vokcuda::vokcu_defnblocks, vokcuda::vokcu_defnthreads);
    cudaMemcpy(host.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
    append(host.data(), n * sizeof(float));
    vokcuda::dbuff_setall(d, n - 7, 3.5f, 5, 17);
    cudaMemcpy(host.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
    append(host.data(), n * sizeof(float));
    cudaFree(d);
    vokcuda::curarray<int> a;
    a.allocate(301);
    for (int j = 0; j < 301; ++j) a.resize(j, j % 9);
    vokcuda::curarray_device_new(&a);
    vokcuda::launch(vokcuda::test_vokcurarray1_kf1, 5, 7, a.device_copy);
    vokcuda::curarray_pull(&a);
    for (int j = 0; j < 301; ++j) append(a.host_data[j], static_cast<std::size_t>(a.lengths[j]) * sizeof(int));
    return out;
}

// 100003 elements; 4200011 are above the size from which outputs are streamed past the caches,
// with rows that start at every alignment.
class TilingSizes : public Tiling, public testing::WithParamInterface<int> {};

TEST_P(TilingSizes, FastPathGivesTheSameBytesAsThreadByThread) {
    const vokcu_test::leak_check leaks;
    const int n = GetParam();
    vokcuemu::set_tiled_execution(true);
    vokcuemu::set_worker_count(0);
    const std::vector<unsigned char> fast = run_library_kernels(n);
    vokcuemu::set_tiled_execution(false);
    vokcuemu::set_worker_count(1);
    const std::vector<unsigned char> slow = run_library_kernels(n);
    vokcuemu::set_worker_count(0);
    ASSERT_EQ(fast.size(), slow.size());
    EXPECT_TRUE(fast == slow);
    vokcuemu::set_tiled_execution(true);
    // Three workers own most tiles and share the rest; one worker runs the whole grid as one
    // tile, in parts where the threads keep states.
    for (const int workers : {3, 1}) {
        vokcuemu::set_worker_count(workers);
        EXPECT_TRUE(run_library_kernels(n) == slow) << workers << " workers";
    }
    vokcuemu::set_worker_count(0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TilingSizes, testing::Values(100003, 4200011));

}  // namespace

#endif  // VOKCU_BACKEND_HOST
