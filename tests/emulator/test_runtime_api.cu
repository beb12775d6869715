// The runtime calls beyond memory: error names and texts, device properties and attributes,
// flags and limits, streams, events, kernel attributes and occupancy, sticky errors. The checks of
// behaviour a program relies on run on both backends; the emulator's own values on the host.
#include <cuda_runtime.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime_api.h>
#include <driver_types.h>

#include <chrono>
#include <thread>

#include "support.hpp"

#ifdef VOKCU_BACKEND_HOST
#include "../../emulator/src/state.hpp"
#endif  // VOKCU_BACKEND_HOST

namespace {

class RuntimeApi : public vokcu_test::emulator_test {};

__global__ void add_one_kf(int* p) { *p += 1; }

// -- errors ---------------------------------------------------------------------------------------

TEST(RuntimeApiErrors, NamesAndTexts) {
    struct row {
        cudaError_t code;
        const char* name;
        const char* text;
    };
    const row rows[] = {
        {cudaSuccess, "cudaSuccess", "no error"},
        {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
        {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
        {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
        {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
        {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
        {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
        {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered",
         "part or all of the requested memory range is already mapped"},
        {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered",
         "pointer does not correspond to a registered memory region"},
        {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit", "limit is not supported on this architecture"},
        {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
        {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
        {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
        {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
        {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
        {static_cast<cudaError_t>(12345), "unrecognized error code", "unrecognized error code"},
        {static_cast<cudaError_t>(-1), "unrecognized error code", "unrecognized error code"},
    };
    for (const row& r : rows) {
        EXPECT_STREQ(cudaGetErrorName(r.code), r.name) << static_cast<int>(r.code);
        EXPECT_STREQ(cudaGetErrorString(r.code), r.text) << static_cast<int>(r.code);
    }
}

TEST(RuntimeApiErrors, EveryCodeBelowTheUnknownOneHasANameOfItsOwn) {
    for (int code = 0; code <= 999; ++code) {
        const auto e = static_cast<cudaError_t>(code);
        const std::string name = cudaGetErrorName(e);
        const std::string text = cudaGetErrorString(e);
        EXPECT_EQ(name == "unrecognized error code", text == "unrecognized error code") << code;
        if (name != "unrecognized error code") {
            EXPECT_EQ(name.rfind("cuda", 0), 0u) << code;
        }
    }
}

// -- devices --------------------------------------------------------------------------------------

TEST_F(RuntimeApi, VersionsAndProfiler) {
    int driver = 0;
    int runtime = 0;
    EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
    EXPECT_GE(runtime, 11000);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(runtime, CUDART_VERSION);
    EXPECT_GE(driver, runtime);
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaDriverGetVersion(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
    VOKCU_REQUIRE_DEVICE();
    EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
    EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
}

TEST_F(RuntimeApi, AttributesAgreeWithProperties) {
    VOKCU_REQUIRE_DEVICE();
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    const struct {
        cudaDeviceAttr attr;
        long long expect;
    } rows[] = {
        {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
        {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
        {cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
        {cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
        {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
        {cudaDevAttrTotalConstantMemory, static_cast<long long>(p.totalConstMem)},
        {cudaDevAttrWarpSize, p.warpSize},
        {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
        {cudaDevAttrComputeCapabilityMajor, p.major},
        {cudaDevAttrComputeCapabilityMinor, p.minor},
        {cudaDevAttrMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
        {cudaDevAttrMaxSharedMemoryPerMultiprocessor, static_cast<long long>(p.sharedMemPerMultiprocessor)},
        {cudaDevAttrL2CacheSize, p.l2CacheSize},
        {cudaDevAttrUnifiedAddressing, p.unifiedAddressing},
        {cudaDevAttrManagedMemory, p.managedMemory},
        {cudaDevAttrConcurrentKernels, p.concurrentKernels},
#ifdef VOKCU_BACKEND_HOST  // fields CUDA 13's cudaDeviceProp no longer has
        {cudaDevAttrClockRate, p.clockRate},
        {cudaDevAttrComputeMode, p.computeMode},
#endif  // VOKCU_BACKEND_HOST
    };
    for (const auto& r : rows) {
        int v = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&v, r.attr, 0), cudaSuccess) << r.attr;
        EXPECT_EQ(v, r.expect) << r.attr;
    }
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    int v = 0;
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceProperties(&p, count), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(&p, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, count), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(100000), 0), cudaErrorInvalidValue);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
TEST_F(RuntimeApi, PropertiesOfTheEmulatedDevice) {
    vokcuemu::set_device_capacity(std::size_t{3} << 30);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_NE(std::string(p.name), "");
    EXPECT_EQ(p.totalGlobalMem, std::size_t{3} << 30);
    EXPECT_EQ(p.major * 10 + p.minor, 61);
    // Fields that device queries print besides the runtime's own limits.
    EXPECT_EQ(p.maxTexture2DLayered[2], 2048);
    EXPECT_EQ(p.maxSurface2D[0], 65536);
    EXPECT_EQ(p.memoryPoolsSupported, 1);
    EXPECT_EQ(std::string(p.uuid.bytes, 8), "vokcuemu");
    EXPECT_EQ(p.warpSize, 32);
    EXPECT_EQ(p.maxThreadsPerBlock, 1024);
    EXPECT_EQ(p.maxThreadsDim[0] * 1000000LL + p.maxThreadsDim[1] * 100 + p.maxThreadsDim[2], 1024102464LL);
    EXPECT_EQ(p.maxGridSize[0], 2147483647);
    EXPECT_EQ(p.maxGridSize[1], 65535);
    EXPECT_EQ(p.maxGridSize[2], 65535);
    EXPECT_EQ(p.sharedMemPerBlock, 48u << 10);
    EXPECT_EQ(p.totalConstMem, 64u << 10);
    EXPECT_EQ(p.maxThreadsPerMultiProcessor, 2048);
    EXPECT_GE(p.multiProcessorCount, 1);
    std::size_t free = 0;
    std::size_t total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, std::size_t{3} << 30);
    vokcuemu::set_device_count(2);
    EXPECT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

TEST_F(RuntimeApi, DeviceFlags) {
    VOKCU_REQUIRE_DEVICE();
    const struct {
        unsigned int flags;
        cudaError_t expect;
    } rows[] = {
        {cudaDeviceScheduleAuto, cudaSuccess},
        {cudaDeviceScheduleSpin, cudaSuccess},
        {cudaDeviceScheduleYield | cudaDeviceMapHost, cudaSuccess},
        {cudaDeviceScheduleBlockingSync | cudaDeviceLmemResizeToMax, cudaSuccess},
        {cudaDeviceScheduleSpin | cudaDeviceScheduleYield, cudaErrorInvalidValue},
        {0x100, cudaErrorInvalidValue},
    };
    for (const auto& r : rows) EXPECT_EQ(cudaSetDeviceFlags(r.flags), r.expect) << r.flags;
    ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleYield), cudaSuccess);
    unsigned int flags = 0;
    EXPECT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags & cudaDeviceScheduleMask, static_cast<unsigned int>(cudaDeviceScheduleYield));
    EXPECT_EQ(cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue);
    cudaSetDeviceFlags(cudaDeviceScheduleAuto);
    cudaGetLastError();
}

TEST_F(RuntimeApi, LimitsAndCacheConfig) {
    VOKCU_REQUIRE_DEVICE();
    std::size_t v = 0;
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitPrintfFifoSize, std::size_t{4} << 20), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetLimit(&v, cudaLimitPrintfFifoSize), cudaSuccess);
    EXPECT_EQ(v, std::size_t{4} << 20);
    EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetLimit(&v, static_cast<cudaLimit>(99)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferShared), cudaSuccess);
    cudaFuncCache c = cudaFuncCachePreferNone;
    EXPECT_EQ(cudaDeviceGetCacheConfig(&c), cudaSuccess);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(c, cudaFuncCachePreferShared);
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitPersistingL2CacheSize, 0), cudaErrorUnsupportedLimit);
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(7)), cudaErrorInvalidValue);
    cudaDeviceSetCacheConfig(cudaFuncCachePreferNone);
    cudaGetLastError();
}

// -- streams --------------------------------------------------------------------------------------

TEST_F(RuntimeApi, StreamsCheckTheirArguments) {
    VOKCU_REQUIRE_DEVICE();
    cudaStream_t s = nullptr;
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamCreateWithFlags(&s, 0x4), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    unsigned int flags = 0;
    EXPECT_EQ(cudaStreamGetFlags(s, &flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaStreamNonBlocking));
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    for (cudaStream_t d : {static_cast<cudaStream_t>(nullptr), cudaStreamLegacy, cudaStreamPerThread}) {
        EXPECT_EQ(cudaStreamSynchronize(d), cudaSuccess);
        EXPECT_EQ(cudaStreamQuery(d), cudaSuccess);
    }
    // Priorities outside the device's range are clamped to it.
    int least = 0;
    int greatest = 0;
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    EXPECT_LE(greatest, least);
    for (const int asked : {greatest - 10, least + 10}) {
        ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamDefault, asked), cudaSuccess);
        int got = 0;
        EXPECT_EQ(cudaStreamGetPriority(s, &got), cudaSuccess);
        EXPECT_EQ(got, asked < greatest ? greatest : least);
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    }
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
// A destroyed handle, the default stream and a made-up handle are no streams to use or destroy.
TEST_F(RuntimeApi, BadStreamHandles) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaStream_t fresh = nullptr;
    ASSERT_EQ(cudaStreamCreate(&fresh), cudaSuccess);
    EXPECT_NE(fresh, s);  // a destroyed handle is never handed out again
    const cudaStream_t made_up = reinterpret_cast<cudaStream_t>(&s);
    int dummy = 0;
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    for (cudaStream_t bad : {s, made_up}) {
        EXPECT_EQ(cudaStreamSynchronize(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamQuery(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamDestroy(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaMemcpyAsync(d, &dummy, sizeof dummy, cudaMemcpyHostToDevice, bad),
                  cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaMemsetAsync(d, 0, sizeof dummy, bad), cudaErrorInvalidResourceHandle);
        EXPECT_FALSE(vokcuemu::detail::valid_stream(bad));
    }
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_TRUE(vokcuemu::detail::valid_stream(fresh));
    EXPECT_TRUE(vokcuemu::detail::valid_stream(cudaStreamPerThread));
    // A launch checks that its stream belongs to the current device.
    vokcuemu::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_FALSE(vokcuemu::detail::valid_stream(fresh));
    EXPECT_TRUE(vokcuemu::detail::live_stream(fresh));
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(fresh), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

void count_call(void* counter) { ++*static_cast<int*>(counter); }
void count_success(cudaStream_t, cudaError_t status, void* counter) {
    if (status == cudaSuccess) ++*static_cast<int*>(counter);
}

TEST_F(RuntimeApi, HostFunctionsRunInStreamOrder) {
    VOKCU_REQUIRE_DEVICE();
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    int* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, sizeof(int)), cudaSuccess);
    *pinned = 41;
    int calls = 0;
    EXPECT_EQ(cudaMemcpyAsync(d, pinned, sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
    EXPECT_EQ(cudaLaunchHostFunc(s, count_call, &calls), cudaSuccess);
    EXPECT_EQ(cudaStreamAddCallback(s, count_success, &calls, 0), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(pinned, d, sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(*pinned, 41);
    EXPECT_EQ(cudaStreamAddCallback(s, count_success, &calls, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaLaunchHostFunc(s, nullptr, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
}

// -- events ---------------------------------------------------------------------------------------

TEST_F(RuntimeApi, EventsTimeTheWorkBetweenThem) {
    VOKCU_REQUIRE_DEVICE();
    cudaEvent_t start = nullptr;
    cudaEvent_t stop = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&stop, cudaEventBlockingSync), cudaSuccess);
    float ms = -1.0f;
    // Never recorded: nothing to wait for, no time to tell.
    EXPECT_EQ(cudaEventQuery(start), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(start), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorInvalidResourceHandle);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(start, s), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorInvalidResourceHandle);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(cudaEventRecord(stop, s), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(stop), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 29.0f);      // milliseconds, not seconds or microseconds
    EXPECT_LT(ms, 600000.0f);
    EXPECT_EQ(cudaStreamWaitEvent(s, stop, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(s, stop, 0x8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventElapsedTime(nullptr, start, stop), cudaErrorInvalidValue);
    cudaEvent_t untimed = nullptr;
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
    for (cudaEvent_t e : {start, stop, untimed}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    const unsigned int bad_flags[] = {0x8, cudaEventInterprocess};  // interprocess needs DisableTiming
    for (const unsigned int f : bad_flags) EXPECT_EQ(cudaEventCreateWithFlags(&untimed, f), cudaErrorInvalidValue) << f;
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
TEST_F(RuntimeApi, BadEventHandles) {
    cudaEvent_t e = nullptr;
    cudaEvent_t other = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&other), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(e), cudaSuccess);
    float ms = 0;
    cudaStream_t destroyed = nullptr;
    ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
    for (cudaEvent_t bad : {e, static_cast<cudaEvent_t>(nullptr)}) {
        EXPECT_EQ(cudaEventRecord(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventQuery(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventSynchronize(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventElapsedTime(&ms, bad, other), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamWaitEvent(nullptr, bad, 0), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventDestroy(bad), cudaErrorInvalidResourceHandle);
    }
    EXPECT_EQ(cudaEventRecord(other, destroyed), cudaErrorInvalidResourceHandle);
    // An event records only into streams of its own device.
    vokcuemu::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    cudaStream_t s1 = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s1), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(other, s1), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(s1), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(other), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

// -- kernels --------------------------------------------------------------------------------------

TEST_F(RuntimeApi, KernelAttributesAndOccupancy) {
    VOKCU_REQUIRE_DEVICE();
    cudaFuncAttributes a{};
    ASSERT_EQ(cudaFuncGetAttributes(&a, add_one_kf), cudaSuccess);
    EXPECT_GE(a.maxThreadsPerBlock, 32);
    EXPECT_EQ(cudaFuncGetAttributes(nullptr, add_one_kf), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetCacheConfig(add_one_kf, cudaFuncCachePreferL1), cudaSuccess);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    int blocks = -1;
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, add_one_kf, 128, 0), cudaSuccess);
    EXPECT_GE(blocks, 1);
    EXPECT_LE(blocks * 128, p.maxThreadsPerMultiProcessor);
    int min_grid = 0;
    int block = 0;
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, add_one_kf), cudaSuccess);
    EXPECT_GE(block, 32);
    EXPECT_LE(block, p.maxThreadsPerBlock);
    EXPECT_GE(min_grid, p.multiProcessorCount);
    EXPECT_EQ(cudaFuncSetAttribute(add_one_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, -1),
              cudaErrorInvalidValue);
    cudaGetLastError();
}

void CUDART_CB note_call(void* data) { ++*static_cast<int*>(data); }

__global__ void fill_kf(int* p, int n, int v) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) p[i] = v;
}

// Stream-ordered allocation: memory from cudaMallocAsync is usable by later work of the stream
// and by the host once the stream is synchronised; no stream is ever capturing.
TEST_F(RuntimeApi, StreamOrderedAllocation) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMallocAsync(&d, 100 * sizeof(int), s), cudaSuccess);
    ASSERT_NE(d, nullptr);
    fill_kf<<<1, 128, 0, s>>>(d, 100, 7);
    int calls = 0;
    EXPECT_EQ(cudaLaunchHostFunc(s, note_call, &calls), cudaSuccess);
    std::vector<int> h(100);
    EXPECT_EQ(cudaMemcpyAsync(h.data(), d, 100 * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(d, s), cudaSuccess);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusActive;
    EXPECT_EQ(cudaStreamIsCapturing(s, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h, std::vector<int>(100, 7));
    EXPECT_EQ(cudaStreamIsCapturing(s, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocAsync(static_cast<void**>(nullptr), 4, s), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
}

TEST_F(RuntimeApi, PeersAndBusIds) {
    VOKCU_REQUIRE_DEVICE();
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    int can = -1;
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can, 0, 0), cudaSuccess);
    EXPECT_EQ(can, 0);
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can, 0, count), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceCanAccessPeer(nullptr, 0, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(count, 0), cudaErrorInvalidDevice);
    char id[32] = {};
    ASSERT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, 0), cudaSuccess);
    int back = -1;
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&back, id), cudaSuccess);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, count), cudaErrorInvalidDevice);
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    int chosen = -1;
    EXPECT_EQ(cudaChooseDevice(&chosen, &prop), cudaSuccess);
    EXPECT_GE(chosen, 0);
    EXPECT_LT(chosen, count);
    EXPECT_EQ(cudaChooseDevice(&chosen, nullptr), cudaErrorInvalidValue);
    int* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 4 * sizeof(int)), cudaSuccess);
    const int four[4] = {1, 2, 3, 4};
    ASSERT_EQ(cudaMemcpy(a, four, sizeof four, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpyPeer(a + 2, 0, a, 0, 2 * sizeof(int)), cudaSuccess);
    int out[4] = {};
    ASSERT_EQ(cudaMemcpy(out, a, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 2);
    EXPECT_EQ(cudaMemcpyPeer(a, count, a, 0, 4), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaMemcpyPeerAsync(a, 0, a + 1, 0, 4 * sizeof(int), 0), cudaErrorInvalidValue);  // past the end
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
// Two emulated devices share one address space: each reaches the other, access is enabled once
// from the current device, and a stream-ordered allocation lands on its stream's device.
TEST_F(RuntimeApi, TwoEmulatedDevicesArePeers) {
    vokcuemu::set_device_count(2);
    const vokcu_test::leak_check leaks;
    int can = -1;
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can, 0, 1), cudaSuccess);
    EXPECT_EQ(can, 1);
    const struct {
        int device;  // current
        int peer;
        bool enable;
        unsigned int flags;
        cudaError_t expect;
    } rows[] = {
        {0, 1, false, 0, cudaErrorPeerAccessNotEnabled}, {0, 1, true, 1, cudaErrorInvalidValue},
        {0, 1, true, 0, cudaSuccess},   {0, 1, true, 0, cudaErrorPeerAccessAlreadyEnabled},
        {1, 0, true, 0, cudaSuccess},   {1, 1, true, 0, cudaErrorInvalidDevice},
        {0, 1, false, 0, cudaSuccess},  {0, 1, false, 0, cudaErrorPeerAccessNotEnabled},
        {0, 2, false, 0, cudaErrorInvalidDevice},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(cudaSetDevice(r.device), cudaSuccess);
        EXPECT_EQ(r.enable ? cudaDeviceEnablePeerAccess(r.peer, r.flags) : cudaDeviceDisablePeerAccess(r.peer), r.expect)
            << (&r - rows);
    }
    // A reset ends the peer access of the device and to it.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorPeerAccessNotEnabled);

    cudaStream_t s1 = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s1), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    int* on1 = nullptr;
    ASSERT_EQ(cudaMallocAsync(&on1, 64, s1), cudaSuccess);
    EXPECT_EQ(vokcuemu::device_of(on1), 1);
    int* on0 = nullptr;
    ASSERT_EQ(cudaMalloc(&on0, 64), cudaSuccess);
    ASSERT_EQ(cudaMemset(on0, 0x5a, 64), cudaSuccess);
    EXPECT_EQ(cudaMemcpyPeerAsync(on1, 1, on0, 0, 64, s1), cudaSuccess);
    unsigned char h[64] = {};
    ASSERT_EQ(cudaMemcpy(h, on1, 64, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h[0], 0x5a);
    EXPECT_EQ(h[63], 0x5a);
    EXPECT_EQ(cudaFreeAsync(on1, s1), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(on0, reinterpret_cast<cudaStream_t>(0x7777)), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMallocAsync(&on1, 64, reinterpret_cast<cudaStream_t>(0x7777)), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamIsCapturing(reinterpret_cast<cudaStream_t>(0x7777), nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(on0), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s1), cudaSuccess);

    char id[16];
    ASSERT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, 1), cudaSuccess);
    EXPECT_STREQ(id, "0000:02:00.0");
    ASSERT_EQ(cudaDeviceGetPCIBusId(id, 5, 0), cudaSuccess);
    EXPECT_STREQ(id, "0000");
    int d = -1;
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&d, "02:00.0"), cudaSuccess);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&d, "0000:07:00.0"), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&d, "bus one"), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetPCIBusId(id, 0, 0), cudaErrorInvalidValue);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
}

// Advice and prefetches take managed memory and a device or the host; memory from cudaMalloc is
// refused.
TEST_F(RuntimeApi, ManagedMemoryAdviceIsChecked) {
    const vokcu_test::leak_check leaks;
    float* m = nullptr;
    float* plain = nullptr;
    ASSERT_EQ(cudaMallocManaged(&m, 1024), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&plain, 1024), cudaSuccess);
    const struct {
        const void* p;
        std::size_t bytes;
        int advice;
        int device;
        cudaError_t expect;
    } rows[] = {
        {m, 1024, cudaMemAdviseSetReadMostly, 99, cudaSuccess},
        {m, 512, cudaMemAdviseSetPreferredLocation, 0, cudaSuccess},
        {m, 512, cudaMemAdviseUnsetPreferredLocation, cudaCpuDeviceId, cudaSuccess},
        {m, 1024, cudaMemAdviseSetAccessedBy, cudaCpuDeviceId, cudaSuccess},
        {m, 1024, cudaMemAdviseUnsetAccessedBy, 0, cudaSuccess},
        {m, 1024, cudaMemAdviseSetAccessedBy, 1, cudaErrorInvalidDevice},
        {m, 1024, 7, 0, cudaErrorInvalidValue},
        {m, 1025, cudaMemAdviseSetReadMostly, 0, cudaErrorInvalidValue},
        {m, 0, cudaMemAdviseSetReadMostly, 0, cudaErrorInvalidValue},
        {plain, 1024, cudaMemAdviseSetReadMostly, 0, cudaErrorInvalidValue},
        {nullptr, 1024, cudaMemAdviseSetReadMostly, 0, cudaErrorInvalidValue},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cudaMemAdvise(r.p, r.bytes, static_cast<cudaMemoryAdvise>(r.advice), r.device), r.expect)
            << (&r - rows);
    }
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    EXPECT_EQ(cudaMemPrefetchAsync(m, 1024, 0, s), cudaSuccess);
    EXPECT_EQ(cudaMemPrefetchAsync(m, 1024, cudaCpuDeviceId), cudaSuccess);
    EXPECT_EQ(cudaMemPrefetchAsync(m, 1024, 3, s), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaMemPrefetchAsync(plain, 1024, 0, s), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPrefetchAsync(m, 1024, 0, reinterpret_cast<cudaStream_t>(0x7777)), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamAttachMemAsync(s, m), cudaSuccess);
    EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 1024, cudaMemAttachHost), cudaSuccess);
    EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 512), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamAttachMemAsync(0, m), cudaErrorInvalidValue);  // a single stream, but the default one
    EXPECT_EQ(cudaStreamAttachMemAsync(0, m, 0, cudaMemAttachGlobal), cudaSuccess);
    EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 0, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamAttachMemAsync(s, plain), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(m), cudaSuccess);
    EXPECT_EQ(cudaFree(plain), cudaSuccess);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
__managed__ int advised_table[3000];

// What advice and prefetches said of each page of a range comes back as the pages have it in
// common. The allocation has four pages of 4 KiB: read-mostly on pages 0-1, preferred on device 1
// but page 3 on the host, accessed by device 0 throughout and by device 2 on pages 0-1,
// prefetched to device 2 (pages 0-1) and to the host (pages 2-3).
TEST_F(RuntimeApi, RangeAttributesReportTheAdviceOfEveryPage) {
    const vokcu_test::leak_check leaks;
    vokcuemu::set_device_count(3);
    constexpr std::size_t page = 4096;
    char* m = nullptr;
    ASSERT_EQ(cudaMallocManaged(&m, 4 * page), cudaSuccess);
    int fresh[2] = {};
    ASSERT_EQ(cudaMemRangeGetAttribute(fresh, sizeof fresh, cudaMemRangeAttributeAccessedBy, m, 4 * page),
              cudaSuccess);
    EXPECT_EQ(fresh[0], cudaInvalidDeviceId);
    EXPECT_EQ(fresh[1], cudaInvalidDeviceId);
    ASSERT_EQ(cudaMemRangeGetAttribute(fresh, sizeof(int), cudaMemRangeAttributeReadMostly, m, 4 * page), cudaSuccess);
    EXPECT_EQ(fresh[0], 0);
    ASSERT_EQ(cudaMemAdvise(m, 2 * page, cudaMemAdviseSetReadMostly, 0), cudaSuccess);
    ASSERT_EQ(cudaMemAdvise(m, 4 * page, cudaMemAdviseSetPreferredLocation, 1), cudaSuccess);
    ASSERT_EQ(cudaMemAdvise(m + 3 * page + 5, 1, cudaMemAdviseSetPreferredLocation, cudaCpuDeviceId), cudaSuccess);
    ASSERT_EQ(cudaMemAdvise(m, 4 * page, cudaMemAdviseSetAccessedBy, 0), cudaSuccess);
    ASSERT_EQ(cudaMemAdvise(m, 4 * page, cudaMemAdviseSetAccessedBy, 2), cudaSuccess);
    ASSERT_EQ(cudaMemAdvise(m + 2 * page, 2 * page, cudaMemAdviseUnsetAccessedBy, 2), cudaSuccess);
    ASSERT_EQ(cudaMemPrefetchAsync(m, 2 * page, 2), cudaSuccess);
    ASSERT_EQ(cudaMemPrefetchAsync(m + 2 * page, 2 * page, cudaCpuDeviceId), cudaSuccess);
    const int none = cudaInvalidDeviceId;
    const struct {
        std::size_t offset;
        std::size_t bytes;
        cudaMemRangeAttribute attribute;
        std::vector<int> expect;
    } rows[] = {
        {0, 2 * page, cudaMemRangeAttributeReadMostly, {1}},
        {page, 1, cudaMemRangeAttributeReadMostly, {1}},
        {2 * page - 1, 2, cudaMemRangeAttributeReadMostly, {0}},  // one byte on each side of page 2's start
        {0, 4 * page, cudaMemRangeAttributeReadMostly, {0}},
        {0, 3 * page, cudaMemRangeAttributePreferredLocation, {1}},
        {0, 4 * page, cudaMemRangeAttributePreferredLocation, {none}},
        {3 * page, page, cudaMemRangeAttributePreferredLocation, {cudaCpuDeviceId}},
        {0, page, cudaMemRangeAttributePreferredLocationType, {cudaMemLocationTypeDevice}},
        {0, page, cudaMemRangeAttributePreferredLocationId, {1}},
        {3 * page, 9, cudaMemRangeAttributePreferredLocationType, {cudaMemLocationTypeHost}},
        {0, 4 * page, cudaMemRangeAttributePreferredLocationType, {cudaMemLocationTypeInvalid}},
        {0, 2 * page, cudaMemRangeAttributeAccessedBy, {0, 2, none}},
        {0, 2 * page, cudaMemRangeAttributeAccessedBy, {0}},  // as many as fit
        {page, 2 * page, cudaMemRangeAttributeAccessedBy, {0, none, none}},
        {0, 2 * page, cudaMemRangeAttributeLastPrefetchLocation, {2}},
        {2 * page, 2 * page, cudaMemRangeAttributeLastPrefetchLocation, {cudaCpuDeviceId}},
        {0, 4 * page, cudaMemRangeAttributeLastPrefetchLocation, {none}},
        {2 * page, 1, cudaMemRangeAttributeLastPrefetchLocationType, {cudaMemLocationTypeHost}},
        {page, 1, cudaMemRangeAttributeLastPrefetchLocationType, {cudaMemLocationTypeDevice}},
        {page, 1, cudaMemRangeAttributeLastPrefetchLocationId, {2}},
    };
    for (const auto& r : rows) {
        std::vector<int> got(r.expect.size(), 77);
        EXPECT_EQ(cudaMemRangeGetAttribute(got.data(), got.size() * sizeof(int), r.attribute, m + r.offset, r.bytes),
                  cudaSuccess)
            << (&r - rows);
        EXPECT_EQ(got, r.expect) << (&r - rows);
    }
    // Several at once, as one query of each.
    int read_mostly = 77;
    int accessed[2] = {77, 77};
    int prefetched = 77;
    void* data[] = {&read_mostly, accessed, &prefetched};
    std::size_t sizes[] = {sizeof read_mostly, sizeof accessed, sizeof prefetched};
    cudaMemRangeAttribute asked[] = {cudaMemRangeAttributeReadMostly, cudaMemRangeAttributeAccessedBy,
                                     cudaMemRangeAttributeLastPrefetchLocation};
    ASSERT_EQ(cudaMemRangeGetAttributes(data, sizes, asked, 3, m + page, page), cudaSuccess);
    EXPECT_EQ(read_mostly, 1);
    EXPECT_EQ(accessed[0], 0);
    EXPECT_EQ(accessed[1], 2);
    EXPECT_EQ(prefetched, 2);
    sizes[1] = 6;
    EXPECT_EQ(cudaMemRangeGetAttributes(data, sizes, asked, 3, m + page, page), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemRangeGetAttributes(data, sizes, asked, 0, m, page), cudaErrorInvalidValue);
    // Unset advice is gone again; a new allocation starts with none.
    ASSERT_EQ(cudaMemAdvise(m + page, 1, cudaMemAdviseUnsetReadMostly, 0), cudaSuccess);
    ASSERT_EQ(cudaMemRangeGetAttribute(&read_mostly, 4, cudaMemRangeAttributeReadMostly, m, page), cudaSuccess);
    EXPECT_EQ(read_mostly, 1);
    ASSERT_EQ(cudaMemRangeGetAttribute(&read_mostly, 4, cudaMemRangeAttributeReadMostly, m + page, page), cudaSuccess);
    EXPECT_EQ(read_mostly, 0);
    ASSERT_EQ(cudaFree(m), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&m, 4 * page), cudaSuccess);
    ASSERT_EQ(cudaMemRangeGetAttribute(&prefetched, 4, cudaMemRangeAttributeLastPrefetchLocation, m, page),
              cudaSuccess);
    EXPECT_EQ(prefetched, none);
    EXPECT_EQ(cudaFree(m), cudaSuccess);
}

// A __managed__ variable keeps its advice too; the attribute, its size and the range are checked.
TEST_F(RuntimeApi, RangeAttributesCheckTheirArguments) {
    const vokcu_test::leak_check leaks;
    ASSERT_EQ(cudaMemAdvise(advised_table, sizeof advised_table, cudaMemAdviseSetReadMostly, 0), cudaSuccess);
    ASSERT_EQ(cudaMemPrefetchAsync(advised_table, sizeof advised_table, 0), cudaSuccess);
    int value = 77;
    ASSERT_EQ(cudaMemRangeGetAttribute(&value, 4, cudaMemRangeAttributeReadMostly, advised_table + 1000, 4), cudaSuccess);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(cudaMemRangeGetAttribute(&value, 4, cudaMemRangeAttributeLastPrefetchLocation, advised_table,
                                       sizeof advised_table),
              cudaSuccess);
    EXPECT_EQ(value, 0);
    char* m = nullptr;
    char* plain = nullptr;
    ASSERT_EQ(cudaMallocManaged(&m, 1024), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&plain, 1024), cudaSuccess);
    const struct {
        void* data;
        std::size_t size;
        int attribute;
        const void* p;
        std::size_t bytes;
    } rows[] = {
        {&value, 4, 0, m, 1024},
        {&value, 4, 9, m, 1024},
        {&value, 8, cudaMemRangeAttributeReadMostly, m, 1024},
        {&value, 2, cudaMemRangeAttributePreferredLocation, m, 1024},
        {&value, 0, cudaMemRangeAttributeAccessedBy, m, 1024},
        {&value, 6, cudaMemRangeAttributeAccessedBy, m, 1024},
        {nullptr, 4, cudaMemRangeAttributeReadMostly, m, 1024},
        {&value, 4, cudaMemRangeAttributeReadMostly, m, 1025},
        {&value, 4, cudaMemRangeAttributeReadMostly, m, 0},
        {&value, 4, cudaMemRangeAttributeReadMostly, nullptr, 4},
        {&value, 4, cudaMemRangeAttributeReadMostly, plain, 4},
        {&value, 4, cudaMemRangeAttributeReadMostly, m + 1024, 4},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cudaMemRangeGetAttribute(r.data, r.size, static_cast<cudaMemRangeAttribute>(r.attribute), r.p,
                                           r.bytes),
                  cudaErrorInvalidValue)
            << (&r - rows);
    }
    EXPECT_EQ(cudaMemAdvise(advised_table, ~std::size_t{0}, cudaMemAdviseSetReadMostly, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(m), cudaSuccess);
    EXPECT_EQ(cudaFree(plain), cudaSuccess);
    cudaGetLastError();
}
#endif  // VOKCU_BACKEND_HOST

// Banks are four bytes wide whatever is asked; the dynamic shared memory left per block is the
// multiprocessor's 96 KiB shared among the blocks, rounded down to 256 bytes, at most 48 KiB.
TEST_F(RuntimeApi, SharedMemoryConfigAndAvailableSharedMemory) {
    cudaSharedMemConfig config = cudaSharedMemBankSizeDefault;
    EXPECT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeEightByte), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetSharedMemConfig(&config), cudaSuccess);
    EXPECT_EQ(config, cudaSharedMemBankSizeFourByte);
    EXPECT_EQ(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(3)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetSharedMemConfig(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetSharedMemConfig(add_one_kf, cudaSharedMemBankSizeFourByte), cudaSuccess);
    EXPECT_EQ(cudaFuncSetSharedMemConfig(add_one_kf, static_cast<cudaSharedMemConfig>(-1)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetSharedMemConfig(static_cast<const void*>(nullptr), cudaSharedMemBankSizeDefault),
              cudaErrorInvalidDeviceFunction);

    const struct {
        int blocks, threads;
        std::size_t expect;
    } rows[] = {
        {1, 32, 48 << 10}, {2, 32, 48 << 10}, {3, 32, 32 << 10}, {5, 32, 19456},
        {32, 32, 3072},    {33, 32, 0},       {2, 1024, 48 << 10}, {3, 1024, 0},
    };
    for (const auto& r : rows) {
        std::size_t bytes = 1;
        EXPECT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, add_one_kf, r.blocks, r.threads), cudaSuccess);
        EXPECT_EQ(bytes, r.expect) << r.blocks << " blocks of " << r.threads;
    }
    std::size_t bytes = 0;
    EXPECT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, add_one_kf, 0, 32), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(nullptr, add_one_kf, 1, 32), cudaErrorInvalidValue);
    int blocks = 0;
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, add_one_kf, 256, 0,
                                                                     cudaOccupancyDisableCachingOverride),
              cudaSuccess);
    EXPECT_EQ(blocks, 8);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, add_one_kf, 256, 0, 2),
              cudaErrorInvalidValue);
    cudaGetLastError();
}
#endif  // VOKCU_BACKEND_HOST

#ifdef VOKCU_BACKEND_HOST
// Resident blocks of a compute-capability-6.1 multiprocessor: 32 blocks, 64 warps, 96 KiB of
// shared memory.
TEST_F(RuntimeApi, OccupancyOfTheEmulatedMultiprocessor) {
    const struct {
        int block;
        std::size_t shared;
        int expect;
    } rows[] = {
        {1, 0, 32},          {32, 0, 32},         {64, 0, 32},   {96, 0, 21}, {256, 0, 8},
        {1000, 0, 2},        {1024, 0, 2},        {1025, 0, 0},  {32, 48 << 10, 2},
        {32, 24 << 10, 4},   {32, (24 << 10) + 1, 3}, {32, (48 << 10) + 1, 0},
    };
    for (const auto& r : rows) {
        int blocks = -1;
        EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, add_one_kf, r.block, r.shared), cudaSuccess);
        EXPECT_EQ(blocks, r.expect) << r.block << " threads, " << r.shared << " bytes";
    }
    int blocks = 0;
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, add_one_kf, 0, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, add_one_kf, 32, 0), cudaErrorInvalidValue);
    // A smaller dynamic shared-memory ceiling of the kernel caps what fits.
    ASSERT_EQ(cudaFuncSetAttribute(add_one_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 1024), cudaSuccess);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, add_one_kf, 32, 2048), cudaSuccess);
    EXPECT_EQ(blocks, 0);
    cudaFuncAttributes a{};
    EXPECT_EQ(cudaFuncGetAttributes(&a, add_one_kf), cudaSuccess);
    EXPECT_EQ(a.maxDynamicSharedSizeBytes, 1024);
    ASSERT_EQ(cudaFuncSetAttribute(add_one_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 48 << 10), cudaSuccess);
    EXPECT_EQ(cudaFuncSetAttribute(add_one_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, (48 << 10) + 1),
              cudaErrorInvalidValue);
    int min_grid = 0;
    int block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, add_one_kf), cudaSuccess);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_EQ(block, 1024);
    EXPECT_EQ(min_grid, 2 * p.multiProcessorCount);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, add_one_kf, 0, 100), cudaSuccess);
    EXPECT_EQ(block, 64);  // 32 blocks of 64 keep more threads busy than 21 of 96
    cudaGetLastError();
}

// -- sticky errors ------------------------------------------------------------------------------------

// A kernel fault stays the answer of every call on its device until cudaDeviceReset, which frees
// the device's memory, streams and events; other devices carry on.
TEST_F(RuntimeApi, StickyErrorLastsUntilReset) {
    vokcuemu::set_device_count(2);
    const std::size_t before = vokcuemu::live_allocations();
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    EXPECT_EQ(vokcuemu::detail::context_error(), cudaSuccess);

    vokcuemu::detail::record_sticky(cudaErrorIllegalAddress);
    vokcuemu::detail::record_sticky(cudaErrorAssert);  // the first fault stays
    int host = 0;
    void* q = nullptr;
    const cudaError_t results[] = {
        cudaGetLastError(),
        cudaGetLastError(),
        cudaPeekAtLastError(),
        cudaMalloc(&q, 16),
        cudaMemcpy(d, &host, sizeof host, cudaMemcpyHostToDevice),
        cudaMemset(d, 0, sizeof(int)),
        cudaFree(d),
        cudaDeviceSynchronize(),
        cudaStreamSynchronize(s),
        cudaEventRecord(e),
        cudaMallocHost(&q, 16),
    };
    for (const cudaError_t r : results) EXPECT_EQ(r, cudaErrorIllegalAddress);
    EXPECT_EQ(vokcuemu::detail::context_error(), cudaErrorIllegalAddress);
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    cudaDeviceProp p{};
    EXPECT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);  // the thread's pending error
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&q, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(q), cudaSuccess);

    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(vokcuemu::live_allocations(), before);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // freed by the reset
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(e), cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaMalloc(&q, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(q), cudaSuccess);
    cudaGetLastError();
}

// A failed call leaves its error pending for the calling host thread alone; a later success
// leaves it as it was, and taking it clears it.
TEST_F(RuntimeApi, PendingErrorBelongsToTheCallingThread) {
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(16)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaSetDevice(99);
    cudaError_t other = cudaErrorUnknown;
    std::thread([&] { other = cudaGetLastError(); }).join();
    EXPECT_EQ(other, cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(RuntimeApi, DevicesAreChosenPerHostThread) {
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
#endif  // VOKCU_BACKEND_HOST

}  // namespace
