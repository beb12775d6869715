// Warp vote: each warp's ballot, all and any of a predicate, and the ballot's population count.
// Threads past the end still vote (false), so every lane of the full mask takes part.
#include <vector>

#include "check.cuh"

struct vote {
    unsigned int ballot;
    int all;
    int any;
    int count;
};

__global__ void warp_votes(const int* data, int n, vote* votes) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const bool p = i < n && data[i] % 3 == 0;
    const unsigned int ballot = __ballot_sync(0xffffffffu, p);
    const int all = __all_sync(0xffffffffu, p);
    const int any = __any_sync(0xffffffffu, p);
    if (threadIdx.x % warpSize == 0) votes[i / warpSize] = vote{ballot, all != 0, any != 0, __popc(ballot)};
}

int main() {
    require_device();
    const int threads = 128;
    const int n = 1000;
    const int blocks = (n + threads - 1) / threads;
    const int warps = blocks * threads / 32;
    std::vector<int> data(n);
    for (int i = 0; i < n; ++i) data[i] = i < 64 ? 3 * i : i < 96 ? 3 * i + 1 : (i * i) % 7;

    int* d_data;
    vote* d_votes;
    CHECK(cudaMalloc(&d_data, n * sizeof(int)));
    CHECK(cudaMalloc(&d_votes, warps * sizeof(vote)));
    CHECK(cudaMemcpy(d_data, data.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    warp_votes<<<blocks, threads>>>(d_data, n, d_votes);
    CHECK(cudaGetLastError());
    std::vector<vote> votes(warps);
    CHECK(cudaMemcpy(votes.data(), d_votes, warps * sizeof(vote), cudaMemcpyDeviceToHost));

    long long wrong = 0;
    for (int w = 0; w < warps; ++w) {
        unsigned int ballot = 0;
        for (int lane = 0; lane < 32; ++lane) {
            const int i = w * 32 + lane;
            if (i < n && data[i] % 3 == 0) ballot |= 1u << lane;
        }
        int count = 0;
        for (unsigned int b = ballot; b != 0; b &= b - 1) ++count;
        wrong += votes[w].ballot != ballot;
        wrong += votes[w].all != (ballot == 0xffffffffu);
        wrong += votes[w].any != (ballot != 0);
        wrong += votes[w].count != count;
    }
    // The first two warps vote all true, the third all false.
    wrong += votes[0].all != 1 || votes[1].all != 1 || votes[2].any != 0;
    CHECK(cudaFree(d_data));
    CHECK(cudaFree(d_votes));
    return report("warp_vote", wrong);
}
