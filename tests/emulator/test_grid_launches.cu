// Grids that need more than one launch's blocks in isolation: cooperative launches whose blocks
// meet at grid-wide barriers, and grids launched from device code, which finish before their
// parent's launch does.
#include <cooperative_groups.h>
#include <cuda_runtime.h>

#include <vector>

#include "support.hpp"

namespace cg = cooperative_groups;

namespace {

class GridLaunches : public vokcu_test::emulator_test {};

// Every round, each block reads what the next block wrote the round before: only a grid-wide
// barrier between the rounds gives the values below.
__global__ void rounds_kf(int* slots, int* out, int rounds, int* valid) {
    cg::grid_group grid = cg::this_grid();
    const unsigned int blocks = gridDim.x;
    const unsigned int b = blockIdx.x;
    if (grid.thread_rank() == 0) *valid = grid.is_valid() ? 1 : 0;
    for (int r = 0; r < rounds; ++r) {
        if (threadIdx.x == 0) slots[(r % 2) * blocks + b] = r * 1000 + static_cast<int>(b);
        grid.sync();
        if (threadIdx.x == blockDim.x - 1) out[r * blocks + b] = slots[(r % 2) * blocks + (b + 1) % blocks];
        grid.sync();
    }
}

__global__ void validity_kf(int* valid) {
    if (threadIdx.x == 0 && blockIdx.x == 0) *valid = cg::this_grid().is_valid() ? 1 : 0;
}

struct rounds_fixture {
    int blocks = 0;
    int rounds = 3;
    int* slots = nullptr;
    int* out = nullptr;
    int* valid = nullptr;
    explicit rounds_fixture(int b) : blocks(b) {
        cudaMalloc(&slots, 2 * static_cast<std::size_t>(blocks) * sizeof(int));
        cudaMalloc(&out, static_cast<std::size_t>(rounds * blocks) * sizeof(int));
        cudaMalloc(&valid, sizeof(int));
        cudaMemset(valid, 0, sizeof(int));
    }
    rounds_fixture(const rounds_fixture&) = delete;
    rounds_fixture& operator=(const rounds_fixture&) = delete;
    ~rounds_fixture() {
        cudaFree(slots);
        cudaFree(out);
        cudaFree(valid);
    }
    cudaError_t launch(unsigned int threads, cudaStream_t stream = 0) {
        void* args[] = {&slots, &out, &rounds, &valid};
        return cudaLaunchCooperativeKernel(rounds_kf, dim3(static_cast<unsigned int>(blocks)), dim3(threads), args, 0,
                                           stream);
    }
    long long wrong() const {
        std::vector<int> h(static_cast<std::size_t>(rounds * blocks));
        cudaMemcpy(h.data(), out, h.size() * sizeof(int), cudaMemcpyDeviceToHost);
        long long bad = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int b = 0; b < blocks; ++b) bad += h[static_cast<std::size_t>(r * blocks + b)] != r * 1000 + (b + 1) % blocks;
        }
        int v = 0;
        cudaMemcpy(&v, valid, sizeof v, cudaMemcpyDeviceToHost);
        return bad + (v == 1 ? 0 : 1);
    }
};

TEST_F(GridLaunches, BlocksOfACooperativeLaunchMeetAtGridBarriers) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    int device = 0;
    int multiprocessors = 0;
    int per_multiprocessor = 0;
    // Programs ask first, and go without a grid barrier when the device says no.
    int cooperative = 0;
    ASSERT_EQ(cudaDeviceGetAttribute(&cooperative, cudaDevAttrCooperativeLaunch, device), cudaSuccess);
    EXPECT_EQ(cooperative, 1);
    ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, rounds_kf, 64, 0), cudaSuccess);
    const int limit = multiprocessors * per_multiprocessor;
    for (const int blocks : {1, 2, 7, limit}) {
        rounds_fixture f(blocks);
        ASSERT_EQ(f.launch(64), cudaSuccess) << blocks;
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(f.wrong(), 0) << blocks << " blocks";
    }
#ifdef VOKCU_BACKEND_HOST
    // Whatever the number of workers, the blocks wait for one another without holding one up.
    for (const int workers : {1, 2, 3}) {
        vokcuemu::set_worker_count(workers);
        ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device), cudaSuccess);
        rounds_fixture f(multiprocessors * per_multiprocessor);
        ASSERT_EQ(f.launch(64), cudaSuccess) << workers;
        EXPECT_EQ(f.wrong(), 0) << workers << " workers";
        // A block of one thread takes the barrier too.
        rounds_fixture single(5);
        ASSERT_EQ(single.launch(1), cudaSuccess);
        EXPECT_EQ(single.wrong(), 0) << workers << " workers, blocks of one thread";
    }
#endif  // VOKCU_BACKEND_HOST
}

#ifdef VOKCU_BACKEND_HOST
__global__ void wide_barrier_kf(int* p) {
    __shared__ int s[1024];
    s[threadIdx.x] = static_cast<int>(threadIdx.x);
    __syncthreads();
    p[blockIdx.x * blockDim.x + threadIdx.x] = s[blockDim.x - 1 - threadIdx.x];
}

// Workers keep the stacks of the largest blocks they ran; a cooperative launch at the limit
// still finds stacks for every thread of its grid, tens of thousands of them.
TEST_F(GridLaunches, ACooperativeLaunchAtTheLimitFollowsBlocksOfEveryWorker) {
    int device = 0, multiprocessors = 0, per_multiprocessor = 0;
    ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device), cudaSuccess);
    const int wide_blocks = 8 * multiprocessors;
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, static_cast<std::size_t>(wide_blocks) * 1024 * sizeof(int)), cudaSuccess);
    for (int k = 0; k < 3; ++k) wide_barrier_kf<<<wide_blocks, 1024>>>(p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaFree(p), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, rounds_kf, 64, 0), cudaSuccess);
    rounds_fixture f(multiprocessors * per_multiprocessor);
    ASSERT_EQ(f.launch(64), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(f.wrong(), 0);
}
#endif  // VOKCU_BACKEND_HOST

TEST_F(GridLaunches, ACapturedCooperativeLaunchReplaysAsOne) {
    VOKCU_REQUIRE_DEVICE();
    rounds_fixture f(6);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    cudaGraph_t graph = nullptr;
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(f.launch(32, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(f.wrong(), 0);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(GridLaunches, AGridGroupIsValidOnlyInACooperativeLaunch) {
    VOKCU_REQUIRE_DEVICE();
    int* valid = nullptr;
    ASSERT_EQ(cudaMalloc(&valid, sizeof(int)), cudaSuccess);
    int v = -1;
    validity_kf<<<2, 32>>>(valid);
    ASSERT_EQ(cudaMemcpy(&v, valid, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(v, 0);
    void* args[] = {&valid};
    ASSERT_EQ(cudaLaunchCooperativeKernel(validity_kf, dim3(2), dim3(32), args), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(&v, valid, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cudaFree(valid), cudaSuccess);
}

#ifdef VOKCU_BACKEND_HOST
TEST_F(GridLaunches, AGridBarrierOutsideACooperativeLaunchStopsIt) {
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 8 * sizeof(int)), cudaSuccess);
    int* valid = p + 4;
    int rounds = 1;
    testing::internal::CaptureStderr();
    rounds_kf<<<2, 32>>>(p, p + 2, rounds, valid);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_NE(said.find("grid_group::sync() needs a cooperative launch"), std::string::npos) << said;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

// ---------------------------------------------------------------------------------------------
// Launches from device code
// ---------------------------------------------------------------------------------------------

__global__ void fill_child_kf(int* p, int value, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] = value;
}

__global__ void add_grandchild_kf(int* p, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] += 1;
}

__global__ void nested_child_kf(int* p, int n) {
    if (threadIdx.x == 0 && blockIdx.x == 0) add_grandchild_kf<<<(n + 31) / 32, 32>>>(p, n);
}

// Each block's first thread fills the block's row through a child grid in a stream of its own,
// and reports what the device runtime said of a launch it cannot make.
__global__ void parent_kf(int* rows, int width, int* errors) {
    if (threadIdx.x != 0) return;
    int* row = rows + blockIdx.x * width;
    cudaStream_t s;
    cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
    fill_child_kf<<<(width + 63) / 64, 64, 0, s>>>(row, static_cast<int>(blockIdx.x) + 1, width);
    errors[2 * blockIdx.x] = static_cast<int>(cudaGetLastError());
    // In the same stream, after the fill.
    if (blockIdx.x == 0) nested_child_kf<<<1, 1, 0, s>>>(row, width);
    cudaStreamDestroy(s);
    fill_child_kf<<<1, 2048>>>(row, -1, width);
    errors[2 * blockIdx.x + 1] = static_cast<int>(cudaGetLastError());
}

TEST_F(GridLaunches, ChildGridsFinishBeforeTheirParentsLaunchReturns) {
    VOKCU_REQUIRE_DEVICE();
    vokcu_test::leak_check leaks;
    constexpr int blocks = 6;
    constexpr int width = 100;
    int* rows = nullptr;
    int* errors = nullptr;
    ASSERT_EQ(cudaMalloc(&rows, blocks * width * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&errors, 2 * blocks * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(rows, 0, blocks * width * sizeof(int)), cudaSuccess);
    parent_kf<<<blocks, 32>>>(rows, width, errors);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> h(blocks * width);
    std::vector<int> e(2 * blocks);
    ASSERT_EQ(cudaMemcpy(h.data(), rows, h.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(e.data(), errors, e.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int b = 0; b < blocks; ++b) {
        // Row 0 also got its grandchild's increment, which ran after the child that filled it.
        const int expected = b + 1 + (b == 0 ? 1 : 0);
        for (int i = 0; i < width; ++i) ASSERT_EQ(h[static_cast<std::size_t>(b * width + i)], expected) << b << " " << i;
        EXPECT_EQ(e[static_cast<std::size_t>(2 * b)], static_cast<int>(cudaSuccess)) << b;
        EXPECT_EQ(e[static_cast<std::size_t>(2 * b + 1)], static_cast<int>(cudaErrorInvalidConfiguration)) << b;
    }
    EXPECT_EQ(cudaFree(rows), cudaSuccess);
    EXPECT_EQ(cudaFree(errors), cudaSuccess);
}

}  // namespace
