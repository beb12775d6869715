// The Tools Extension's annotations: they take every kind of argument and leave the program's
// work alone.
#include <cuda_runtime.h>
#include <nvtx3/nvToolsExt.h>
#include <nvtx3/nvToolsExtCudaRt.h>
#ifdef VOKCU_BACKEND_HOST
// The older names, which older toolkits have as well.
#include <nvToolsExt.h>
#include <nvToolsExtCudaRt.h>
#endif  // VOKCU_BACKEND_HOST

#include "support.hpp"

namespace {

__global__ void double_kf(int* p) { *p *= 2; }

TEST(ToolsExtension, AnnotationsAroundWorkChangeNothing) {
    VOKCU_REQUIRE_DEVICE();
    nvtxInitialize(nullptr);
    nvtxNameOsThreadA(0, "main");
    nvtxNameCategoryA(1, "copies");
    nvtxNameCudaDeviceA(0, "device 0");
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    nvtxNameCudaStreamA(stream, "work");

    nvtxEventAttributes_t attributes = {};
    attributes.version = NVTX_VERSION;
    attributes.size = NVTX_EVENT_ATTRIB_STRUCT_SIZE;
    attributes.colorType = NVTX_COLOR_ARGB;
    attributes.color = 0xff00ff00u;
    attributes.payloadType = NVTX_PAYLOAD_TYPE_DOUBLE;
    attributes.payload.dValue = 1.5;
    attributes.messageType = NVTX_MESSAGE_TYPE_ASCII;
    attributes.message.ascii = "the kernel";

    const nvtxDomainHandle_t domain = nvtxDomainCreateA("vokcu");
    const nvtxRangeId_t whole = nvtxRangeStartA("whole");
    const int depth = nvtxRangePushA("outer");
    nvtxRangePushEx(&attributes);
    nvtxDomainRangePushEx(domain, &attributes);
    nvtxMarkA("before the kernel");
    nvtxMarkW(L"wide mark");
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, sizeof(int)), cudaSuccess);
    const int three = 3;
    ASSERT_EQ(cudaMemcpy(p, &three, sizeof three, cudaMemcpyHostToDevice), cudaSuccess);
    double_kf<<<1, 1, 0, stream>>>(p);
    nvtxDomainMarkEx(domain, &attributes);
    nvtxDomainRangePop(domain);
    nvtxRangePop();
    const int popped = nvtxRangePop();
    nvtxRangeEnd(whole);
    nvtxDomainDestroy(domain);
    int v = 0;
    ASSERT_EQ(cudaMemcpy(&v, p, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(v, 6);
#ifdef VOKCU_BACKEND_HOST
    // No profiler is attached: the answers of the library without one.
    EXPECT_EQ(depth, NVTX_NO_PUSH_POP_TRACKING);
    EXPECT_EQ(popped, NVTX_NO_PUSH_POP_TRACKING);
    EXPECT_EQ(whole, nvtxRangeId_t{0});
    EXPECT_EQ(domain, nullptr);
#else   // VOKCU_BACKEND_CUDA
    static_cast<void>(depth);
    static_cast<void>(popped);
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
