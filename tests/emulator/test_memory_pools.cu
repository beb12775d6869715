// Memory pools of stream-ordered allocation: the device's default and current pools, pools of
// its own, their attributes and accounting, checked handles, and pool memory checked as other
// device memory is. The accounting figures are exact on the host backend; a GPU rounds them up to
// its pages.
#include <cuda_runtime.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace {

using vokcu_test::device_buffer;

class MemoryPools : public vokcu_test::emulator_test {
protected:
    void SetUp() override { VOKCU_REQUIRE_DEVICE(); }
};

__global__ void fill_kf(int* p, int n, int v) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) p[i] = v;
}

unsigned long long attribute(cudaMemPool_t pool, cudaMemPoolAttr attr) {
    unsigned long long v = ~0ull;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, attr, &v), cudaSuccess) << attr;
    return v;
}

cudaMemPoolProps device_pool_props(int device) {
    cudaMemPoolProps props = {};
    props.allocType = cudaMemAllocationTypePinned;
    props.handleTypes = cudaMemHandleTypeNone;
    props.location.type = cudaMemLocationTypeDevice;
    props.location.id = device;
    return props;
}

// Memory from a pool is usable by the stream's later work; freed bytes stay reserved up to the
// release threshold across synchronisations and serve the next allocation, and trimming gives
// them back.
TEST_F(MemoryPools, APoolKeepsFreedMemoryUpToItsThreshold) {
    const vokcu_test::leak_check leaks;
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    cudaMemPoolProps props = device_pool_props(0);
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
    unsigned long long keep_all = ~0ull;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &keep_all), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReleaseThreshold), keep_all);

    int* d = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&d, 1000 * sizeof(int), pool, s), cudaSuccess);
    fill_kf<<<8, 128, 0, s>>>(d, 1000, 3);
    std::vector<int> h(1000);
    ASSERT_EQ(cudaMemcpyAsync(h.data(), d, 1000 * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(h, std::vector<int>(1000, 3));
    EXPECT_GE(attribute(pool, cudaMemPoolAttrUsedMemCurrent), 4000u);
    ASSERT_EQ(cudaFreeAsync(d, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrUsedMemCurrent), 0u);
    EXPECT_GE(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 4000u);  // kept over the synchronisation
    EXPECT_GE(attribute(pool, cudaMemPoolAttrUsedMemHigh), 4000u);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 4000u);
    void* again = nullptr;  // served from the freed bytes: nothing more reserved
    ASSERT_EQ(cudaMallocAsync(&again, 2500, pool, s), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrUsedMemCurrent), 2500u);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 4000u);
    EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);  // never below the bytes in use
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 2500u);
    ASSERT_EQ(cudaFreeAsync(again, s), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 2500u);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemHigh), 4000u);
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 0u);

    // The high-water marks are reset to the current values; the current values are read only.
    unsigned long long zero = 0, one = 1;
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &zero), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrUsedMemHigh), 0u);
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReservedMemHigh, &zero), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemHigh), 0u);
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &one), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &zero), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReservedMemCurrent, &zero), cudaErrorInvalidValue);
    int reuse = 0;
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolReuseAllowOpportunistic, &reuse), cudaSuccess);
    reuse = 1;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolReuseAllowOpportunistic, &reuse), cudaSuccess);
    EXPECT_EQ(reuse, 0);
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolReuseFollowEventDependencies, &reuse), cudaSuccess);
    EXPECT_EQ(reuse, 1);

    // Below the threshold (0 by default) a synchronisation gives the freed bytes back.
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &zero), cudaSuccess);
    ASSERT_EQ(cudaMallocFromPoolAsync(&d, 4096, pool, s), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(d, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 0u);

    EXPECT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// cudaMallocAsync allocates from the device's current pool: the default one until another is set,
// and again once that one is destroyed.
TEST_F(MemoryPools, TheCurrentPoolServesStreamOrderedAllocation) {
    const vokcu_test::leak_check leaks;
    cudaMemPool_t def = nullptr, cur = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&def, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&cur, 0), cudaSuccess);
    EXPECT_NE(def, nullptr);
    EXPECT_EQ(cur, def);
    cudaMemPoolProps props = device_pool_props(0);
    cudaMemPool_t mine = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&mine, &props), cudaSuccess);
    EXPECT_NE(mine, def);
    ASSERT_EQ(cudaDeviceSetMemPool(0, mine), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&cur, 0), cudaSuccess);
    EXPECT_EQ(cur, mine);
    void* p = nullptr;
    ASSERT_EQ(cudaMallocAsync(&p, 512, 0), cudaSuccess);
    EXPECT_GE(attribute(mine, cudaMemPoolAttrUsedMemCurrent), 512u);
    ASSERT_EQ(cudaFreeAsync(p, 0), cudaSuccess);
    EXPECT_EQ(attribute(mine, cudaMemPoolAttrUsedMemCurrent), 0u);

    // Destroyed while its memory is allocated: the memory stays usable until it is freed.
    int* left = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&left, 64 * sizeof(int), mine, 0), cudaSuccess);
    EXPECT_EQ(cudaMemPoolDestroy(mine), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&cur, 0), cudaSuccess);
    EXPECT_EQ(cur, def);
    fill_kf<<<1, 64>>>(left, 64, 9);
    int h[64] = {};
    ASSERT_EQ(cudaMemcpy(h, left, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h[63], 9);
    EXPECT_EQ(cudaFree(left), cudaSuccess);
}

// Pool handles are checked: a null one gives "invalid argument", and so does a destroyed or
// unknown one on the host backend (a GPU's runtime may crash on those), as do arguments that
// name no valid pool.
TEST_F(MemoryPools, BadHandlesAndArguments) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    cudaMemPoolProps props = device_pool_props(0);
    std::vector<cudaMemPool_t> bad_pools = {nullptr};
#ifdef VOKCU_BACKEND_HOST
    cudaMemPool_t gone = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&gone, &props), cudaSuccess);
    ASSERT_EQ(cudaMemPoolDestroy(gone), cudaSuccess);
    bad_pools.push_back(gone);
    bad_pools.push_back(reinterpret_cast<cudaMemPool_t>(0x7770));
#endif  // VOKCU_BACKEND_HOST
    unsigned long long v = 0;
    void* p = nullptr;
    for (cudaMemPool_t bad : bad_pools) {
        EXPECT_EQ(cudaMemPoolDestroy(bad), cudaErrorInvalidValue);
        EXPECT_EQ(cudaMemPoolGetAttribute(bad, cudaMemPoolAttrReleaseThreshold, &v), cudaErrorInvalidValue);
        EXPECT_EQ(cudaMemPoolSetAttribute(bad, cudaMemPoolAttrReleaseThreshold, &v), cudaErrorInvalidValue);
        EXPECT_EQ(cudaMemPoolTrimTo(bad, 0), cudaErrorInvalidValue);
        EXPECT_EQ(cudaMallocFromPoolAsync(&p, 16, bad, s), cudaErrorInvalidValue);
        EXPECT_EQ(cudaDeviceSetMemPool(0, bad), cudaErrorInvalidValue);
    }
    EXPECT_EQ(p, nullptr);
    cudaMemPool_t def = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&def, 0), cudaSuccess);
    EXPECT_EQ(cudaMemPoolDestroy(def), cudaErrorInvalidValue);  // a default pool stays
    EXPECT_EQ(cudaMemPoolGetAttribute(def, cudaMemPoolAttrReleaseThreshold, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolGetAttribute(def, static_cast<cudaMemPoolAttr>(99), &v), cudaErrorInvalidValue);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaMallocFromPoolAsync(&p, 16, def, reinterpret_cast<cudaStream_t>(0x7777)),
              cudaErrorInvalidResourceHandle);
#endif  // VOKCU_BACKEND_HOST
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetDefaultMemPool(&def, count), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetMemPool(&def, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetDefaultMemPool(nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetMemPool(count, def), cudaErrorInvalidDevice);

    cudaMemPool_t made = nullptr;
    EXPECT_EQ(cudaMemPoolCreate(&made, nullptr), cudaErrorInvalidValue);
    props.allocType = cudaMemAllocationTypeInvalid;
    EXPECT_EQ(cudaMemPoolCreate(&made, &props), cudaErrorInvalidValue);
    props = device_pool_props(count);
    EXPECT_EQ(cudaMemPoolCreate(&made, &props), cudaErrorInvalidDevice);
    props = device_pool_props(0);
    props.location.type = cudaMemLocationTypeInvalid;
    EXPECT_EQ(cudaMemPoolCreate(&made, &props), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
__global__ void poke_kf(int* p) { *p = 1; }

// Pool memory is device memory: a kernel that touches it after its free faults, and a pool of a
// limited size refuses what would not fit. A reset destroys the device's pools and starts its
// default pool afresh.
TEST_F(MemoryPools, PoolMemoryIsCheckedAndAResetDropsThePools) {
    const vokcu_test::leak_check leaks;
    cudaMemPoolProps props = device_pool_props(0);
    props.maxSize = 8192;
    cudaMemPool_t small = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&small, &props), cudaSuccess);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&a, 6000, small, 0), cudaSuccess);
    EXPECT_EQ(cudaMallocFromPoolAsync(&b, 4000, small, 0), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(attribute(small, cudaMemPoolAttrUsedMemCurrent), 6000u);
    ASSERT_EQ(cudaFreeAsync(a, 0), cudaSuccess);
    ASSERT_EQ(cudaMallocFromPoolAsync(&b, 8192, small, 0), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(b, 0), cudaSuccess);

    cudaMemPool_t def = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&def, 0), cudaSuccess);
    unsigned long long keep_all = ~0ull;
    ASSERT_EQ(cudaMemPoolSetAttribute(def, cudaMemPoolAttrReleaseThreshold, &keep_all), cudaSuccess);
    int* stale = nullptr;
    ASSERT_EQ(cudaMallocAsync(&stale, 4096, 0), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(stale, 0), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(stale, &keep_all, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    testing::internal::CaptureStderr();
    poke_kf<<<1, 1>>>(stale);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("illegal memory access"), std::string::npos) << err;

    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    unsigned long long v = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(small, cudaMemPoolAttrUsedMemCurrent, &v), cudaErrorInvalidValue);
    cudaMemPool_t after = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&after, 0), cudaSuccess);
    EXPECT_EQ(after, def);
    EXPECT_EQ(attribute(def, cudaMemPoolAttrReleaseThreshold), 0u);
    EXPECT_EQ(attribute(def, cudaMemPoolAttrReservedMemCurrent), 0u);
    cudaGetLastError();
}

// Access of other devices is recorded per pool; the pool's own device always reads and writes.
TEST_F(MemoryPools, AccessOfOtherDevices) {
    vokcuemu::set_device_count(2);
    cudaMemPoolProps props = device_pool_props(1);
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
    cudaMemLocation on0 = {cudaMemLocationTypeDevice, 0}, on1 = {cudaMemLocationTypeDevice, 1};
    cudaMemAccessFlags flags = cudaMemAccessFlagsProtRead;
    EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, &on1), cudaSuccess);
    EXPECT_EQ(flags, cudaMemAccessFlagsProtReadWrite);
    EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, &on0), cudaSuccess);
    EXPECT_EQ(flags, cudaMemAccessFlagsProtNone);
    const cudaMemAccessDesc grant = {on0, cudaMemAccessFlagsProtReadWrite};
    EXPECT_EQ(cudaMemPoolSetAccess(pool, &grant, 1), cudaSuccess);
    EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, &on0), cudaSuccess);
    EXPECT_EQ(flags, cudaMemAccessFlagsProtReadWrite);
    // Checked before any entry takes effect: the own device cannot lose access.
    const cudaMemAccessDesc both[] = {{on0, cudaMemAccessFlagsProtNone}, {on1, cudaMemAccessFlagsProtNone}};
    EXPECT_EQ(cudaMemPoolSetAccess(pool, both, 2), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, &on0), cudaSuccess);
    EXPECT_EQ(flags, cudaMemAccessFlagsProtReadWrite);
    const cudaMemAccessDesc far = {{cudaMemLocationTypeDevice, 2}, cudaMemAccessFlagsProtReadWrite};
    EXPECT_EQ(cudaMemPoolSetAccess(pool, &far, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceSetMemPool(0, pool), cudaErrorInvalidValue);  // another device's pool
    void* p = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&p, 64, pool, 0), cudaSuccess);
    EXPECT_EQ(vokcuemu::device_of(p), 1);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
    cudaGetLastError();
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
