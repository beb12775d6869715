// Memory checking of kernels: with guard bytes after every device allocation, or in checking
// mode, the sanitizer build reports a kernel that runs past the end of a buffer, naming the kernel.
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

__global__ void one_past_the_end_kf(char* buff, int n) { buff[n] = 1; }

// Checking mode leaves up to 15 bytes between an allocation and its guard page, to keep the start
// aligned; the first of them is reported.
void run_checked_overrun() {
    vokcuemu::set_memory_checking(true);
    char* d = nullptr;
    cudaMalloc(&d, 100);
    vokcuda::launch(one_past_the_end_kf, 1, 1, d, 100);
    cudaFree(d);
}

TEST(MemoryCheck, KernelRunningPastAnAllocationIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_overrunning_kernel(), "AddressSanitizer(.|\n)*overrun_kf");
    EXPECT_DEATH(run_checked_overrun(), "AddressSanitizer(.|\n)*one_past_the_end_kf");
}

}  // namespace

#endif  // VOKCU_BACKEND_HOST && __SANITIZE_ADDRESS__
