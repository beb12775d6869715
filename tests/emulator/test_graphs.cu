// Graphs: work captured from streams or built node by node, instantiated and replayed, in an order
// the dependencies allow; the calls a capture forbids and the errors they give.
#include <cuda_runtime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

class Graphs : public vokcu_test::emulator_test {};

constexpr int n = 256;

__global__ void add_kf(int* p, int v, int count) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count) p[i] += v;
}

__global__ void scale_kf(int* p, int factor, int count) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count) p[i] *= factor;
}

// Host nodes append their letter, so a test can read the order the graph ran its nodes in.
std::string trace;
void CUDART_CB note(void* letter) { trace += *static_cast<const char*>(letter); }

std::vector<int> read(const int* d) {
    std::vector<int> v(n);
    cudaMemcpy(v.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
    return v;
}

void register_kernels() {
#ifdef VOKCU_BACKEND_HOST
    // The host backend learns a kernel's parameter types from a call that names it with its type.
    vokcuemu::register_kernel(add_kf);
    vokcuemu::register_kernel(scale_kf);
#endif  // VOKCU_BACKEND_HOST
}

struct stream_fixture {
    cudaStream_t s = nullptr;
    int* d = nullptr;
    stream_fixture() {
        cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
        cudaMalloc(&d, n * sizeof(int));
        cudaMemset(d, 0, n * sizeof(int));
    }
    stream_fixture(const stream_fixture&) = delete;
    stream_fixture& operator=(const stream_fixture&) = delete;
    ~stream_fixture() {
        cudaFree(d);
        cudaStreamDestroy(s);
    }
};

TEST_F(Graphs, CapturedWorkRunsOnlyWhenTheGraphIsLaunched) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    stream_fixture f;
    std::vector<int> host(n, 0);
    static const char letter = 'h';
    trace.clear();
    ASSERT_EQ(cudaStreamBeginCapture(f.s, cudaStreamCaptureModeGlobal), cudaSuccess);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    ASSERT_EQ(cudaStreamIsCapturing(f.s, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    int v = 5;
    cudaMemsetAsync(f.d, 0, n * sizeof(int), f.s);
    add_kf<<<(n + 63) / 64, 64, 0, f.s>>>(f.d, v, n);
    v = 100;  // the captured launch keeps the value it was given
    scale_kf<<<(n + 63) / 64, 64, 0, f.s>>>(f.d, 3, n);
    cudaLaunchHostFunc(f.s, note, const_cast<char*>(&letter));
    cudaMemcpyAsync(host.data(), f.d, n * sizeof(int), cudaMemcpyDeviceToHost, f.s);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(f.s, &graph), cudaSuccess);
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(cudaStreamIsCapturing(f.s, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(host, std::vector<int>(n, 0));

    // Five nodes in a chain, of the types of the calls captured.
    std::size_t count = 0;
    ASSERT_EQ(cudaGraphGetNodes(graph, nullptr, &count), cudaSuccess);
    ASSERT_EQ(count, 5u);
    std::vector<cudaGraphNode_t> nodes(count);
    ASSERT_EQ(cudaGraphGetNodes(graph, nodes.data(), &count), cudaSuccess);
    const cudaGraphNodeType expected[] = {cudaGraphNodeTypeMemset, cudaGraphNodeTypeKernel, cudaGraphNodeTypeKernel,
                                          cudaGraphNodeTypeHost, cudaGraphNodeTypeMemcpy};
    for (std::size_t i = 0; i < count; ++i) {
        cudaGraphNodeType type{};
        ASSERT_EQ(cudaGraphNodeGetType(nodes[i], &type), cudaSuccess);
        EXPECT_EQ(type, expected[i]) << i;
    }
    std::size_t roots = 0;
    ASSERT_EQ(cudaGraphGetRootNodes(graph, nullptr, &roots), cudaSuccess);
    EXPECT_EQ(roots, 1u);

    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    for (int launch = 0; launch < 2; ++launch) {
        std::fill(host.begin(), host.end(), -1);
        ASSERT_EQ(cudaGraphLaunch(exec, f.s), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(f.s), cudaSuccess);
        EXPECT_EQ(host, std::vector<int>(n, 15));
    }
    EXPECT_EQ(trace, "hh");
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// The fork and join of a capture through events: the second stream's work depends on what the
// first had captured before the fork, and the end of the first on the second's work.
TEST_F(Graphs, StreamsJoinACaptureThroughEvents) {
    VOKCU_REQUIRE_DEVICE();
    stream_fixture a;
    cudaStream_t b = nullptr;
    cudaEvent_t fork = nullptr;
    cudaEvent_t join = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&fork, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&join, cudaEventDisableTiming), cudaSuccess);

    ASSERT_EQ(cudaStreamBeginCapture(a.s, cudaStreamCaptureModeGlobal), cudaSuccess);
    add_kf<<<4, 64, 0, a.s>>>(a.d, 1, n);
    ASSERT_EQ(cudaEventRecord(fork, a.s), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(b, fork, 0), cudaSuccess);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    unsigned long long id_a = 0;
    unsigned long long id_b = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(a.s, &status, &id_a), cudaSuccess);
    ASSERT_EQ(cudaStreamGetCaptureInfo(b, &status, &id_b), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    EXPECT_EQ(id_a, id_b);
    scale_kf<<<4, 64, 0, b>>>(a.d, 10, n);
    ASSERT_EQ(cudaEventRecord(join, b), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(a.s, join, 0), cudaSuccess);
    add_kf<<<4, 64, 0, a.s>>>(a.d, 2, n);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(a.s, &graph), cudaSuccess);
    ASSERT_EQ(cudaStreamIsCapturing(b, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);

    std::size_t nodes = 0;
    ASSERT_EQ(cudaGraphGetNodes(graph, nullptr, &nodes), cudaSuccess);
    EXPECT_EQ(nodes, 3u);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, a.s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(a.s), cudaSuccess);
    EXPECT_EQ(read(a.d), std::vector<int>(n, 12));

    // Work left in the second stream without a join back makes the capture fail.
    ASSERT_EQ(cudaStreamBeginCapture(a.s, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(fork, a.s), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(b, fork, 0), cudaSuccess);
    add_kf<<<4, 64, 0, b>>>(a.d, 1, n);
    cudaGraph_t unjoined = nullptr;
    EXPECT_EQ(cudaStreamEndCapture(a.s, &unjoined), cudaErrorStreamCaptureUnjoined);
    EXPECT_EQ(unjoined, nullptr);
    cudaGetLastError();

    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(fork), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(join), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(b), cudaSuccess);
}

TEST_F(Graphs, CallsACaptureForbidsInvalidateIt) {
    VOKCU_REQUIRE_DEVICE();
    stream_fixture f;
    cudaGraph_t graph = nullptr;
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;

    // Waiting for a capturing stream.
    ASSERT_EQ(cudaStreamBeginCapture(f.s, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaStreamBeginCapture(f.s, cudaStreamCaptureModeGlobal), cudaErrorIllegalState);
    EXPECT_EQ(cudaStreamSynchronize(f.s), cudaErrorStreamCaptureUnsupported);
    ASSERT_EQ(cudaStreamIsCapturing(f.s, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusInvalidated);
    add_kf<<<1, 32, 0, f.s>>>(f.d, 1, n);
    EXPECT_EQ(cudaGetLastError(), cudaErrorStreamCaptureInvalidated);
    EXPECT_EQ(cudaStreamEndCapture(f.s, &graph), cudaErrorStreamCaptureInvalidated);
    EXPECT_EQ(graph, nullptr);

    // Calls that are unsafe in global mode, and allowed in relaxed mode.
    void* p = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(f.s, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(cudaStreamEndCapture(f.s, &graph), cudaErrorStreamCaptureInvalidated);
    ASSERT_EQ(cudaStreamBeginCapture(f.s, cudaStreamCaptureModeRelaxed), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
    EXPECT_EQ(cudaStreamEndCapture(f.s, &graph), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);

    // Work into the legacy stream would wait for a capturing blocking stream.
    cudaStream_t blocking = nullptr;
    ASSERT_EQ(cudaStreamCreate(&blocking), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCapture(blocking, cudaStreamCaptureModeRelaxed), cudaSuccess);
    add_kf<<<1, 32>>>(f.d, 1, n);
    EXPECT_EQ(cudaGetLastError(), cudaErrorStreamCaptureImplicit);
    EXPECT_EQ(cudaStreamEndCapture(blocking, &graph), cudaErrorStreamCaptureInvalidated);
    EXPECT_EQ(cudaStreamDestroy(blocking), cudaSuccess);

    // The legacy stream cannot capture, and a capture must have begun to end.
    EXPECT_EQ(cudaStreamBeginCapture(0, cudaStreamCaptureModeGlobal), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(cudaStreamEndCapture(f.s, &graph), cudaErrorIllegalState);
    cudaGetLastError();
    // Nothing captured ever ran.
    EXPECT_EQ(read(f.d), std::vector<int>(n, 0));
}

// A diamond of kernel nodes with a copy, a fill of 32-bit patterns, host nodes, an event record
// and a child graph: every node runs after the nodes it depends on.
TEST_F(Graphs, BuiltGraphsRunInDependencyOrder) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    register_kernels();
    stream_fixture f;
    int* copy = nullptr;
    ASSERT_EQ(cudaMalloc(&copy, n * sizeof(int)), cudaSuccess);
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);

    cudaMemsetParams fill = {};
    fill.dst = f.d;
    fill.value = 4;
    fill.elementSize = 4;
    fill.width = n;
    fill.height = 1;
    cudaGraphNode_t set_node = nullptr;
    ASSERT_EQ(cudaGraphAddMemsetNode(&set_node, graph, nullptr, 0, &fill), cudaSuccess);

    int* d = f.d;
    int add = 1;
    int factor = 3;
    int count = n;
    void* add_args[] = {&d, &add, &count};
    void* scale_args[] = {&d, &factor, &count};
    cudaKernelNodeParams kernel = {};
    kernel.func = reinterpret_cast<void*>(add_kf);
    kernel.gridDim = dim3((n + 127) / 128);
    kernel.blockDim = dim3(128);
    kernel.kernelParams = add_args;
    cudaGraphNode_t add_node = nullptr;
    ASSERT_EQ(cudaGraphAddKernelNode(&add_node, graph, &set_node, 1, &kernel), cudaSuccess);
    kernel.func = reinterpret_cast<void*>(scale_kf);
    kernel.kernelParams = scale_args;
    cudaGraphNode_t scale_node = nullptr;
    ASSERT_EQ(cudaGraphAddKernelNode(&scale_node, graph, &add_node, 1, &kernel), cudaSuccess);

    static const char letters[] = "lr";
    cudaHostNodeParams left = {note, const_cast<char*>(&letters[0])};
    cudaHostNodeParams right = {note, const_cast<char*>(&letters[1])};
    cudaGraphNode_t left_node = nullptr;
    cudaGraphNode_t right_node = nullptr;
    ASSERT_EQ(cudaGraphAddHostNode(&left_node, graph, &scale_node, 1, &left), cudaSuccess);
    ASSERT_EQ(cudaGraphAddHostNode(&right_node, graph, &scale_node, 1, &right), cudaSuccess);

    // The child graph copies the result and records its completion.
    cudaGraph_t child = nullptr;
    ASSERT_EQ(cudaGraphCreate(&child, 0), cudaSuccess);
    cudaGraphNode_t copy_node = nullptr;
    cudaGraphNode_t record_node = nullptr;
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy_node, child, nullptr, 0, copy, f.d, n * sizeof(int),
                                       cudaMemcpyDeviceToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaGraphAddEventRecordNode(&record_node, child, &copy_node, 1, done), cudaSuccess);
    const cudaGraphNode_t sides[] = {left_node, right_node};
    cudaGraphNode_t child_node = nullptr;
    ASSERT_EQ(cudaGraphAddChildGraphNode(&child_node, graph, sides, 2, child), cudaSuccess);
    ASSERT_EQ(cudaGraphDestroy(child), cudaSuccess);  // the node has its own copy
    cudaGraphNode_t last = nullptr;
    ASSERT_EQ(cudaGraphAddEmptyNode(&last, graph, &child_node, 1), cudaSuccess);

    std::size_t edges = 0;
    ASSERT_EQ(cudaGraphGetEdges(graph, nullptr, nullptr, nullptr, &edges), cudaSuccess);
    ASSERT_EQ(edges, 7u);
    std::vector<cudaGraphNode_t> from(edges);
    std::vector<cudaGraphNode_t> to(edges);
    ASSERT_EQ(cudaGraphGetEdges(graph, from.data(), to.data(), nullptr, &edges), cudaSuccess);
    EXPECT_NE(std::find(to.begin(), to.end(), child_node), to.end());
    std::size_t deps = 0;
    ASSERT_EQ(cudaGraphNodeGetDependencies(child_node, nullptr, nullptr, &deps), cudaSuccess);
    EXPECT_EQ(deps, 2u);
    cudaGraphNodeType type{};
    ASSERT_EQ(cudaGraphNodeGetType(child_node, &type), cudaSuccess);
    EXPECT_EQ(type, cudaGraphNodeTypeGraph);

    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    trace.clear();
    ASSERT_EQ(cudaGraphLaunch(exec, f.s), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(done), cudaSuccess);
    EXPECT_EQ(read(copy), std::vector<int>(n, 15));
    std::sort(trace.begin(), trace.end());
    EXPECT_EQ(trace, "lr");

    // New parameters for one kernel node of the executable graph; the graph itself keeps its own.
    factor = 10;
    kernel.kernelParams = scale_args;
    ASSERT_EQ(cudaGraphExecKernelNodeSetParams(exec, scale_node, &kernel), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, f.s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(f.s), cudaSuccess);
    EXPECT_EQ(read(copy), std::vector<int>(n, 50));

    // An update from a graph of the same shape takes all of its parameters.
    factor = 2;
    ASSERT_EQ(cudaGraphKernelNodeSetParams(scale_node, &kernel), cudaSuccess);
    cudaGraphExecUpdateResultInfo info = {};
    ASSERT_EQ(cudaGraphExecUpdate(exec, graph, &info), cudaSuccess);
    EXPECT_EQ(info.result, cudaGraphExecUpdateSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, f.s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(f.s), cudaSuccess);
    EXPECT_EQ(read(copy), std::vector<int>(n, 10));

    // One more node is another topology.
    cudaGraphNode_t extra = nullptr;
    ASSERT_EQ(cudaGraphAddEmptyNode(&extra, graph, nullptr, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphExecUpdate(exec, graph, &info), cudaErrorGraphExecUpdateFailure);
    EXPECT_EQ(info.result, cudaGraphExecUpdateErrorTopologyChanged);
    cudaGetLastError();

    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
    EXPECT_EQ(cudaFree(copy), cudaSuccess);
}

TEST_F(Graphs, BadNodesAndGraphsAreRefused) {
    VOKCU_REQUIRE_DEVICE();
    register_kernels();
    cudaGraph_t graph = nullptr;
    cudaGraph_t other = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphCreate(&other, 0), cudaSuccess);
    cudaGraphNode_t a = nullptr;
    cudaGraphNode_t b = nullptr;
    ASSERT_EQ(cudaGraphAddEmptyNode(&a, graph, nullptr, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEmptyNode(&b, graph, &a, 1), cudaSuccess);
    // A dependency on a node of another graph, a null array, an unknown kernel.
    cudaGraphNode_t c = nullptr;
    EXPECT_EQ(cudaGraphAddEmptyNode(&c, other, &a, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphAddEmptyNode(&c, graph, nullptr, 1), cudaErrorInvalidValue);
    cudaMemsetParams odd = {};
    odd.elementSize = 3;
    odd.width = 1;
    odd.height = 1;
    EXPECT_EQ(cudaGraphAddMemsetNode(&c, graph, nullptr, 0, &odd), cudaErrorInvalidValue);
    cudaKernelNodeParams none = {};
    none.gridDim = dim3(1);
    none.blockDim = dim3(1);
    EXPECT_EQ(cudaGraphAddKernelNode(&c, graph, nullptr, 0, &none), cudaErrorInvalidDeviceFunction);
    cudaGetLastError();
#ifdef VOKCU_BACKEND_HOST
    // A cycle leaves no order to run the nodes in.
    ASSERT_EQ(cudaGraphAddDependencies(graph, &b, &a, nullptr, 1), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaErrorInvalidValue);
    cudaGetLastError();
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaGraphDestroy(other), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

}  // namespace
