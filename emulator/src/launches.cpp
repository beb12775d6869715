// The launch calls that name a kernel by address (cudaLaunchKernel, cudaLaunchKernelExC,
// cudaLaunchCooperativeKernel), the kernels they know, and launch attributes.
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state.hpp"

// Launches kernels that the caller names only by address. Registering a kernel stores a function
// that can turn an untyped argument array into a typed stored_call, and a later launch looks that
// function up, builds the call, checks the launch attributes and runs the grid. The public launch
// calls differ only in how they fill the launch_config, the attributes and the cooperative flag
// before they meet in launch_known. The registry and the set of addresses already reported share
// one mutex, and a kernel has to be registered before a launch by address can find it.
__thread dim3 vokcuemu_blockDim{0, 0, 0};
__thread dim3 vokcuemu_gridDim{0, 0, 0};

namespace {

using vokcuemu::detail::call_from_args_fn;
using vokcuemu::detail::record;
using vokcuemu::detail::stored_call;

std::mutex registry_mu;

// Built on first use, so a registration made during another source's static initialisation still
// finds a constructed map. Callers hold registry_mu.
std::unordered_map<const void*, call_from_args_fn>& registry() {
    static std::unordered_map<const void*, call_from_args_fn> r;
    return r;
}

// What the attributes ask of a launch beyond its shape.
struct launch_extras {
    bool cooperative = false;
    std::vector<cudaEvent_t> completion_events;
};

// Every attribute a compute-capability-6.1 device can honour is accepted; hints (priorities,
// cache windows, memory domains, preferred clusters) change nothing here, since the work runs in
// stream order at once. A cluster of more than one block needs compute capability 9.0.
cudaError_t read_attributes(const cudaLaunchAttribute* attributes, unsigned int count, launch_extras& extras) {
    // A null array is fine when the count is 0, which is what the calls without attributes pass.
    if (count > 0 && attributes == nullptr) return cudaErrorInvalidValue;
    for (unsigned int i = 0; i < count; ++i) {
        const cudaLaunchAttributeValue& v = attributes[i].val;
        switch (attributes[i].id) {
            case cudaLaunchAttributeIgnore:
            case cudaLaunchAttributeAccessPolicyWindow:
            case cudaLaunchAttributeSynchronizationPolicy:
            case cudaLaunchAttributeClusterSchedulingPolicyPreference:
            case cudaLaunchAttributeProgrammaticStreamSerialization:
            case cudaLaunchAttributePriority:
            case cudaLaunchAttributeMemSyncDomainMap:
            case cudaLaunchAttributeMemSyncDomain:
            case cudaLaunchAttributePreferredClusterDimension:
            case cudaLaunchAttributeDeviceUpdatableKernelNode: break;
            // Once set, the flag stays: a later cooperative attribute with value 0 does not undo
            // an earlier nonzero one.
            case cudaLaunchAttributeCooperative: extras.cooperative = extras.cooperative || v.cooperative != 0; break;
            case cudaLaunchAttributeClusterDimension:
                // A zero side is a malformed value, whereas 2x1x1 is well formed and gets the
                // not-supported code instead.
                if (v.clusterDim.x == 0 || v.clusterDim.y == 0 || v.clusterDim.z == 0) return cudaErrorInvalidValue;
                if (v.clusterDim.x * v.clusterDim.y * v.clusterDim.z != 1) return cudaErrorNotSupported;
                break;
            case cudaLaunchAttributeProgrammaticEvent:
                // Events are checked here, before anything runs, so a dead handle fails the launch
                // without starting the kernel. They are only collected now and recorded after the
                // grid has been launched.
                if (!vokcuemu::detail::live_event(v.programmaticEvent.event)) return cudaErrorInvalidResourceHandle;
                extras.completion_events.push_back(v.programmaticEvent.event);
                break;
            case cudaLaunchAttributeLaunchCompletionEvent:
                if (!vokcuemu::detail::live_event(v.launchCompletionEvent.event)) {
                    return cudaErrorInvalidResourceHandle;
                }
                extras.completion_events.push_back(v.launchCompletionEvent.event);
                break;
            case cudaLaunchAttributePreferredSharedMemoryCarveout:
                // Accepts 0 to 100 and also ~0u; 101, for example, is refused.
                if (v.sharedMemCarveout > 100 && v.sharedMemCarveout != ~0u) return cudaErrorInvalidValue;
                break;
            // An id without a case fails the whole launch, so a newly supported attribute needs
            // its case above even if it is only a hint.
            default: return cudaErrorInvalidValue;
        }
    }
    return cudaSuccess;
}

std::unordered_set<const void*>& reported() {
    static std::unordered_set<const void*> r;
    return r;
}

}  // namespace

namespace vokcuemu {
namespace detail {

void refuse_null_kernel() { record(cudaErrorInvalidDeviceFunction); }

// Returns the code without recording it, which is left to the caller. It takes registry_mu, which
// is not recursive, so callers must have released it first.
cudaError_t unknown_kernel(const void* kernel, const char* call) {
    if (kernel == nullptr) return cudaErrorInvalidDeviceFunction;
    std::lock_guard<std::mutex> lock(registry_mu);
    // The insertion succeeds only once per address, so a loop that keeps launching the same
    // unknown kernel prints one message, even if it switches between launch calls.
    if (reported().insert(kernel).second) {
        std::fprintf(stderr,
                     "vokcuemu: %s: the kernel at %p is known only by its address, which does not tell the host "
                     "backend its parameter types; name the kernel itself (not (void*)kernel) in this call or in "
                     "one before it, or call vokcuemu::register_kernel(kernel) once\n",
                     call, kernel);
    }
    return cudaErrorInvalidDeviceFunction;
}

void register_kernel(const void* kernel, call_from_args_fn from_args) {
    std::lock_guard<std::mutex> lock(registry_mu);
    // emplace keeps an existing entry, so registering the same address again changes nothing.
    registry().emplace(kernel, from_args);
}

bool call_from_registry(const void* kernel, void** args, stored_call& call) {
    call_from_args_fn from_args = nullptr;
    {
        // The lock covers only the lookup. from_args is called after its release, so it could
        // itself register a kernel without deadlocking.
        std::lock_guard<std::mutex> lock(registry_mu);
        const auto it = registry().find(kernel);
        if (it == registry().end()) return false;
        from_args = it->second;
    }
    call = from_args(kernel, args);
    return true;
}

void run_stored(const launch_config& config, const stored_call& call, bool cooperative) {
    // A launch made outside host mode is handed over here and never reaches the capture or the
    // host grid path; the cooperative flag is not passed along.
    if (vokcuemu_thread.mode != mode_host) {
        launch_from_device(config, call);
        return;
    }
    // When capture_grid returns true the grid does not run here; when it returns false the launch
    // goes on as an ordinary one.
    if (capture_open() && capture_grid(config, call, cooperative)) return;
    // The job holds a bare pointer into call, so call must outlive the use that run_grid makes of
    // it.
    const grid_job job{config, call.run_threads, call.run_one, call.call.get(), call.grid_stride, cooperative};
    run_grid(job);
}

// Checks come first and return before the pending error is cleared or the kernel starts. The
// cooperative argument and the cooperative attribute count equally: either one brings in the
// residency check.
cudaError_t launch_with_attributes(const launch_config& config, const stored_call& call, const void* kernel,
                                   const cudaLaunchAttribute* attributes, unsigned int count, bool cooperative) {
    if (const cudaError_t e = context_error()) return record(e);
    launch_extras extras;
    if (const cudaError_t e = read_attributes(attributes, count, extras)) return record(e);
    if (cooperative || extras.cooperative) {
        // A grid that cannot be resident at once could never pass a grid-wide barrier on a GPU.
        // A shape the device cannot run at all is the launch's configuration error instead.
        const std::uint64_t blocks = std::uint64_t{config.grid.x} * config.grid.y * config.grid.z;
        const int resident =
            resident_blocks(kernel, config.block.x * config.block.y * config.block.z, config.shared_bytes);
        // The block count is 64 bits wide because a grid of 2048x2048x1024 has 2^32 blocks, which
        // would wrap to 0 in 32 bits and slip under the limit.
        if (resident > 0 && blocks > static_cast<std::uint64_t>(resident)) {
            return record(cudaErrorCooperativeLaunchTooLarge);
        }
    }
    // The launch's own error is what it leaves pending; an earlier pending error stays when the
    // launch adds none.
    const cudaError_t earlier = cudaPeekAtLastError();
    // With nothing pending, whatever the peek after run_stored finds was raised by this launch and
    // not by an older call.
    clear_pending();
    launch_config bounded = config;
    bounded.max_threads = kernel_max_threads(kernel);
    run_stored(bounded, call, cooperative || extras.cooperative);
    const cudaError_t e = cudaPeekAtLastError();
    // A failed launch returns before the completion events are recorded, and its error replaces
    // the earlier one.
    if (e != cudaSuccess) return e;
    record(earlier);
    // Events are recorded in attribute order on the launch's own stream. If one fails, the rest
    // are skipped and its error is returned, although the kernel has already been launched.
    for (cudaEvent_t event : extras.completion_events) {
        if (const cudaError_t r = cudaEventRecord(event, config.stream)) return r;
    }
    return cudaSuccess;
}

}  // namespace detail
}  // namespace vokcuemu

namespace {

// A context error wins over an unknown kernel, and an unknown kernel wins over bad attributes,
// since those are read only after the call has been built.
cudaError_t launch_known(const void* func, const vokcuemu::launch_config& config, void** args,
                         const cudaLaunchAttribute* attributes, unsigned int count, bool cooperative) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    stored_call call;
    // A null address skips the registry, and unknown_kernel then returns its code without printing
    // anything.
    if (func == nullptr || !vokcuemu::detail::call_from_registry(func, args, call)) {
        return record(vokcuemu::detail::unknown_kernel(func, cooperative ? "cudaLaunchCooperativeKernel" : "cudaLaunchKernel"));
    }
    return vokcuemu::detail::launch_with_attributes(config, call, func, attributes, count, cooperative);
}

}  // namespace

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem,
                             cudaStream_t stream) {
    return launch_known(func, vokcuemu::launch_config{gridDim, blockDim, sharedMem, stream}, args, nullptr, 0, false);
}

cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem, cudaStream_t stream) {
    return launch_known(func, vokcuemu::launch_config{gridDim, blockDim, sharedMem, stream}, args, nullptr, 0, true);
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
    if (config == nullptr) {
        // Keeps the order of launch_known: a context error is reported ahead of the null config.
        if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
        return record(cudaErrorInvalidValue);
    }
    const vokcuemu::launch_config shape{config->gridDim, config->blockDim, config->dynamicSmemBytes, config->stream};
    // Passing false does not rule out a cooperative launch, because an attribute in attrs can
    // still ask for one.
    return launch_known(func, shape, args, config->attrs, config->numAttrs, false);
}

// The handle given out is the symbol's own address, so it finds the same registry entry as the
// symbol. On failure *functionPtr is left untouched.
cudaError_t cudaGetFuncBySymbol(cudaFunction_t* functionPtr, const void* symbolPtr) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (functionPtr == nullptr) return record(cudaErrorInvalidValue);
    bool known = false;
    {
        // The scope ends the lock before unknown_kernel, which locks the same mutex, is called.
        std::lock_guard<std::mutex> lock(registry_mu);
        known = symbolPtr != nullptr && registry().count(symbolPtr) != 0;
    }
    if (!known) return record(vokcuemu::detail::unknown_kernel(symbolPtr, "cudaGetFuncBySymbol"));
    *functionPtr = static_cast<cudaFunction_t>(const_cast<void*>(symbolPtr));
    return cudaSuccess;
}
