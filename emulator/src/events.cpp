// Events. Work is done inside the calls that give it, so an event completes when it is recorded:
// it keeps the time of the cudaEventRecord call, on a steady clock.
#include <chrono>

#include "handles.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

struct event_info {
    int device;
    unsigned int flags;
    bool recorded;
    clock_type::time_point at;
};

vokcuemu::detail::handle_table<event_info>& table() {
    static vokcuemu::detail::handle_table<event_info> t;
    return t;
}

bool find(cudaEvent_t event, event_info& info) { return table().find(event, info); }

using vokcuemu::detail::context_error;
using vokcuemu::detail::record;

constexpr unsigned int known_flags = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;

}  // namespace

namespace vokcuemu {
namespace detail {

bool live_event(cudaEvent_t event) {
    event_info info{};
    return find(event, info);
}

void drop_events(int device) { table().drop_device(device); }

}  // namespace detail
}  // namespace vokcuemu

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (const cudaError_t e = context_error()) return record(e);
    // An interprocess event must also be one without timing.
    const bool interprocess_timed = (flags & cudaEventInterprocess) != 0 && (flags & cudaEventDisableTiming) == 0;
    if (event == nullptr || (flags & ~known_flags) != 0 || interprocess_timed) return record(cudaErrorInvalidValue);
    const std::uintptr_t handle =
        table().add(event_info{vokcuemu::detail::current_device(), flags, false, clock_type::time_point{}});
    *event = reinterpret_cast<cudaEvent_t>(handle);
    return cudaSuccess;
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
    if ((flags & ~static_cast<unsigned int>(cudaEventRecordExternal)) != 0) {
        if (const cudaError_t e = context_error()) return record(e);
        return record(cudaErrorInvalidValue);
    }
    return cudaEventRecord(event, stream);
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (const cudaError_t e = context_error()) return record(e);
    const int stream_device = vokcuemu::detail::stream_device(stream);
    // In a capture, the event stands for the captured work before it, for streams that wait for it.
    cudaError_t captured = cudaSuccess;
    if (vokcuemu::detail::capture_open() && stream_device >= 0 && vokcuemu::detail::live_event(event) &&
        vokcuemu::detail::capture_event_record(event, stream, captured)) {
        return record(captured);
    }
    const clock_type::time_point now = clock_type::now();
    // The event and the stream must belong to the same device.
    return record(table().update(event, cudaErrorInvalidResourceHandle, [&](event_info& info) {
        if (stream_device < 0 || stream_device != info.device) return cudaErrorInvalidResourceHandle;
        info.recorded = true;
        info.at = now;
        return cudaSuccess;
    }));
}

// A recorded event has completed, and one never recorded has nothing to wait for.
cudaError_t cudaEventQuery(cudaEvent_t event) {
    if (const cudaError_t e = context_error()) return record(e);
    if (!vokcuemu::detail::live_event(event)) return record(cudaErrorInvalidResourceHandle);
    return vokcuemu::detail::capture_open() ? record(vokcuemu::detail::captured_event_error(event)) : cudaSuccess;
}

// As a synchronisation, it lets the memory pools of the event's device give memory back.
cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (const cudaError_t e = context_error()) return record(e);
    event_info info{};
    if (!find(event, info)) return record(cudaErrorInvalidResourceHandle);
    if (vokcuemu::detail::capture_open()) {
        if (const cudaError_t e = vokcuemu::detail::captured_event_error(event)) return record(e);
    }
    vokcuemu::detail::release_pools(info.device);
    return cudaSuccess;
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (ms == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = context_error()) return record(e);
    event_info a{};
    event_info b{};
    // Both events must exist, have been recorded and keep time.
    const bool timed = find(start, a) && find(end, b) && a.recorded && b.recorded &&
                       ((a.flags | b.flags) & cudaEventDisableTiming) == 0;
    if (!timed) return record(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(b.at - a.at).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (const cudaError_t e = context_error()) return record(e);
    if (!table().erase(event)) return record(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}
