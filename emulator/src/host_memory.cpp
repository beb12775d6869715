// Host memory the runtime knows: pinned allocations, registered ranges and the variables whose
// symbol address was taken. With unified addressing each has the same address on the device, so
// kernels and copies may use it as device memory.
//
// Pinned memory outlives cudaDeviceReset here (a GPU's runtime frees it with the context): it is
// plain host memory that the program may still be using.
#include <map>
#include <mutex>
#include <new>

#include "address_space.hpp"
#include "allocations.hpp"

namespace {

struct host_range {
    std::size_t size;
    unsigned int flags;
};

using range_map = std::map<std::uintptr_t, host_range>;

struct host_state {
    std::mutex mu;
    range_map pinned;
    range_map registered;
    range_map symbols;
};

host_state& state() {
    // Never destroyed: host memory may still be freed from static destructors at exit, and the
    // records stay reachable for leak checkers.
    static host_state& s = *new host_state;
    return s;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The range holding [a, a + bytes), or end(). Caller holds the lock.
range_map::const_iterator covering(const range_map& m, std::uintptr_t a, std::size_t bytes) {
    auto it = m.upper_bound(a);
    if (it == m.begin()) return m.end();
    --it;
    const std::uintptr_t offset = a - it->first;
    return offset < it->second.size && bytes <= it->second.size - offset ? it : m.end();
}

// True when [b, b + bytes) shares a byte with a range of m. Caller holds the lock.
bool overlaps(const range_map& m, std::uintptr_t b, std::size_t bytes) {
    auto it = m.upper_bound(b);
    if (it != m.end() && it->first - b < bytes) return true;
    if (it == m.begin()) return false;
    --it;
    return b - it->first < it->second.size;
}

constexpr unsigned int alloc_flags = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
constexpr unsigned int register_flags =
    cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;

using vokcuemu::detail::context_error;
using vokcuemu::detail::record;

}  // namespace

namespace vokcuemu {

std::size_t live_host_allocations() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().pinned.size();
}

namespace detail {

bool device_visible_host(const void* p, std::size_t bytes) {
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::uintptr_t a = address(p);
    return covering(s.pinned, a, bytes) != s.pinned.end() || covering(s.registered, a, bytes) != s.registered.end() ||
           covering(s.symbols, a, bytes) != s.symbols.end();
}

int host_memory_kind(const void* p) {
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::uintptr_t a = address(p);
    if (covering(s.pinned, a, 1) != s.pinned.end() || covering(s.registered, a, 1) != s.registered.end()) return 1;
    return covering(s.symbols, a, 1) != s.symbols.end() ? 2 : 0;
}

// Symbols: a variable whose address a program takes as its device address becomes device memory
// for copies and fills; variables live as long as the program, so the table only grows.
cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t symbol_size) {
    if (const cudaError_t e = context_error()) return record(e);
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    if (symbol == nullptr || in_device_range(symbol)) return record(cudaErrorInvalidSymbol);
    if (symbol_size > 0) {
        host_state& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        auto& entry = s.symbols[address(symbol)];
        if (entry.size < symbol_size) entry.size = symbol_size;
    }
    *devPtr = const_cast<void*>(symbol);
    return cudaSuccess;
}

cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_size) {
    if (const cudaError_t e = context_error()) return record(e);
    if (size == nullptr) return record(cudaErrorInvalidValue);
    // Only the typed form knows the size.
    if (symbol == nullptr || symbol_size == 0 || in_device_range(symbol)) return record(cudaErrorInvalidSymbol);
    *size = symbol_size;
    return cudaSuccess;
}

cudaError_t not_a_symbol() { return record(cudaErrorInvalidSymbol); }

}  // namespace detail
}  // namespace vokcuemu

cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) {
    return vokcuemu::detail::symbol_address(devPtr, symbol, 0);
}

cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol) {
    return vokcuemu::detail::symbol_size(size, symbol, 0);
}

cudaError_t cudaMallocHost(void** ptr, std::size_t size) { return cudaHostAlloc(ptr, size, cudaHostAllocDefault); }

cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags) {
    const cudaError_t injected = vokcuemu::detail::take_failure(vokcuemu::call::malloc);
    if (pHost == nullptr) return record(cudaErrorInvalidValue);
    *pHost = nullptr;
    if (injected != cudaSuccess) return record(injected);
    if (const cudaError_t e = context_error()) return record(e);
    if ((flags & ~alloc_flags) != 0) return record(cudaErrorInvalidValue);
    if (size == 0) return cudaSuccess;
    void* p = ::operator new(size, std::align_val_t{vokcuemu::detail::page_size()}, std::nothrow);
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.pinned.emplace(address(p), host_range{size, flags});
    *pHost = p;
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr) {
    if (const cudaError_t e = context_error()) return record(e);
    if (ptr == nullptr) return cudaSuccess;
    {
        host_state& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.pinned.erase(address(ptr)) == 0) return record(cudaErrorInvalidValue);
    }
    ::operator delete(ptr, std::align_val_t{vokcuemu::detail::page_size()});
    return cudaSuccess;
}

cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost) {
    if (pFlags == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = covering(s.pinned, address(pHost), 1);
    if (it == s.pinned.end()) return record(cudaErrorInvalidValue);
    // With unified addressing all pinned memory is mapped.
    *pFlags = it->second.flags | cudaHostAllocMapped;
    return cudaSuccess;
}

cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags) {
    if (const cudaError_t e = context_error()) return record(e);
    const std::uintptr_t a = address(ptr);
    if (ptr == nullptr || size == 0 || (flags & ~register_flags) != 0 || size - 1 > ~a) {
        return record(cudaErrorInvalidValue);
    }
    // Device memory is not host memory to register.
    if (vokcuemu::detail::in_device_range(ptr) || vokcuemu::detail::in_device_range(static_cast<char*>(ptr) + (size - 1))) {
        return record(cudaErrorInvalidValue);
    }
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (overlaps(s.registered, a, size) || overlaps(s.pinned, a, size)) {
        return record(cudaErrorHostMemoryAlreadyRegistered);
    }
    s.registered.emplace(a, host_range{size, flags});
    return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
    if (const cudaError_t e = context_error()) return record(e);
    if (ptr == nullptr) return record(cudaErrorInvalidValue);
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.registered.erase(address(ptr)) == 0) return record(cudaErrorHostMemoryNotRegistered);
    return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
    if (const cudaError_t e = context_error()) return record(e);
    if (pDevice == nullptr || flags != 0) return record(cudaErrorInvalidValue);
    *pDevice = nullptr;
    if (vokcuemu::detail::host_memory_kind(pHost) != 1) return record(cudaErrorInvalidValue);
    *pDevice = pHost;
    return cudaSuccess;
}
