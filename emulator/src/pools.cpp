// Stream-ordered allocation and its memory pools.
//
// Work given to a stream is done when its call returns, so a stream-ordered allocation is made,
// and its free done, at once. A pool's allocations are device allocations as cudaMalloc's are
// (guard pages, checks, injected failures); the pool itself is a checked handle with a GPU pool's
// settings and accounting. The bytes a pool reserves are those in use plus freed ones it keeps
// for its next allocations, as a GPU's pool keeps them mapped: a synchronisation gives back what
// lies above the release threshold, and cudaMemPoolTrimTo what lies above its argument. Freed
// memory itself is closed as all freed device memory is, so a stale pointer into a pool faults
// like any other.
#include <array>
#include <map>
#include <mutex>

#include "state.hpp"

namespace {

constexpr std::size_t devices = static_cast<std::size_t>(vokcuemu::max_devices);

struct pool_info {
    int device;
    bool is_default;
    bool destroyed;                // no longer a handle; kept while memory from it is allocated
    std::size_t max_size;          // 0: no limit of its own
    unsigned long long threshold;  // cudaMemPoolAttrReleaseThreshold
    std::size_t used;              // bytes of live allocations
    std::size_t kept;              // freed bytes still reserved
    std::size_t used_high;
    std::size_t reserved_high;
    int reuse[3];                       // the reuse attributes, in the order of their numbers
    std::array<bool, devices> access;  // read-write access of other devices

    std::size_t reserved() const { return used + kept; }
};

pool_info fresh_pool(int device, bool is_default, std::size_t max_size) {
    pool_info p{};
    p.device = device;
    p.is_default = is_default;
    p.max_size = max_size;
    p.reuse[0] = p.reuse[1] = p.reuse[2] = 1;
    return p;
}

struct pool_state {
    std::mutex mu;
    std::map<std::uintptr_t, pool_info> pools;
    std::array<std::uintptr_t, devices> defaults{};
    std::array<std::uintptr_t, devices> current{};

    pool_state() {
        for (std::size_t d = 0; d < devices; ++d) {
            const std::uintptr_t h = vokcuemu::detail::next_handle();
            pools.emplace(h, fresh_pool(static_cast<int>(d), true, 0));
            defaults[d] = current[d] = h;
        }
    }
};

pool_state& state() {
    // Never destroyed, as the device memory's records are not: memory freed at exit is counted.
    static pool_state& s = *new pool_state;
    return s;
}

std::uintptr_t key(cudaMemPool_t pool) { return reinterpret_cast<std::uintptr_t>(pool); }

// The live pool a handle names, or null. Caller holds the lock.
pool_info* find(pool_state& s, cudaMemPool_t pool) {
    const auto it = s.pools.find(key(pool));
    return it == s.pools.end() || it->second.destroyed ? nullptr : &it->second;
}

// Keeps at most `limit` bytes reserved, never less than those in use.
void release_above(pool_info& p, unsigned long long limit) {
    if (p.reserved() > limit) p.kept = limit > p.used ? static_cast<std::size_t>(limit - p.used) : 0;
}

bool valid_device(int device) { return device >= 0 && device < vokcuemu::detail::device_count(); }

using vokcuemu::detail::context_error;
using vokcuemu::detail::record;

// The checks of a call on a pool: the device's state, then the handle.
template <class Body>
cudaError_t on_pool(cudaMemPool_t pool, Body&& body) {
    if (const cudaError_t e = context_error()) return record(e);
    pool_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    pool_info* const p = find(s, pool);
    return record(p == nullptr ? cudaErrorInvalidValue : body(s, *p));
}

}  // namespace

namespace vokcuemu {
namespace detail {

cudaError_t pool_take(std::uintptr_t pool, std::size_t bytes) {
    pool_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.pools.find(pool);
    if (it == s.pools.end() || it->second.destroyed) return cudaErrorInvalidValue;
    pool_info& p = it->second;
    if (p.max_size != 0 && (p.used > p.max_size || bytes > p.max_size - p.used)) return cudaErrorMemoryAllocation;
    p.used += bytes;
    p.kept -= p.kept < bytes ? p.kept : bytes;  // freed bytes are reused first
    if (p.used > p.used_high) p.used_high = p.used;
    if (p.reserved() > p.reserved_high) p.reserved_high = p.reserved();
    return cudaSuccess;
}

void pool_give(std::uintptr_t pool, std::size_t bytes) {
    pool_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.pools.find(pool);
    if (it == s.pools.end()) return;
    pool_info& p = it->second;
    p.used -= bytes;
    if (p.destroyed) {
        if (p.used == 0) s.pools.erase(it);
    } else {
        p.kept += bytes;
    }
}

void release_pools(int device) {
    pool_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& entry : s.pools) {
        if (entry.second.device == device) release_above(entry.second, entry.second.threshold);
    }
}

void drop_pools(int device) {
    pool_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::size_t d = static_cast<std::size_t>(device);
    for (auto it = s.pools.begin(); it != s.pools.end();) {
        pool_info& p = it->second;
        if (p.device != device || p.is_default) {
            ++it;
        } else if (p.used == 0) {
            it = s.pools.erase(it);
        } else {
            p.destroyed = true;
            ++it;
        }
    }
    s.pools[s.defaults[d]] = fresh_pool(device, true, 0);
    s.current[d] = s.defaults[d];
}

}  // namespace detail
}  // namespace vokcuemu

// ---------------------------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------------------------

cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream) {
    if (const cudaError_t e = context_error()) return record(e);
    const int device = vokcuemu::detail::stream_device(hStream);
    if (device < 0) return record(cudaErrorInvalidResourceHandle);
    std::uintptr_t pool = 0;
    {
        pool_state& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        pool = s.current[static_cast<std::size_t>(device)];
    }
    return vokcuemu::detail::allocate_in_pool(devPtr, size, device, pool);
}

cudaError_t cudaMallocFromPoolAsync(void** ptr, std::size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
    if (const cudaError_t e = context_error()) return record(e);
    int device = -1;
    {
        pool_state& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        if (const pool_info* p = find(s, memPool)) device = p->device;
    }
    if (device < 0) return record(cudaErrorInvalidValue);
    if (!vokcuemu::detail::live_stream(stream)) return record(cudaErrorInvalidResourceHandle);
    return vokcuemu::detail::allocate_in_pool(ptr, size, device, key(memPool));
}

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream) {
    if (const cudaError_t e = context_error()) return record(e);
    if (!vokcuemu::detail::live_stream(hStream)) return record(cudaErrorInvalidResourceHandle);
    return cudaFree(devPtr);
}

// ---------------------------------------------------------------------------------------------
// A device's pools
// ---------------------------------------------------------------------------------------------

namespace {

// The default (or else the current) pool of a device.
cudaError_t device_pool(cudaMemPool_t* memPool, int device, bool default_pool) {
    if (const cudaError_t e = context_error()) return record(e);
    if (memPool == nullptr) return record(cudaErrorInvalidValue);
    if (!valid_device(device)) return record(cudaErrorInvalidDevice);
    pool_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::size_t d = static_cast<std::size_t>(device);
    *memPool = reinterpret_cast<cudaMemPool_t>(default_pool ? s.defaults[d] : s.current[d]);
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) { return device_pool(memPool, device, true); }

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device) { return device_pool(memPool, device, false); }

cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool) {
    if (!valid_device(device)) return record(cudaErrorInvalidDevice);
    return on_pool(memPool, [&](pool_state& s, pool_info& p) {
        if (p.device != device) return cudaErrorInvalidValue;
        s.current[static_cast<std::size_t>(device)] = key(memPool);
        return cudaSuccess;
    });
}

cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps) {
    if (const cudaError_t e = context_error()) return record(e);
    if (memPool == nullptr || poolProps == nullptr) return record(cudaErrorInvalidValue);
    const cudaMemPoolProps& props = *poolProps;
    if (props.allocType != cudaMemAllocationTypePinned) return record(cudaErrorInvalidValue);
    const int handles = static_cast<int>(props.handleTypes);
    if ((handles & ~(cudaMemHandleTypePosixFileDescriptor | cudaMemHandleTypeWin32 | cudaMemHandleTypeWin32Kmt)) != 0) {
        return record(cudaErrorInvalidValue);
    }
    // Windows handles do not exist on this platform; pools of host memory are not emulated.
    if ((handles & (cudaMemHandleTypeWin32 | cudaMemHandleTypeWin32Kmt)) != 0) return record(cudaErrorNotSupported);
    switch (props.location.type) {
        case cudaMemLocationTypeDevice: break;
        case cudaMemLocationTypeHost:
        case cudaMemLocationTypeHostNuma:
        case cudaMemLocationTypeHostNumaCurrent: return record(cudaErrorNotSupported);
        default: return record(cudaErrorInvalidValue);
    }
    if (!valid_device(props.location.id)) return record(cudaErrorInvalidDevice);
    const std::uintptr_t handle = vokcuemu::detail::next_handle();
    {
        pool_state& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        s.pools.emplace(handle, fresh_pool(props.location.id, false, props.maxSize));
    }
    *memPool = reinterpret_cast<cudaMemPool_t>(handle);
    return cudaSuccess;
}

cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool) {
    return on_pool(memPool, [&](pool_state& s, pool_info& p) {
        if (p.is_default) return cudaErrorInvalidValue;
        const std::size_t d = static_cast<std::size_t>(p.device);
        if (s.current[d] == key(memPool)) s.current[d] = s.defaults[d];
        if (p.used == 0) {
            s.pools.erase(key(memPool));
        } else {
            p.destroyed = true;
        }
        return cudaSuccess;
    });
}

// ---------------------------------------------------------------------------------------------
// Attributes, trimming and access
// ---------------------------------------------------------------------------------------------

cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    if (value == nullptr) return record(cudaErrorInvalidValue);
    return on_pool(memPool, [&](pool_state&, pool_info& p) {
        const auto u64 = [&] { return *static_cast<const unsigned long long*>(value); };
        switch (attr) {
            case cudaMemPoolReuseFollowEventDependencies:
            case cudaMemPoolReuseAllowOpportunistic:
            case cudaMemPoolReuseAllowInternalDependencies:
                p.reuse[attr - cudaMemPoolReuseFollowEventDependencies] = *static_cast<const int*>(value) != 0;
                return cudaSuccess;
            case cudaMemPoolAttrReleaseThreshold: p.threshold = u64(); return cudaSuccess;
            case cudaMemPoolAttrReservedMemHigh:
                if (u64() != 0) return cudaErrorInvalidValue;
                p.reserved_high = p.reserved();
                return cudaSuccess;
            case cudaMemPoolAttrUsedMemHigh:
                if (u64() != 0) return cudaErrorInvalidValue;
                p.used_high = p.used;
                return cudaSuccess;
            default: return cudaErrorInvalidValue;  // the current values are read only
        }
    });
}

cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    if (value == nullptr) return record(cudaErrorInvalidValue);
    return on_pool(memPool, [&](pool_state&, pool_info& p) {
        unsigned long long v = 0;
        switch (attr) {
            case cudaMemPoolReuseFollowEventDependencies:
            case cudaMemPoolReuseAllowOpportunistic:
            case cudaMemPoolReuseAllowInternalDependencies:
                *static_cast<int*>(value) = p.reuse[attr - cudaMemPoolReuseFollowEventDependencies];
                return cudaSuccess;
            case cudaMemPoolAttrReleaseThreshold: v = p.threshold; break;
            case cudaMemPoolAttrReservedMemCurrent: v = p.reserved(); break;
            case cudaMemPoolAttrReservedMemHigh: v = p.reserved_high; break;
            case cudaMemPoolAttrUsedMemCurrent: v = p.used; break;
            case cudaMemPoolAttrUsedMemHigh: v = p.used_high; break;
            default: return cudaErrorInvalidValue;
        }
        *static_cast<unsigned long long*>(value) = v;
        return cudaSuccess;
    });
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep) {
    return on_pool(memPool, [&](pool_state&, pool_info& p) {
        release_above(p, minBytesToKeep);
        return cudaSuccess;
    });
}

cudaError_t cudaMemPoolSetAccess(cudaMemPool_t memPool, const cudaMemAccessDesc* descList, std::size_t count) {
    if (descList == nullptr && count > 0) return record(cudaErrorInvalidValue);
    return on_pool(memPool, [&](pool_state&, pool_info& p) {
        // Every entry is checked before any takes effect.
        for (std::size_t i = 0; i < count; ++i) {
            const cudaMemAccessDesc& d = descList[i];
            if (d.location.type != cudaMemLocationTypeDevice) return cudaErrorInvalidValue;
            if (!valid_device(d.location.id)) return cudaErrorInvalidDevice;
            // Pools map memory read-write or not at all, and always for their own device.
            const bool read_write = d.flags == cudaMemAccessFlagsProtReadWrite;
            if (!read_write && d.flags != cudaMemAccessFlagsProtNone) return cudaErrorInvalidValue;
            if (d.location.id == p.device && !read_write) return cudaErrorInvalidValue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            p.access[static_cast<std::size_t>(descList[i].location.id)] = descList[i].flags == cudaMemAccessFlagsProtReadWrite;
        }
        return cudaSuccess;
    });
}

cudaError_t cudaMemPoolGetAccess(cudaMemAccessFlags* flags, cudaMemPool_t memPool, cudaMemLocation* location) {
    if (flags == nullptr || location == nullptr) return record(cudaErrorInvalidValue);
    return on_pool(memPool, [&](pool_state&, pool_info& p) {
        if (location->type != cudaMemLocationTypeDevice) return cudaErrorInvalidValue;
        if (!valid_device(location->id)) return cudaErrorInvalidDevice;
        const bool read_write = location->id == p.device || p.access[static_cast<std::size_t>(location->id)];
        *flags = read_write ? cudaMemAccessFlagsProtReadWrite : cudaMemAccessFlagsProtNone;
        return cudaSuccess;
    });
}
