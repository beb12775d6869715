// The protocol of the device-buffer operations, written once: scratch arrays, the launch only
// when everything it needs exists, the completion check and error report, and the ordered copy
// back. Each operation is then its launch shape, one call of run_buffer_operation and its host fold.
#ifndef VOKCULIB3_DETAIL_BUFFER_OPS_HPP
#define VOKCULIB3_DETAIL_BUFFER_OPS_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "../vokcu_platform.hpp"
#include "errors.hpp"

namespace vokcuda {
namespace detail {

struct reduction_grid {
    int blocks;
    int threads;
    // One result slot per launched thread.
    std::size_t slots() const { return static_cast<std::size_t>(blocks) * static_cast<std::size_t>(threads); }
};
// Launch shapes of the reductions, from the element count.
reduction_grid sum_shape(int n);
reduction_grid minmax_shape(int n);

// The random fills, telling whether the fill ran without an error of its own.
enum class rand_values { uniform, normal };
bool rand_fill(rand_values values, float* buff, int n, std::int32_t* seed, int nblocks, int nthreads);

// One scratch array of an operation: `count` elements of host memory that are sent to a device
// twin before the launch (an input) or receive it after the kernel (a result), or an input made
// in its device twin directly (made_on_device: nothing is sent), which only a backend whose
// device memory the host reaches can do.
template <class T>
struct scratch {
    enum role { input, result, made_on_device };
    T* host;
    std::size_t count;
    role use;
};

struct always_ready {
    template <class... Any>
    bool operator()(const Any&...) const {
        return true;
    }
};

// Runs one device-buffer operation, in this order:
//  1. an error the caller left pending is printed with `message` and cleared, so that it is not
//     taken for the operation's own;
//  2. prepare() checks the request and makes the host arrays, filling in `arrays`; false ends the
//     operation there (prepare printed why);
//  3. a device twin is allocated for every scratch array, in order (each allocation is tried);
//  4. inputs(twins) makes the input values (it may call the runtime itself), given the twins, null
//     where an allocation failed, to make them in place; false means it could not;
//  5. when every twin exists, the inputs are sent in order, up to a failed copy (an input made on
//     the device makes a copy of nothing in its place);
//  6. launch(twins) starts the kernel, only when all of the above exists: a kernel given missing
//     memory would fault. A failed step's error is still pending then;
//  7. the GPU is waited for and a pending error printed with `message`;
//  8. when the kernel ran without an error, the results are copied back in order; a failed copy
//     is printed with `message` and ends the copies;
//  9. the twins are freed.
// Returns true when the kernel ran without an error and every result came back.
template <class T, std::size_t K, class Prepare, class Inputs, class Launch>
bool run_buffer_operation(const char* message, std::array<scratch<T>, K>& arrays, Prepare&& prepare, Inputs&& inputs,
                          Launch&& launch) {
    report_pending(message);
    if (!prepare()) return false;
    struct twins_t {
        std::array<T*, K> p{};
        ~twins_t() {
            for (T* q : p) cudaFree(q);
        }
    } twins;
    bool ready = true;
    for (std::size_t k = 0; k != K; ++k) {
        cudaMalloc(reinterpret_cast<void**>(&twins.p[k]), arrays[k].count * sizeof(T));
        ready = ready && twins.p[k] != nullptr;
    }
    ready = inputs(twins.p) && ready;
    for (std::size_t k = 0; k != K && ready; ++k) {
        if (arrays[k].use == scratch<T>::result) continue;
        // An input made on the device still takes its copy's place among the runtime calls, with
        // nothing to send: callers who trace or fail the runtime's calls see the same steps on
        // every backend.
        const T nothing{};
        const bool sent = arrays[k].use == scratch<T>::input;
        ready = cudaMemcpy(twins.p[k], sent ? arrays[k].host : &nothing, sent ? arrays[k].count * sizeof(T) : 0,
                           cudaMemcpyHostToDevice) == cudaSuccess;
    }
    if (ready) launch(twins.p);
    if (sync_and_report(message) || !ready) return false;
    for (std::size_t k = 0; k != K; ++k) {
        if (arrays[k].use != scratch<T>::result) continue;
        const cudaError_t copied =
            cudaMemcpy(arrays[k].host, twins.p[k], arrays[k].count * sizeof(T), cudaMemcpyDeviceToHost);
        if (report_failure(message, copied)) return false;
    }
    return true;
}

}  // namespace detail
}  // namespace vokcuda

#endif  // VOKCULIB3_DETAIL_BUFFER_OPS_HPP
