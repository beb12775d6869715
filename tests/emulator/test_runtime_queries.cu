// Queries and hints of the runtime that programs make once at start: device and link attributes,
// device initialisation, stream attributes, event records with flags, and the occupancy
// calculators that size blocks by their shared memory.
#include <cuda_runtime.h>

#include "support.hpp"

namespace {

class RuntimeQueries : public vokcu_test::emulator_test {};

__global__ void touch_kq(int* p) {
    if (p != nullptr) *p = 1;
}

TEST_F(RuntimeQueries, MemoryPoolsAreSupported) {
    VOKCU_REQUIRE_DEVICE();
    int pools = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&pools, cudaDevAttrMemoryPoolsSupported, 0), cudaSuccess);
    EXPECT_EQ(pools, 1);
    int window = -1;
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetAttribute(&window, cudaDevAttrMaxAccessPolicyWindowSize, 0), cudaSuccess);
    EXPECT_EQ(window, p.accessPolicyMaxWindowSize);
#ifdef VOKCU_BACKEND_HOST  // the runtime of CUDA 13 has no _v2 name any more
    cudaDeviceProp q{};
    ASSERT_EQ(cudaGetDeviceProperties_v2(&q, 0), cudaSuccess);
    EXPECT_STREQ(q.name, p.name);
    EXPECT_EQ(q.totalGlobalMem, p.totalGlobalMem);
    EXPECT_EQ(cudaGetDeviceProperties_v2(&q, 7), cudaErrorInvalidDevice);
#endif  // VOKCU_BACKEND_HOST
}

TEST_F(RuntimeQueries, InitDeviceChecksDeviceAndFlags) {
    VOKCU_REQUIRE_DEVICE();
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    const struct {
        int device;
        unsigned int device_flags;
        unsigned int flags;
        cudaError_t expect;
    } rows[] = {
        {0, 0, 0, cudaSuccess},
        {0, cudaDeviceScheduleYield, cudaInitDeviceFlagsAreValid, cudaSuccess},
        {0, cudaDeviceScheduleSpin | cudaDeviceScheduleYield, cudaInitDeviceFlagsAreValid, cudaErrorInvalidValue},
        {0, 0, 0x2, cudaErrorInvalidValue},
        {count, 0, 0, cudaErrorInvalidDevice},
        {-1, 0, 0, cudaErrorInvalidDevice},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cudaInitDevice(r.device, r.device_flags, r.flags), r.expect) << (&r - rows);
        cudaGetLastError();
    }
    // The flags given with cudaInitDeviceFlagsAreValid are the device's flags.
    unsigned int flags = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags & cudaDeviceScheduleMask, static_cast<unsigned int>(cudaDeviceScheduleYield));
    cudaSetDeviceFlags(cudaDeviceScheduleAuto);
    cudaGetLastError();
}

TEST_F(RuntimeQueries, StreamAttributesAreCheckedAndKept) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    int max_window = 0;
    ASSERT_EQ(cudaDeviceGetAttribute(&max_window, cudaDevAttrMaxAccessPolicyWindowSize, 0), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamNonBlocking, 0), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1 << 16), cudaSuccess);

    const auto window = [&](std::size_t bytes, float ratio, cudaAccessProperty hit, cudaAccessProperty miss) {
        cudaStreamAttrValue v{};
        v.accessPolicyWindow.base_ptr = bytes > 0 ? d : nullptr;
        v.accessPolicyWindow.num_bytes = bytes;
        v.accessPolicyWindow.hitRatio = ratio;
        v.accessPolicyWindow.hitProp = hit;
        v.accessPolicyWindow.missProp = miss;
        return v;
    };
    // The documented way: at most the device's largest window.
    const std::size_t bytes = std::min<std::size_t>(1 << 16, static_cast<std::size_t>(max_window));
    const struct {
        cudaStreamAttrValue value;
        cudaError_t expect;
    } rows[] = {
        {window(bytes, 0.6f, cudaAccessPropertyPersisting, cudaAccessPropertyStreaming), cudaSuccess},
        {window(bytes, 1.5f, cudaAccessPropertyPersisting, cudaAccessPropertyStreaming), cudaErrorInvalidValue},
        {window(bytes, -0.1f, cudaAccessPropertyNormal, cudaAccessPropertyNormal), cudaErrorInvalidValue},
        {window(bytes, 0.5f, cudaAccessPropertyNormal, cudaAccessPropertyPersisting), cudaErrorInvalidValue},
        {window(bytes, 0.5f, static_cast<cudaAccessProperty>(7), cudaAccessPropertyNormal), cudaErrorInvalidValue},
        {window(static_cast<std::size_t>(max_window) + 1, 0.5f, cudaAccessPropertyNormal, cudaAccessPropertyNormal),
         cudaErrorInvalidValue},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &r.value), r.expect) << (&r - rows);
        cudaGetLastError();
    }
    // The accepted window is the one reported, whatever was refused after it.
    cudaStreamAttrValue out{};
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &out), cudaSuccess);
    EXPECT_EQ(out.accessPolicyWindow.num_bytes, bytes);
    EXPECT_EQ(out.accessPolicyWindow.hitRatio, 0.6f);
    EXPECT_EQ(out.accessPolicyWindow.hitProp, cudaAccessPropertyPersisting);

    // Synchronisation policy and priority.
    cudaStreamAttrValue v{};
    v.syncPolicy = cudaSyncPolicyYield;
    EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &v), cudaSuccess);
    v.syncPolicy = static_cast<cudaSynchronizationPolicy>(9);
    EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &v), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &out), cudaSuccess);
    EXPECT_EQ(out.syncPolicy, cudaSyncPolicyYield);
    int least = 0;
    int greatest = 0;
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    v.priority = greatest;
    EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributePriority, &v), cudaSuccess);
    int priority = 1;
    ASSERT_EQ(cudaStreamGetPriority(s, &priority), cudaSuccess);
    EXPECT_EQ(priority, greatest);

    // The launches that follow are unchanged by the hints.
    touch_kq<<<1, 1, 0, s>>>(d);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    int one = 0;
    ASSERT_EQ(cudaMemcpy(&one, d, sizeof one, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(one, 1);

    EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, nullptr), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &out), cudaErrorInvalidResourceHandle);
    // The default stream keeps a window as well.
    const cudaStreamAttrValue none = window(0, 0.0f, cudaAccessPropertyNormal, cudaAccessPropertyNormal);
    EXPECT_EQ(cudaStreamSetAttribute(0, cudaStreamAttributeAccessPolicyWindow, &none), cudaSuccess);
    ASSERT_EQ(cudaFree(d), cudaSuccess);
    cudaGetLastError();
}

TEST_F(RuntimeQueries, EventRecordWithFlags) {
    VOKCU_REQUIRE_DEVICE();
    cudaEvent_t a = nullptr;
    cudaEvent_t b = nullptr;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
    EXPECT_EQ(cudaEventRecordWithFlags(a, 0, cudaEventRecordDefault), cudaSuccess);
    EXPECT_EQ(cudaEventRecordWithFlags(b, 0, cudaEventRecordExternal), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(b), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, a, b), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(cudaEventRecordWithFlags(a, 0, 0x4), cudaErrorInvalidValue);
    ASSERT_EQ(cudaEventDestroy(a), cudaSuccess);
    EXPECT_EQ(cudaEventRecordWithFlags(a, 0, 0), cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaEventDestroy(b), cudaSuccess);
    cudaGetLastError();
}

// The block size of the most resident threads when every block of b threads takes the shared
// memory the program asks for b; the fixed-size forms agree with a constant function.
TEST_F(RuntimeQueries, OccupancyWithSharedMemoryPerBlockSize) {
    VOKCU_REQUIRE_DEVICE();
    int grid = 0;
    int block = 0;
    int fixed_grid = 0;
    int fixed_block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&grid, &block, touch_kq,
                                                              [](int) { return std::size_t{4096}; }),
              cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&fixed_grid, &fixed_block, touch_kq, 4096), cudaSuccess);
    EXPECT_EQ(block, fixed_block);
    EXPECT_EQ(grid, fixed_grid);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeWithFlags(&grid, &block, touch_kq, 4096, 0,
                                                          cudaOccupancyDisableCachingOverride),
              cudaSuccess);
    EXPECT_EQ(block, fixed_block);
    // 40 bytes a thread: the largest block that fits its shared memory is the answer's bound.
    const auto per_thread = [](int b) { return static_cast<std::size_t>(b) * 40; };
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(&grid, &block, touch_kq, per_thread, 0,
                                                                      cudaOccupancyDefault),
              cudaSuccess);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_GT(block, 0);
    EXPECT_LE(per_thread(block), p.sharedMemPerBlock);
    int resident = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&resident, touch_kq, block, per_thread(block)), cudaSuccess);
    EXPECT_EQ(grid, resident * p.multiProcessorCount);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(&grid, &block, touch_kq, per_thread, 0, 0x10),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(nullptr, &block, touch_kq, per_thread),
              cudaErrorInvalidValue);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
// 60 bytes a thread: neither the largest block (one resident, 60 KiB) nor the smallest (the
// multiprocessor's block limit) keeps the most threads busy; the answer is the largest of those
// that do.
TEST_F(RuntimeQueries, OccupancyPicksTheBlockSizeThatFitsMostThreads) {
    const auto per_thread = [](int b) { return static_cast<std::size_t>(b) * 60; };
    int best = 0;
    int best_block = 0;
    for (int b = 32; b <= 1024; b += 32) {
        int resident = 0;
        ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&resident, touch_kq, b, per_thread(b)), cudaSuccess);
        if (resident * b >= best) {
            best = resident * b;
            best_block = b;
        }
    }
    ASSERT_GT(best_block, 32);
    ASSERT_LT(best_block, 1024);
    int grid = 0;
    int block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&grid, &block, touch_kq, per_thread), cudaSuccess);
    EXPECT_EQ(block, best_block);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_EQ(grid, best / block * p.multiProcessorCount);
}
#endif  // VOKCU_BACKEND_HOST

TEST_F(RuntimeQueries, PeerLinkAttributes) {
    VOKCU_REQUIRE_DEVICE();
#ifdef VOKCU_BACKEND_HOST
    vokcuemu::set_device_count(2);
#endif  // VOKCU_BACKEND_HOST
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    int v = -1;
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, cudaDevP2PAttrAccessSupported, 0, 0), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, cudaDevP2PAttrAccessSupported, 0, count), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(nullptr, cudaDevP2PAttrAccessSupported, 0, 1), cudaErrorInvalidValue);
    cudaGetLastError();
    if (count < 2) GTEST_SKIP() << "one device";
    int can = -1;
    ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 0, 1), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetP2PAttribute(&v, cudaDevP2PAttrAccessSupported, 0, 1), cudaSuccess);
    EXPECT_EQ(v, can);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, static_cast<cudaDeviceP2PAttr>(99), 0, 1), cudaErrorInvalidValue);
#ifdef VOKCU_BACKEND_HOST
    const struct {
        cudaDeviceP2PAttr attr;
        int expect;
    } rows[] = {
        {cudaDevP2PAttrPerformanceRank, 0},
        {cudaDevP2PAttrAccessSupported, 1},
        {cudaDevP2PAttrNativeAtomicSupported, 1},
        {cudaDevP2PAttrCudaArrayAccessSupported, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, r.attr, 1, 0), cudaSuccess);
        EXPECT_EQ(v, r.expect) << r.attr;
    }
#endif  // VOKCU_BACKEND_HOST
    cudaGetLastError();
}

}  // namespace
