// Memory checking of kernels: with guard bytes after every device allocation, the sanitizer build
// reports a kernel that runs past the end of a buffer, naming the kernel.
#include "support.hpp"

#if defined(VOKCU_BACKEND_HOST) && defined(__SANITIZE_ADDRESS__)

namespace {

__global__ void overrun_kf(float* buff, int n) {
    // A deliberately wrong bound: the last thread writes 500 elements past the end.
    vokcuda::grid_stride(n, [&](int i) { buff[i == n - 1 ? n + 500 : i] = 1.0f; });
}

void run_overrunning_kernel() {
    vokcuemu::set_guard_bytes(4096);
    float* d = nullptr;
    cudaMalloc(&d, 1000 * sizeof(float));
    vokcuda::launch(overrun_kf, 2, 64, d, 1000);
    cudaFree(d);
}

TEST(MemoryCheck, KernelRunningPastAnAllocationIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_overrunning_kernel(), "AddressSanitizer(.|\n)*overrun_kf");
}

}  // namespace

#endif  // VOKCU_BACKEND_HOST && __SANITIZE_ADDRESS__
