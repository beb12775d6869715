// The launch calls beside the triple chevron: cudaLaunchKernel with an array of argument
// pointers, cudaLaunchKernelEx with launch attributes, cudaLaunchCooperativeKernel and its limit.
#include <cuda_runtime.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace {

class LaunchCalls : public vokcu_test::emulator_test {};

// y[i] = a * x[i] + i over n elements, one thread each.
__global__ void axpi_kf(float* y, const float* x, float a, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] = a * x[i] + static_cast<float>(i);
}

__global__ void count_blocks_kf(int* counter) {
    if (threadIdx.x == 0) atomicAdd(counter, 1);
}

__global__ void set_one_kf(int* p) { *p = 1; }
__global__ void only_by_address_kf(int* p, int v) { *p = v; }
template <class T>
__global__ void never_named_kf(T* p) { *p = 2; }
template <class T>
__global__ void store_two_kf(T* p) { *p = T(2); }

std::vector<float> expected_axpi(const std::vector<float>& x, float a) {
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = a * x[i] + static_cast<float>(i);
    return y;
}

struct axpi_fixture {
    static constexpr int n = 1000;
    std::vector<float> x;
    vokcu_test::device_buffer<float> dx;
    vokcu_test::device_buffer<float> dy;
    axpi_fixture() : x(make_x()), dx(x), dy(n) {}
    static std::vector<float> make_x() {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i % 37);
        return v;
    }
};

TEST_F(LaunchCalls, LaunchKernelTakesPointersToTheArguments) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    axpi_fixture f;
    float* y = f.dy.get();
    const float* x = f.dx.get();
    float a = 3.0f;
    int n = axpi_fixture::n;
    void* args[] = {&y, &x, &a, &n};
    ASSERT_EQ(cudaLaunchKernel(axpi_kf, dim3(8), dim3(128), args, 0, 0), cudaSuccess);
    EXPECT_EQ(f.dy.download(), expected_axpi(f.x, 3.0f));
    // The argument values are read at the launch: changing them afterwards changes nothing.
    a = -1.0f;
    ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(axpi_kf), dim3(8), dim3(128), args), cudaSuccess);
    EXPECT_EQ(f.dy.download(), expected_axpi(f.x, -1.0f));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// The body of a test macro is a function body too, where a launch through a local pointer
// captures it (the preprocessor puts line markers between the macro's parameter list and `{`).
TEST_F(LaunchCalls, ALocalPointerLaunchesInATestBody) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    vokcu_test::device_buffer<float> d(1);
    auto kernel = &store_two_kf<float>;
    kernel<<<1, 1>>>(d.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d.download()[0], 2.0f);
}

TEST_F(LaunchCalls, LaunchErrorsAreTheLaunchResult) {
    VOKCU_REQUIRE_DEVICE();
    int* counter = nullptr;
    ASSERT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
    void* args[] = {&counter};
    EXPECT_EQ(cudaLaunchKernel(count_blocks_kf, dim3(1), dim3(2048), args), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaLaunchKernel(count_blocks_kf, dim3(0), dim3(32), args), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaLaunchKernel(count_blocks_kf, dim3(1), dim3(32), args, 0, reinterpret_cast<cudaStream_t>(0x5150)),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaLaunchKernel(static_cast<const void*>(nullptr), dim3(1), dim3(1), args),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
#ifdef VOKCU_BACKEND_HOST
    // A kernel the runtime never saw with its type cannot be called from an address alone: the
    // rewrite registers the kernels a source defines, and drops the cast in a launch call, but an
    // instance of a template that only ever travels as an address stays unknown.
    const void* address = reinterpret_cast<const void*>(never_named_kf<int>);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cudaLaunchKernel(address, dim3(1), dim3(1), args),
              cudaErrorInvalidDeviceFunction);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cudaLaunchKernel: the kernel at"), std::string::npos) << said;
    EXPECT_NE(said.find("vokcuemu::register_kernel(kernel)"), std::string::npos) << said;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaFree(counter), cudaSuccess);
}

// Launches through a null kernel pointer in each form a source writes, each followed by `check`.
template <class Check>
void launch_null_kernels(int* p, const Check& check) {
    void (*k)(int*) = nullptr;
    void (*table[])(int*) = {nullptr};
    k<<<1, 1>>>(p);
    check("a pointer named in the launch");
    k<<<2, 32>>>(0);
    check("a pointer with a literal zero argument");
    table[0]<<<1, 1>>>(p);
    check("a pointer read from a table");
    table[0]<<<1, 1>>>(NULL);
    check("a pointer read from a table, with a literal zero argument");
    void* args[] = {&p};
    EXPECT_EQ(cudaLaunchKernel(k, dim3(1), dim3(1), args), cudaErrorInvalidDeviceFunction);
    check("cudaLaunchKernel");
}

// A launch through a null kernel pointer is refused before anything runs, and the device stays
// usable: the error is read once and the next launch runs.
TEST_F(LaunchCalls, ANullKernelPointerIsRefusedAndTheDeviceStaysUsable) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::device_buffer<int> d(1);
    testing::internal::CaptureStderr();
    launch_null_kernels(d.get(), [](const char* form) {
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction) << form;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << form;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << form;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("illegal memory access"), std::string::npos) << said;
    set_one_kf<<<1, 1>>>(d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d.download(), std::vector<int>{1});
}

TEST_F(LaunchCalls, AKernelNamedByAnAttributeCallLaunchesByAddress) {
    VOKCU_REQUIRE_DEVICE();
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, set_one_kf), cudaSuccess);
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(p, 0, sizeof(int)), cudaSuccess);
    void* args[] = {&p};
    ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<void*>(set_one_kf), dim3(1), dim3(1), args), cudaSuccess);
    int v = 0;
    ASSERT_EQ(cudaMemcpy(&v, p, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// As samples launch: the kernel is never named with its type, only cast to an address.
TEST_F(LaunchCalls, AKernelTheSourceDefinesLaunchesByAddressAlone) {
    VOKCU_REQUIRE_DEVICE();
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, sizeof(int)), cudaSuccess);
    int v = 7;
    void* args[] = {&p, &v};
    ASSERT_EQ(cudaLaunchKernel((void*)only_by_address_kf, dim3(1), dim3(1), args, 0, 0), cudaSuccess);
    int got = 0;
    ASSERT_EQ(cudaMemcpy(&got, p, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(got, 7);
    // An instance of a template kernel, cast in the call itself.
    void* one[] = {&p};
    ASSERT_EQ(cudaLaunchKernel((const void*)never_named_kf<int>, dim3(1), dim3(1), one), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(&got, p, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
}

TEST_F(LaunchCalls, LaunchKernelExConvertsArgumentsAndReadsAttributes) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    axpi_fixture f;
    cudaStream_t stream = nullptr;
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
    cudaLaunchAttribute attrs[3] = {};
    attrs[0].id = cudaLaunchAttributePriority;
    attrs[0].val.priority = -1;
    attrs[1].id = cudaLaunchAttributeIgnore;
    attrs[2].id = cudaLaunchAttributeClusterDimension;
    attrs[2].val.clusterDim.x = attrs[2].val.clusterDim.y = attrs[2].val.clusterDim.z = 1;
    cudaLaunchConfig_t config = {};
    config.gridDim = dim3(4);
    config.blockDim = dim3(256);
    config.dynamicSmemBytes = 0;
    config.stream = stream;
    config.attrs = attrs;
    config.numAttrs = 3;
    // 2 is an int and n a long: the call converts both to the kernel's parameter types.
    const long n = axpi_fixture::n;
    ASSERT_EQ(cudaLaunchKernelEx(&config, axpi_kf, f.dy.get(), f.dx.get(), 2, n), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(f.dy.download(), expected_axpi(f.x, 2.0f));

    // The C form, with the completion of the launch recorded in an event.
    float* y = f.dy.get();
    const float* x = f.dx.get();
    float a = 0.25f;
    int count = axpi_fixture::n;
    void* args[] = {&y, &x, &a, &count};
    attrs[1].id = cudaLaunchAttributeLaunchCompletionEvent;
    attrs[1].val.launchCompletionEvent.event = done;
    attrs[1].val.launchCompletionEvent.flags = 0;
    config.numAttrs = 2;
    ASSERT_EQ(cudaLaunchKernelExC(&config, reinterpret_cast<const void*>(axpi_kf), args), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(done), cudaSuccess);
    EXPECT_EQ(f.dy.download(), expected_axpi(f.x, 0.25f));

    EXPECT_EQ(cudaLaunchKernelExC(nullptr, reinterpret_cast<const void*>(axpi_kf), args), cudaErrorInvalidValue);
    config.attrs = nullptr;
    EXPECT_EQ(cudaLaunchKernelExC(&config, reinterpret_cast<const void*>(axpi_kf), args), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

#ifdef VOKCU_BACKEND_HOST
TEST_F(LaunchCalls, AttributesACapability52DeviceCannotHonourAreRefused) {
    int* counter = nullptr;
    ASSERT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
    cudaLaunchAttribute attr = {};
    cudaLaunchConfig_t config = {dim3(2), dim3(32), 0, 0, &attr, 1};
    struct row {
        cudaLaunchAttributeID id;
        unsigned int value;
        cudaError_t expected;
    };
    const row rows[] = {
        {cudaLaunchAttributeClusterDimension, 2, cudaErrorNotSupported},
        {cudaLaunchAttributeClusterDimension, 0, cudaErrorInvalidValue},
        {cudaLaunchAttributePreferredSharedMemoryCarveout, 101, cudaErrorInvalidValue},
        {cudaLaunchAttributePreferredSharedMemoryCarveout, 50, cudaSuccess},
        {static_cast<cudaLaunchAttributeID>(99), 0, cudaErrorInvalidValue},
    };
    for (const row& r : rows) {
        attr = cudaLaunchAttribute{};
        attr.id = r.id;
        if (r.id == cudaLaunchAttributeClusterDimension) {
            attr.val.clusterDim.x = r.value;
            attr.val.clusterDim.y = attr.val.clusterDim.z = 1;
        } else {
            attr.val.sharedMemCarveout = r.value;
        }
        EXPECT_EQ(cudaLaunchKernelEx(&config, count_blocks_kf, counter), r.expected) << r.id << " " << r.value;
        cudaGetLastError();
    }
    attr = cudaLaunchAttribute{};
    attr.id = cudaLaunchAttributeLaunchCompletionEvent;
    attr.val.launchCompletionEvent.event = reinterpret_cast<cudaEvent_t>(0x5150);
    EXPECT_EQ(cudaLaunchKernelEx(&config, count_blocks_kf, counter), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    EXPECT_EQ(cudaFree(counter), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

// A cooperative grid must be resident at once: as many blocks as the occupancy calls allow on
// every multiprocessor together, and no more.
TEST_F(LaunchCalls, CooperativeGridsStayWithinTheResidentBlocks) {
    VOKCU_REQUIRE_DEVICE();
    int device = 0;
    int multiprocessors = 0;
    int per_multiprocessor = 0;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, count_blocks_kf, 256, 0),
              cudaSuccess);
    const unsigned int limit = static_cast<unsigned int>(multiprocessors * per_multiprocessor);
    int* counter = nullptr;
    ASSERT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(counter, 0, sizeof(int)), cudaSuccess);
    void* args[] = {&counter};
    ASSERT_EQ(cudaLaunchCooperativeKernel(count_blocks_kf, dim3(limit), dim3(256), args), cudaSuccess);
    int blocks = 0;
    ASSERT_EQ(cudaMemcpy(&blocks, counter, sizeof blocks, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(blocks, static_cast<int>(limit));

    const cudaError_t too_large = cudaLaunchCooperativeKernel(count_blocks_kf, dim3(limit + 1), dim3(256), args);
    EXPECT_EQ(too_large, cudaErrorCooperativeLaunchTooLarge);
    EXPECT_STREQ(cudaGetErrorString(too_large), "too many blocks in cooperative launch");
    EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);

    // The same limit through the launch attribute.
    cudaLaunchAttribute attr = {};
    attr.id = cudaLaunchAttributeCooperative;
    attr.val.cooperative = 1;
    cudaLaunchConfig_t config = {dim3(limit + 1), dim3(256), 0, 0, &attr, 1};
    EXPECT_EQ(cudaLaunchKernelEx(&config, count_blocks_kf, counter), cudaErrorCooperativeLaunchTooLarge);
    cudaGetLastError();
    config.gridDim = dim3(limit);
    EXPECT_EQ(cudaLaunchKernelEx(&config, count_blocks_kf, counter), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaFree(counter), cudaSuccess);
}

}  // namespace
