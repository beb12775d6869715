// The address range of device memory.
//
// Large inaccessible reservations (no memory behind them until pages are handed out) hold every
// device allocation, so that the runtime tells device from host pointers by their address and a
// kernel's access to freed memory or past an allocation faults instead of reading host memory.
// Free address space is handed out next-fit from a cursor that only moves forward and wraps at the
// end: pages given back are reused only after the rest of the range has been used once.
//
// Pages given back may stay open until the next kernel launch, which closes them before any
// thread runs: no kernel can reach them, and the runtime's own copies check the live allocations
// first. A run of the same size and alignment asked for before then is handed out again as it
// is. An operation that allocates scratch memory, launches and frees it in a loop then makes no
// system call for it, where a fresh run costs two, a page fault per page and, when it is closed,
// a flush of every worker's TLB. Such a run holds what its last user left, as reused GPU memory
// does.
#include "address_space.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "state.hpp"

#ifndef MAP_NORESERVE
#define MAP_NORESERVE 0
#endif  // MAP_NORESERVE

namespace {

// The first reservation is large enough for several devices at their default capacity with room
// to spare for late reuse; where the system refuses that much (an address-space limit, a tool
// that maps the process's memory itself), it tries smaller ones. Later ones are as large as the
// first that worked, or as the request.
constexpr std::size_t first_reservation = std::size_t{64} << 30;
constexpr std::size_t smallest_reservation = std::size_t{64} << 20;
constexpr int max_regions = 64;

// Published without a lock for in_device_range: an entry is written before the count covers it.
std::atomic<std::uintptr_t> region_begin[max_regions];
std::atomic<std::uintptr_t> region_end[max_regions];
std::atomic<int> region_count{0};

// At most this many runs and bytes stay open; past that the oldest are closed at once.
constexpr std::size_t open_runs_max = 16;
constexpr std::size_t open_bytes_max = std::size_t{64} << 20;

struct open_run {
    std::uintptr_t begin;
    std::size_t bytes;
};

struct space {
    std::mutex mu;
    std::map<std::uintptr_t, std::uintptr_t> free;  // begin -> end of address space not handed out
    std::uintptr_t cursor = 0;
    std::size_t next_reservation = first_reservation;
    std::size_t reserved = 0;
    std::vector<open_run> open;  // given back and not yet closed, oldest first
    std::size_t open_bytes = 0;
};

// Read without the lock by every launch: true while some run may be open.
std::atomic<bool> any_open{false};

space& the_space() {
    // Never destroyed: device memory may still be freed from static destructors at exit, and the
    // records stay reachable for leak checkers.
    static space& s = *new space;
    return s;
}

std::uintptr_t align_up(std::uintptr_t v, std::size_t align) { return (v + (align - 1)) & ~std::uintptr_t{align - 1}; }

// Returns [b, e) to the free ranges, joined with its neighbours. Caller holds the lock.
void give_back(space& s, std::uintptr_t b, std::uintptr_t e) {
    auto next = s.free.lower_bound(b);
    if (next != s.free.end() && next->first == e) {
        e = next->second;
        next = s.free.erase(next);
    }
    if (next != s.free.begin()) {
        const auto prev = std::prev(next);
        if (prev->second == b) {
            prev->second = e;
            return;
        }
    }
    s.free.emplace_hint(next, b, e);
}

// Reserves one more region that can hold `need` bytes at any alignment up to `align`. The first
// page of a region is never handed out, so that running below its first allocation faults too.
bool reserve(space& s, std::size_t need, std::size_t align) {
    const int n = region_count.load(std::memory_order_relaxed);
    if (n == max_regions) return false;
    const std::size_t page = vokcuemu::detail::page_size();
    if (need > static_cast<std::size_t>(-1) / 2 - align - page) return false;
    const std::size_t minimum = need + align + page;
    std::size_t size = std::max(s.next_reservation, minimum);
    for (;;) {
        void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            const auto b = reinterpret_cast<std::uintptr_t>(p);
            region_begin[n].store(b, std::memory_order_relaxed);
            region_end[n].store(b + size, std::memory_order_relaxed);
            region_count.store(n + 1, std::memory_order_release);
            give_back(s, b + page, b + size);
            s.cursor = b + page;
            s.reserved += size;
            if (size < s.next_reservation) s.next_reservation = std::max(size, smallest_reservation);
            return true;
        }
        if (size <= minimum) return false;
        size = std::max(size / 2, minimum);
    }
}

// The first free place for `need` bytes aligned to `align`, searched from the cursor to the end
// and then from the start; 0 when there is none. Takes it out of the free ranges. Caller holds
// the lock.
std::uintptr_t take(space& s, std::size_t need, std::size_t align) {
    auto fit = [&](std::uintptr_t fb, std::uintptr_t fe, std::uintptr_t from) -> std::uintptr_t {
        const std::uintptr_t b = align_up(std::max(fb, from), align);
        return b >= fb && b < fe && fe - b >= need ? b : 0;
    };
    auto use = [&](std::map<std::uintptr_t, std::uintptr_t>::iterator it, std::uintptr_t b) {
        const std::uintptr_t fb = it->first;
        const std::uintptr_t fe = it->second;
        s.free.erase(it);
        if (b > fb) s.free.emplace(fb, b);
        if (b + need < fe) s.free.emplace(b + need, fe);
        s.cursor = b + need;
        return b;
    };
    auto it = s.free.upper_bound(s.cursor);
    if (it != s.free.begin() && std::prev(it)->second > s.cursor) --it;
    for (auto j = it; j != s.free.end(); ++j) {
        if (const std::uintptr_t b = fit(j->first, j->second, s.cursor)) return use(j, b);
    }
    for (auto j = s.free.begin(); j != s.free.end() && j->first <= s.cursor; ++j) {
        if (const std::uintptr_t b = fit(j->first, j->second, j->first)) return use(j, b);
    }
    return 0;
}

// Makes [begin, begin + bytes) inaccessible, drops its contents and returns it, with its guard
// page, to the free ranges. Caller holds the lock.
void close_run(space& s, std::uintptr_t begin, std::size_t bytes) {
    void* const p = reinterpret_cast<void*>(begin);
    // A fresh inaccessible mapping in place drops the contents and returns the memory at once.
    bool closed = mmap(p, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (!closed && mprotect(p, bytes, PROT_NONE) == 0) {
        madvise(p, bytes, MADV_DONTNEED);
        closed = true;
    }
    // Pages the system would not close stay out of use for good rather than be handed out open.
    if (closed) give_back(s, begin, begin + bytes + vokcuemu::detail::page_size());
}

// Closes the oldest open runs until `count` runs and `bytes` bytes remain at most. Caller holds
// the lock.
void close_open_runs(space& s, std::size_t count, std::size_t bytes) {
    std::size_t k = 0;
    while (k < s.open.size() && (s.open.size() - k > count || s.open_bytes > bytes)) {
        close_run(s, s.open[k].begin, s.open[k].bytes);
        s.open_bytes -= s.open[k].bytes;
        ++k;
    }
    s.open.erase(s.open.begin(), s.open.begin() + static_cast<std::ptrdiff_t>(k));
    any_open.store(!s.open.empty(), std::memory_order_release);
}

// Takes an open run of exactly `bytes` at an address aligned to `align`, the newest first; 0
// when there is none. Caller holds the lock.
std::uintptr_t take_open(space& s, std::size_t bytes, std::size_t align) {
    for (auto it = s.open.rbegin(); it != s.open.rend(); ++it) {
        if (it->bytes != bytes || (it->begin & (align - 1)) != 0) continue;
        const std::uintptr_t b = it->begin;
        s.open_bytes -= bytes;
        s.open.erase(std::next(it).base());
        any_open.store(!s.open.empty(), std::memory_order_release);
        return b;
    }
    return 0;
}

}  // namespace

namespace vokcuemu {
namespace detail {

std::size_t page_size() {
    static const std::size_t page = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return page;
}

std::uintptr_t map_pages(std::size_t bytes, std::size_t align) {
    const std::size_t page = page_size();
    if (bytes == 0 || bytes > static_cast<std::size_t>(-1) / 4) return 0;
    const std::size_t need = bytes + page;  // the pages and their guard page
    space& s = the_space();
    std::lock_guard<std::mutex> lock(s.mu);
    if (const std::uintptr_t reused = take_open(s, bytes, align)) return reused;
    std::uintptr_t b = take(s, need, align);
    if (b == 0) {
        if (!reserve(s, need, align)) return 0;
        b = take(s, need, align);
        if (b == 0) return 0;
    }
    if (mprotect(reinterpret_cast<void*>(b), bytes, PROT_READ | PROT_WRITE) != 0) {
        give_back(s, b, b + need);
        return 0;
    }
    return b;
}

void unmap_pages(std::uintptr_t begin, std::size_t bytes, bool keep_open) {
    space& s = the_space();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!keep_open || bytes > open_bytes_max) {
        close_run(s, begin, bytes);
        return;
    }
    s.open.push_back(open_run{begin, bytes});
    s.open_bytes += bytes;
    any_open.store(true, std::memory_order_release);
    close_open_runs(s, open_runs_max, open_bytes_max);
}

void close_open_pages() {
    if (!any_open.load(std::memory_order_acquire)) return;
    space& s = the_space();
    std::lock_guard<std::mutex> lock(s.mu);
    close_open_runs(s, 0, 0);
}

std::size_t reserved_bytes() {
    space& s = the_space();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.reserved;
}

bool in_device_range(const void* addr) {
    const auto a = reinterpret_cast<std::uintptr_t>(addr);
    const int n = region_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (a >= region_begin[i].load(std::memory_order_relaxed) && a < region_end[i].load(std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

}  // namespace detail
}  // namespace vokcuemu
