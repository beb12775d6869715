// Error codes, their names and texts, and the pending error of each host thread.
#include "state.hpp"

namespace {

// Keeps the error state behind the runtime calls and turns error codes into strings. A failing
// call passes its code through record, which stores it in a variable that every host thread has
// for itself, so no lock is needed and one thread's failure does not show up as another's pending
// error. cudaGetLastError and cudaPeekAtLastError look at that variable first and fall back on the
// sticky error of the current device. The two string lookups do not touch this state: they expand
// one macro list into two switches, so a code added to the list gets its name and its text
// together.
thread_local cudaError_t pending_error = cudaSuccess;

// Every code of cudaError with the runtime's text. Both lookups switch over this one list without
// a default, so that the compiler names any code left out of it.
#define VOKCUEMU_ERROR_TEXTS(X)                                                                             \
    X(cudaSuccess, "no error")                                                                              \
    X(cudaErrorInvalidValue, "invalid argument")                                                            \
    X(cudaErrorMemoryAllocation, "out of memory")                                                           \
    X(cudaErrorInitializationError, "initialization error")                                                 \
    X(cudaErrorCudartUnloading, "driver shutting down")                                                     \
    X(cudaErrorProfilerDisabled, "profiler disabled while using external profiling tool")                   \
    X(cudaErrorProfilerNotInitialized, "profiler not initialized: call cudaProfilerInitialize()")           \
    X(cudaErrorProfilerAlreadyStarted, "profiler already started")                                          \
    X(cudaErrorProfilerAlreadyStopped, "profiler already stopped")                                          \
    X(cudaErrorInvalidConfiguration, "invalid configuration argument")                                      \
    X(cudaErrorInvalidPitchValue, "invalid pitch argument")                                                 \
    X(cudaErrorInvalidSymbol, "invalid device symbol")                                                      \
    X(cudaErrorInvalidHostPointer, "invalid host pointer")                                                  \
    X(cudaErrorInvalidDevicePointer, "invalid device pointer")                                              \
    X(cudaErrorInvalidTexture, "invalid texture reference")                                                 \
    X(cudaErrorInvalidTextureBinding, "texture is not bound to a pointer")                                  \
    X(cudaErrorInvalidChannelDescriptor, "invalid channel descriptor")                                      \
    X(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy")                                 \
    X(cudaErrorAddressOfConstant, "invalid address of constant")                                            \
    X(cudaErrorTextureFetchFailed, "fetch from texture failed")                                             \
    X(cudaErrorTextureNotBound, "cannot fetch from a texture that is not bound")                            \
    X(cudaErrorSynchronizationError, "incorrect use of __syncthreads()")                                    \
    X(cudaErrorInvalidFilterSetting, "linear filtering not supported for non-float type")                   \
    X(cudaErrorInvalidNormSetting, "read as normalized float not supported for 32-bit non float type")      \
    X(cudaErrorMixedDeviceExecution, "mixing of device and device emulation code not allowed")              \
    X(cudaErrorNotYetImplemented, "feature not yet implemented")                                            \
    X(cudaErrorMemoryValueTooLarge, "memory size or pointer value too large to fit in 32 bit")              \
    X(cudaErrorStubLibrary, "CUDA driver is a stub library")                                                \
    X(cudaErrorInsufficientDriver, "CUDA driver version is insufficient for CUDA runtime version")          \
    X(cudaErrorCallRequiresNewerDriver, "API call requires a newer CUDA driver")                            \
    X(cudaErrorInvalidSurface, "invalid surface reference")                                                 \
    X(cudaErrorDuplicateVariableName, "duplicate global variable looked up by string name")                 \
    X(cudaErrorDuplicateTextureName, "duplicate texture looked up by string name")                          \
    X(cudaErrorDuplicateSurfaceName, "duplicate surface looked up by string name")                          \
    X(cudaErrorDevicesUnavailable, "CUDA-capable device(s) is/are busy or unavailable")                     \
    X(cudaErrorIncompatibleDriverContext, "incompatible driver context")                                    \
    X(cudaErrorMissingConfiguration, "__global__ function call is not configured")                          \
    X(cudaErrorPriorLaunchFailure, "unspecified launch failure in prior launch")                            \
    X(cudaErrorLaunchMaxDepthExceeded, "launch would exceed maximum depth of nested launches")              \
    X(cudaErrorLaunchFileScopedTex,                                                                         \
      "launch failed because kernel uses unsupported, file-scoped textures (texture objects are supported)") \
    X(cudaErrorLaunchFileScopedSurf,                                                                        \
      "launch failed because kernel uses unsupported, file-scoped surfaces (surface objects are supported)") \
    X(cudaErrorSyncDepthExceeded,                                                                           \
      "cudaDeviceSynchronize failed because caller's grid depth exceeds cudaLimitDevRuntimeSyncDepth")      \
    X(cudaErrorLaunchPendingCountExceeded,                                                                  \
      "launch failed because launch would exceed cudaLimitDevRuntimePendingLaunchCount")                    \
    X(cudaErrorInvalidDeviceFunction, "invalid device function")                                            \
    X(cudaErrorNoDevice, "no CUDA-capable device is detected")                                              \
    X(cudaErrorInvalidDevice, "invalid device ordinal")                                                     \
    X(cudaErrorDeviceNotLicensed, "device doesn't have valid Grid license")                                 \
    X(cudaErrorSoftwareValidityNotEstablished, "integrity checks failed")                                   \
    X(cudaErrorStartupFailure, "startup failure in cuda runtime")                                           \
    X(cudaErrorInvalidKernelImage, "device kernel image is invalid")                                        \
    X(cudaErrorDeviceUninitialized, "invalid device context")                                               \
    X(cudaErrorMapBufferObjectFailed, "mapping of buffer object failed")                                    \
    X(cudaErrorUnmapBufferObjectFailed, "unmapping of buffer object failed")                                \
    X(cudaErrorArrayIsMapped, "array is mapped")                                                            \
    X(cudaErrorAlreadyMapped, "resource already mapped")                                                    \
    X(cudaErrorNoKernelImageForDevice, "no kernel image is available for execution on the device")          \
    X(cudaErrorAlreadyAcquired, "resource already acquired")                                                \
    X(cudaErrorNotMapped, "resource not mapped")                                                            \
    X(cudaErrorNotMappedAsArray, "resource not mapped as array")                                            \
    X(cudaErrorNotMappedAsPointer, "resource not mapped as pointer")                                        \
    X(cudaErrorECCUncorrectable, "uncorrectable ECC error encountered")                                     \
    X(cudaErrorUnsupportedLimit, "limit is not supported on this architecture")                             \
    X(cudaErrorDeviceAlreadyInUse, "exclusive-thread device already in use by a different thread")          \
    X(cudaErrorPeerAccessUnsupported, "peer access is not supported between these two devices")             \
    X(cudaErrorInvalidPtx, "a PTX JIT compilation failed")                                                  \
    X(cudaErrorInvalidGraphicsContext, "invalid OpenGL or DirectX context")                                 \
    X(cudaErrorNvlinkUncorrectable, "uncorrectable NVLink error detected during the execution")             \
    X(cudaErrorJitCompilerNotFound, "PTX JIT compiler library not found")                                   \
    X(cudaErrorUnsupportedPtxVersion, "the provided PTX was compiled with an unsupported toolchain.")        \
    X(cudaErrorJitCompilationDisabled, "PTX JIT compilation was disabled")                                  \
    X(cudaErrorUnsupportedExecAffinity, "the provided execution affinity is not supported")                 \
    X(cudaErrorInvalidSource, "device kernel image is invalid")                                             \
    X(cudaErrorFileNotFound, "file not found")                                                              \
    X(cudaErrorSharedObjectSymbolNotFound, "shared object symbol not found")                                \
    X(cudaErrorSharedObjectInitFailed, "shared object initialization failed")                               \
    X(cudaErrorOperatingSystem, "OS call failed or operation not supported on this OS")                     \
    X(cudaErrorInvalidResourceHandle, "invalid resource handle")                                            \
    X(cudaErrorIllegalState, "the operation cannot be performed in the present state")                      \
    X(cudaErrorSymbolNotFound, "named symbol not found")                                                    \
    X(cudaErrorNotReady, "device not ready")                                                                \
    X(cudaErrorIllegalAddress, "an illegal memory access was encountered")                                  \
    X(cudaErrorLaunchOutOfResources, "too many resources requested for launch")                             \
    X(cudaErrorLaunchTimeout, "the launch timed out and was terminated")                                    \
    X(cudaErrorLaunchIncompatibleTexturing, "launch uses incompatible texturing mode")                      \
    X(cudaErrorPeerAccessAlreadyEnabled, "peer access is already enabled")                                  \
    X(cudaErrorPeerAccessNotEnabled, "peer access has not been enabled")                                    \
    X(cudaErrorSetOnActiveProcess, "cannot set while device is active in this process")                     \
    X(cudaErrorContextIsDestroyed, "context is destroyed")                                                  \
    X(cudaErrorAssert, "device-side assert triggered")                                                      \
    X(cudaErrorTooManyPeers, "peer mapping resources exhausted")                                            \
    X(cudaErrorHostMemoryAlreadyRegistered, "part or all of the requested memory range is already mapped")  \
    X(cudaErrorHostMemoryNotRegistered, "pointer does not correspond to a registered memory region")        \
    X(cudaErrorHardwareStackError, "hardware stack error")                                                  \
    X(cudaErrorIllegalInstruction, "an illegal instruction was encountered")                                \
    X(cudaErrorMisalignedAddress, "misaligned address")                                                     \
    X(cudaErrorInvalidAddressSpace, "operation not supported on global/shared address space")               \
    X(cudaErrorInvalidPc, "invalid program counter")                                                        \
    X(cudaErrorLaunchFailure, "unspecified launch failure")                                                 \
    X(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch")                          \
    X(cudaErrorNotPermitted, "operation not permitted")                                                     \
    X(cudaErrorNotSupported, "operation not supported")                                                     \
    X(cudaErrorSystemNotReady, "system not yet initialized")                                                \
    X(cudaErrorSystemDriverMismatch, "system has unsupported display driver / cuda driver combination")     \
    X(cudaErrorCompatNotSupportedOnDevice, "forward compatibility was attempted on non supported HW")       \
    X(cudaErrorMpsConnectionFailed, "MPS client failed to connect to the MPS control daemon or the MPS server") \
    X(cudaErrorMpsRpcFailure, "the remote procedural call between the MPS server and the MPS client failed") \
    X(cudaErrorMpsServerNotReady, "MPS server is not ready to accept new MPS client requests")              \
    X(cudaErrorMpsMaxClientsReached, "the hardware resources required to create MPS client have been exhausted") \
    X(cudaErrorMpsMaxConnectionsReached,                                                                    \
      "the hardware resources required to support device connections have been exhausted")                 \
    X(cudaErrorStreamCaptureUnsupported, "operation not permitted when stream is capturing")                \
    X(cudaErrorStreamCaptureInvalidated, "operation failed due to a previous error during capture")         \
    X(cudaErrorStreamCaptureMerge, "operation would result in a merge of separate capture sequences")       \
    X(cudaErrorStreamCaptureUnmatched, "capture was not ended in the same stream as it began")              \
    X(cudaErrorStreamCaptureUnjoined, "capturing stream has unjoined work")                                 \
    X(cudaErrorStreamCaptureIsolation, "dependency created on uncaptured work in another stream")           \
    X(cudaErrorStreamCaptureImplicit, "operation would make the legacy stream depend on a capturing blocking stream") \
    X(cudaErrorCapturedEvent, "operation not permitted on an event last recorded in a capturing stream")    \
    X(cudaErrorStreamCaptureWrongThread, "attempt to terminate a thread-local capture sequence from another thread") \
    X(cudaErrorTimeout, "wait operation timed out")                                                         \
    X(cudaErrorGraphExecUpdateFailure,                                                                      \
      "the graph update was not performed because it included changes which violated constraints specific to instantiated graph update") \
    X(cudaErrorUnknown, "unknown error")

// What the runtime answers for a code it does not know, by name and by text alike.
constexpr const char* unrecognized = "unrecognized error code";

}  // namespace

namespace vokcuemu {
namespace detail {

// Notes a failure for the calling thread and hands the same code back, so that a call can store
// and return its error in one statement, as in return record(cudaErrorInvalidValue). The code
// comes back unchanged, success included, which lets a caller wrap a result without first testing
// it.
cudaError_t record(cudaError_t e) {
    // Success has to leave the variable alone. cudaEventRecord, for one, passes its result through
    // here whether it worked or not, and without this test a good call after a bad one would wipe
    // out an error that the program has not read yet.
    if (e != cudaSuccess) {
        // The latest failure wins. If one call fails with cudaErrorInvalidValue and the next with
        // cudaErrorInvalidResourceHandle before the program asks, only the second is reported;
        // there is no queue of errors.
        pending_error = e;
    }
    return e;
}

// Forgets the pending error of the calling thread only; what other host threads have pending
// stays. The sticky error of a device is kept elsewhere and is not affected, so cudaGetLastError
// can still return a failure right after this call.
void clear_pending() { pending_error = cudaSuccess; }

cudaError_t peek_pending() { return pending_error; }

void restore_pending(cudaError_t e) { pending_error = e; }

}  // namespace detail
}  // namespace vokcuemu

namespace {

// A sticky error stays the answer after it has been read: only cudaDeviceReset clears it.
cudaError_t sticky_of_current() {
    // The device is asked for at each call and not remembered here, so the answer follows
    // whichever device is current at the time of the question, not the one on which an earlier
    // call failed.
    const int device = vokcuemu::detail::current_device();
    // A negative number means that there is no current device whose error could be looked up. That
    // case counts as no error, and the test also keeps a negative index from reaching
    // sticky_error.
    return device >= 0 ? vokcuemu::detail::sticky_error(device) : cudaSuccess;
}

}  // namespace

// Reads and resets in one go. Suppose cudaErrorInvalidValue is pending and the current device has
// the sticky error cudaErrorIllegalAddress: the first call returns cudaErrorInvalidValue, and the
// second and later ones return cudaErrorIllegalAddress for as long as it stays set and nothing new
// is recorded. A loop that calls this until it gets cudaSuccess would therefore not end while a
// sticky error remains.
cudaError_t cudaGetLastError() {
    // The value is copied first because the next statement overwrites it. No other thread can
    // change it in between, since the variable is thread-local.
    const cudaError_t e = pending_error;
    pending_error = cudaSuccess;
    // The pending error takes precedence, and the device is asked only when there was none. The
    // sticky error is returned without being stored as pending, so reading it leaves nothing
    // behind in this thread.
    return e != cudaSuccess ? e : sticky_of_current();
}

// Gives the same answer as cudaGetLastError would, with the same precedence of pending over
// sticky, but resets nothing. Peeking twice in a row therefore gives the same pending error twice,
// and a following cudaGetLastError still finds it.
cudaError_t cudaPeekAtLastError() { return pending_error != cudaSuccess ? pending_error : sticky_of_current(); }

// Returns a string literal, which lives as long as the program: the caller may keep the pointer
// and must not free it. Neither the pending error nor a device is consulted, so this works before
// any device is set up and does not disturb a later cudaGetLastError. Texts are not unique:
// cudaErrorInvalidKernelImage and cudaErrorInvalidSource both read "device kernel image is
// invalid", so use the name to tell codes apart.
const char* cudaGetErrorString(cudaError_t error) {
// Turns one entry of the list into one case. X(cudaErrorNoDevice, "no CUDA-capable device is
// detected") becomes a case label for cudaErrorNoDevice that returns that text. Both parameters
// must stay although each of the two case macros uses them differently, because the list passes
// two arguments to whatever X is.
#define VOKCUEMU_TEXT_CASE(code, text) \
    case code: return text;
    // The list macro receives the name of the case macro and applies it to every entry. Each case
    // returns, so none falls through into the next, and two entries with the same numeric value
    // would be rejected by the compiler as duplicate case labels.
    switch (error) { VOKCUEMU_ERROR_TEXTS(VOKCUEMU_TEXT_CASE) }
#undef VOKCUEMU_TEXT_CASE
    // Reached when the value matches no entry, for instance an arbitrary integer cast to
    // cudaError_t. This is not the same as cudaErrorUnknown, which is in the list and reads
    // "unknown error".
    return unrecognized;
}

// Gives the identifier of a code as text, for example "cudaErrorNotReady" for cudaErrorNotReady.
// As with cudaGetErrorString, the result is a literal that the caller does not own, and no error
// state is read or changed.
const char* cudaGetErrorName(cudaError_t error) {
// The # operator makes a string of the argument exactly as it is spelled in the list, so the name
// cannot drift from the enumerator in the case label. Renaming an entry there changes the string
// that programs see. The text argument is accepted but not used.
#define VOKCUEMU_NAME_CASE(code, text) \
    case code: return #code;
    // Covers the same codes as the switch in cudaGetErrorString, since both expand the same list:
    // a code that has a text also has a name.
    switch (error) { VOKCUEMU_ERROR_TEXTS(VOKCUEMU_NAME_CASE) }
#undef VOKCUEMU_NAME_CASE
    // An unlisted value gets the same sentence here as from cudaGetErrorString, not a null
    // pointer, so the result can be printed without a test.
    return unrecognized;
}
