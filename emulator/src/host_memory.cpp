// Host memory the runtime knows: pinned allocations, registered ranges and the variables whose
// symbol address was taken. With unified addressing each has the same address on the device, so
// kernels and copies may use it as device memory.
//
// Pinned memory outlives cudaDeviceReset here (a GPU's runtime frees it with the context): it is
// plain host memory that the program may still be using.
//
// Each pinned allocation has pages of its own, mapped outside the device range, and freeing it
// makes them inaccessible: a kernel still using its mapping faults, which the engine reports as
// an illegal address, where memory given back to the heap would be written under the heap's
// feet. The freed pages stay reserved for the next few frees, so that no new mapping lands there
// at once; then they go back to the system, so that a loop of allocations and frees keeps a
// bounded number of mappings.
#include <sys/mman.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "address_space.hpp"
#include "allocations.hpp"

#ifndef MAP_NORESERVE
#define MAP_NORESERVE 0
#endif  // MAP_NORESERVE

namespace {

struct host_range {
    std::size_t size;
    unsigned int flags;
};

using range_map = std::map<std::uintptr_t, host_range>;

// At most this many freed pinned runs and bytes of address space (with no memory behind them)
// stay reserved; past that the oldest go back to the system.
constexpr std::size_t closed_runs_max = 64;
constexpr std::size_t closed_bytes_max = std::size_t{1} << 30;

struct page_run {
    std::uintptr_t begin;
    std::size_t bytes;
};

struct host_state {
    std::mutex mu;
    range_map pinned;
    range_map registered;
    range_map symbols;
    std::unordered_map<std::uintptr_t, std::size_t> declared;  // device variables: address -> size
    std::unordered_set<std::uintptr_t> undeclared_reported;
    std::deque<page_run> closed;  // freed pinned pages, inaccessible, oldest first
    std::size_t closed_bytes = 0;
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

std::size_t pinned_bytes(std::size_t size) {
    const std::size_t page = vokcuemu::detail::page_size();
    return (size + (page - 1)) / page * page;
}

// Gives the oldest freed runs back to the system until at most `runs` runs and `bytes` bytes stay.
// Caller holds the lock.
void release_closed(host_state& s, std::size_t runs, std::size_t bytes) {
    while (!s.closed.empty() && (s.closed.size() > runs || s.closed_bytes > bytes)) {
        munmap(reinterpret_cast<void*>(s.closed.front().begin), s.closed.front().bytes);
        s.closed_bytes -= s.closed.front().bytes;
        s.closed.pop_front();
    }
}

void* map_pinned(std::size_t bytes) {
    void* const p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p != MAP_FAILED ? p : nullptr;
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

// Device variables, as the launch rewrite registers them after their definitions; they live as
// long as the program.
void register_symbol(const volatile void* symbol, std::size_t size) {
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.declared[address(const_cast<const void*>(symbol))] = size;
}

std::size_t declared_symbol(const void* symbol) {
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.declared.find(address(symbol));
    if (it != s.declared.end()) return it->second;
    // Said once per address: a GPU gives the error alone, but here a program's own empty
    // #define __device__ (a portability guard) hides its variables too.
    if (s.undeclared_reported.insert(address(symbol)).second) {
        std::fprintf(stderr,
                     "vokcuemu: %p is not a __device__, __constant__ or __managed__ variable: invalid device "
                     "symbol (on the host backend, neither is a variable declared after the program's own "
                     "#define __device__)\n",
                     symbol);
    }
    return 0;
}

// Symbols: a variable whose address a program takes as its device address becomes device memory
// for copies and fills; variables live as long as the program, so the table only grows.
cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t symbol_size) {
    if (const cudaError_t e = context_error()) return record(e);
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    if (symbol == nullptr || in_device_range(symbol)) return record(cudaErrorInvalidSymbol);
    const std::size_t declared = declared_symbol(symbol);
    if (declared == 0) return record(cudaErrorInvalidSymbol);
    if (symbol_size == 0) symbol_size = declared;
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
    const std::size_t declared = symbol == nullptr || in_device_range(symbol) ? 0 : declared_symbol(symbol);
    if (declared == 0) return record(cudaErrorInvalidSymbol);
    *size = symbol_size != 0 ? symbol_size : declared;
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
    if (size > static_cast<std::size_t>(-1) / 2) return record(cudaErrorMemoryAllocation);
    const std::size_t bytes = pinned_bytes(size);
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    void* p = map_pinned(bytes);
    // Under a limit of address space the reserved freed runs may be what is in the way.
    if (p == nullptr && !s.closed.empty()) {
        release_closed(s, 0, 0);
        p = map_pinned(bytes);
    }
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    s.pinned.emplace(address(p), host_range{size, flags});
    *pHost = p;
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr) {
    if (const cudaError_t e = context_error()) return record(e);
    if (ptr == nullptr) return cudaSuccess;
    host_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.pinned.find(address(ptr));
    if (it == s.pinned.end()) return record(cudaErrorInvalidValue);
    const std::size_t bytes = pinned_bytes(it->second.size);
    s.pinned.erase(it);
    // A fresh inaccessible mapping in place drops the contents and keeps the addresses reserved.
    if (mmap(ptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
        munmap(ptr, bytes);
        return cudaSuccess;
    }
    s.closed.push_back(page_run{address(ptr), bytes});
    s.closed_bytes += bytes;
    release_closed(s, closed_runs_max, closed_bytes_max);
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
