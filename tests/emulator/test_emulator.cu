// The emulated runtime: launches, device memory, devices, pending errors and fault injection.
#include <thread>

#include "support.hpp"

#ifdef VOKCU_BACKEND_HOST

namespace {

using vokcu_test::device_buffer;

class Emulator : public vokcu_test::emulator_test {};

// Slot of the logical thread's linear index, incremented by that thread alone.
__global__ void mark_kf(int* hits, unsigned int* coords) {
    const unsigned int b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int linear = b * (blockDim.x * blockDim.y * blockDim.z) + t;
    hits[linear] += 1;
    coords[linear] = threadIdx.x | (threadIdx.y << 10) | (blockIdx.x << 20);
}

__global__ void touch_kf(int* p) { *p = 1; }

TEST_F(Emulator, EveryLogicalThreadRunsOnce) {
    const dim3 shapes[][2] = {{dim3(1), dim3(1)},          {dim3(3), dim3(7)},         {dim3(1000), dim3(1)},
                              {dim3(1), dim3(1024)},       {dim3(2, 3, 2), dim3(4, 2, 3)}, {dim3(300), dim3(257)}};
    for (const auto& s : shapes) {
        const dim3 g = s[0];
        const dim3 b = s[1];
        const std::size_t total = std::size_t{g.x} * g.y * g.z * b.x * b.y * b.z;
        device_buffer<int> hits(std::vector<int>(total, 0));
        device_buffer<unsigned int> coords(total);
        vokcuemu::launch(mark_kf, g, b, hits.get(), coords.get());
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(hits.download(), std::vector<int>(total, 1)) << g.x << "x" << b.x;
        const std::vector<unsigned int> c = coords.download();
        if (g.y == 1 && b.y == 1) {
            for (std::size_t i = 0; i < total; ++i) {
                const unsigned int expect = static_cast<unsigned int>(i % b.x) | static_cast<unsigned int>(i / b.x) << 20;
                ASSERT_EQ(c[i], expect) << i;
            }
        }
    }
}

TEST_F(Emulator, RejectedConfigurationsRunNothing) {
    const dim3 bad[][2] = {{dim3(0), dim3(1)},     {dim3(1), dim3(0)},           {dim3(1), dim3(1025)},
                           {dim3(1), dim3(32, 33)}, {dim3(1), dim3(1, 1, 65)},    {dim3(1, 65536), dim3(1)},
                           {dim3(1, 1, 65536), dim3(1)}, {dim3(2147483648u), dim3(1)}, {dim3(1, 0, 1), dim3(1)}};
    device_buffer<int> flag(std::vector<int>{0});
    for (const auto& s : bad) {
        vokcuemu::launch(touch_kf, s[0], s[1], flag.get());
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    }
    vokcuda::launch(touch_kf, -1, 1, flag.get());
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(flag.download()[0], 0);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
}

TEST_F(Emulator, ErrorTextsAndPendingError) {
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidValue), "invalid argument");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidDevice), "invalid device ordinal");
    EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(16)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);  // a success leaves the pending error alone
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // The pending error belongs to the thread that made the call.
    cudaSetDevice(99);
    cudaError_t other = cudaErrorUnknown;
    std::thread([&] { other = cudaGetLastError(); }).join();
    EXPECT_EQ(other, cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(Emulator, MemoryIsTrackedAndChecked) {
    const std::size_t before = vokcuemu::live_allocations();
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 4 * sizeof(int)), cudaSuccess);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
    EXPECT_EQ(vokcuemu::live_allocations(), before + 1);
    EXPECT_EQ(vokcuemu::device_of(p + 3), 0);
    const int in[4] = {1, 2, 3, 4};
    int out[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(cudaMemcpy(p, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
    // Ranges that run past the allocation, unknown pointers and a host pointer on the device side
    // fail with "invalid argument" and change nothing.
    EXPECT_EQ(cudaMemcpy(out, p, 5 * sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(p + 1, in, sizeof in, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(out, in, sizeof in, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(nullptr, in, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(out, p, 4, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(cudaMemcpy(out, p + 1, 3 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(cudaMemcpy(out, p, 0, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(cudaFree(p + 1), cudaErrorInvalidValue);
    EXPECT_EQ(vokcuemu::live_allocations(), before + 1);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // already freed
    EXPECT_EQ(vokcuemu::live_allocations(), before);
    EXPECT_EQ(vokcuemu::device_of(p), -1);
    void* q = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&q, 0), cudaSuccess);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 4), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(Emulator, CapacityLimitGivesOutOfMemory) {
    vokcuemu::set_device_capacity(1 << 20);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 768 << 10), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 512 << 10), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&b, static_cast<std::size_t>(-1)), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 512 << 10), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

TEST_F(Emulator, DevicesAreChosenPerHostThread) {
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    vokcuemu::set_device_count(2);
    EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
    int dev = -1;
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 1);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    EXPECT_EQ(vokcuemu::device_of(p), 1);
    EXPECT_EQ(vokcuemu::live_allocations_on(1), 1u);
    int other = -1;
    std::thread([&] { cudaGetDevice(&other); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDevice(nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(Emulator, InjectedFailuresSurfaceWithTheirCodes) {
    void* a = nullptr;
    void* b = nullptr;
    const int three = 3;
    vokcuemu::fail_nth(vokcuemu::call::malloc, 2);
    EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(a, &three, sizeof three, cudaMemcpyHostToDevice), cudaSuccess);
    vokcuemu::fail_nth(vokcuemu::call::memcpy, 1, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    const int v = 7;
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    int back = 0;
    EXPECT_EQ(cudaMemcpy(&back, a, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, 3);  // the failed copy wrote nothing
    EXPECT_EQ(cudaMalloc(&b, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    cudaGetLastError();
}

}  // namespace

#endif  // VOKCU_BACKEND_HOST
