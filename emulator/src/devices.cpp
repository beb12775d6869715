// Emulated devices and the current device of each host thread.
#include <atomic>

#include "state.hpp"

namespace {

std::atomic<int> device_count{1};
thread_local int current = 0;

}  // namespace

namespace vokcuemu {

void set_device_count(int count) {
    if (count < 1) count = 1;
    if (count > max_devices) count = max_devices;
    device_count.store(count);
    current = 0;
}

namespace detail {

int current_device() { return current < device_count.load() ? current : -1; }

}  // namespace detail
}  // namespace vokcuemu

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return vokcuemu::detail::record(cudaErrorInvalidValue);
    *count = device_count.load();
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return vokcuemu::detail::record(cudaErrorInvalidValue);
    *device = current;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (device < 0 || device >= device_count.load()) {
        return vokcuemu::detail::record(cudaErrorInvalidDevice);
    }
    current = device;
    return cudaSuccess;
}

// Kernels run to completion inside their launch, so there is never outstanding work.
cudaError_t cudaDeviceSynchronize() {
    if (vokcuemu::detail::current_device() < 0) return vokcuemu::detail::record(cudaErrorInvalidDevice);
    return cudaSuccess;
}
