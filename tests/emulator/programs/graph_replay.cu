// A step of an iterative method captured once as a graph and replayed: a damped Jacobi sweep of
// a one-dimensional Laplace problem, split over two streams that fork and join through events,
// with a host function counting the replays. Profiler ranges mark the phases.
#include <nvtx3/nvToolsExt.h>

#include <cmath>
#include <vector>

#include "check.cuh"

__global__ void sweep(const float* u, float* next, int n, float weight) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i <= 0 || i >= n - 1) return;
    next[i] = (1.0f - weight) * u[i] + weight * 0.5f * (u[i - 1] + u[i + 1]);
}

__global__ void keep_ends(float* next, const float* u, int n) {
    if (blockIdx.x * blockDim.x + threadIdx.x == 0) {
        next[0] = u[0];
        next[n - 1] = u[n - 1];
    }
}

void CUDART_CB count_step(void* counter) { ++*static_cast<int*>(counter); }

int main() {
    require_device();
    const int n = 1000;
    const int steps = 50;
    const float weight = 2.0f / 3.0f;
    std::vector<float> h(n, 0.0f);
    h[n - 1] = 1.0f;
    float *a, *b;
    CHECK(cudaMalloc(&a, n * sizeof(float)));
    CHECK(cudaMalloc(&b, n * sizeof(float)));
    CHECK(cudaMemcpy(a, h.data(), n * sizeof(float), cudaMemcpyHostToDevice));

    cudaStream_t main_stream, side;
    CHECK(cudaStreamCreateWithFlags(&main_stream, cudaStreamNonBlocking));
    CHECK(cudaStreamCreateWithFlags(&side, cudaStreamNonBlocking));
    cudaEvent_t fork, join;
    CHECK(cudaEventCreateWithFlags(&fork, cudaEventDisableTiming));
    CHECK(cudaEventCreateWithFlags(&join, cudaEventDisableTiming));

    // Two sweeps per replay, a to b and back, the ends copied on the side stream.
    nvtxRangePushA("capture");
    int replays = 0;
    cudaGraph_t graph;
    CHECK(cudaStreamBeginCapture(main_stream, cudaStreamCaptureModeGlobal));
    for (int half = 0; half < 2; ++half) {
        const float* from = half == 0 ? a : b;
        float* to = half == 0 ? b : a;
        CHECK(cudaEventRecord(fork, main_stream));
        CHECK(cudaStreamWaitEvent(side, fork, 0));
        keep_ends<<<1, 32, 0, side>>>(to, from, n);
        sweep<<<(n + 127) / 128, 128, 0, main_stream>>>(from, to, n, weight);
        CHECK(cudaEventRecord(join, side));
        CHECK(cudaStreamWaitEvent(main_stream, join, 0));
    }
    CHECK(cudaLaunchHostFunc(main_stream, count_step, &replays));
    CHECK(cudaStreamEndCapture(main_stream, &graph));
    nvtxRangePop();

    cudaGraphExec_t exec;
    CHECK(cudaGraphInstantiate(&exec, graph, 0));
    nvtxRangePushA("replay");
    for (int s = 0; s < steps; ++s) CHECK(cudaGraphLaunch(exec, main_stream));
    CHECK(cudaStreamSynchronize(main_stream));
    nvtxRangePop();
    CHECK(cudaMemcpy(h.data(), a, n * sizeof(float), cudaMemcpyDeviceToHost));

    // The same sweeps on the host.
    std::vector<float> u(n, 0.0f), next(n);
    u[n - 1] = 1.0f;
    for (int s = 0; s < 2 * steps; ++s) {
        next[0] = u[0];
        next[n - 1] = u[n - 1];
        for (int i = 1; i < n - 1; ++i) next[i] = (1.0f - weight) * u[i] + weight * 0.5f * (u[i - 1] + u[i + 1]);
        u.swap(next);
    }
    long long wrong = replays == steps ? 0 : 1;
    for (int i = 0; i < n; ++i) {
        if (std::fabs(h[i] - u[i]) > 1e-6f) ++wrong;
    }
    CHECK(cudaGraphExecDestroy(exec));
    CHECK(cudaGraphDestroy(graph));
    CHECK(cudaEventDestroy(fork));
    CHECK(cudaEventDestroy(join));
    CHECK(cudaStreamDestroy(main_stream));
    CHECK(cudaStreamDestroy(side));
    CHECK(cudaFree(a));
    CHECK(cudaFree(b));
    return report("graph_replay", wrong);
}
