// One check body for host-and-device functions, run over a table of inputs twice: on the host and
// inside a 1 x 1 kernel of the active backend. The body is a type F with
//
//     __host__ __device__ Out operator()(const In&) const;
//
// so that known answers are written once, in the table, and checked against both sides. Where no
// device exists (the cuda backend on a machine without a GPU) only the host side runs.
#ifndef VOKCU_TESTS_HOST_AND_DEVICE_HPP
#define VOKCU_TESTS_HOST_AND_DEVICE_HPP

#include <utility>
#include <vector>

#include "support.hpp"

namespace vokcu_test {

template <class F, class In, class Out>
__global__ void table_kf(const In* in, int n, Out* out) {
    const F f{};
    for (int k = 0; k < n; ++k) out[k] = f(in[k]);
}

template <class F, class In>
using result_of = decltype(std::declval<const F&>()(std::declval<const In&>()));

// The outputs of one side, named for the messages of failed expectations.
template <class Out>
struct side {
    const char* name;
    std::vector<Out> out;
};

// F over the table on the host, then in a kernel where there is a device.
template <class F, class In>
std::vector<side<result_of<F, In>>> on_both_sides(const std::vector<In>& in) {
    using Out = result_of<F, In>;
    std::vector<side<Out>> sides;
    const F f{};
    side<Out> host{"host", {}};
    for (const In& x : in) host.out.push_back(f(x));
    sides.push_back(host);
    if (!have_device() || in.empty()) return sides;
    device_buffer<In> din(in);
    device_buffer<Out> dout(in.size());
    vokcuda::launch(table_kf<F, In, Out>, 1, 1, din.get(), static_cast<int>(in.size()), dout.get());
    const cudaError_t synced = cudaDeviceSynchronize();
    const cudaError_t launched = cudaGetLastError();
    EXPECT_EQ(synced, cudaSuccess);
    EXPECT_EQ(launched, cudaSuccess);
    sides.push_back({"device", dout.download()});
    return sides;
}

// A table of one row, for bodies that take no input.
struct no_input {
    int unused;
};

}  // namespace vokcu_test

#endif  // VOKCU_TESTS_HOST_AND_DEVICE_HPP
