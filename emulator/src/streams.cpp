// Streams. Launches and copies finish inside their calls, so every stream is idle whenever a
// call returns and work given to one stream is done in order; a stream here is a checked handle
// with its device, flags and priority.
#include <atomic>
#include <map>
#include <mutex>

#include "handles.hpp"

namespace {

// The attributes a stream keeps for cudaStreamGetAttribute (its priority is kept apart).
struct stream_hints {
    cudaAccessPolicyWindow window{};
    cudaSynchronizationPolicy sync = cudaSyncPolicyAuto;
};

// The priority is always -1 or 0, because creation and cudaStreamSetAttribute both clamp it before
// storing.
struct stream_info {
    int device;
    unsigned int flags;
    int priority;
    stream_hints hints{};
};

// A function-local static is built on first use, under the language's own guard, so the table
// exists even if a static initialiser elsewhere creates a stream.
vokcuemu::detail::handle_table<stream_info>& table() {
    static vokcuemu::detail::handle_table<stream_info> t;
    return t;
}

// Default handles have no entry in the table, so code that looks a handle up must test for them
// first.
bool is_default(cudaStream_t stream) {
    return stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread;
}

// The stream's settings; false for a handle that names no live stream. Defaults for the default
// handles.
bool find(cudaStream_t stream, stream_info& info) {
    if (is_default(stream)) {
        // With no current device the device here is -1 although find returns true, which is how
        // stream_device and live_stream come to reject a default handle.
        info = stream_info{vokcuemu::detail::current_device(), cudaStreamDefault, 0, {}};
        return true;
    }
    return table().find(stream, info);
}

// The hints of the default streams, one set a device.
std::mutex default_hints_mu;
// Guarded by default_hints_mu. An entry appears on the first attribute call for its device and
// goes in drop_streams.
std::map<int, stream_hints> default_hints;

using vokcuemu::detail::context_error;
using vokcuemu::detail::record;

// The checks every call on an existing stream makes first.
cudaError_t check(cudaStream_t stream) {
    // The device's error comes before the handle's, so a faulted device reports its fault even for
    // a bad handle. Nothing is recorded here: callers pass the result to record. A live stream of
    // another device passes, unlike in valid_stream.
    if (const cudaError_t e = context_error()) return e;
    return vokcuemu::detail::live_stream(stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

}  // namespace

namespace vokcuemu {
namespace detail {

// The values run 0x1000, 0x1010, 0x1020 and so on; the atomic add gives concurrent callers
// different ones, and none is null, which would read as a default handle.
std::uintptr_t next_handle() {
    static std::atomic<std::uintptr_t> next{0x1000};
    return next.fetch_add(0x10);
}

int stream_device(cudaStream_t stream) {
    stream_info info{};
    return find(stream, info) ? info.device : -1;
}

bool live_stream(cudaStream_t stream) { return stream_device(stream) >= 0; }

int stream_flags(cudaStream_t stream) {
    stream_info info{};
    return find(stream, info) ? static_cast<int>(info.flags) : -1;
}

bool valid_stream(cudaStream_t stream) {
    const int device = stream_device(stream);
    // The sign test matters when the current device is gone: a default handle then gives -1 on
    // both sides, and equality alone would accept it.
    return device >= 0 && device == current_device();
}

void drop_streams(int device) {
    table().drop_device(device);
    std::lock_guard<std::mutex> lock(default_hints_mu);
    // Erasing the entry is the reset: the next attribute call on a default stream builds fresh
    // hints.
    default_hints.erase(device);
}

}  // namespace detail
}  // namespace vokcuemu

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithPriority(pStream, cudaStreamDefault, 0); }

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
    return cudaStreamCreateWithPriority(pStream, flags, 0);
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority) {
    if (const cudaError_t e = context_error()) return record(e);
    // Flags may be 0 or the non-blocking bit alone. On any error *pStream is left unwritten.
    if (pStream == nullptr || (flags & ~static_cast<unsigned int>(cudaStreamNonBlocking)) != 0) {
        return record(cudaErrorInvalidValue);
    }
    // Priorities outside the device's range are clamped to it, as the runtime does.
    priority = priority > 0 ? 0 : priority < -1 ? -1 : priority;
    const std::uintptr_t handle = table().add(stream_info{vokcuemu::detail::current_device(), flags, priority, {}});
    *pStream = reinterpret_cast<cudaStream_t>(handle);
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (const cudaError_t e = context_error()) return record(e);
    // A default handle is refused before the table is asked, as it can never be destroyed.
    if (is_default(stream) || !table().erase(stream)) return record(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    cudaError_t e = check(stream);
    if (e == cudaSuccess && vokcuemu::detail::capture_open()) e = vokcuemu::detail::capture_wait(stream);
    // Nothing is left to wait for, so the effect of a successful call is to trim the pools, and of
    // the stream's own device, which need not be the current one. An error, including one from an
    // open capture, skips it.
    if (e == cudaSuccess) vokcuemu::detail::release_pools(vokcuemu::detail::stream_device(stream));
    return record(e);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    if (const cudaError_t e = check(stream)) return record(e);
    return vokcuemu::detail::capture_open() ? record(vokcuemu::detail::capture_wait(stream)) : cudaSuccess;
}

// An event has always completed by the time anyone can wait for it.
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (const cudaError_t e = check(stream)) return record(e);
    if ((flags & ~static_cast<unsigned int>(cudaEventWaitExternal)) != 0) return record(cudaErrorInvalidValue);
    if (!vokcuemu::detail::live_event(event)) return record(cudaErrorInvalidResourceHandle);
    cudaError_t captured = cudaSuccess;
    // A true result covers both a wait the capture took, where captured is still cudaSuccess, and
    // one it refused, where it holds the error.
    if (vokcuemu::detail::capture_open() && vokcuemu::detail::capture_event_wait(stream, event, captured)) {
        return record(captured);
    }
    return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
    // The null test precedes the device check, so a null pointer is reported even on a faulted
    // device; cudaStreamCreateWithPriority checks in the opposite order.
    if (flags == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    stream_info info{};
    if (!find(stream, info)) return record(cudaErrorInvalidResourceHandle);
    *flags = info.flags;
    return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
    if (priority == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    stream_info info{};
    if (!find(stream, info)) return record(cudaErrorInvalidResourceHandle);
    *priority = info.priority;
    return cudaSuccess;
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
    if (const cudaError_t e = check(stream)) return record(e);
    if (callback == nullptr || flags != 0) return record(cudaErrorInvalidValue);
    // A capture records host work only as cudaLaunchHostFunc gives it.
    if (vokcuemu::detail::capture_open()) {
        if (const cudaError_t e = vokcuemu::detail::capture_wait(stream)) return record(e);
    }
    // Runs on the calling thread before this call returns, with no lock of this code held, so the
    // callback may itself make stream calls.
    callback(stream, cudaSuccess, userData);
    return cudaSuccess;
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
    if (const cudaError_t e = check(stream)) return record(e);
    if (fn == nullptr) return record(cudaErrorInvalidValue);
    cudaError_t captured = cudaSuccess;
    // fn and userData are captured by value because a graph may run this after the call has
    // returned; what userData points to must still be valid then.
    const auto run = [fn, userData](cudaStream_t) {
        fn(userData);
        return cudaSuccess;
    };
    if (vokcuemu::detail::capture_open() &&
        vokcuemu::detail::capture_work(stream, cudaGraphNodeTypeHost, run, captured)) {
        return record(captured);
    }
    // Reached only when no capture took or refused the work, so fn runs now or as a graph node,
    // never both.
    fn(userData);
    return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------------------------

namespace {

bool known_property(cudaAccessProperty p) {
    return p == cudaAccessPropertyNormal || p == cudaAccessPropertyStreaming || p == cudaAccessPropertyPersisting;
}

cudaError_t check_window(const cudaAccessPolicyWindow& w, int device) {
    int max_bytes = 0;
    if (cudaDeviceGetAttribute(&max_bytes, cudaDevAttrMaxAccessPolicyWindowSize, device) != cudaSuccess) {
        return cudaErrorInvalidDevice;
    }
    const bool ratio = w.hitRatio >= 0.0f && w.hitRatio <= 1.0f;  // false for NaN
    const bool props = known_property(w.hitProp) && known_property(w.missProp) && w.missProp != cudaAccessPropertyPersisting;
    // An empty window may have a null base; one with bytes needs a base and must fit the device's
    // maximum.
    const bool bytes = w.num_bytes <= static_cast<std::size_t>(max_bytes) && (w.num_bytes == 0 || w.base_ptr != nullptr);
    return ratio && props && bytes ? cudaSuccess : cudaErrorInvalidValue;
}

// Runs change(priority, hints) on the stream's attributes under a lock; an error for a handle that
// names no live stream.
template <class Change>
cudaError_t update_attributes(cudaStream_t stream, Change&& change) {
    // Another thread may destroy the stream after this check, so the table update below still
    // carries its own invalid-handle error.
    if (const cudaError_t e = check(stream)) return e;
    if (is_default(stream)) {
        const int device = vokcuemu::detail::current_device();
        // Default streams store no priority: change gets this scratch 0, so a getter reads 0 and
        // anything written is lost.
        int priority = 0;
        std::lock_guard<std::mutex> lock(default_hints_mu);
        // change runs with default_hints_mu held, so it must not call anything that locks it
        // again, such as drop_streams.
        return change(priority, default_hints[device], device);
    }
    return table().update(stream, cudaErrorInvalidResourceHandle,
                          [&](stream_info& info) { return change(info.priority, info.hints, info.device); });
}

}  // namespace

cudaError_t cudaStreamSetAttribute(cudaStream_t stream, cudaStreamAttrID attr, const cudaStreamAttrValue* value) {
    if (value == nullptr) return record(cudaErrorInvalidValue);
    return record(update_attributes(stream, [&](int& priority, stream_hints& hints, int device) {
        switch (attr) {
            case cudaLaunchAttributeAccessPolicyWindow: {
                const cudaError_t e = check_window(value->accessPolicyWindow, device);
                // Stored only once it has passed, so a refused window leaves the previous one in
                // place.
                if (e == cudaSuccess) hints.window = value->accessPolicyWindow;
                return e;
            }
            case cudaLaunchAttributeSynchronizationPolicy:
                if (value->syncPolicy < cudaSyncPolicyAuto || value->syncPolicy > cudaSyncPolicyBlockingSync) {
                    return cudaErrorInvalidValue;
                }
                hints.sync = value->syncPolicy;
                return cudaSuccess;
            case cudaLaunchAttributePriority:
                // Refused because the priority passed for a default stream is a temporary, and a
                // success would report a change that was dropped.
                if (is_default(stream)) return cudaErrorInvalidValue;
                // The same clamp as at creation: 5 becomes 0 and -7 becomes -1.
                priority = value->priority > 0 ? 0 : value->priority < -1 ? -1 : value->priority;
                return cudaSuccess;
            default: return cudaErrorInvalidValue;
        }
    }));
}

cudaError_t cudaStreamGetAttribute(cudaStream_t stream, cudaStreamAttrID attr, cudaStreamAttrValue* value_out) {
    if (value_out == nullptr) return record(cudaErrorInvalidValue);
    // Reading goes through the same locked path as setting, so a window is not copied while
    // another thread replaces it. Only the member that attr selects is written, and none on an
    // error.
    return record(update_attributes(stream, [&](int& priority, stream_hints& hints, int) {
        switch (attr) {
            case cudaLaunchAttributeAccessPolicyWindow: value_out->accessPolicyWindow = hints.window; return cudaSuccess;
            case cudaLaunchAttributeSynchronizationPolicy: value_out->syncPolicy = hints.sync; return cudaSuccess;
            case cudaLaunchAttributePriority: value_out->priority = priority; return cudaSuccess;
            default: return cudaErrorInvalidValue;
        }
    }));
}
