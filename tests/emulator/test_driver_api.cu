// The driver API of the host backend: result codes and texts, initialisation, devices, primary and
// created contexts, memory, streams, events and launches, all shared with the runtime.
#include <cuda.h>
#include <cuda_runtime.h>
#include <nvtx3/nvToolsExtCuda.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

class DriverApi : public vokcu_test::emulator_test {
protected:
    void SetUp() override { ASSERT_EQ(cuInit(0), CUDA_SUCCESS); }
    // What a driver program does before its first allocation.
    static void use_primary_context() {
        CUcontext ctx = nullptr;
        ASSERT_EQ(cuDevicePrimaryCtxRetain(&ctx, 0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxSetCurrent(ctx), CUDA_SUCCESS);
    }
    void TearDown() override {
        CUcontext ctx = nullptr;
        while (cuCtxPopCurrent(&ctx) == CUDA_SUCCESS) {
        }
        cuDevicePrimaryCtxReset(0);
        vokcu_test::emulator_test::TearDown();
    }
};

__global__ void increment_kf(int* p, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] += 1;
}

// A write to freed device memory.
__global__ void write_freed_kf(int* p) { p[0] = 1; }

TEST(DriverApiErrors, NamesAndTextsOfTheResultCodes) {
    struct row {
        CUresult code;
        int value;
        const char* name;
        const char* text;
    };
    const row rows[] = {
        {CUDA_SUCCESS, 0, "CUDA_SUCCESS", "no error"},
        {CUDA_ERROR_INVALID_VALUE, 1, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
        {CUDA_ERROR_OUT_OF_MEMORY, 2, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
        {CUDA_ERROR_NOT_INITIALIZED, 3, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
        {CUDA_ERROR_INVALID_DEVICE, 101, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
        {CUDA_ERROR_INVALID_CONTEXT, 201, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
        {CUDA_ERROR_INVALID_HANDLE, 400, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
        {CUDA_ERROR_ILLEGAL_ADDRESS, 700, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"},
        {CUDA_ERROR_NOT_SUPPORTED, 801, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
        {CUDA_ERROR_INVALID_CLUSTER_SIZE, 912, "CUDA_ERROR_INVALID_CLUSTER_SIZE", "invalid cluster size"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(static_cast<int>(r.code), r.value);
        const char* name = nullptr;
        const char* text = nullptr;
        ASSERT_EQ(cuGetErrorName(r.code, &name), CUDA_SUCCESS);
        ASSERT_EQ(cuGetErrorString(r.code, &text), CUDA_SUCCESS);
        EXPECT_STREQ(name, r.name);
        EXPECT_STREQ(text, r.text);
    }
    const char* none = "unset";
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(12345), &none), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(none, nullptr);
    none = "unset";
    EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(12345), &none), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(none, nullptr);
    // Every code has a text and a name of its own.
    std::set<std::string> names;
    for (int code = 0; code < 1000; ++code) {
        const char* name = nullptr;
        const char* text = nullptr;
        if (cuGetErrorName(static_cast<CUresult>(code), &name) != CUDA_SUCCESS) continue;
        ASSERT_EQ(cuGetErrorString(static_cast<CUresult>(code), &text), CUDA_SUCCESS) << code;
        EXPECT_NE(std::string(text), "unrecognized error code") << name;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(names.size(), 100u);
}

// A fresh process: nothing works before cuInit, unless the runtime has started.
TEST(DriverApiInit, CallsBeforeInitialisationFail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int count = 0;
            CUdevice dev = 0;
            const bool before = cuDeviceGetCount(&count) == CUDA_ERROR_NOT_INITIALIZED &&
                                cuDeviceGet(&dev, 0) == CUDA_ERROR_NOT_INITIALIZED;
            const bool bad_flags = cuInit(1) == CUDA_ERROR_INVALID_VALUE;
            const bool after = cuInit(0) == CUDA_SUCCESS && cuDeviceGetCount(&count) == CUDA_SUCCESS && count == 1;
            std::exit(before && bad_flags && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DriverApi, DevicesAreTheRuntimes) {
    vokcuemu::set_device_count(2);
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 2);
    CUdevice dev = -1;
    ASSERT_EQ(cuDeviceGet(&dev, 1), CUDA_SUCCESS);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(cuDeviceGet(&dev, 2), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cuDeviceGet(&dev, -1), CUDA_ERROR_INVALID_DEVICE);

    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
    char name[256] = {};
    ASSERT_EQ(cuDeviceGetName(name, sizeof name, 1), CUDA_SUCCESS);
    EXPECT_STREQ(name, prop.name);
    char shortened[4] = {};
    ASSERT_EQ(cuDeviceGetName(shortened, sizeof shortened, 1), CUDA_SUCCESS);
    EXPECT_EQ(std::string(shortened), std::string(prop.name).substr(0, 3));
    std::size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, 1), CUDA_SUCCESS);
    EXPECT_EQ(total, prop.totalGlobalMem);
    int major = 0;
    int minor = 0;
    ASSERT_EQ(cuDeviceComputeCapability(&major, &minor, 0), CUDA_SUCCESS);
    EXPECT_EQ(major * 10 + minor, 61);
    const CUdevice_attribute attributes[] = {CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK,
                                             CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, CU_DEVICE_ATTRIBUTE_WARP_SIZE,
                                             CU_DEVICE_ATTRIBUTE_COOPERATIVE_LAUNCH};
    for (const CUdevice_attribute a : attributes) {
        int driver = -1;
        int runtime = -2;
        ASSERT_EQ(cuDeviceGetAttribute(&driver, a, 1), CUDA_SUCCESS);
        ASSERT_EQ(cudaDeviceGetAttribute(&runtime, static_cast<cudaDeviceAttr>(a), 1), cudaSuccess);
        EXPECT_EQ(driver, runtime) << a;
    }
    int v = 0;
    EXPECT_EQ(cuDeviceGetAttribute(&v, static_cast<CUdevice_attribute>(9999), 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuDeviceGetAttribute(&v, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 5), CUDA_ERROR_INVALID_DEVICE);
    // A failed driver call leaves nothing pending for the runtime.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    int version = 0;
    int runtime_version = 0;
    ASSERT_EQ(cuDriverGetVersion(&version), CUDA_SUCCESS);
    ASSERT_EQ(cudaDriverGetVersion(&runtime_version), cudaSuccess);
    EXPECT_EQ(version, runtime_version);
}

TEST_F(DriverApi, ContextsFollowTheCallingThreadsStack) {
    vokcuemu::set_device_count(2);
    CUcontext primary = nullptr;
    CUcontext again = nullptr;
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&again, 0), CUDA_SUCCESS);
    EXPECT_EQ(primary, again);
    unsigned int flags = 99;
    int active = 0;
    ASSERT_EQ(cuDevicePrimaryCtxSetFlags(0, CU_CTX_SCHED_BLOCKING_SYNC), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
    EXPECT_EQ(flags, static_cast<unsigned int>(CU_CTX_SCHED_BLOCKING_SYNC));
    EXPECT_EQ(active, 1);
    EXPECT_EQ(cuDevicePrimaryCtxSetFlags(0, 0x100), CUDA_ERROR_INVALID_VALUE);

    // A created context is current at once, and the runtime works on its device.
    CUcontext created = nullptr;
    ASSERT_EQ(cuCtxCreate(&created, 0, 1), CUDA_SUCCESS);
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, created);
    CUdevice dev = -1;
    ASSERT_EQ(cuCtxGetDevice(&dev), CUDA_SUCCESS);
    EXPECT_EQ(dev, 1);
    int runtime_device = -1;
    ASSERT_EQ(cudaGetDevice(&runtime_device), cudaSuccess);
    EXPECT_EQ(runtime_device, 1);

    ASSERT_EQ(cuCtxPushCurrent(primary), CUDA_SUCCESS);
    ASSERT_EQ(cudaGetDevice(&runtime_device), cudaSuccess);
    EXPECT_EQ(runtime_device, 0);
    CUcontext popped = nullptr;
    ASSERT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
    EXPECT_EQ(popped, primary);
    ASSERT_EQ(cudaGetDevice(&runtime_device), cudaSuccess);
    EXPECT_EQ(runtime_device, 1);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);

    // cuCtxSetCurrent replaces the top of the stack.
    ASSERT_EQ(cuCtxSetCurrent(primary), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, primary);
    ASSERT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_ERROR_INVALID_CONTEXT);

    EXPECT_EQ(cuCtxDestroy(created), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxDestroy(created), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cuCtxPushCurrent(created), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_SUCCESS);
    EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_ERROR_INVALID_CONTEXT);
    ASSERT_EQ(cuDevicePrimaryCtxReset(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
    EXPECT_EQ(flags, 0u);
}

TEST_F(DriverApi, MemoryIsTheRuntimesMemory) {
    vokcu_test::leak_check leaks;
    use_primary_context();
    constexpr int n = 1000;
    CUdeviceptr d = 0;
    ASSERT_EQ(cuMemAlloc(&d, n * sizeof(int)), CUDA_SUCCESS);
    std::vector<int> h(n);
    for (int i = 0; i < n; ++i) h[static_cast<std::size_t>(i)] = i;
    ASSERT_EQ(cuMemcpyHtoD(d, h.data(), n * sizeof(int)), CUDA_SUCCESS);
    // A runtime kernel on the driver's allocation.
    int* p = reinterpret_cast<int*>(static_cast<std::uintptr_t>(d));
    increment_kf<<<(n + 127) / 128, 128>>>(p, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    CUdeviceptr e = 0;
    ASSERT_EQ(cuMemAlloc(&e, n * sizeof(int)), CUDA_SUCCESS);
    ASSERT_EQ(cuMemcpyDtoD(e, d, n * sizeof(int)), CUDA_SUCCESS);
    std::vector<int> back(n);
    ASSERT_EQ(cuMemcpyDtoH(back.data(), e, n * sizeof(int)), CUDA_SUCCESS);
    for (int i = 0; i < n; ++i) ASSERT_EQ(back[static_cast<std::size_t>(i)], i + 1) << i;

    // Fills of bytes and of 32-bit patterns; the pattern needs an aligned address.
    ASSERT_EQ(cuMemsetD32(d, 0xdeadbeefu, n), CUDA_SUCCESS);
    ASSERT_EQ(cuMemsetD8(e, 0x7f, n * sizeof(int)), CUDA_SUCCESS);
    std::vector<unsigned int> words(n);
    ASSERT_EQ(cuMemcpyDtoH(words.data(), d, n * sizeof(int)), CUDA_SUCCESS);
    EXPECT_EQ(words, std::vector<unsigned int>(n, 0xdeadbeefu));
    ASSERT_EQ(cuMemcpyDtoH(words.data(), e, n * sizeof(int)), CUDA_SUCCESS);
    EXPECT_EQ(words, std::vector<unsigned int>(n, 0x7f7f7f7fu));
    EXPECT_EQ(cuMemsetD32(d + 2, 1, 4), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemsetD32(d, 1, n + 1), CUDA_ERROR_INVALID_VALUE);

    std::size_t free_bytes = 0;
    std::size_t total = 0;
    std::size_t runtime_free = 0;
    ASSERT_EQ(cuMemGetInfo(&free_bytes, &total), CUDA_SUCCESS);
    ASSERT_EQ(cudaMemGetInfo(&runtime_free, &total), cudaSuccess);
    EXPECT_EQ(free_bytes, runtime_free);
    CUdeviceptr none = 0;
    EXPECT_EQ(cuMemAlloc(&none, 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemAlloc(&none, total + 1), CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(cuMemFree(d + 4), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cuMemFree(d), CUDA_SUCCESS);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // already freed, through either API
    cudaGetLastError();
    EXPECT_EQ(cuMemFree(e), CUDA_SUCCESS);
}

TEST_F(DriverApi, StreamsEventsAndLaunches) {
    vokcu_test::leak_check leaks;
    use_primary_context();
    constexpr int n = 300;
    CUdeviceptr d = 0;
    ASSERT_EQ(cuMemAlloc(&d, n * sizeof(int)), CUDA_SUCCESS);
    ASSERT_EQ(cuMemsetD32(d, 41, n), CUDA_SUCCESS);
    CUstream stream = nullptr;
    CUevent start = nullptr;
    CUevent stop = nullptr;
    ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
    ASSERT_EQ(cuEventCreate(&start, CU_EVENT_DEFAULT), CUDA_SUCCESS);
    ASSERT_EQ(cuEventCreate(&stop, CU_EVENT_DEFAULT), CUDA_SUCCESS);
    nvtxNameCuStreamA(stream, "launches");
    nvtxNameCuEventA(stop, "after the kernel");

    cudaFunction_t f = nullptr;
    ASSERT_EQ(cudaGetFuncBySymbol(&f, increment_kf), cudaSuccess);
    int* p = reinterpret_cast<int*>(static_cast<std::uintptr_t>(d));
    int count = n;
    void* params[] = {&p, &count};
    ASSERT_EQ(cuEventRecord(start, stream), CUDA_SUCCESS);
    ASSERT_EQ(cuLaunchKernel(f, (n + 63) / 64, 1, 1, 64, 1, 1, 0, stream, params, nullptr), CUDA_SUCCESS);
    ASSERT_EQ(cuEventRecord(stop, stream), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamWaitEvent(stream, stop, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
    ASSERT_EQ(cuEventSynchronize(stop), CUDA_SUCCESS);
    EXPECT_EQ(cuEventQuery(stop), CUDA_SUCCESS);
    EXPECT_EQ(cuStreamQuery(stream), CUDA_SUCCESS);
    float ms = -1.0f;
    ASSERT_EQ(cuEventElapsedTime(&ms, start, stop), CUDA_SUCCESS);
    EXPECT_GE(ms, 0.0f);
    std::vector<int> h(n);
    ASSERT_EQ(cuMemcpyDtoHAsync(h.data(), d, n * sizeof(int), stream), CUDA_SUCCESS);
    EXPECT_EQ(h, std::vector<int>(n, 42));

    // Launch errors as the driver's codes.
    EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 2048, 1, 1, 0, stream, params, nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuLaunchKernel(nullptr, 1, 1, 1, 1, 1, 1, 0, stream, params, nullptr), CUDA_ERROR_INVALID_HANDLE);
    void* extra[] = {CU_LAUNCH_PARAM_END};
    EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, stream, nullptr, extra), CUDA_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    EXPECT_EQ(cuEventDestroy(start), CUDA_SUCCESS);
    EXPECT_EQ(cuEventDestroy(stop), CUDA_SUCCESS);
    EXPECT_EQ(cuEventDestroy(stop), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuStreamDestroy(stream), CUDA_SUCCESS);
    EXPECT_EQ(cuStreamSynchronize(stream), CUDA_ERROR_INVALID_HANDLE);
    cudaGetLastError();
    EXPECT_EQ(cuMemFree(d), CUDA_SUCCESS);
}

TEST_F(DriverApi, ModulesCannotBeLoaded) {
    use_primary_context();
    CUmodule module = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cuModuleLoad(&module, "kernels.cubin"), CUDA_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cuModuleLoadData(&module, "\x7f" "ELF"), CUDA_ERROR_NOT_SUPPORTED);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cuModuleLoad: the host backend"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot load modules of PTX or cubins"), std::string::npos) << said;
    CUfunction f = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&f, module, "kernel"), CUDA_ERROR_INVALID_HANDLE);
}

// A kernel's fault is the context's: the driver's calls report it until the device is reset.
TEST_F(DriverApi, AKernelFaultStopsTheDriversCallsToo) {
    use_primary_context();
    int* freed = nullptr;
    ASSERT_EQ(cudaMalloc(&freed, sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    write_freed_kf<<<1, 1>>>(freed);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_ILLEGAL_ADDRESS);
    CUdeviceptr d = 0;
    EXPECT_EQ(cuMemAlloc(&d, 16), CUDA_ERROR_ILLEGAL_ADDRESS);
    ASSERT_EQ(cuDevicePrimaryCtxReset(0), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
    cudaGetLastError();
}

}  // namespace
