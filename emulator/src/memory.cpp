// Device memory: pages of the device address range, handed out and tracked by the emulator.
//
// Every free and every copy is checked against the live allocations, so that a wrong pointer or a
// range that runs past an allocation fails with the runtime's code instead of touching memory.
// Each allocation gets pages of its own followed by an inaccessible guard page, and its pages
// become inaccessible when it is freed, at the latest when the next kernel starts: a kernel that
// runs past the end or uses freed memory faults, which the engine reports as an illegal address.
// Checking mode moves each allocation up to its guard page, as far as a 16-byte aligned start
// allows: a kernel's overrun faults by the 16th byte past the end (at the first when the size is
// a multiple of 16), and the aligned vector moves the compiler emits stay valid.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "address_space.hpp"
#include "allocations.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VOKCUEMU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOKCUEMU_ASAN 1
#endif  // __has_feature(address_sanitizer)
#endif  // __SANITIZE_ADDRESS__

#ifdef VOKCUEMU_ASAN
#include <sanitizer/asan_interface.h>
#define VOKCUEMU_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VOKCUEMU_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else  // no sanitizer
#define VOKCUEMU_POISON(p, n) ((void)(p), (void)(n))
#define VOKCUEMU_UNPOISON(p, n) ((void)(p), (void)(n))
#endif  // VOKCUEMU_ASAN

namespace vokcuemu {
namespace detail {

// What advice and prefetches have said of one page of managed memory.
struct page_advice {
    bool read_mostly = false;
    int preferred = cudaInvalidDeviceId;
    int last_prefetch = cudaInvalidDeviceId;
    unsigned accessed_by = 0;  // bit d for device d
};

struct allocation {
    std::uintptr_t data;
    std::size_t size;
    std::size_t guard;        // poisoned bytes after the data, for sanitizer builds
    std::uintptr_t pages;     // its own pages, or the shared slab's
    std::size_t page_bytes;   // 0 in a shared slab
    int device;
    bool managed;
    int holds;                // copies in flight
    bool freed;               // freed while held: closed when the last copy ends
    std::uintptr_t pool;      // the memory pool that counts it, or 0
    std::vector<page_advice> advice;  // managed memory: by page, once advised or prefetched
};

}  // namespace detail
}  // namespace vokcuemu

namespace {

using vokcuemu::detail::allocation;

constexpr std::size_t alignment = 256;  // what cudaMalloc guarantees
constexpr std::size_t checking_alignment = 16;  // checking mode's: float4's, the widest vector type's
constexpr std::size_t pitch_alignment = 512;

// Large allocations are aligned to and backed by 2 MiB pages where the system offers them, as a
// GPU's memory is: kernels that stride through a buffer then miss the TLB far less often.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t huge_threshold = std::size_t{8} << 20;

// Past the guarded limit, small allocations are cut from shared slabs (one mapping for many), so
// that programs with very many live allocations stay within the system's count of mappings.
constexpr std::size_t slab_bytes = std::size_t{1} << 20;
constexpr std::size_t slab_piece_max = std::size_t{64} << 10;

struct armed_failure {
    vokcuemu::call which;
    int remaining;  // calls of that kind still to pass before the failing one
    cudaError_t code;
};

struct slab {
    std::size_t used;  // bytes cut so far
    std::size_t live;  // allocations in it
};


// What each emulated device holds: VOKCUEMU_DEVICE_MEMORY (bytes, or with a K, M or G suffix)
// when set, else half the host's memory and at least 2 GiB, so that programs that size their
// buffers to the GPU's memory (or allocate most of what cudaMemGetInfo reports free) find room
// as on a GPU of the machine's class. Only what a program touches takes the host's memory.
std::size_t default_capacity() {
    constexpr std::size_t least = std::size_t{2} << 30;
    if (const char* v = std::getenv("VOKCUEMU_DEVICE_MEMORY")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(v, &end, 10);
        int shift = 0;
        if (end != v && *end != '\0' && end[1] == '\0') {
            shift = *end == 'K' || *end == 'k' ? 10 : *end == 'M' || *end == 'm' ? 20 : *end == 'G' || *end == 'g' ? 30 : -1;
            ++end;
        }
        if (end != v && *end == '\0' && errno == 0 && shift >= 0 && n > 0 && n <= (~0ull >> shift)) {
            return static_cast<std::size_t>(n << shift);
        }
        std::fprintf(stderr, "vokcuemu: VOKCUEMU_DEVICE_MEMORY=%s is not a size (bytes, or with a K, M or G suffix); "
                             "using the default\n", v);
    }
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return least;
    const std::size_t half = static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page);
    return half > least ? half : least;
}

struct memory_state {
    std::mutex mu;
    std::map<std::uintptr_t, allocation*> live;  // by data address
    std::map<std::uintptr_t, slab> slabs;        // by first page
    std::uintptr_t open_slab = 0;
    std::size_t guarded = 0;  // live allocations with pages of their own
    std::array<std::size_t, vokcuemu::max_devices> used{};
    std::size_t capacity = default_capacity();
    std::size_t guard = 0;
    bool checking = false;
    std::vector<armed_failure> failures;
    std::atomic<bool> armed{false};
};

memory_state& state() {
    // Never destroyed: a program may free device memory from static destructors at exit, and a
    // leak checker must not take the records of memory a program never freed (which a GPU
    // driver reclaims at exit) for the runtime's own leaks.
    static memory_state& s = *new memory_state;
    return s;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
std::size_t round_up(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

std::size_t read_guarded_limit() {
    long maps = 65530;  // the usual vm.max_map_count
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
        if (std::fscanf(f, "%ld", &maps) != 1) maps = 65530;
        std::fclose(f);
    }
    // Each guarded allocation splits the range into two more mappings; half the rest stays for
    // the host program (thread stacks, its own heap, the engine's stacks).
    const long limit = maps / 4;
    return limit > 1024 ? static_cast<std::size_t>(limit) : std::size_t{1024};
}

std::size_t guarded_limit() {
    static const std::size_t limit = read_guarded_limit();
    return limit;
}

// The live allocation holding [p, p + count), or null. Caller holds the lock.
allocation* covering(const memory_state& s, const void* p, std::size_t count) {
    const std::uintptr_t a = address(p);
    auto it = s.live.upper_bound(a);
    if (it == s.live.begin()) return nullptr;
    --it;
    allocation* const found = it->second;
    const std::uintptr_t offset = a - found->data;
    return offset < found->size && count <= found->size - offset ? found : nullptr;
}

// Closes the memory of an allocation that is no longer live and held by no copy. Caller holds
// the lock.
void close(memory_state& s, allocation* a) {
    if (a->page_bytes == 0) {
        VOKCUEMU_POISON(reinterpret_cast<void*>(a->data), a->size + a->guard);
        auto it = s.slabs.find(a->pages);
        if (--it->second.live == 0 && it->first != s.open_slab) {
            VOKCUEMU_UNPOISON(reinterpret_cast<void*>(it->first), slab_bytes);
            vokcuemu::detail::unmap_pages(it->first, slab_bytes);
            s.slabs.erase(it);
        }
    } else {
        VOKCUEMU_UNPOISON(reinterpret_cast<void*>(a->data + a->size), a->guard);
        // Device memory only kernels reach may stay open until the next launch, which closes it
        // first; managed memory is the host's to touch as well, and checking mode hands no freed
        // address out again early, so both close at once.
        vokcuemu::detail::unmap_pages(a->pages, a->page_bytes, !a->managed && !s.checking);
        --s.guarded;
    }
    delete a;
}

// Takes an allocation out of the live ones; closes it now, or when its last copy ends. Caller
// holds the lock.
void retire(memory_state& s, std::map<std::uintptr_t, allocation*>::iterator it) {
    allocation* const a = it->second;
    s.live.erase(it);
    s.used[static_cast<std::size_t>(a->device)] -= a->size;
    if (a->pool != 0) vokcuemu::detail::pool_give(a->pool, a->size);
    if (a->holds > 0) {
        a->freed = true;
    } else {
        close(s, a);
    }
}

// Cuts `bytes` from the open slab, opening a new one when it is full. Returns the address and
// the slab, or 0. Caller holds the lock.
std::uintptr_t cut_from_slab(memory_state& s, std::size_t bytes, std::uintptr_t& slab_pages) {
    if (s.open_slab != 0) {
        slab& open = s.slabs[s.open_slab];
        const std::size_t offset = round_up(open.used, alignment);
        if (offset <= slab_bytes && bytes <= slab_bytes - offset) {
            open.used = offset + bytes;
            ++open.live;
            slab_pages = s.open_slab;
            return s.open_slab + offset;
        }
        if (open.live == 0) {
            VOKCUEMU_UNPOISON(reinterpret_cast<void*>(s.open_slab), slab_bytes);
            vokcuemu::detail::unmap_pages(s.open_slab, slab_bytes);
            s.slabs.erase(s.open_slab);
        }
        s.open_slab = 0;
    }
    const std::uintptr_t pages = vokcuemu::detail::map_pages(slab_bytes, vokcuemu::detail::page_size());
    if (pages == 0) return 0;
    s.open_slab = pages;
    s.slabs[pages] = slab{bytes, 1};
    slab_pages = pages;
    return pages;
}

// Places a new allocation of `size` (> 0) bytes on `device`; null when the capacity or the system
// refuses. Caller holds the lock.
void* place(memory_state& s, std::size_t size, int device, bool managed) {
    const std::size_t used = s.used[static_cast<std::size_t>(device)];
    if (used >= s.capacity || size > s.capacity - used) return nullptr;
    const std::size_t guard = s.checking ? 0 : s.guard;
    if (size > static_cast<std::size_t>(-1) / 4 || guard > static_cast<std::size_t>(-1) / 4) return nullptr;
    auto* a = new allocation{0, size, guard, 0, 0, device, managed, 0, false, 0, {}};
    if (!s.checking && s.guarded >= guarded_limit() && size + guard <= slab_piece_max) {
        a->data = cut_from_slab(s, size + guard, a->pages);
        if (a->data == 0) {
            delete a;
            return nullptr;
        }
        VOKCUEMU_UNPOISON(reinterpret_cast<void*>(a->data), size);
    } else {
        const std::size_t page = vokcuemu::detail::page_size();
        a->page_bytes = round_up(size + guard, page);
        const bool huge = size >= huge_threshold;
        a->pages = vokcuemu::detail::map_pages(a->page_bytes, huge ? huge_page : page);
        if (a->pages == 0) {
            delete a;
            return nullptr;
        }
#if defined(MADV_HUGEPAGE)
        if (huge) madvise(reinterpret_cast<void*>(a->pages), a->page_bytes - a->page_bytes % huge_page, MADV_HUGEPAGE);
#endif  // MADV_HUGEPAGE
        if (s.checking) {
            // The few bytes left before the guard page are poisoned for sanitizer builds.
            const std::uintptr_t end = a->pages + a->page_bytes;
            a->data = (end - size) & ~std::uintptr_t{checking_alignment - 1};
            a->guard = end - (a->data + size);
        } else {
            a->data = a->pages;
        }
        ++s.guarded;
    }
    if (a->guard > 0) VOKCUEMU_POISON(reinterpret_cast<void*>(a->data + size), a->guard);
    s.live.emplace(a->data, a);
    s.used[static_cast<std::size_t>(device)] += size;
    return reinterpret_cast<void*>(a->data);
}

// The common path of the allocating calls: the armed failure, the pointer, the device, the pool.
cudaError_t allocate(void** devPtr, std::size_t size, bool managed, int device = -1, std::uintptr_t pool = 0) {
    using vokcuemu::detail::record;
    const cudaError_t injected = vokcuemu::detail::take_failure(vokcuemu::call::malloc);
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (injected != cudaSuccess) return record(injected);
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (size == 0) return managed ? record(cudaErrorInvalidValue) : cudaSuccess;
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    void* const p = place(s, size, device >= 0 ? device : vokcuemu::detail::current_device(), managed);
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    if (pool != 0) {
        const auto it = s.live.find(address(p));
        if (const cudaError_t e = vokcuemu::detail::pool_take(pool, size)) {
            retire(s, it);
            return record(e);
        }
        it->second->pool = pool;
    }
    *devPtr = p;
    return cudaSuccess;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Interfaces for the other sources
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {
namespace detail {

cudaError_t take_failure(call which) {
    memory_state& s = state();
    if (!s.armed.load(std::memory_order_acquire)) return cudaSuccess;
    std::lock_guard<std::mutex> lock(s.mu);
    cudaError_t result = cudaSuccess;
    for (auto it = s.failures.begin(); it != s.failures.end();) {
        if (it->which == which && --it->remaining == 0) {
            result = it->code;
            it = s.failures.erase(it);
        } else {
            ++it;
        }
    }
    s.armed.store(!s.failures.empty(), std::memory_order_release);
    return result;
}

memory_hold::~memory_hold() {
    if (held_[0] == nullptr && held_[1] == nullptr) return;
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (allocation* a : held_) {
        if (a != nullptr && --a->holds == 0 && a->freed) close(s, a);
    }
}

cudaError_t hold_ends(const memory_end* ends, int count, memory_hold& hold) {
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    allocation* found[2] = {nullptr, nullptr};
    for (int i = 0; i < count && i < 2; ++i) {
        const memory_end& e = ends[i];
        const bool in_range = in_device_range(e.p);
        if (!e.device && !in_range) continue;
        found[i] = covering(s, e.p, e.bytes);
        if (found[i] == nullptr && (in_range || !device_visible_host(e.p, e.bytes))) return cudaErrorInvalidValue;
    }
    for (int i = 0; i < 2; ++i) {
        if (found[i] != nullptr) ++found[i]->holds;
        hold.held_[i] = found[i];
    }
    return cudaSuccess;
}

cudaError_t allocate_in_pool(void** devPtr, std::size_t size, int device, std::uintptr_t pool) {
    return allocate(devPtr, size, false, device, pool);
}

void free_device_memory(int device) {
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto it = s.live.begin(); it != s.live.end();) {
        const auto next = std::next(it);
        if (it->second->device == device) retire(s, it);
        it = next;
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------------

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

std::vector<detail::memory_range> detail::live_device_ranges() {
    std::lock_guard<std::mutex> lock(state().mu);
    std::vector<memory_range> out;
    out.reserve(state().live.size());
    for (const auto& entry : state().live) out.push_back({reinterpret_cast<char*>(entry.second->data), entry.second->size});
    return out;
}

std::size_t live_allocations_on(int device) {
    std::lock_guard<std::mutex> lock(state().mu);
    std::size_t n = 0;
    for (const auto& entry : state().live) n += entry.second->device == device ? 1 : 0;
    return n;
}

std::size_t live_bytes() {
    std::lock_guard<std::mutex> lock(state().mu);
    std::size_t n = 0;
    for (const auto& entry : state().live) n += entry.second->size;
    return n;
}

int device_of(const void* p) {
    std::lock_guard<std::mutex> lock(state().mu);
    const allocation* a = covering(state(), p, 1);
    return a != nullptr ? a->device : -1;
}

void fail_nth(call which, int k, cudaError_t code) {
    if (k < 1 || code == cudaSuccess) return;
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.failures.push_back(armed_failure{which, k, code});
    s.armed.store(true, std::memory_order_release);
}

void fail_nth(call which, int k) {
    fail_nth(which, k, which == call::malloc ? cudaErrorMemoryAllocation : cudaErrorInvalidValue);
}

void clear_failures() {
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.failures.clear();
    s.armed.store(false, std::memory_order_release);
}

std::size_t armed_failures() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().failures.size();
}

void set_guard_bytes(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().guard = bytes;
}

void set_memory_checking(bool on) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().checking = on;
}

bool memory_checking() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().checking;
}

std::size_t guarded_allocation_limit() { return guarded_limit(); }

}  // namespace vokcuemu

// ---------------------------------------------------------------------------------------------
// Runtime calls
// ---------------------------------------------------------------------------------------------

using vokcuemu::detail::record;

// An allocation waits for the device's work, which no capture in global or thread-local mode allows.
cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
    if (vokcuemu::detail::capture_open()) {
        if (const cudaError_t e = vokcuemu::detail::capture_unsafe_call()) return vokcuemu::detail::record(e);
    }
    return allocate(devPtr, size, false);
}

cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags) {
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) {
        if (devPtr != nullptr) *devPtr = nullptr;
        return record(cudaErrorInvalidValue);
    }
    return allocate(devPtr, size, true);
}

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
    if (pitch == nullptr) {
        if (devPtr != nullptr) *devPtr = nullptr;
        return record(cudaErrorInvalidValue);
    }
    *pitch = 0;
    // A shape whose bytes do not fit in size_t asks for more than any capacity.
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    const std::size_t row = width > most - pitch_alignment ? most : round_up(width, pitch_alignment);
    const std::size_t bytes = height > 0 && row > most / height ? most : row * height;
    const cudaError_t e = allocate(devPtr, bytes, false);
    if (e == cudaSuccess) *pitch = row;
    return e;
}

cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
    if (pitchedDevPtr == nullptr) return record(cudaErrorInvalidValue);
    *pitchedDevPtr = cudaPitchedPtr{nullptr, 0, extent.width, extent.height};
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    const std::size_t rows = extent.depth > 0 && extent.height > most / extent.depth ? most : extent.height * extent.depth;
    void* p = nullptr;
    std::size_t pitch = 0;
    const cudaError_t e = cudaMallocPitch(&p, &pitch, extent.width, rows);
    if (e == cudaSuccess) {
        pitchedDevPtr->ptr = p;
        pitchedDevPtr->pitch = pitch;
    }
    return e;
}

namespace {

using vokcuemu::detail::page_advice;

constexpr std::uintptr_t advice_page = 4096;
// Host memory (a __managed__ variable) is advised by page of the address space, each page kept
// apart: a range of more pages than this is taken for a mistake rather than recorded.
constexpr std::uintptr_t most_host_pages = std::uintptr_t{1} << 20;

// The managed memory that advice and prefetches name: [p, p + count) inside one managed
// allocation, or host memory outside the device range (a __managed__ variable is one). Caller
// holds s.mu, and keeps it while it records advice of the range.
cudaError_t check_managed(const memory_state& s, const void* p, std::size_t count) {
    if (p == nullptr || count == 0) return cudaErrorInvalidValue;
    const std::uintptr_t at = address(p);
    if (!vokcuemu::detail::in_device_range(p)) {
        if (count - 1 > ~at) return cudaErrorInvalidValue;
        return (at + (count - 1)) / advice_page - at / advice_page < most_host_pages ? cudaSuccess
                                                                                   : cudaErrorInvalidValue;
    }
    const allocation* a = covering(s, p, count);
    return a != nullptr && a->managed ? cudaSuccess : cudaErrorInvalidValue;
}

std::map<std::uintptr_t, page_advice>& host_advice() {
    static std::map<std::uintptr_t, page_advice> pages;
    return pages;
}

// The pages of a range that check_managed accepted: indices into the allocation's advice, or
// page numbers of the address space when `a` is null.
struct page_span {
    allocation* a;
    std::uintptr_t first;
    std::uintptr_t last;
};

page_span pages_of(memory_state& s, const void* p, std::size_t count) {
    const std::uintptr_t at = address(p);
    allocation* a = vokcuemu::detail::in_device_range(p) ? covering(s, p, count) : nullptr;
    const std::uintptr_t base = a != nullptr ? a->data : 0;
    return page_span{a, (at - base) / advice_page, (at - base + (count - 1)) / advice_page};
}

// Calls `f` on the advice of every page of the range. Caller holds s.mu.
template <class F>
void advise_pages(memory_state& s, const void* p, std::size_t count, F f) {
    const page_span span = pages_of(s, p, count);
    if (span.a == nullptr) {
        for (std::uintptr_t i = span.first; i <= span.last; ++i) f(host_advice()[i]);
        return;
    }
    if (span.a->advice.empty()) span.a->advice.resize((span.a->size - 1) / advice_page + 1);
    for (std::uintptr_t i = span.first; i <= span.last; ++i) f(span.a->advice[i]);
}

// What every page of the range has in common: read-mostly and accessed-by where all have them,
// a location where all name the same one. Caller holds s.mu.
page_advice common_advice(memory_state& s, const void* p, std::size_t count) {
    const page_span span = pages_of(s, p, count);
    page_advice all;
    all.read_mostly = true;
    all.accessed_by = ~0u;
    bool first = true;
    const auto fold = [&](const page_advice& page) {
        all.read_mostly = all.read_mostly && page.read_mostly;
        all.accessed_by &= page.accessed_by;
        if (first) {
            all.preferred = page.preferred;
            all.last_prefetch = page.last_prefetch;
            first = false;
        }
        if (page.preferred != all.preferred) all.preferred = cudaInvalidDeviceId;
        if (page.last_prefetch != all.last_prefetch) all.last_prefetch = cudaInvalidDeviceId;
    };
    std::uintptr_t seen = 0;
    if (span.a == nullptr) {
        const auto& pages = host_advice();
        for (auto it = pages.lower_bound(span.first); it != pages.end() && it->first <= span.last; ++it, ++seen) {
            fold(it->second);
        }
    } else if (!span.a->advice.empty()) {
        for (std::uintptr_t i = span.first; i <= span.last; ++i, ++seen) fold(span.a->advice[i]);
    }
    if (seen <= span.last - span.first) fold(page_advice{});  // some pages were never advised
    return all;
}

bool valid_device(int device) { return device >= 0 && device < vokcuemu::detail::device_count(); }

// Writes one attribute of the range's common advice; false when `size` does not fit it.
bool write_attribute(void* data, std::size_t size, cudaMemRangeAttribute attribute, const page_advice& all) {
    const auto location_type = [](int location) {
        return location >= 0 ? cudaMemLocationTypeDevice
                             : location == cudaCpuDeviceId ? cudaMemLocationTypeHost : cudaMemLocationTypeInvalid;
    };
    int one = 0;
    switch (attribute) {
        case cudaMemRangeAttributeReadMostly: one = all.read_mostly ? 1 : 0; break;
        case cudaMemRangeAttributePreferredLocation:
        case cudaMemRangeAttributePreferredLocationId: one = all.preferred; break;
        case cudaMemRangeAttributeLastPrefetchLocation:
        case cudaMemRangeAttributeLastPrefetchLocationId: one = all.last_prefetch; break;
        case cudaMemRangeAttributePreferredLocationType: one = location_type(all.preferred); break;
        case cudaMemRangeAttributeLastPrefetchLocationType: one = location_type(all.last_prefetch); break;
        case cudaMemRangeAttributeAccessedBy: {
            if (size == 0 || size % sizeof(int) != 0) return false;
            int* out = static_cast<int*>(data);
            std::size_t n = 0;
            for (int d = 0; d < vokcuemu::max_devices && n < size / sizeof(int); ++d) {
                if ((all.accessed_by >> d & 1u) != 0) out[n++] = d;
            }
            for (; n < size / sizeof(int); ++n) out[n] = cudaInvalidDeviceId;
            return true;
        }
        default: return false;
    }
    if (size != sizeof(int)) return false;
    std::memcpy(data, &one, sizeof one);
    return true;
}

bool known_attribute(cudaMemRangeAttribute attribute) {
    const int a = static_cast<int>(attribute);
    return a >= cudaMemRangeAttributeReadMostly && a <= cudaMemRangeAttributeLastPrefetchLocationId;
}

}  // namespace

cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice, int device) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    const int a = static_cast<int>(advice);
    if (a < cudaMemAdviseSetReadMostly || a > cudaMemAdviseUnsetAccessedBy) return record(cudaErrorInvalidValue);
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (const cudaError_t e = check_managed(s, devPtr, count)) return record(e);
    // Read-mostly advice names no device; the others a device or the host.
    const bool names_device = a != cudaMemAdviseSetReadMostly && a != cudaMemAdviseUnsetReadMostly;
    if (names_device && device != cudaCpuDeviceId && !valid_device(device)) return record(cudaErrorInvalidDevice);
    // The host is no device that a page can be advised accessed by: that advice names it in vain.
    const unsigned bit = valid_device(device) ? 1u << device : 0u;
    advise_pages(s, devPtr, count, [&](page_advice& page) {
        switch (a) {
            case cudaMemAdviseSetReadMostly: page.read_mostly = true; break;
            case cudaMemAdviseUnsetReadMostly: page.read_mostly = false; break;
            case cudaMemAdviseSetPreferredLocation: page.preferred = device; break;
            case cudaMemAdviseUnsetPreferredLocation: page.preferred = cudaInvalidDeviceId; break;
            case cudaMemAdviseSetAccessedBy: page.accessed_by |= bit; break;
            default: page.accessed_by &= ~bit; break;
        }
    });
    return cudaSuccess;
}

cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice, cudaStream_t stream) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (!vokcuemu::detail::live_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (const cudaError_t e = check_managed(s, devPtr, count)) return record(e);
    if (dstDevice != cudaCpuDeviceId && !valid_device(dstDevice)) return record(cudaErrorInvalidDevice);
    advise_pages(s, devPtr, count, [&](page_advice& page) { page.last_prefetch = dstDevice; });
    return cudaSuccess;
}

cudaError_t cudaMemRangeGetAttributes(void** data, std::size_t* dataSizes, cudaMemRangeAttribute* attributes,
                                      std::size_t numAttributes, const void* devPtr, std::size_t count) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (numAttributes == 0 || data == nullptr || dataSizes == nullptr || attributes == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    for (std::size_t i = 0; i < numAttributes; ++i) {
        if (data[i] == nullptr || !known_attribute(attributes[i])) return record(cudaErrorInvalidValue);
    }
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (const cudaError_t e = check_managed(s, devPtr, count)) return record(e);
    const page_advice all = common_advice(s, devPtr, count);
    for (std::size_t i = 0; i < numAttributes; ++i) {
        if (!write_attribute(data[i], dataSizes[i], attributes[i], all)) return record(cudaErrorInvalidValue);
    }
    return cudaSuccess;
}

cudaError_t cudaMemRangeGetAttribute(void* data, std::size_t dataSize, cudaMemRangeAttribute attribute,
                                     const void* devPtr, std::size_t count) {
    return cudaMemRangeGetAttributes(&data, &dataSize, &attribute, 1, devPtr, count);
}

// The length is 0 or the whole allocation; attaching to a single stream needs a stream of its own.
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length, unsigned int flags) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (!vokcuemu::detail::live_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost && flags != cudaMemAttachSingle) {
        return record(cudaErrorInvalidValue);
    }
    if (flags == cudaMemAttachSingle && (stream == nullptr || stream == cudaStreamLegacy)) {
        return record(cudaErrorInvalidValue);
    }
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    if (!vokcuemu::detail::in_device_range(devPtr)) return cudaSuccess;
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.live.find(address(devPtr));
    if (it == s.live.end() || !it->second->managed || (length != 0 && length != it->second->size)) {
        return record(cudaErrorInvalidValue);
    }
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (devPtr == nullptr) return cudaSuccess;
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.live.find(address(devPtr));
    if (it == s.live.end()) return record(cudaErrorInvalidValue);
    retire(s, it);
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (free == nullptr || total == nullptr) return record(cudaErrorInvalidValue);
    memory_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::size_t used = s.used[static_cast<std::size_t>(vokcuemu::detail::current_device())];
    *total = s.capacity;
    *free = used < s.capacity ? s.capacity - used : 0;
    return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
    if (attributes == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    *attributes = cudaPointerAttributes{cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, nullptr};
    void* const p = const_cast<void*>(ptr);
    {
        memory_state& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        if (const allocation* a = covering(s, ptr, 1)) {
            attributes->type = a->managed ? cudaMemoryTypeManaged : cudaMemoryTypeDevice;
            attributes->device = a->device;
            attributes->devicePointer = p;
            attributes->hostPointer = a->managed ? p : nullptr;
            return cudaSuccess;
        }
    }
    const int kind = vokcuemu::detail::host_memory_kind(ptr);
    if (kind != 0) {
        attributes->type = kind == 1 ? cudaMemoryTypeHost : cudaMemoryTypeDevice;
        attributes->device = vokcuemu::detail::current_device();
        attributes->devicePointer = p;
        attributes->hostPointer = kind == 1 ? p : nullptr;
    }
    return cudaSuccess;
}
