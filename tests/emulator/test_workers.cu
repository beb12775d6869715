// The workers that run launches: every block and every logical thread runs exactly once whatever
// the worker count, whichever host thread launches and however many launch at once, and a fault
// on any worker stops its launch without leaving the workers stuck.
#include <dirent.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

#ifdef VOKCU_BACKEND_HOST

#include "../../emulator/src/team_limit.hpp"

namespace {

using vokcu_test::device_buffer;

// One count per thread of the grid, by block and thread index (blocks of up to 256 threads).
__global__ void count_blocks_kf(int* hits, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) atomicAdd(hits + i, 1);
}

// One count per element, by a grid-stride loop (run as tiles).
__global__ void count_stride_kf(int* hits, int n) {
    vokcuda::grid_stride(n, [&](int i) { hits[i] += 1; });
}

// Runs both kinds of kernel over n elements and tells whether every element was counted once
// by each.
bool counts_once(int n) {
    device_buffer<int> hits(std::vector<int>(static_cast<std::size_t>(n), 0));
    vokcuda::launch(count_blocks_kf, (n + 255) / 256, 256, hits.get(), n);
    vokcuda::launch_grid_stride(count_stride_kf, 64, 128, hits.get(), n);
    if (cudaDeviceSynchronize() != cudaSuccess) return false;
    return hits.download() == std::vector<int>(static_cast<std::size_t>(n), 2);
}

class Workers : public vokcu_test::emulator_test {};

// Counts that mean the default (0 and below), one, the machine's processors, more than it has,
// and more than the engine runs at once; grids of one block, a few and many, and tiles of every
// plan (one per worker, several per worker, more than 64).
TEST_F(Workers, EveryCountRunsEveryThreadOnce) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    for (const int count : {0, -3, 1, 2, processors, 2 * processors + 3, 1000}) {
        vokcuemu::set_worker_count(count);
        for (const int n : {1, 300, 5000, 100000, 3000000}) {
            SCOPED_TRACE(testing::Message() << count << " workers, " << n << " elements");
            EXPECT_TRUE(counts_once(n));
        }
    }
}

// Host threads launching at once share the workers; each launch still runs all of its own
// threads and none of another's.
TEST_F(Workers, HostThreadsLaunchingAtOnce) {
    // The comparison of the two paths restores all device memory between its runs, which would
    // undo the other threads' work: it compares programs that launch from one thread at a time.
    struct comparison_off {
        bool was = vokcuemu::path_comparison();
        comparison_off() { vokcuemu::set_path_comparison(false); }
        ~comparison_off() { vokcuemu::set_path_comparison(was); }
    } off;
    constexpr int threads = 8, rounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> launchers;
    for (int t = 0; t < threads; ++t) {
        launchers.emplace_back([&failures, t] {
            for (int r = 0; r < rounds; ++r) {
                if (!counts_once(20000 + 7919 * ((t + r) % 5))) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : launchers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Host threads that end after their launches take their own worker state with them; the
// workers they shared go on serving the others.
TEST_F(Workers, HostThreadsThatEndLeaveTheWorkersServing) {
    for (int round = 0; round < 10; ++round) {
        bool ok = false;
        std::thread([&ok] { ok = counts_once(100000); }).join();
        EXPECT_TRUE(ok) << "round " << round;
    }
    EXPECT_TRUE(counts_once(100000));
}

// A host function of a stream runs on the calling thread, which may launch from inside it.
TEST_F(Workers, LaunchFromAHostFunction) {
    struct call {
        bool ok = false;
    } c;
    ASSERT_EQ(cudaLaunchHostFunc(nullptr, [](void* p) { static_cast<call*>(p)->ok = counts_once(100000); }, &c), cudaSuccess);
    EXPECT_TRUE(c.ok);
}

// Block 0 waits for the last block, which a GPU holding the whole grid runs beside it: a grid
// smaller than the team runs every block at once here too, also right after a launch of it that
// did not wait (with the flag already set) and ended before any worker joined.
__global__ void wait_for_last_kf(int* flag, int* out) {
    if (blockIdx.x == gridDim.x - 1 && threadIdx.x == 0) atomicExch(flag, 1);
    if (blockIdx.x == 0 && threadIdx.x == 0) {
        while (atomicAdd(flag, 0) == 0) {
        }
        *out = 42;
    }
}

TEST_F(Workers, ASmallGridWhoseFirstBlockWaitsForItsLast) {
    vokcuemu::set_worker_count(4);
    for (int round = 0; round < 6; ++round) {
        device_buffer<int> flag(std::vector<int>{round % 2}), out(std::vector<int>{0});
        vokcuda::launch(wait_for_last_kf, 4, 32, flag.get(), out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "round " << round;
        EXPECT_EQ(out.download(), std::vector<int>{42});
    }
}

// Atomics of every kind on a block's shared memory, static and dynamic, beside one on device
// memory that every block updates: the engine's workers run the shared ones without locking, the
// launching thread runs them locked, and either way each block's totals are exact.
struct shared_totals {
    int add, min, max, locked, dyn_add, dyn_sub;
    unsigned int inc, or_bits, xor_bits;
    float add_f;
};

__global__ void shared_atomics_kf(shared_totals* out, unsigned int* everyone) {
    __shared__ int add, min, max, lock, locked;
    __shared__ unsigned int inc, or_bits, xor_bits;
    __shared__ float add_f;
    extern __shared__ int dyn[];
    const int t = static_cast<int>(threadIdx.x);
    if (t == 0) {
        add = locked = lock = 0;
        min = 1 << 30;
        max = -(1 << 30);
        inc = or_bits = xor_bits = 0;
        add_f = 0.0f;
        dyn[0] = dyn[1] = 0;
    }
    __syncthreads();
    atomicAdd(&add, t);
    atomicMin(&min, -t);
    atomicMax(&max, 3 * t);
    atomicInc(&inc, 9u);
    atomicOr(&or_bits, 1u << (t % 32));
    atomicXor(&xor_bits, static_cast<unsigned int>(t) * 2654435761u);
    atomicAdd(&add_f, 0.5f);
    atomicAdd(&dyn[0], 2);
    atomicSub(&dyn[1], 0x7fffffff);  // wraps
    while (atomicCAS(&lock, 0, 1) != 0) {
    }
    locked += 1;
    atomicExch(&lock, 0);
    atomicAdd(everyone, 1u);
    __syncthreads();
    if (t == 0) out[blockIdx.x] = shared_totals{add, min, max, locked, dyn[0], dyn[1], inc, or_bits, xor_bits, add_f};
}

TEST_F(Workers, SharedMemoryAtomicsAreExactOnEveryWorkerCount) {
    constexpr unsigned int blocks = 3000, threads = 256;
    unsigned int xor_bits = 0, sub = 0;
    for (unsigned int t = 0; t < threads; ++t) {
        xor_bits ^= t * 2654435761u;
        sub -= 0x7fffffffu;
    }
    for (const int count : {1, 8}) {
        SCOPED_TRACE(testing::Message() << count << " workers");
        vokcuemu::set_worker_count(count);
        device_buffer<shared_totals> out{std::vector<shared_totals>(blocks)};
        device_buffer<unsigned int> everyone(std::vector<unsigned int>{0});
        shared_atomics_kf<<<blocks, threads, 2 * sizeof(int)>>>(out.get(), everyone.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(everyone.download(), std::vector<unsigned int>{blocks * threads});
        const std::vector<shared_totals> got = out.download();
        unsigned int wrong = 0;
        for (const shared_totals& g : got) {
            wrong += g.add != 32640 || g.min != -255 || g.max != 765 || g.locked != 256 || g.dyn_add != 512 ||
                     static_cast<unsigned int>(g.dyn_sub) != sub || g.inc != 256u % 10u || g.or_bits != 0xffffffffu ||
                     g.xor_bits != xor_bits || g.add_f != 128.0f;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

__global__ void trap_in_block_kf(unsigned int block) {
    if (blockIdx.x == block && threadIdx.x == 0) __trap();
}

// A fault in the first block is the submitting thread's, one in the last block of a long grid
// is most likely a worker's: either stops the launch with the GPU's error, and the next launch
// after the reset runs on all workers again.
TEST_F(Workers, AFaultOnAnyWorkerStopsTheLaunch) {
    constexpr unsigned int blocks = 20000;
    for (const unsigned int block : {0u, blocks - 1}) {
        SCOPED_TRACE(testing::Message() << "fault in block " << block);
        testing::internal::CaptureStderr();
        vokcuda::launch(trap_in_block_kf, blocks, 256, block);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("__trap() called (block (" + std::to_string(block) + ",0,0)"), std::string::npos) << err;
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_TRUE(counts_once(100000));
    }
}

// Each thread's allowed processors, as the system lists them (Cpus_allowed_list).
std::vector<std::string> thread_affinities() {
    std::vector<std::string> lists;
    DIR* const d = opendir("/proc/self/task");
    if (d == nullptr) return lists;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Cpus_allowed_list:", 0) == 0) lists.push_back(line);
        }
    }
    closedir(d);
    return lists;
}

// Workers woken while an OpenMP region's threads still spin are woken on processors of their
// own, and take the program's processors back once they run: none stays bound to one.
TEST_F(Workers, WorkersWokenBesideSpinningThreadsKeepTheProgramsProcessors) {
    vokcuemu::set_worker_count(0);
    const std::vector<std::string> main_list = [] {
        std::vector<std::string> all = thread_affinities();
        return std::vector<std::string>(all.begin(), all.begin() + (all.empty() ? 0 : 1));
    }();
    ASSERT_EQ(main_list.size(), 1u);
    std::vector<float> scratch(1 << 20, 1.0f);
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the workers sleep
        float s = 0.0f;
#pragma omp parallel for reduction(+ : s)
        for (int i = 0; i < static_cast<int>(scratch.size()); ++i) s += scratch[static_cast<std::size_t>(i)];
        EXPECT_EQ(s, static_cast<float>(scratch.size()));
        EXPECT_TRUE(counts_once(3000000)) << "round " << round;
    }
    bool same = false;
    for (int wait = 0; wait < 200 && !same; ++wait) {
        const std::vector<std::string> lists = thread_affinities();
        same = std::all_of(lists.begin(), lists.end(), [&](const std::string& l) { return l == main_list[0]; });
        if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(same);
}

// The limit on teams of balanced work: it never moves on a machine that holds up no worker, drops
// by one per straggler down to three quarters of the processors, ignores smaller teams, and rises
// again after a run of clean launches that each drop doubles and each rise halves.
TEST(TeamLimit, FollowsTheStragglersOfTeamsAtTheLimit) {
    using vokcuemu::detail::engine::record_launch;
    using vokcuemu::detail::engine::team_limit;
    team_limit t = vokcuemu::detail::engine::make_team_limit(15);
    EXPECT_EQ(t.lowest, 12);
    for (int k = 0; k < 5000; ++k) record_launch(t, 15, false);
    EXPECT_EQ(t.cap, 15);
    record_launch(t, 4, true);  // a small team's straggler says nothing of the machine
    EXPECT_EQ(t.cap, 15);
    record_launch(t, 15, true);
    EXPECT_EQ(t.cap, 14);
    const auto clean_until_rise = [&] {
        const int cap = t.cap;
        int launches = 0;
        while (t.cap == cap && launches < 5000) {
            record_launch(t, cap, false);
            ++launches;
        }
        return launches;
    };
    EXPECT_EQ(clean_until_rise(), 32);
    EXPECT_EQ(t.cap, 15);
    for (int k = 0; k < 10; ++k) record_launch(t, 20, true);  // a team above the processors is limited too
    EXPECT_EQ(t.cap, 12);
    EXPECT_EQ(clean_until_rise(), team_limit::longest_run);
    EXPECT_EQ(clean_until_rise(), team_limit::longest_run / 2);
    // A machine of one or two processors: a team of balanced work may come down to the submitter.
    for (const int processors : {1, 2}) {
        team_limit small = vokcuemu::detail::engine::make_team_limit(processors);
        for (int k = 0; k < 3; ++k) record_launch(small, 2, true);
        EXPECT_EQ(small.cap, 1) << processors;
    }
}

}  // namespace

#endif  // VOKCU_BACKEND_HOST
