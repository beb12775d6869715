// Launches on a busy machine: the benchmark itself keeps cores busy with spinning processes of its
// own while kernels launch on one worker, some and all of them, so that every row of a grid sees
// the same load. The first argument of every row is the number of cores kept busy (0: an idle
// machine). The run ends with a table per row: the time per iteration for each worker count, and
// the ratio of all workers to one worker and to the fastest count.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"

namespace {

using vokcu_bench::all_workers;

// Processes that keep `count` cores busy for as long as the object lives. A child only spins: it
// takes no lock the parent's threads might hold at the fork. It also ends with the parent, should
// the parent end without its destructor (a crash, a signal), rather than spin on for good.
class spinners {
public:
    explicit spinners(int count) {
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);  // the parent ended before the request took hold
                for (;;) __asm__ volatile("" ::: "memory");
            }
            if (pid > 0) pids_.push_back(pid);
        }
        // Running before the first launch, and already holding a core the scheduler counts as busy.
        if (count > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~spinners() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    spinners(const spinners&) = delete;
    spinners& operator=(const spinners&) = delete;

private:
    std::vector<pid_t> pids_;
};

constexpr int block_threads = 256;
constexpr int max_blocks = 4000;

__global__ void touch_kf(float* out, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) out[i] = out[i] * 0.5f + 1.0f;
}

__global__ void empty_kf() {}

// About a millisecond per block of 256 threads.
__global__ void heavy_kf(float* out, int rounds) {
    float x = static_cast<float>(threadIdx.x);
    for (int r = 0; r < rounds; ++r) x = x * 0.999f + 0.5f;
    out[blockIdx.x * blockDim.x + threadIdx.x] = x;
}

float* buffer() {
    static float* p = [] {
        float* q = nullptr;
        cudaMalloc(&q, std::size_t{max_blocks} * block_threads * sizeof(float));
        cudaMemset(q, 0, std::size_t{max_blocks} * block_threads * sizeof(float));
        return q;
    }();
    return p;
}

int set_workers(int w) {
    const int count = w == 0 ? all_workers() : w;
    vokcuemu::set_worker_count(count);
    return count;
}

// busy, blocks of 256 threads, workers (0: all).
void launch_grid(benchmark::State& st) {
    const spinners busy(static_cast<int>(st.range(0)));
    const int blocks = static_cast<int>(st.range(1));
    set_workers(static_cast<int>(st.range(2)));
    float* b = buffer();
    for (auto _ : st) {
        vokcuda::launch(touch_kf, blocks, block_threads, b, blocks * block_threads);
        cudaDeviceSynchronize();
    }
}

// busy, workers (0: all): 2^20 threads that do nothing.
void launch_trivial(benchmark::State& st) {
    const spinners busy(static_cast<int>(st.range(0)));
    set_workers(static_cast<int>(st.range(1)));
    for (auto _ : st) {
        vokcuda::launch(empty_kf, (1 << 20) / block_threads, block_threads);
        cudaDeviceSynchronize();
    }
}

// busy, workers (0: all): fewer heavy blocks than workers, each worth running on a worker of its own.
void launch_heavy(benchmark::State& st) {
    const spinners busy(static_cast<int>(st.range(0)));
    set_workers(static_cast<int>(st.range(1)));
    float* b = buffer();
    for (auto _ : st) {
        vokcuda::launch(heavy_kf, 12, block_threads, b, 2000);
        cudaDeviceSynchronize();
    }
}

// Host threads that launch at once: each iteration, every thread launches `rounds` grids of
// max_blocks blocks on its own part of the buffer.
class launchers {
public:
    explicit launchers(int count) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { loop(i); });
    }
    ~launchers() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
            ++generation_;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void run_once() {
        std::unique_lock<std::mutex> lock(m_);
        pending_ = static_cast<int>(threads_.size());
        ++generation_;
        cv_.notify_all();
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    static constexpr int rounds = 10;
    void loop(int index) {
        const int part = max_blocks * block_threads / 8;
        float* b = buffer() + static_cast<std::ptrdiff_t>(index % 8) * part;
        unsigned long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (stop_) return;
            }
            for (int r = 0; r < rounds; ++r) vokcuda::launch(touch_kf, part / block_threads, block_threads, b, part);
            cudaDeviceSynchronize();
            std::lock_guard<std::mutex> lock(m_);
            if (--pending_ == 0) done_.notify_one();
        }
    }
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_, done_;
    unsigned long generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

// busy, workers (0: all): eight host threads launching at once.
void launch_eight_threads(benchmark::State& st) {
    const spinners busy(static_cast<int>(st.range(0)));
    set_workers(static_cast<int>(st.range(1)));
    buffer();
    launchers team(8);
    for (auto _ : st) team.run_once();
}

// Per row (benchmark, busy cores, grid), the median for each worker count, and the ratios of all
// workers to one worker and to the fastest count.
void print_busy(const vokcu_bench::round_reporter& r, const std::vector<int>& counts) {
    std::printf("\n%-32s %s\n", "row: median time per iteration", "for 1, some and all workers | all/1  all/fastest");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"launch_grid", "/16"}, {"launch_grid", "/4000"}, {"launch_heavy", ""}, {"launch_trivial", ""}, {"launch_eight_threads", ""}};
    for (const int busy : {0, 1, 2}) {
        for (const auto& row : rows) {
            const std::string name = row.first + "/" + std::to_string(busy) + row.second;
            double best = 0, one = -1, all = -1;
            std::string line;
            for (const int w : counts) {
                const double t = r.median_of(name, w);
                if (t < 0) continue;
                char cell[48];
                std::snprintf(cell, sizeof cell, " %d: %9.1f", w == 0 ? all_workers() : w, t);
                line += cell;
                if (best == 0 || t < best) best = t;
                if (w == 1) one = t;
                if (w == 0) all = t;
            }
            if (line.empty()) continue;
            std::printf("%-32s%s", (row.first + " busy " + std::to_string(busy) + (row.second.empty() ? "" : " grid " + row.second.substr(1))).c_str(), line.c_str());
            if (one > 0 && all > 0) std::printf(" | %5.2f %5.2f", all / one, all / best);
            std::printf("\n");
        }
    }
}

std::vector<int> busy_counts() {
    const int all = all_workers();
    std::vector<int> counts{1};
    if (all > 4) counts.push_back(4);
    if (all > 2) counts.push_back(all - 1);
    if (all > 1) counts.push_back(0);
    return counts;
}

// The worker count comes last in every row's arguments (0: all workers).
void register_all() {
    const auto us = [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMicrosecond); };
    for (const int busy : {0, 1, 2}) {
        for (const int w : busy_counts()) {
            for (const int blocks : {16, max_blocks}) us(benchmark::RegisterBenchmark("launch_grid", launch_grid)->Args({busy, blocks, w}));
            us(benchmark::RegisterBenchmark("launch_heavy", launch_heavy)->Args({busy, w}));
            us(benchmark::RegisterBenchmark("launch_trivial", launch_trivial)->Args({busy, w}));
        }
        for (const int w : {1, 0}) us(benchmark::RegisterBenchmark("launch_eight_threads", launch_eight_threads)->Args({busy, w}));
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    const std::vector<int> counts = busy_counts();
    return vokcu_bench::run(argc, argv, {}, counts, [&](const vokcu_bench::round_reporter& r) { print_busy(r, counts); });
}
