// Emulated devices: the current device of each host thread, and per device its sticky error,
// flags, limits and cache preference.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "state.hpp"

namespace {

// The member initialisers are the state of a fresh device: cudaDeviceReset returns a device to it
// by assigning a default-constructed value. The array of these is read and written under
// settings_mu.
struct device_settings {
    unsigned int flags = cudaDeviceScheduleAuto;
    cudaFuncCache cache = cudaFuncCachePreferNone;
    std::size_t stack = 1024;
    // The shifts give byte counts: 1 << 20 is 1048576 (1 MiB), and 8 << 20 below is 8388608 (8
    // MiB).
    std::size_t printf_fifo = std::size_t{1} << 20;
    std::size_t heap = std::size_t{8} << 20;
    std::size_t sync_depth = 2;
    std::size_t pending_launches = 2048;
    std::size_t l2_fetch = 64;
};

// Stays within 1 and max_devices, because set_device_count clamps before storing. An index below
// it therefore fits the per-device arrays.
std::atomic<int> count{1};
// Each host thread has its own selection and starts on device 0. Another thread can lower the
// count under it, so code that indexes by device goes through current_device() instead of reading
// this directly.
thread_local int current = 0;
// Set by the first context_error() call and not cleared again here, even by a device reset.
std::atomic<bool> started{false};

// Static storage starts at zero, which is cudaSuccess, so a device begins without an error. These
// are atomics, used without settings_mu.
std::atomic<int> sticky[vokcuemu::max_devices];

// Guards both settings and peer.
std::mutex settings_mu;
device_settings settings[vokcuemu::max_devices];
// peer[d][p]: device d has enabled access to device p's memory.
bool peer[vokcuemu::max_devices][vokcuemu::max_devices];

bool valid_device(int device) { return device >= 0 && device < count.load(); }

using vokcuemu::detail::record;

}  // namespace

namespace vokcuemu {

// Clamps the request, so 0 becomes 1 and anything above max_devices becomes max_devices. Devices
// that drop out lose their sticky error, so a later, larger count does not bring it back. The
// selection is reset for the calling thread alone; other threads are covered by the check in
// current_device().
void set_device_count(int n) {
    if (n < 1) n = 1;
    if (n > max_devices) n = max_devices;
    count.store(n);
    for (int d = n; d < max_devices; ++d) sticky[d].store(cudaSuccess);
    current = 0;
}

namespace detail {

// Gives -1 when the thread's selection is no longer below the count: a thread on device 3 gets -1
// after the count falls to 2. Callers must rule that out before using the result as an index.
int current_device() { return current < count.load() ? current : -1; }
int device_count() { return count.load(); }

// The bound is max_devices, the size of the array, not the current count. An index outside it,
// such as -1, reads as no error.
cudaError_t sticky_error(int device) {
    if (device < 0 || device >= max_devices) return cudaSuccess;
    return static_cast<cudaError_t>(sticky[device].load(std::memory_order_acquire));
}

bool runtime_started() { return started.load(std::memory_order_relaxed); }

// The common first check of the calls below. It turns a missing current device into an error,
// which is what lets its callers index settings and peer with current_device() afterwards, and
// otherwise returns the device's sticky error, so one failure keeps failing later calls until the
// device is reset.
cudaError_t context_error() {
    // Loading first avoids a write to the shared flag on every call once it is set.
    if (!started.load(std::memory_order_relaxed)) started.store(true, std::memory_order_relaxed);
    const int device = current_device();
    if (device < 0) return cudaErrorInvalidDevice;
    return sticky_error(device);
}

// The first error on a device wins. The exchange succeeds only while the slot holds cudaSuccess;
// otherwise it loads the stored error into `first`, and that one is recorded in place of the new
// one. Without a current device the error is recorded but sticks to nothing.
void record_sticky(cudaError_t e) {
    if (e == cudaSuccess) return;
    const int device = current_device();
    if (device >= 0) {
        int first = cudaSuccess;
        if (!sticky[device].compare_exchange_strong(first, e, std::memory_order_acq_rel)) {
            e = static_cast<cudaError_t>(first);
        }
    }
    record(e);
}

}  // namespace detail
}  // namespace vokcuemu

using vokcuemu::detail::context_error;

cudaError_t cudaGetDeviceCount(int* n) {
    if (n == nullptr) return record(cudaErrorInvalidValue);
    *n = count.load();
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return record(cudaErrorInvalidValue);
    *device = current;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    // There is no context_error() here, so a thread can move off a device that holds a sticky
    // error.
    if (device < 0 || device >= count.load()) return record(cudaErrorInvalidDevice);
    current = device;
    return cudaSuccess;
}

// Kernels run to completion inside their launch, so there is never outstanding work; the memory
// pools give back what they hold above their thresholds, as at every synchronisation.
cudaError_t cudaDeviceSynchronize() {
    if (const cudaError_t e = context_error()) return record(e);
    // With a capture open, an error from capture_unsafe_call() ends the call before the pools are
    // touched.
    if (vokcuemu::detail::capture_open()) {
        if (const cudaError_t e = vokcuemu::detail::capture_unsafe_call()) return record(e);
    }
    vokcuemu::detail::release_pools(vokcuemu::detail::current_device());
    return cudaSuccess;
}

// Does not go through context_error(): that would return the sticky error this call exists to
// clear.
cudaError_t cudaDeviceReset() {
    const int device = vokcuemu::detail::current_device();
    if (device < 0) return record(cudaErrorInvalidDevice);
    vokcuemu::detail::free_device_memory(device);
    vokcuemu::detail::drop_pools(device);
    vokcuemu::detail::drop_streams(device);
    vokcuemu::detail::drop_events(device);
    {
        std::lock_guard<std::mutex> lock(settings_mu);
        settings[device] = device_settings{};
        // Clears the device's row and its column, so access that other devices had enabled to this
        // one is dropped too.
        for (int d = 0; d < vokcuemu::max_devices; ++d) peer[device][d] = peer[d][device] = false;
    }
    sticky[device].store(cudaSuccess, std::memory_order_release);
    vokcuemu::detail::clear_pending();
    return cudaSuccess;
}

namespace {

// The flags of cudaSetDeviceFlags and cudaInitDevice: one scheduling policy and the other bits.
cudaError_t set_device_flags(int device, unsigned int flags) {
    const unsigned int schedule = flags & cudaDeviceScheduleMask;
    // The masked bits must equal one policy exactly. Spin (1) with yield (2) gives 3, which
    // matches none and is refused.
    const bool one_schedule = schedule == cudaDeviceScheduleAuto || schedule == cudaDeviceScheduleSpin ||
                              schedule == cudaDeviceScheduleYield || schedule == cudaDeviceScheduleBlockingSync;
    if ((flags & ~static_cast<unsigned int>(cudaDeviceMask)) != 0 || !one_schedule) {
        return record(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(settings_mu);
    settings[device].flags = flags;
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    const int device = vokcuemu::detail::current_device();
    if (device < 0) return record(cudaErrorInvalidDevice);
    return set_device_flags(device, flags);
}

// Every emulated device is ready from the start: initialising one only checks it (and sets its
// flags when asked).
cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags) {
    if (!valid_device(device)) return record(cudaErrorInvalidDevice);
    if ((flags & ~static_cast<unsigned int>(cudaInitDeviceFlagsAreValid)) != 0) return record(cudaErrorInvalidValue);
    // Without the valid bit, deviceFlags is ignored and the stored flags stay as they were.
    return (flags & cudaInitDeviceFlagsAreValid) != 0 ? set_device_flags(device, deviceFlags) : cudaSuccess;
}

// Mapped host memory is always on, with unified addressing, so the flag is always reported.
cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
    if (flags == nullptr) return record(cudaErrorInvalidValue);
    const int device = vokcuemu::detail::current_device();
    if (device < 0) return record(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(settings_mu);
    *flags = settings[device].flags | cudaDeviceMapHost;
    return cudaSuccess;
}

namespace {

// The setting of a limit on the current device, or null for one the device does not have.
std::size_t* limit_slot(device_settings& d, cudaLimit limit) {
    // The pointer returned leads into settings, so the caller must hold settings_mu for as long as
    // it uses it.
    switch (static_cast<int>(limit)) {
        case cudaLimitStackSize: return &d.stack;
        case cudaLimitPrintfFifoSize: return &d.printf_fifo;
        case cudaLimitMallocHeapSize: return &d.heap;
        case cudaLimitDevRuntimeSyncDepth: return &d.sync_depth;
        case cudaLimitDevRuntimePendingLaunchCount: return &d.pending_launches;
        case cudaLimitMaxL2FetchGranularity: return &d.l2_fetch;
        default: return nullptr;
    }
}

// Persisting L2 lines came with compute capability 8.0.
cudaError_t limit_error(cudaLimit limit) {
    const int l = static_cast<int>(limit);
    return l == cudaLimitPersistingL2CacheSize ? cudaErrorUnsupportedLimit : cudaErrorInvalidValue;
}

}  // namespace

// The value is stored as given and read back unchanged. Only the stack limit reaches the engine
// here, with a floor of 256u << 10: a limit of 1024 is kept as 1024 while set_stack_bytes gets
// 262144.
cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value) {
    if (const cudaError_t e = context_error()) return record(e);
    std::lock_guard<std::mutex> lock(settings_mu);
    std::size_t* slot = limit_slot(settings[vokcuemu::detail::current_device()], limit);
    if (slot == nullptr) return record(limit_error(limit));
    *slot = value;
    // A kernel thread's host stack holds more than its GPU stack (host calls, unoptimised frames):
    // it is at least the engine's default and never less than the limit asked for.
    if (static_cast<int>(limit) == cudaLimitStackSize) vokcuemu::set_stack_bytes(std::max<std::size_t>(value, 256u << 10));
    return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(std::size_t* value, cudaLimit limit) {
    if (value == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    std::lock_guard<std::mutex> lock(settings_mu);
    const std::size_t* slot = limit_slot(settings[vokcuemu::detail::current_device()], limit);
    if (slot == nullptr) return record(limit_error(limit));
    *value = *slot;
    return cudaSuccess;
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
    if (const cudaError_t e = context_error()) return record(e);
    const int c = static_cast<int>(cacheConfig);
    // The range test relies on the preferences being consecutive, from none (0) to equal (3).
    if (c < cudaFuncCachePreferNone || c > cudaFuncCachePreferEqual) return record(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(settings_mu);
    settings[vokcuemu::detail::current_device()].cache = cacheConfig;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* cacheConfig) {
    if (cacheConfig == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    std::lock_guard<std::mutex> lock(settings_mu);
    *cacheConfig = settings[vokcuemu::detail::current_device()].cache;
    return cudaSuccess;
}

// Two levels, as compute capability 6.1 has: 0 the least urgent, -1 the most.
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
    if (const cudaError_t e = context_error()) return record(e);
    // Either pointer may be null, to ask for just one end of the range.
    if (leastPriority != nullptr) *leastPriority = 0;
    if (greatestPriority != nullptr) *greatestPriority = -1;
    return cudaSuccess;
}

// The properties are checked for null but not compared: the answer is the thread's current device,
// or 0 if that is no longer below the count.
cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
    if (device == nullptr || prop == nullptr) return record(cudaErrorInvalidValue);
    *device = current < count.load() ? current : 0;
    return cudaSuccess;
}

// The bus number is the one cudaGetDeviceProperties reports (device + 1).
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
    if (!valid_device(device)) return record(cudaErrorInvalidDevice);
    if (pciBusId == nullptr || len <= 0) return record(cudaErrorInvalidValue);
    char id[32];
    // Device 0 becomes "0000:01:00.0" and device 10 "0000:0b:00.0", since the bus number is in
    // hex.
    std::snprintf(id, sizeof id, "0000:%02x:00.0", static_cast<unsigned int>(device + 1));
    // A short buffer gets the first len - 1 characters and a terminator, and the call still
    // succeeds.
    std::snprintf(pciBusId, static_cast<std::size_t>(len), "%s", id);
    return cudaSuccess;
}

// Accepts the forms "domain:bus:device.function" and "bus:device.function", in hex.
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
    if (device == nullptr || pciBusId == nullptr) return record(cudaErrorInvalidValue);
    unsigned int domain = 0, bus = 0, slot = 0, function = 0;
    char tail = 0;
    // The final %c catches trailing text: "0000:01:00.0" converts four fields, while one more
    // character makes five and fails the test.
    const bool full = std::sscanf(pciBusId, "%x:%x:%x.%x%c", &domain, &bus, &slot, &function, &tail) == 4;
    if (!full) {
        // The failed attempt may have filled domain: for "01:00.0" it reads domain = 1 and bus =
        // 0, then stops at the dot. Left at 1, it would make the check below refuse a valid short
        // form.
        domain = 0;
        if (std::sscanf(pciBusId, "%x:%x.%x%c", &bus, &slot, &function, &tail) != 3) return record(cudaErrorInvalidValue);
    }
    // Bus 1 is device 0. Bus 0 gives -1, which valid_device() refuses.
    const int d = static_cast<int>(bus) - 1;
    if (domain != 0 || slot != 0 || function != 0 || !valid_device(d)) return record(cudaErrorInvalidDevice);
    *device = d;
    return cudaSuccess;
}

// The setting is checked but not stored; the getter below reports four-byte banks whatever was
// set.
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config) {
    if (const cudaError_t e = context_error()) return record(e);
    const int c = static_cast<int>(config);
    if (c < cudaSharedMemBankSizeDefault || c > cudaSharedMemBankSizeEightByte) return record(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig) {
    if (pConfig == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    *pConfig = cudaSharedMemBankSizeFourByte;
    return cudaSuccess;
}

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
    if (canAccessPeer == nullptr) return record(cudaErrorInvalidValue);
    if (!valid_device(device) || !valid_device(peerDevice)) return record(cudaErrorInvalidDevice);
    *canAccessPeer = device != peerDevice ? 1 : 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice, int dstDevice) {
    if (value == nullptr) return record(cudaErrorInvalidValue);
    // Unlike cudaDeviceCanAccessPeer, which answers 0 for a device paired with itself, this treats
    // the pair as an error.
    if (!valid_device(srcDevice) || !valid_device(dstDevice) || srcDevice == dstDevice) {
        return record(cudaErrorInvalidDevice);
    }
    switch (attr) {
        case cudaDevP2PAttrPerformanceRank: *value = 0; return cudaSuccess;
        case cudaDevP2PAttrAccessSupported: *value = 1; return cudaSuccess;
        case cudaDevP2PAttrNativeAtomicSupported: *value = 1; return cudaSuccess;
        case cudaDevP2PAttrCudaArrayAccessSupported: *value = 0; return cudaSuccess;
    }
    // Reached for an attribute value that matches no case.
    return record(cudaErrorInvalidValue);
}

cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
    if (const cudaError_t e = context_error()) return record(e);
    if (flags != 0) return record(cudaErrorInvalidValue);
    const int device = vokcuemu::detail::current_device();
    if (!valid_device(peerDevice) || peerDevice == device) return record(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(settings_mu);
    // Enabling twice is an error, not a no-op. Access is one-way: this sets
    // peer[device][peerDevice], and the reverse direction needs its own call with the other device
    // current.
    if (peer[device][peerDevice]) return record(cudaErrorPeerAccessAlreadyEnabled);
    peer[device][peerDevice] = true;
    return cudaSuccess;
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
    if (const cudaError_t e = context_error()) return record(e);
    const int device = vokcuemu::detail::current_device();
    // The device itself passes this check, but enabling refuses that pair, so its entry is false
    // and the call ends with cudaErrorPeerAccessNotEnabled.
    if (!valid_device(peerDevice)) return record(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(settings_mu);
    if (!peer[device][peerDevice]) return record(cudaErrorPeerAccessNotEnabled);
    peer[device][peerDevice] = false;
    return cudaSuccess;
}
