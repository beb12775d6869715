// Atomics and other names of CUDA's C++ standard library in kernels: scoped atomic references on
// device and shared memory, atomic objects as __device__ variables, a flag one thread waits for
// while another of its block sets it, a bump allocator through an atomic pointer, and the plain
// names (array, numeric_limits, swap, pair, bit functions) that device code takes from cuda::std.
#include <cuda/atomic>
#include <cuda/std/array>
#include <cuda/std/atomic>
#include <cuda/std/bit>
#include <cuda/std/limits>
#include <cuda/std/utility>

#include <algorithm>
#include <vector>

#include "check.cuh"

constexpr int blocks = 24;
constexpr int threads = 256;

struct block_result {
    int sum;           // of the thread indices, through a block-scoped reference on shared memory
    int max;           // fetch_max of the same
    unsigned bits;     // fetch_or of one bit per warp
    float largest;     // a float maximum by compare_exchange
    int waited;        // what thread 0 read after waiting for the last thread's flag
};

__device__ cuda::atomic<int> total_calls{0};
__device__ cuda::atomic<unsigned long long, cuda::thread_scope_device> xor_all{0};

__global__ void use_atomics(const float* values, unsigned* counter, int** next_slot, block_result* out) {
    __shared__ int sum;
    __shared__ int max;
    __shared__ unsigned bits;
    __shared__ float largest;
    __shared__ int flag;
    const int t = threadIdx.x;
    if (t == 0) {
        sum = 0;
        max = -1;
        bits = 0;
        largest = -cuda::std::numeric_limits<float>::infinity();
        flag = 0;
    }
    __syncthreads();

    cuda::atomic_ref<int, cuda::thread_scope_block> s(sum), m(max), f(flag);
    cuda::atomic_ref<unsigned, cuda::thread_scope_block> b(bits);
    s.fetch_add(t, cuda::memory_order_relaxed);
    m.fetch_max(t);
    b |= 1u << (t / 32);

    cuda::atomic_ref<float, cuda::thread_scope_block> l(largest);
    const float v = values[blockIdx.x * blockDim.x + t];
    float seen = l.load(cuda::std::memory_order_relaxed);
    while (seen < v && !l.compare_exchange_weak(seen, v, cuda::std::memory_order_relaxed)) {
    }

    // The last thread, in another warp, releases the first, which waits for it.
    if (t == threads - 1) {
        f.store(7, cuda::memory_order_release);
        f.notify_all();
    }
    if (t == 0) f.wait(0, cuda::memory_order_acquire);

    cuda::atomic_ref<unsigned, cuda::thread_scope_device>(*counter).fetch_add(1u, cuda::memory_order_relaxed);
    cuda::atomic_ref<int*, cuda::thread_scope_device> slots(*next_slot);
    int* mine = slots.fetch_add(1);
    *mine = blockIdx.x * threads + t;
    ++total_calls;
    xor_all.fetch_xor(1ull << (t % 64));
    __syncthreads();

    if (t == 0) {
        out[blockIdx.x] = block_result{s.load(), m.load(), b.load(), l.load(), f.load()};
    }
}

// Names device code takes from cuda::std.
__global__ void use_plain_names(int* out) {
    cuda::std::array<int, 4> a{{3, 1, 4, 1}};
    int smallest = cuda::std::numeric_limits<int>::max();
    for (int x : a) {
        if (x < smallest) cuda::std::swap(x, smallest);
    }
    const auto p = cuda::std::make_pair(smallest, cuda::std::popcount(0xf0f0u));
    out[0] = p.first;
    out[1] = p.second;
    out[2] = static_cast<int>(cuda::std::bit_ceil(33u));
    out[3] = cuda::std::countl_zero(static_cast<unsigned char>(1));
    out[4] = total_calls.load();
}

int main() {
    require_device();
    long long wrong = 0;

    std::vector<float> values(blocks * threads);
    for (int i = 0; i < blocks * threads; ++i) values[i] = static_cast<float>((i * 7919) % 1000) * 0.5f;
    float* d_values;
    unsigned* d_counter;
    int* d_slots;
    int** d_next;
    block_result* d_out;
    CHECK(cudaMalloc(&d_values, values.size() * sizeof(float)));
    CHECK(cudaMalloc(&d_counter, sizeof(unsigned)));
    CHECK(cudaMalloc(&d_slots, blocks * threads * sizeof(int)));
    CHECK(cudaMalloc(&d_next, sizeof(int*)));
    CHECK(cudaMalloc(&d_out, blocks * sizeof(block_result)));
    CHECK(cudaMemcpy(d_values, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice));
    CHECK(cudaMemset(d_counter, 0, sizeof(unsigned)));
    CHECK(cudaMemcpy(d_next, &d_slots, sizeof(int*), cudaMemcpyHostToDevice));

    use_atomics<<<blocks, threads>>>(d_values, d_counter, d_next, d_out);
    CHECK(cudaGetLastError());
    std::vector<block_result> out(blocks);
    CHECK(cudaMemcpy(out.data(), d_out, blocks * sizeof(block_result), cudaMemcpyDeviceToHost));
    for (int blk = 0; blk < blocks; ++blk) {
        float largest = -1.0f;
        for (int t = 0; t < threads; ++t) largest = std::max(largest, values[blk * threads + t]);
        const block_result& r = out[blk];
        wrong += r.sum != threads * (threads - 1) / 2;
        wrong += r.max != threads - 1;
        wrong += r.bits != (1u << (threads / 32)) - 1;
        wrong += r.largest != largest;
        wrong += r.waited != 7;
    }

    unsigned counter = 0;
    int* next = nullptr;
    std::vector<int> slots(blocks * threads);
    CHECK(cudaMemcpy(&counter, d_counter, sizeof counter, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(&next, d_next, sizeof next, cudaMemcpyDeviceToHost));
    CHECK(cudaMemcpy(slots.data(), d_slots, slots.size() * sizeof(int), cudaMemcpyDeviceToHost));
    wrong += counter != blocks * threads;
    wrong += next != d_slots + blocks * threads;
    // Each slot was taken once: the written ids are a permutation.
    std::vector<int> seen(blocks * threads, 0);
    for (int id : slots) {
        if (id < 0 || id >= blocks * threads || seen[id]++ != 0) ++wrong;
    }

    int* d_plain;
    CHECK(cudaMalloc(&d_plain, 5 * sizeof(int)));
    use_plain_names<<<1, 1>>>(d_plain);
    CHECK(cudaGetLastError());
    int plain[5] = {};
    CHECK(cudaMemcpy(plain, d_plain, sizeof plain, cudaMemcpyDeviceToHost));
    const int expected[5] = {1, 8, 64, 7, blocks * threads};
    for (int i = 0; i < 5; ++i) wrong += plain[i] != expected[i];

    // An even count of every bit position: threads per block is a multiple of 64, blocks even.
    unsigned long long x = 1;
    CHECK(cudaMemcpyFromSymbol(&x, xor_all, sizeof x));
    wrong += x != 0;

    // Host code uses the same types.
    cuda::std::atomic_flag flag{false};
    wrong += flag.test_and_set();
    wrong += !flag.test_and_set();
    flag.clear();
    wrong += flag.test();
    cuda::std::atomic<long> host_count{5};
    host_count += 3;
    wrong += host_count.exchange(1) != 8;
    long expect = 1;
    wrong += !host_count.compare_exchange_strong(expect, 2);
    wrong += host_count.load() != 2;

    CHECK(cudaFree(d_values));
    CHECK(cudaFree(d_counter));
    CHECK(cudaFree(d_slots));
    CHECK(cudaFree(d_next));
    CHECK(cudaFree(d_out));
    CHECK(cudaFree(d_plain));
    return report("standard_atomics", wrong);
}
