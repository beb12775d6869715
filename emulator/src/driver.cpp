// The driver API over the runtime: each call checks what the driver checks (initialisation, a
// current context) and does its work through the runtime's call, whose error it returns as the
// driver's code without leaving it pending for cudaGetLastError.
#include <cuda.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "state.hpp"

// Answers driver calls by checking their arguments and state, then handing the work to the
// runtime's cuda call inside through_runtime, which translates the result. A context here is a
// small record of a device and flags: it owns no memory, streams or events, and making one current
// moves the runtime to its device through follow. Each host thread keeps its own stack of
// contexts, whose top is the current one, while the primary contexts, their retain counts and the
// list of created contexts are shared and guarded by mu. Apart from error texts, the driver
// version and cuInit itself, calls expect cuInit or a started runtime first, and memory, stream,
// event and launch calls also need a current context.
struct CUctx_st {
    CUdevice device;
    unsigned int flags;
    bool primary;
};

namespace {

using vokcuemu::max_devices;

// Set by cuInit and not cleared again, not even by a primary context reset. It is atomic because
// ready() reads it without taking mu.
std::atomic<bool> initialised{false};

// Held while primaries, retains and created are changed or searched. The cuda calls are made after
// it is released, so a slow runtime call does not block other threads' context calls.
std::mutex mu;
// The primary context of every device: its handle is fixed for the process.
CUctx_st primaries[max_devices];
// Retains not yet released, by device ordinal. The count decides whether a release is allowed and
// whether the context is reported active; it does not decide whether the handle may be made
// current, which live_context accepts at any count.
int retains[max_devices];
// Contexts allocated by cuCtxCreate and not yet destroyed. cuCtxDestroy takes a handle out of this
// list before deleting it, so membership means that the record still exists.
std::vector<CUctx_st*> created;

// The back is the current context. The same handle may be in it several times, since pushing does
// not look for duplicates. Being per thread, it needs no lock.
thread_local std::vector<CUcontext> stack;

// The runtime's error as the driver's: the codes both share keep their value.
CUresult from_runtime(cudaError_t e) {
    // The switch is on an int because the cases come from both enumerations.
    switch (static_cast<int>(e)) {
#define VOKCUEMU_CU_SAME(name, value) \
    case value: return name;
        // The table expands to one case per entry, so a runtime error of the same number turns
        // into the driver's name for it. The cases written out below must stay out of the table: a
        // value in both would be a duplicate case and would not compile.
        VOKCUEMU_CU_RESULTS(VOKCUEMU_CU_SAME)
#undef VOKCUEMU_CU_SAME
        case cudaErrorInvalidDeviceFunction: return CUDA_ERROR_INVALID_HANDLE;
        case cudaErrorMissingConfiguration: return CUDA_ERROR_LAUNCH_FAILED;
        // A runtime code with no counterpart still has to come back as a failure, so it becomes a
        // general one and its own number is lost.
        default: return CUDA_ERROR_INVALID_VALUE;
    }
}

// Runs a runtime call and gives its result as the driver's, the pending error left as it was.
template <class Call>
CUresult through_runtime(Call&& call) {
    // Read before the call, because the call may record an error of its own. Without the restore
    // below, a failed driver call would show up later in the program's cudaGetLastError, or
    // replace an error the program had not read yet.
    const cudaError_t before = vokcuemu::detail::peek_pending();
    const cudaError_t e = call();
    vokcuemu::detail::restore_pending(before);
    return from_runtime(e);
}

// The runtime's initialisation initialises the driver, as the real runtime's does.
bool ready() { return initialised.load() || vokcuemu::detail::runtime_started(); }

// Device handles are plain ordinals, so this is also the bounds check for primaries and retains.
// With 2 devices, 0 and 1 pass while -1 and 2 fail.
bool valid_device(CUdevice dev) { return dev >= 0 && dev < vokcuemu::detail::device_count(); }

// Indexes without a check: dev must have passed valid_device or come from the runtime as its
// current device.
CUcontext primary_of(CUdevice dev) { return &primaries[dev]; }

// The caller holds mu, since created is searched. The handle is compared by address and not read
// through, so one that was already destroyed can be asked about.
bool live_context(CUcontext ctx) {
    if (ctx == nullptr) return false;
    for (int d = 0; d < max_devices; ++d) {
        if (ctx == &primaries[d]) return true;
    }
    return std::find(created.begin(), created.end(), ctx) != created.end();
}

// The calling thread's current context. Before any context was made current, a thread that used
// the runtime works in the primary context of the runtime's current device.
CUcontext current_context() {
    // An explicit context wins over the runtime's device, even when the program has since called
    // cudaSetDevice itself.
    if (!stack.empty()) return stack.back();
    const int device = vokcuemu::detail::current_device();
    // The condition is the whole "started and device not negative". After cuInit alone, with the
    // runtime not started and nothing pushed, the result is null, and cuMemAlloc for example
    // returns CUDA_ERROR_INVALID_CONTEXT.
    return vokcuemu::detail::runtime_started() && device >= 0 ? primary_of(device) : nullptr;
}

// The runtime follows the current context to its device.
void follow(CUcontext ctx) {
    // The result of cudaSetDevice is dropped. Going through through_runtime still matters, as it
    // keeps a failure here from becoming the thread's pending error. A null context leaves the
    // runtime where it is.
    if (ctx != nullptr) through_runtime([&] { return cudaSetDevice(ctx->device); });
}

// What a call that works in the current context checks first.
CUresult context_check() {
    // Tested first so that a program that forgot cuInit is told so, instead of getting an invalid
    // context error.
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    return current_context() != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_CONTEXT;
}

// For calls that name a device and need no current context. The callers return on any nonzero
// result, which works because CUDA_SUCCESS is 0.
CUresult device_check(CUdevice dev) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    return valid_device(dev) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_DEVICE;
}

void* address(CUdeviceptr p) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(p)); }

// Shared by the six copy calls, which differ in direction and in whether they use a stream.
// Without async the stream argument is ignored. Pointers and sizes are passed on as they came, so
// judging them is left to the runtime.
CUresult copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, bool async, CUstream stream) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] {
        return async ? cudaMemcpyAsync(dst, src, bytes, kind, stream) : cudaMemcpy(dst, src, bytes, kind);
    });
}

// Shared by the memset calls: count is in elements, not bytes, and size is 1, 2 or 4. Without
// async a null stream is passed on, whatever the caller gave.
CUresult fill(CUdeviceptr dst, unsigned int value, unsigned int size, size_t count, bool async, CUstream stream) {
    if (const CUresult r = context_check()) return r;
    // The destination must be a multiple of the element size: address 6 is accepted for 2-byte
    // elements (6 % 2 = 0) but refused for 4-byte ones (6 % 4 = 2). Single bytes pass at any
    // address.
    if (dst % size != 0) return CUDA_ERROR_INVALID_VALUE;
    return through_runtime([&] {
        // Lengths in bytes are computed here: cuMemsetD32 with N = 3 passes 3 * 4 = 12 as the byte
        // length, then the element size 4 and the count 3, in a single row.
        return vokcuemu::detail::fill_elements(address(dst), count * size, value, size, count, 1,
                                               async ? stream : nullptr);
    });
}

// The texts of the codes the runtime does not have.
const char* driver_only_text(CUresult error) {
    // Null means "no text of its own" and sends cuGetErrorString to the runtime. A new driver-only
    // code needs an entry here as well as in the results table, or its text will be whatever the
    // runtime says for that number.
    switch (error) {
        case CUDA_ERROR_CONTEXT_ALREADY_CURRENT: return "context already current";
        case CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC: return "device-side cudaDeviceSynchronize is not supported";
        case CUDA_ERROR_CONTAINED: return "an error was contained to the faulting context";
        case CUDA_ERROR_LOSSY_QUERY: return "attempted introspection would be semantically lossy";
        case CUDA_ERROR_TENSOR_MEMORY_LEAK: return "tensor memory not completely freed";
        case CUDA_ERROR_MPS_CLIENT_TERMINATED: return "the MPS client has been terminated by the server";
        case CUDA_ERROR_CDP_NOT_SUPPORTED: return "dynamic parallelism is not supported by this device";
        case CUDA_ERROR_CDP_VERSION_MISMATCH: return "dynamic parallelism version mismatch";
        case CUDA_ERROR_EXTERNAL_DEVICE: return "an external device error occurred";
        case CUDA_ERROR_INVALID_CLUSTER_SIZE: return "invalid cluster size";
        case CUDA_ERROR_FUNCTION_NOT_LOADED: return "function not loaded";
        case CUDA_ERROR_INVALID_RESOURCE_TYPE: return "invalid resource type";
        case CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION: return "invalid resource configuration";
        case CUDA_ERROR_KEY_ROTATION: return "key rotation error";
        default: return nullptr;
    }
}

// A CUresult can be cast from any integer, so this tells the codes in the table from the rest.
bool known(CUresult error) {
    switch (static_cast<int>(error)) {
#define VOKCUEMU_CU_KNOWN(name, value) \
    case value: return true;
        VOKCUEMU_CU_RESULTS(VOKCUEMU_CU_KNOWN)
#undef VOKCUEMU_CU_KNOWN
        default: return false;
    }
}

// Common end of the module loading calls. The checks come first, so the message is printed just
// for calls that are otherwise well formed, and *module is left unwritten.
CUresult refuse_load(CUmodule* module, const char* call) {
    if (const CUresult r = context_check()) return r;
    if (module == nullptr) return CUDA_ERROR_INVALID_VALUE;
    std::fprintf(stderr,
                 "vokcuemu: %s: the host backend runs kernels compiled with the program; it cannot load modules "
                 "of PTX or cubins\n",
                 call);
    return CUDA_ERROR_NOT_SUPPORTED;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors and versions
// ---------------------------------------------------------------------------------------------

CUresult cuGetErrorName(CUresult error, const char** pStr) {
    // No initialisation check, so the result of a failed cuInit can be named too.
    if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
    switch (static_cast<int>(error)) {
// #name turns the table's identifier into a string literal, which lives as long as the program:
// the caller must not free it.
#define VOKCUEMU_CU_NAME(name, value) \
    case value: *pStr = #name; return CUDA_SUCCESS;
        VOKCUEMU_CU_RESULTS(VOKCUEMU_CU_NAME)
#undef VOKCUEMU_CU_NAME
        default: *pStr = nullptr; return CUDA_ERROR_INVALID_VALUE;
    }
}

// A code the runtime shares has the runtime's text.
CUresult cuGetErrorString(CUresult error, const char** pStr) {
    if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // Has to come before the lookup, because cudaGetErrorString is asked about any code without a
    // driver text and would otherwise be handed unknown numbers.
    if (!known(error)) {
        *pStr = nullptr;
        return CUDA_ERROR_INVALID_VALUE;
    }
    const char* own = driver_only_text(error);
    *pStr = own != nullptr ? own : cudaGetErrorString(static_cast<cudaError_t>(error));
    return CUDA_SUCCESS;
}

CUresult cuInit(unsigned int Flags) {
    // Any flag is refused, and then the driver is not marked initialised.
    if (Flags != 0) return CUDA_ERROR_INVALID_VALUE;
    // Calling it again changes nothing. It does not start the runtime, so by itself it gives the
    // thread no current context.
    initialised.store(true);
    return CUDA_SUCCESS;
}

CUresult cuDriverGetVersion(int* driverVersion) {
    // Works before cuInit, as there is no ready() check. The pointer is passed on untested.
    return through_runtime([&] { return cudaDriverGetVersion(driverVersion); });
}

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // The ordinal is itself the handle, so this range check is all that stands between the two.
    if (!valid_device(ordinal)) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetCount(int* count) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *count = vokcuemu::detail::device_count();
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int len, CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    if (name == nullptr || len <= 0) return CUDA_ERROR_INVALID_VALUE;
    cudaDeviceProp prop{};
    if (const CUresult r = through_runtime([&] { return cudaGetDeviceProperties(&prop, dev); })) return r;
    // Cuts a long name to fit and always ends it with a null: a 10-character name with len 5 gives
    // 4 characters and the terminator. Truncation still counts as success.
    std::snprintf(name, static_cast<size_t>(len), "%s", prop.name);
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    // The cast relies on both enumerations using the same numbers for an attribute.
    return through_runtime([&] { return cudaDeviceGetAttribute(pi, static_cast<cudaDeviceAttr>(attrib), dev); });
}

CUresult cuDeviceTotalMem(size_t* bytes, CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
    cudaDeviceProp prop{};
    // *bytes is written after the properties have been read, so a failure leaves it as it was.
    if (const CUresult r = through_runtime([&] { return cudaGetDeviceProperties(&prop, dev); })) return r;
    *bytes = prop.totalGlobalMem;
    return CUDA_SUCCESS;
}

CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    if (major == nullptr || minor == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // If the second query fails, *major has already been written; callers should use the pair only
    // on success.
    if (const CUresult r = cuDeviceGetAttribute(major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, dev)) return r;
    return cuDeviceGetAttribute(minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, dev);
}

// ---------------------------------------------------------------------------------------------
// Primary contexts
// ---------------------------------------------------------------------------------------------

CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    if (pctx == nullptr) return CUDA_ERROR_INVALID_VALUE;
    std::lock_guard<std::mutex> lock(mu);
    // Filled in on each retain, with the same value every time, because follow takes the device to
    // select from this field.
    primaries[dev].device = dev;
    primaries[dev].primary = true;
    // Each retain needs its own release: after two retains and one release the count is 1 and the
    // context is still reported active.
    ++retains[dev];
    *pctx = primary_of(dev);
    return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxRelease(CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    std::lock_guard<std::mutex> lock(mu);
    // A release without a matching retain is an error, which also keeps the count from going
    // negative.
    if (retains[dev] == 0) return CUDA_ERROR_INVALID_CONTEXT;
    // Reaching zero frees nothing: memory and streams stay until cuDevicePrimaryCtxReset, and the
    // handle and flags are kept.
    --retains[dev];
    return CUDA_SUCCESS;
}

// As cudaDeviceReset of the device: its memory, streams and events are gone, its error cleared.
CUresult cuDevicePrimaryCtxReset(CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    {
        // The inner scope ends the lock before the runtime is called. Dropping the count to zero
        // makes releases that were still outstanding fail with CUDA_ERROR_INVALID_CONTEXT.
        std::lock_guard<std::mutex> lock(mu);
        retains[dev] = 0;
        primaries[dev].flags = 0;
    }
    return through_runtime([&] {
        int previous = 0;
        // cudaDeviceReset works on the current device, so the thread moves to dev and back again.
        // The result returned is that of the reset alone; those of the moves are dropped.
        cudaGetDevice(&previous);
        cudaSetDevice(dev);
        const cudaError_t e = cudaDeviceReset();
        cudaSetDevice(previous);
        return e;
    });
}

CUresult cuDevicePrimaryCtxGetState(CUdevice dev, unsigned int* flags, int* active) {
    if (const CUresult r = device_check(dev)) return r;
    if (flags == nullptr || active == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // Flags and count are read under one lock, so the two answers belong to the same moment.
    // Active means retained, not current on some thread.
    std::lock_guard<std::mutex> lock(mu);
    *flags = primaries[dev].flags;
    *active = retains[dev] > 0 ? 1 : 0;
    return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxSetFlags(CUdevice dev, unsigned int flags) {
    if (const CUresult r = device_check(dev)) return r;
    // Bits outside the mask are refused and the old flags stay. Flags may be changed while the
    // context is retained; here they are stored and reported back, with no effect on how work
    // runs.
    if ((flags & ~static_cast<unsigned int>(CU_CTX_FLAGS_MASK)) != 0) return CUDA_ERROR_INVALID_VALUE;
    std::lock_guard<std::mutex> lock(mu);
    primaries[dev].flags = flags;
    return CUDA_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------

CUresult cuCtxCreate(CUcontext* pctx, unsigned int flags, CUdevice dev) {
    if (const CUresult r = device_check(dev)) return r;
    if (pctx == nullptr || (flags & ~static_cast<unsigned int>(CU_CTX_FLAGS_MASK)) != 0) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    CUcontext ctx = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Owned by the driver until cuCtxDestroy deletes it. Two contexts on one device are
        // separate handles over the same runtime device.
        ctx = new CUctx_st{dev, flags, false};
        created.push_back(ctx);
    }
    // Creating a context also makes it current on the calling thread, above whatever was current
    // before.
    stack.push_back(ctx);
    follow(ctx);
    *pctx = ctx;
    return CUDA_SUCCESS;
}

CUresult cuCtxCreate(CUcontext* pctx, CUctxCreateParams* ctxCreateParams, unsigned int flags, CUdevice dev) {
    // The extra parameters are accepted when they ask for nothing special; otherwise the call is
    // refused before any other check, even before initialisation.
    if (ctxCreateParams != nullptr &&
        (ctxCreateParams->execAffinityParams != nullptr || ctxCreateParams->cigParams != nullptr)) {
        return CUDA_ERROR_NOT_SUPPORTED;
    }
    return cuCtxCreate(pctx, flags, dev);
}

CUresult cuCtxDestroy(CUcontext ctx) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(mu);
        const auto it = std::find(created.begin(), created.end(), ctx);
        // Primary contexts are not in created, so destroying one gives CUDA_ERROR_INVALID_CONTEXT,
        // as does an unknown handle. Null gets its own code.
        if (it == created.end()) return ctx == nullptr ? CUDA_ERROR_INVALID_VALUE : CUDA_ERROR_INVALID_CONTEXT;
        created.erase(it);
    }
    // Removes every entry for the context from this thread's stack, as it may have been pushed
    // more than once. This must precede current_context() below, which would otherwise return the
    // deleted record.
    stack.erase(std::remove(stack.begin(), stack.end(), ctx), stack.end());
    delete ctx;
    follow(current_context());
    return CUDA_SUCCESS;
}

CUresult cuCtxSetCurrent(CUcontext ctx) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    if (ctx != nullptr) {
        std::lock_guard<std::mutex> lock(mu);
        if (!live_context(ctx)) return CUDA_ERROR_INVALID_CONTEXT;
    }
    // Replaces the top instead of adding to the stack: with A, B on it, setting C leaves A, C, and
    // setting null leaves A. On an empty stack a context is simply pushed.
    if (!stack.empty()) stack.pop_back();
    if (ctx != nullptr) stack.push_back(ctx);
    follow(ctx);
    return CUDA_SUCCESS;
}

CUresult cuCtxGetCurrent(CUcontext* pctx) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    if (pctx == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *pctx = current_context();
    return CUDA_SUCCESS;
}

CUresult cuCtxPushCurrent(CUcontext ctx) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Null is refused here too, since live_context returns false for it, unlike in
        // cuCtxSetCurrent.
        if (!live_context(ctx)) return CUDA_ERROR_INVALID_CONTEXT;
    }
    stack.push_back(ctx);
    follow(ctx);
    return CUDA_SUCCESS;
}

CUresult cuCtxPopCurrent(CUcontext* pctx) {
    if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
    // Looks at the stack itself, not current_context(): a primary context that is current just
    // because the runtime is in use was not pushed and cannot be popped.
    if (stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    // The caller may pass null when it does not want the popped handle.
    if (pctx != nullptr) *pctx = stack.back();
    stack.pop_back();
    follow(current_context());
    return CUDA_SUCCESS;
}

CUresult cuCtxSynchronize() {
    if (const CUresult r = context_check()) return r;
    return through_runtime([] { return cudaDeviceSynchronize(); });
}

CUresult cuCtxGetDevice(CUdevice* device) {
    if (const CUresult r = context_check()) return r;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *device = current_context()->device;
    return CUDA_SUCCESS;
}

CUresult cuCtxGetFlags(unsigned int* flags) {
    if (const CUresult r = context_check()) return r;
    if (flags == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // cuDevicePrimaryCtxSetFlags may change a primary context's flags from another thread.
    std::lock_guard<std::mutex> lock(mu);
    *flags = current_context()->flags;
    return CUDA_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------------

CUresult cuMemAlloc(CUdeviceptr* dptr, size_t bytesize) {
    if (const CUresult r = context_check()) return r;
    // A size of zero is refused here, before cudaMalloc is asked.
    if (dptr == nullptr || bytesize == 0) return CUDA_ERROR_INVALID_VALUE;
    void* p = nullptr;
    if (const CUresult r = through_runtime([&] { return cudaMalloc(&p, bytesize); })) return r;
    *dptr = static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(p));
    return CUDA_SUCCESS;
}

CUresult cuMemFree(CUdeviceptr dptr) {
    if (const CUresult r = context_check()) return r;
    // A zero dptr becomes a null pointer and is passed on like any other address.
    return through_runtime([&] { return cudaFree(address(dptr)); });
}

CUresult cuMemGetInfo(size_t* free, size_t* total) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaMemGetInfo(free, total); });
}

CUresult cuMemcpyHtoD(CUdeviceptr dstDevice, const void* srcHost, size_t ByteCount) {
    return copy(address(dstDevice), srcHost, ByteCount, cudaMemcpyHostToDevice, false, nullptr);
}

CUresult cuMemcpyDtoH(void* dstHost, CUdeviceptr srcDevice, size_t ByteCount) {
    return copy(dstHost, address(srcDevice), ByteCount, cudaMemcpyDeviceToHost, false, nullptr);
}

CUresult cuMemcpyDtoD(CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount) {
    return copy(address(dstDevice), address(srcDevice), ByteCount, cudaMemcpyDeviceToDevice, false, nullptr);
}

CUresult cuMemcpyHtoDAsync(CUdeviceptr dstDevice, const void* srcHost, size_t ByteCount, CUstream hStream) {
    return copy(address(dstDevice), srcHost, ByteCount, cudaMemcpyHostToDevice, true, hStream);
}

CUresult cuMemcpyDtoHAsync(void* dstHost, CUdeviceptr srcDevice, size_t ByteCount, CUstream hStream) {
    return copy(dstHost, address(srcDevice), ByteCount, cudaMemcpyDeviceToHost, true, hStream);
}

CUresult cuMemcpyDtoDAsync(CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount, CUstream hStream) {
    return copy(address(dstDevice), address(srcDevice), ByteCount, cudaMemcpyDeviceToDevice, true, hStream);
}

CUresult cuMemsetD8(CUdeviceptr dstDevice, unsigned char uc, size_t N) { return fill(dstDevice, uc, 1, N, false, nullptr); }

CUresult cuMemsetD16(CUdeviceptr dstDevice, unsigned short us, size_t N) {
    return fill(dstDevice, us, 2, N, false, nullptr);
}

CUresult cuMemsetD32(CUdeviceptr dstDevice, unsigned int ui, size_t N) { return fill(dstDevice, ui, 4, N, false, nullptr); }

CUresult cuMemsetD8Async(CUdeviceptr dstDevice, unsigned char uc, size_t N, CUstream hStream) {
    return fill(dstDevice, uc, 1, N, true, hStream);
}

CUresult cuMemsetD32Async(CUdeviceptr dstDevice, unsigned int ui, size_t N, CUstream hStream) {
    return fill(dstDevice, ui, 4, N, true, hStream);
}

// ---------------------------------------------------------------------------------------------
// Streams and events
// ---------------------------------------------------------------------------------------------

CUresult cuStreamCreate(CUstream* phStream, unsigned int Flags) {
    if (const CUresult r = context_check()) return r;
    // The handle is the runtime's own, so driver and runtime calls can use the same stream. The
    // flags are checked by the runtime, not here.
    return through_runtime([&] { return cudaStreamCreateWithFlags(phStream, Flags); });
}

CUresult cuStreamDestroy(CUstream hStream) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaStreamDestroy(hStream); });
}

CUresult cuStreamSynchronize(CUstream hStream) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaStreamSynchronize(hStream); });
}

CUresult cuStreamQuery(CUstream hStream) {
    if (const CUresult r = context_check()) return r;
    // Work still running comes back as a nonzero code, which callers should read as "not yet" and
    // not as a failure.
    return through_runtime([&] { return cudaStreamQuery(hStream); });
}

CUresult cuStreamWaitEvent(CUstream hStream, CUevent hEvent, unsigned int Flags) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaStreamWaitEvent(hStream, hEvent, Flags); });
}

CUresult cuEventCreate(CUevent* phEvent, unsigned int Flags) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaEventCreateWithFlags(phEvent, Flags); });
}

CUresult cuEventRecord(CUevent hEvent, CUstream hStream) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaEventRecord(hEvent, hStream); });
}

CUresult cuEventSynchronize(CUevent hEvent) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaEventSynchronize(hEvent); });
}

CUresult cuEventQuery(CUevent hEvent) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaEventQuery(hEvent); });
}

CUresult cuEventElapsedTime(float* pMilliseconds, CUevent hStart, CUevent hEnd) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaEventElapsedTime(pMilliseconds, hStart, hEnd); });
}

CUresult cuEventDestroy(CUevent hEvent) {
    if (const CUresult r = context_check()) return r;
    return through_runtime([&] { return cudaEventDestroy(hEvent); });
}

// ---------------------------------------------------------------------------------------------
// Launches
// ---------------------------------------------------------------------------------------------

CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY, unsigned int gridDimZ,
                        unsigned int blockDimX, unsigned int blockDimY, unsigned int blockDimZ,
                        unsigned int sharedMemBytes, CUstream hStream, void** kernelParams, void** extra) {
    if (const CUresult r = context_check()) return r;
    if (f == nullptr) return CUDA_ERROR_INVALID_HANDLE;
    // Arguments come through kernelParams. Giving both forms is a mistake in the call, while extra
    // on its own is a valid form that is not supported.
    if (extra != nullptr) return kernelParams != nullptr ? CUDA_ERROR_INVALID_VALUE : CUDA_ERROR_NOT_SUPPORTED;
    return through_runtime([&] {
        // f is passed on as the pointer by which the runtime knows a kernel. It cannot come from
        // cuModuleGetFunction, which gives out no handles. Grid, block and shared memory sizes are
        // not checked here.
        return cudaLaunchKernel(static_cast<const void*>(f), dim3(gridDimX, gridDimY, gridDimZ),
                                dim3(blockDimX, blockDimY, blockDimZ), kernelParams, sharedMemBytes, hStream);
    });
}

CUresult cuLaunchCooperativeKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY, unsigned int gridDimZ,
                                   unsigned int blockDimX, unsigned int blockDimY, unsigned int blockDimZ,
                                   unsigned int sharedMemBytes, CUstream hStream, void** kernelParams) {
    if (const CUresult r = context_check()) return r;
    if (f == nullptr) return CUDA_ERROR_INVALID_HANDLE;
    return through_runtime([&] {
        return cudaLaunchCooperativeKernel(static_cast<const void*>(f), dim3(gridDimX, gridDimY, gridDimZ),
                                           dim3(blockDimX, blockDimY, blockDimZ), kernelParams, sharedMemBytes,
                                           hStream);
    });
}

// ---------------------------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------------------------

CUresult cuModuleLoad(CUmodule* module, const char*) { return refuse_load(module, "cuModuleLoad"); }

CUresult cuModuleLoadData(CUmodule* module, const void*) { return refuse_load(module, "cuModuleLoadData"); }

CUresult cuModuleLoadDataEx(CUmodule* module, const void*, unsigned int, CUjit_option*, void**) { return refuse_load(module, "cuModuleLoadDataEx"); }

CUresult cuModuleLoadFatBinary(CUmodule* module, const void*) { return refuse_load(module, "cuModuleLoadFatBinary"); }

// No module can have been loaded, so every handle is an invalid one.
CUresult cuModuleUnload(CUmodule) {
    if (const CUresult r = context_check()) return r;
    return CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuModuleGetFunction(CUfunction* hfunc, CUmodule, const char*) {
    if (const CUresult r = context_check()) return r;
    // A null hfunc is reported ahead of the module handle; *hfunc is not written in either case.
    return hfunc == nullptr ? CUDA_ERROR_INVALID_VALUE : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuModuleGetGlobal(CUdeviceptr*, size_t*, CUmodule, const char*) {
    if (const CUresult r = context_check()) return r;
    return CUDA_ERROR_INVALID_HANDLE;
}
