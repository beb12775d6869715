// Device memory: host memory handed out and tracked by the emulator.
//
// Every free and every copy is checked against the live allocations, so that a wrong pointer or a
// range that runs past an allocation fails with the runtime's code instead of touching host memory.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "state.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VOKCUEMU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOKCUEMU_ASAN 1
#endif  // __has_feature(address_sanitizer)
#endif  // __SANITIZE_ADDRESS__

#ifdef VOKCUEMU_ASAN
#include <sanitizer/asan_interface.h>
#endif  // VOKCUEMU_ASAN

#if defined(__linux__)
#include <sys/mman.h>
#endif  // __linux__

namespace {

constexpr std::size_t alignment = 256;  // what cudaMalloc guarantees

// Large allocations are aligned to and backed by 2 MiB pages where the system offers them, as a
// GPU's memory is: kernels that stride through a buffer then miss the TLB far less often.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t huge_threshold = std::size_t{8} << 20;

std::size_t alignment_for(std::size_t bytes) { return bytes >= huge_threshold ? huge_page : alignment; }

void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= huge_threshold) madvise(p, bytes - bytes % huge_page, MADV_HUGEPAGE);
#else   // no transparent huge pages
    (void)p;
    (void)bytes;
#endif  // __linux__ && MADV_HUGEPAGE
}

struct allocation {
    std::size_t size;
    std::size_t guard;
    int device;
};

struct armed_failure {
    vokcuemu::call which;
    int remaining;  // calls of that kind still to pass before the failing one
    cudaError_t code;
};

struct memory_state {
    std::mutex mu;
    std::map<std::uintptr_t, allocation> live;
    std::array<std::size_t, vokcuemu::max_devices> used{};
    std::size_t capacity = std::size_t{2} << 30;
    std::size_t guard = 0;
    std::vector<armed_failure> failures;
};

memory_state& state() {
    static memory_state s;
    return s;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Counts one call of the given kind against the armed failures; returns the code of the failure
// that falls on this call, or cudaSuccess. Caller holds the lock.
cudaError_t take_failure(memory_state& s, vokcuemu::call which) {
    cudaError_t result = cudaSuccess;
    for (auto it = s.failures.begin(); it != s.failures.end();) {
        if (it->which != which) {
            ++it;
            continue;
        }
        if (--it->remaining == 0) {
            result = it->code;
            it = s.failures.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

// True when [p, p + count) lies inside one live allocation. Caller holds the lock.
bool inside_live(const memory_state& s, const void* p, std::size_t count) {
    const std::uintptr_t a = address(p);
    auto it = s.live.upper_bound(a);
    if (it == s.live.begin()) return false;
    --it;
    const std::uintptr_t offset = a - it->first;
    return offset < it->second.size && count <= it->second.size - offset;
}

bool is_device(const memory_state& s, const void* p) { return inside_live(s, p, 1); }

}  // namespace

namespace vokcuemu {

void set_device_capacity(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().capacity = bytes;
}

std::size_t device_capacity() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().capacity;
}

std::size_t live_allocations() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().live.size();
}

std::size_t live_allocations_on(int device) {
    std::lock_guard<std::mutex> lock(state().mu);
    std::size_t n = 0;
    for (const auto& entry : state().live) n += entry.second.device == device ? 1 : 0;
    return n;
}

std::size_t live_bytes() {
    std::lock_guard<std::mutex> lock(state().mu);
    std::size_t n = 0;
    for (const auto& entry : state().live) n += entry.second.size;
    return n;
}

int device_of(const void* p) {
    std::lock_guard<std::mutex> lock(state().mu);
    const memory_state& s = state();
    if (!is_device(s, p)) return -1;
    auto it = s.live.upper_bound(address(p));
    --it;
    return it->second.device;
}

void fail_nth(call which, int k, cudaError_t code) {
    if (k < 1 || code == cudaSuccess) return;
    std::lock_guard<std::mutex> lock(state().mu);
    state().failures.push_back(armed_failure{which, k, code});
}

void fail_nth(call which, int k) {
    fail_nth(which, k, which == call::malloc ? cudaErrorMemoryAllocation : cudaErrorInvalidValue);
}

void clear_failures() {
    std::lock_guard<std::mutex> lock(state().mu);
    state().failures.clear();
}

std::size_t armed_failures() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().failures.size();
}

void set_guard_bytes(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().guard = bytes;
}

}  // namespace vokcuemu

using vokcuemu::detail::record;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const cudaError_t injected = take_failure(s, vokcuemu::call::malloc);
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (injected != cudaSuccess) return record(injected);
    const int device = vokcuemu::detail::current_device();
    if (device < 0) return record(cudaErrorInvalidDevice);
    if (size == 0) return cudaSuccess;
    const std::size_t used = s.used[static_cast<std::size_t>(device)];
    if (used >= s.capacity || size > s.capacity - used) {
        return record(cudaErrorMemoryAllocation);
    }
    const std::size_t guard = s.guard;
    if (size > static_cast<std::size_t>(-1) - guard - alignment) return record(cudaErrorMemoryAllocation);
    const std::size_t align = alignment_for(size + guard);
    void* p = ::operator new(size + guard, std::align_val_t{align}, std::nothrow);
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    advise_huge_pages(p, size + guard);
#ifdef VOKCUEMU_ASAN
    if (guard > 0) ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + size, guard);
#endif  // VOKCUEMU_ASAN
    s.live.emplace(address(p), allocation{size, guard, device});
    s.used[static_cast<std::size_t>(device)] += size;
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
    if (devPtr == nullptr) return cudaSuccess;
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.live.find(address(devPtr));
    if (it == s.live.end()) return record(cudaErrorInvalidValue);
    const allocation a = it->second;
    s.live.erase(it);
    s.used[static_cast<std::size_t>(a.device)] -= a.size;
#ifdef VOKCUEMU_ASAN
    if (a.guard > 0) ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(devPtr) + a.size, a.guard);
#endif  // VOKCUEMU_ASAN
    ::operator delete(devPtr, std::align_val_t{alignment_for(a.size + a.guard)});
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const cudaError_t injected = take_failure(s, vokcuemu::call::memcpy);
    if (injected != cudaSuccess) return record(injected);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return record(cudaErrorInvalidMemcpyDirection);
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
    bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (kind == cudaMemcpyDefault) {
        dst_device = is_device(s, dst);
        src_device = is_device(s, src);
    }
    if ((dst_device && !inside_live(s, dst, count)) || (src_device && !inside_live(s, src, count))) {
        return record(cudaErrorInvalidValue);
    }
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (count == 0) return cudaSuccess;
    if (devPtr == nullptr || !inside_live(s, devPtr, count)) return record(cudaErrorInvalidValue);
    std::memset(devPtr, value, count);
    return cudaSuccess;
}
