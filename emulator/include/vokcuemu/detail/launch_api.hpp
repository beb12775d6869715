// The runtime's launch calls: cudaLaunchKernel, cudaLaunchKernelEx with launch attributes and
// cudaLaunchCooperativeKernel.
//
// Their C forms name a kernel by address and pass its arguments as an array of pointers, which
// the host backend cannot turn into a call without the kernel's parameter types. The runtime
// learns them from every call that names a kernel with its type (these calls' typed forms, the
// attribute and occupancy calls, cudaGetFuncBySymbol, vokcuemu::register_kernel); a C form given
// a kernel it never learnt fails with cudaErrorInvalidDeviceFunction.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_LAUNCH_API_HPP
#define VOKCUEMU_DETAIL_LAUNCH_API_HPP

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Launch attributes
// ---------------------------------------------------------------------------------------------

enum cudaLaunchAttributeID : int {
    cudaLaunchAttributeIgnore = 0,
    cudaLaunchAttributeAccessPolicyWindow = 1,
    cudaLaunchAttributeCooperative = 2,
    cudaLaunchAttributeSynchronizationPolicy = 3,
    cudaLaunchAttributeClusterDimension = 4,
    cudaLaunchAttributeClusterSchedulingPolicyPreference = 5,
    cudaLaunchAttributeProgrammaticStreamSerialization = 6,
    cudaLaunchAttributeProgrammaticEvent = 7,
    cudaLaunchAttributePriority = 8,
    cudaLaunchAttributeMemSyncDomainMap = 9,
    cudaLaunchAttributeMemSyncDomain = 10,
    cudaLaunchAttributePreferredClusterDimension = 11,
    cudaLaunchAttributeLaunchCompletionEvent = 12,
    cudaLaunchAttributeDeviceUpdatableKernelNode = 13,
    cudaLaunchAttributePreferredSharedMemoryCarveout = 14
};

enum cudaAccessProperty : int {
    cudaAccessPropertyNormal = 0,
    cudaAccessPropertyStreaming = 1,
    cudaAccessPropertyPersisting = 2
};

struct cudaAccessPolicyWindow {
    void* base_ptr;
    std::size_t num_bytes;
    float hitRatio;
    enum cudaAccessProperty hitProp;
    enum cudaAccessProperty missProp;
};

enum cudaSynchronizationPolicy : int {
    cudaSyncPolicyAuto = 1,
    cudaSyncPolicySpin = 2,
    cudaSyncPolicyYield = 3,
    cudaSyncPolicyBlockingSync = 4
};

enum cudaClusterSchedulingPolicy : int {
    cudaClusterSchedulingPolicyDefault = 0,
    cudaClusterSchedulingPolicySpread = 1,
    cudaClusterSchedulingPolicyLoadBalancing = 2
};

struct cudaLaunchMemSyncDomainMap {
    unsigned char default_;
    unsigned char remote;
};

enum cudaLaunchMemSyncDomain : int {
    cudaLaunchMemSyncDomainDefault = 0,
    cudaLaunchMemSyncDomainRemote = 1
};

typedef struct CUgraphDeviceUpdatableNode_st* cudaGraphDeviceNode_t;

union cudaLaunchAttributeValue {
    char pad[64];
    struct cudaAccessPolicyWindow accessPolicyWindow;
    int cooperative;
    enum cudaSynchronizationPolicy syncPolicy;
    struct {
        unsigned int x;
        unsigned int y;
        unsigned int z;
    } clusterDim;
    enum cudaClusterSchedulingPolicy clusterSchedulingPolicyPreference;
    int programmaticStreamSerializationAllowed;
    struct {
        cudaEvent_t event;
        int flags;
        int triggerAtBlockStart;
    } programmaticEvent;
    int priority;
    cudaLaunchMemSyncDomainMap memSyncDomainMap;
    cudaLaunchMemSyncDomain memSyncDomain;
    struct {
        unsigned int x;
        unsigned int y;
        unsigned int z;
    } preferredClusterDim;
    struct {
        cudaEvent_t event;
        int flags;
    } launchCompletionEvent;
    struct {
        int deviceUpdatable;
        cudaGraphDeviceNode_t devNode;
    } deviceUpdatableKernelNode;
    unsigned int sharedMemCarveout;
};

struct cudaLaunchAttribute {
    cudaLaunchAttributeID id;
    char pad[8 - sizeof(cudaLaunchAttributeID)];
    cudaLaunchAttributeValue val;
};

struct cudaLaunchConfig_t {
    dim3 gridDim;
    dim3 blockDim;
    std::size_t dynamicSmemBytes;
    cudaStream_t stream;
    cudaLaunchAttribute* attrs;
    unsigned int numAttrs;
};

// ---------------------------------------------------------------------------------------------
// Kernels known by address
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {
namespace detail {

// Builds a kernel's call from the array of pointers to its arguments.
using call_from_args_fn = stored_call (*)(const void* kernel, void** args);

// Teaches the runtime a kernel's parameter types; registering a kernel again changes nothing.
void register_kernel(const void* kernel, call_from_args_fn from_args);

// The call of a registered kernel, false for an address never registered.
bool call_from_registry(const void* kernel, void** args, stored_call& call);

template <class... P, std::size_t... I>
stored_call call_with_args(void (*kernel)(P...), void** args, std::index_sequence<I...>) {
    using args_t = std::tuple<std::decay_t<P>...>;
    // A kernel without parameters may be given a null array.
    static_cast<void>(args);
    return store_call(pointer_call<void (*)(P...), args_t>{kernel, args_t(*static_cast<std::decay_t<P>*>(args[I])...)},
                      false);
}

template <class... P>
stored_call call_from_args(const void* kernel, void** args) {
    const auto typed = reinterpret_cast<void (*)(P...)>(const_cast<void*>(kernel));
    return call_with_args(typed, args, std::index_sequence_for<P...>{});
}

// The address by which the C forms know a kernel, registered with its types.
template <class... P>
const void* known_kernel(void (*kernel)(P...)) {
    const void* address = reinterpret_cast<const void*>(kernel);
    register_kernel(address, &call_from_args<P...>);
    return address;
}

// The checks and the run shared by the launch calls, once the call is built. `attributes` may be
// null when `count` is 0; `kernel` is the address the occupancy limit of a cooperative launch is
// computed for.
cudaError_t launch_with_attributes(const launch_config& config, const stored_call& call, const void* kernel,
                                   const cudaLaunchAttribute* attributes, unsigned int count, bool cooperative);

}  // namespace detail

// Lets the C launch forms and graph kernel nodes take `kernel` by address.
template <class... P>
void register_kernel(void (*kernel)(P...)) {
    detail::known_kernel(kernel);
}

}  // namespace vokcuemu

// ---------------------------------------------------------------------------------------------
// The launch calls
// ---------------------------------------------------------------------------------------------

// A kernel's handle for the driver's calls (cuLaunchKernel): its address, once the runtime knows it.
typedef struct CUfunc_st* cudaFunction_t;
cudaError_t cudaGetFuncBySymbol(cudaFunction_t* functionPtr, const void* symbolPtr);

template <class... P>
inline cudaError_t cudaGetFuncBySymbol(cudaFunction_t* functionPtr, void (*symbolPtr)(P...)) {
    return cudaGetFuncBySymbol(functionPtr, vokcuemu::detail::known_kernel(symbolPtr));
}

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem = 0,
                             cudaStream_t stream = 0);
cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args);
// The grid must fit on the device at once: no more blocks than the occupancy calls report
// resident on all multiprocessors together, else cudaErrorCooperativeLaunchTooLarge.
cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = 0);

template <class... P>
inline cudaError_t cudaLaunchKernel(void (*func)(P...), dim3 gridDim, dim3 blockDim, void** args,
                                    std::size_t sharedMem = 0, cudaStream_t stream = 0) {
    return cudaLaunchKernel(vokcuemu::detail::known_kernel(func), gridDim, blockDim, args, sharedMem, stream);
}

template <class... P>
inline cudaError_t cudaLaunchCooperativeKernel(void (*func)(P...), dim3 gridDim, dim3 blockDim, void** args,
                                               std::size_t sharedMem = 0, cudaStream_t stream = 0) {
    return cudaLaunchCooperativeKernel(vokcuemu::detail::known_kernel(func), gridDim, blockDim, args, sharedMem,
                                       stream);
}

// The arguments are converted to the kernel's parameter types, as the runtime's C++ form does.
template <class... P, class... A>
inline cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t* config, void (*kernel)(P...), A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "a kernel launch passes one argument per parameter");
    if (config == nullptr) return cudaLaunchKernelExC(config, nullptr, nullptr);
    using args_t = std::tuple<std::decay_t<P>...>;
    const auto call = vokcuemu::detail::store_call(
        vokcuemu::detail::pointer_call<void (*)(P...), args_t>{kernel, args_t(std::forward<A>(args)...)}, false);
    const vokcuemu::launch_config shape{config->gridDim, config->blockDim, config->dynamicSmemBytes, config->stream};
    return vokcuemu::detail::launch_with_attributes(shape, call, vokcuemu::detail::known_kernel(kernel),
                                                    config->attrs, config->numAttrs, false);
}

#endif  // VOKCUEMU_DETAIL_LAUNCH_API_HPP
