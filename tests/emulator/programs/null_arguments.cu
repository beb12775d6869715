// Launch arguments written as 0 or NULL, as programs pass "no buffer": a pointer parameter gets a
// null pointer, an arithmetic one a zero, and a parameter that takes the literal as written (an
// int, a template's deduced type, the int overload) still does; in a namespace-scope
// initializer, a template, through a pointer variable and through a table alike.
#include <cstddef>

#include "check.cuh"

__device__ int null_count;

__global__ void scale(float* out, const float* in, float factor, double offset, std::size_t n) {
    const std::size_t i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = (in != nullptr ? in[i] : 1.0f) * factor + static_cast<float>(offset);
}

__global__ void mark_if(int* flag, int value) {
    if (flag != nullptr) *flag = value;
}

template <class T>
__global__ void store(T* out, T value) {
    out[threadIdx.x] = value + static_cast<T>(threadIdx.x);
}

__global__ void which(int* out, int) { *out = 1; }
__global__ void which(int* out, int*) { *out = 2; }

// The same outside functions, in a template, and through a pointer variable.
__global__ void count_null(const int* p) {
    if (p == nullptr) atomicAdd(&null_count, 1);
}
static const int at_start = (count_null<<<1, 2>>>(0), 0);

template <class T>
void count_null_twice(T* unused) {
    (void)unused;
    count_null<<<1, 2>>>(NULL);
}

int main() {
    require_device();
    constexpr int n = 64;
    float* out = nullptr;
    int* flag = nullptr;
    int* values = nullptr;
    CHECK(cudaMalloc(&out, n * sizeof(float)));
    CHECK(cudaMalloc(&flag, sizeof(int)));
    CHECK(cudaMalloc(&values, n * sizeof(int)));
    CHECK(cudaMemset(flag, 0, sizeof(int)));

    long long wrong = 0;
    float h[n];
    // NULL for the input, 0 for a double.
    scale<<<1, n>>>(out, NULL, 3.0f, 0, n);
    CHECK(cudaGetLastError());
    CHECK(cudaMemcpy(h, out, sizeof h, cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) wrong += h[i] != 3.0f;

    // 0 for a pointer: the kernel must see no buffer and write nothing.
    mark_if<<<1, 1>>>(0, 5);
    mark_if<<<1, 1>>>(flag, 0);
    mark_if<<<1, 1>>>(0L, 0x0);
    mark_if<<<1, 1>>>((0), 6);
    int f = -1;
    CHECK(cudaMemcpy(&f, flag, sizeof f, cudaMemcpyDeviceToHost));
    wrong += f != 0;

    // A deduced parameter takes the literal's own type.
    store<<<1, n>>>(values, 0);
    int v[n];
    CHECK(cudaMemcpy(v, values, sizeof v, cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) wrong += v[i] != i;

    // Overloads choose as for a call: 0 is an int first.
    which<<<1, 1>>>(values, 0);
    CHECK(cudaMemcpy(v, values, sizeof(int), cudaMemcpyDeviceToHost));
    wrong += v[0] != 1;
    which<<<1, 1>>>(values, nullptr);
    CHECK(cudaMemcpy(v, values, sizeof(int), cudaMemcpyDeviceToHost));
    wrong += v[0] != 2;

    count_null_twice(values);
    void (*pointer)(const int*) = count_null;
    pointer<<<1, 2>>>(0);
    void (*table[])(const int*) = {count_null, count_null};
    int slot = 0;
    table[slot++]<<<1, 2>>>(NULL);
    wrong += slot != 1;
    int nulls = 0;
    CHECK(cudaMemcpyFromSymbol(&nulls, null_count, sizeof nulls));
    wrong += nulls != 8 + at_start;

    CHECK(cudaDeviceSynchronize());
    CHECK(cudaFree(out));
    CHECK(cudaFree(flag));
    CHECK(cudaFree(values));
    return report("null_arguments", wrong);
}
