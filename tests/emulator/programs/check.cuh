// Error checking shared by the example programs, in the style of the helpers that CUDA samples
// carry around.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cuda_runtime.h>

#define CHECK(call)                                                                                 \
    do {                                                                                            \
        const cudaError_t err_ = (call);                                                            \
        if (err_ != cudaSuccess) {                                                                  \
            std::fprintf(stderr, "%s:%d: %s failed: %s (%s)\n", __FILE__, __LINE__, #call,          \
                         cudaGetErrorString(err_), cudaGetErrorName(err_));                         \
            std::exit(1);                                                                           \
        }                                                                                           \
    } while (0)

// Exit status 77 tells CTest that the program was skipped: the cuda backend is also built on
// machines without a GPU.
inline void require_device() {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::puts("no CUDA device: skipped");
        std::exit(77);
    }
}

inline int report(const char* program, long long wrong) {
    if (wrong != 0) {
        std::printf("%s: %lld wrong\n", program, wrong);
        return 1;
    }
    std::printf("%s: ok\n", program);
    return 0;
}

// A device copy of a host vector, and a host copy of n device elements.
template <class T>
T* to_device(const std::vector<T>& host) {
    T* p;
    CHECK(cudaMalloc(&p, host.size() * sizeof(T)));
    CHECK(cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice));
    return p;
}

template <class T>
std::vector<T> to_host(const T* p, std::size_t n) {
    std::vector<T> host(n);
    CHECK(cudaMemcpy(host.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost));
    return host;
}
