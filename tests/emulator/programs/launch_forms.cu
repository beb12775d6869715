// The forms a launch takes in real programs: kernels reached through tables, calls, conditionals
// and members, each evaluated once; shapes with nested templates; a launch in a namespace-scope
// initializer; launches and dynamic shared arrays in a header; a launch turned into text.
#include <cstring>

#include "check.cuh"
#include "launch_forms.cuh"

__global__ void add_one(int* d) { atomicAdd(d, 1); }
__global__ void add_ten(int* d) { atomicAdd(d, 10); }
__global__ void add_k(int* d, int v) { atomicAdd(d, v); }
template <class T>
__global__ void add_t(T* d, T v) {
    atomicAdd(d, v);
}
__global__ void add_overloaded(int* d) { atomicAdd(d, 100); }
__global__ void add_overloaded(int* d, int v) { atomicAdd(d, v); }

using kernel_t = void (*)(int*);
using add_kernel_t = void (*)(int*, int);
kernel_t table[] = {add_one, add_ten, add_one};
int picks = 0;
kernel_t pick(int i) {
    ++picks;
    return table[i];
}
struct ops_t {
    add_kernel_t k;
    add_kernel_t table[2];
};

template <class T>
struct box {};
template <class T>
struct tag {
    static const int size = 32;
};

__device__ int set_value;
__global__ void set_k(int v) { set_value = v; }
static int set_at_start = (set_k<<<1, 1>>>(7), 1);

#define STR(...) #__VA_ARGS__

int main() {
    require_device();
    long long wrong = 0;
    int* d = nullptr;
    CHECK(cudaMalloc(&d, 64 * sizeof(int)));
    const auto reset = [&] { CHECK(cudaMemset(d, 0, 64 * sizeof(int))); };
    const auto value = [&] {
        CHECK(cudaDeviceSynchronize());
        int v = 0;
        CHECK(cudaMemcpy(&v, d, sizeof v, cudaMemcpyDeviceToHost));
        return v;
    };

    // Each kernel expression is evaluated once, however many threads run the kernel.
    int idx = 0;
    reset();
    table[idx++]<<<2, 64>>>(d);
    wrong += value() != 128 || idx != 1;
    reset();
    pick(1)<<<3, 32>>>(d);
    wrong += value() != 960 || picks != 1;
    int which = 0;
    reset();
    (which++ ? add_ten : add_one)<<<1, 100>>>(d);
    wrong += value() != 100 || which != 1;

    ops_t ops{add_k, {add_k, add_k}};
    ops_t* p = &ops;
    reset();
    ops.k<<<1, 2>>>(d, 1);
    p->k<<<1, 2>>>(d, 10);
    ops.table[1]<<<1, 2>>>(d, 100);
    wrong += value() != 222;

    // Names stay names: deduced template arguments and overloads.
    reset();
    add_k<<<2, tag<box<box<int>>>::size>>>(d, 1);
    add_t<<<1, 4>>>(d, 2);
    add_overloaded<<<1, 2>>>(d);
    add_overloaded<<<1, 2>>>(d, 1000);
    wrong += value() != 64 + 8 + 200 + 2000;

    // The brackets as Visual Studio's formatting spaces them, and template arguments closed by
    // `>> >` beside them.
    reset();
    add_k << <2, tag<box<box<int>> >::size >> >(d, 1);
    wrong += value() != 64;

    // A configuration of the grid alone (blocks of one thread), and a launch in a lambda that
    // reads a constant it does not capture.
    reset();
    add_one<<<5>>>(d);
    const int threads = 3;
    const auto launch = [d] { add_k<<<1, threads>>>(d, threads); };
    launch();
    wrong += value() != 5 + 9;

    int v = 0;
    CHECK(cudaMemcpyFromSymbol(&v, set_value, sizeof v));
    wrong += set_at_start != 1 || v != 7;

    int host[32];
    float host_f[32];
    for (int i = 0; i < 32; ++i) {
        host[i] = i;
        host_f[i] = static_cast<float>(i);
    }
    CHECK(cudaMemcpy(d, host, sizeof host, cudaMemcpyHostToDevice));
    reverse(d, 32);
    block_sum_k<<<1, 32, 32 * sizeof(int)>>>(d, d + 40);
    CHECK(cudaDeviceSynchronize());
    int back[41];
    CHECK(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost));
    for (int i = 0; i < 32; ++i) wrong += back[i] != 31 - i;
    wrong += back[40] != 31 * 32 / 2;
    float* f = nullptr;
    CHECK(cudaMalloc(&f, sizeof host_f));
    CHECK(cudaMemcpy(f, host_f, sizeof host_f, cudaMemcpyHostToDevice));
    double_reverse_k<<<1, 32, sizeof host_f>>>(f);
    CHECK(cudaMemcpy(host_f, f, sizeof host_f, cudaMemcpyDeviceToHost));
    for (int i = 0; i < 32; ++i) wrong += host_f[i] != 2.0f * static_cast<float>(31 - i);

    // Error messages that print the failing call show it as written.
    wrong += std::strcmp(STR(add_one<<<1, 1>>>(d)), "add_one<<<1, 1>>>(d)") != 0;

    CHECK(cudaFree(d));
    CHECK(cudaFree(f));
    return report("launch_forms", wrong);
}
