// Types of the runtime interface: error codes, copy kinds, attributes, flags, shapes, handles,
// device properties, function qualifiers.
//
// Enumerations that callers fill with arbitrary integers (error codes, copy kinds, attributes,
// limits) have int as their fixed underlying type, so that a value outside the named ones is still
// a valid value to pass, load and compare.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_TYPES_HPP
#define VOKCUEMU_DETAIL_TYPES_HPP

#include <cstddef>

#include "vector_types.hpp"

// The runtime version this emulation answers to (cudaRuntimeGetVersion returns it as well).
#ifndef CUDART_VERSION
#define CUDART_VERSION 12000
#endif  // CUDART_VERSION

// ---------------------------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------------------------

enum cudaError : int {
    // Zero is the success code, so `if (err)` is true for a failure. The enumeration is unscoped:
    // a code converts to int by itself, but an int needs a cast to become a code.
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorCudartUnloading = 4,
    cudaErrorProfilerDisabled = 5,
    cudaErrorProfilerNotInitialized = 6,
    cudaErrorProfilerAlreadyStarted = 7,
    cudaErrorProfilerAlreadyStopped = 8,
    cudaErrorInvalidConfiguration = 9,
    // The numbers jump from 9 to 12 here and have more gaps further on. They are spelled out so
    // that inserting a name moves no other code; a table indexed by code would need holes.
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidHostPointer = 16,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidTexture = 18,
    cudaErrorInvalidTextureBinding = 19,
    cudaErrorInvalidChannelDescriptor = 20,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorAddressOfConstant = 22,
    cudaErrorTextureFetchFailed = 23,
    cudaErrorTextureNotBound = 24,
    cudaErrorSynchronizationError = 25,
    cudaErrorInvalidFilterSetting = 26,
    cudaErrorInvalidNormSetting = 27,
    cudaErrorMixedDeviceExecution = 28,
    cudaErrorNotYetImplemented = 31,
    cudaErrorMemoryValueTooLarge = 32,
    cudaErrorStubLibrary = 34,
    cudaErrorInsufficientDriver = 35,
    cudaErrorCallRequiresNewerDriver = 36,
    cudaErrorInvalidSurface = 37,
    cudaErrorDuplicateVariableName = 43,
    cudaErrorDuplicateTextureName = 44,
    cudaErrorDuplicateSurfaceName = 45,
    cudaErrorDevicesUnavailable = 46,
    cudaErrorIncompatibleDriverContext = 49,
    cudaErrorMissingConfiguration = 52,
    cudaErrorPriorLaunchFailure = 53,
    cudaErrorLaunchMaxDepthExceeded = 65,
    cudaErrorLaunchFileScopedTex = 66,
    cudaErrorLaunchFileScopedSurf = 67,
    cudaErrorSyncDepthExceeded = 68,
    cudaErrorLaunchPendingCountExceeded = 69,
    cudaErrorInvalidDeviceFunction = 98,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorDeviceNotLicensed = 102,
    cudaErrorSoftwareValidityNotEstablished = 103,
    cudaErrorStartupFailure = 127,
    cudaErrorInvalidKernelImage = 200,
    cudaErrorDeviceUninitialized = 201,
    cudaErrorMapBufferObjectFailed = 205,
    cudaErrorUnmapBufferObjectFailed = 206,
    cudaErrorArrayIsMapped = 207,
    cudaErrorAlreadyMapped = 208,
    cudaErrorNoKernelImageForDevice = 209,
    cudaErrorAlreadyAcquired = 210,
    cudaErrorNotMapped = 211,
    cudaErrorNotMappedAsArray = 212,
    cudaErrorNotMappedAsPointer = 213,
    cudaErrorECCUncorrectable = 214,
    cudaErrorUnsupportedLimit = 215,
    cudaErrorDeviceAlreadyInUse = 216,
    cudaErrorPeerAccessUnsupported = 217,
    cudaErrorInvalidPtx = 218,
    cudaErrorInvalidGraphicsContext = 219,
    cudaErrorNvlinkUncorrectable = 220,
    cudaErrorJitCompilerNotFound = 221,
    cudaErrorUnsupportedPtxVersion = 222,
    cudaErrorJitCompilationDisabled = 223,
    cudaErrorUnsupportedExecAffinity = 224,
    cudaErrorInvalidSource = 300,
    cudaErrorFileNotFound = 301,
    cudaErrorSharedObjectSymbolNotFound = 302,
    cudaErrorSharedObjectInitFailed = 303,
    cudaErrorOperatingSystem = 304,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalState = 401,
    cudaErrorSymbolNotFound = 500,
    // In the CUDA runtime this code answers a query of a stream or event whose work is still
    // running. Polling loops have to treat it apart from real failures.
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchTimeout = 702,
    cudaErrorLaunchIncompatibleTexturing = 703,
    cudaErrorPeerAccessAlreadyEnabled = 704,
    cudaErrorPeerAccessNotEnabled = 705,
    cudaErrorSetOnActiveProcess = 708,
    cudaErrorContextIsDestroyed = 709,
    cudaErrorAssert = 710,
    cudaErrorTooManyPeers = 711,
    cudaErrorHostMemoryAlreadyRegistered = 712,
    cudaErrorHostMemoryNotRegistered = 713,
    cudaErrorHardwareStackError = 714,
    cudaErrorIllegalInstruction = 715,
    cudaErrorMisalignedAddress = 716,
    cudaErrorInvalidAddressSpace = 717,
    cudaErrorInvalidPc = 718,
    cudaErrorLaunchFailure = 719,
    cudaErrorCooperativeLaunchTooLarge = 720,
    cudaErrorNotPermitted = 800,
    cudaErrorNotSupported = 801,
    cudaErrorSystemNotReady = 802,
    cudaErrorSystemDriverMismatch = 803,
    cudaErrorCompatNotSupportedOnDevice = 804,
    cudaErrorMpsConnectionFailed = 805,
    cudaErrorMpsRpcFailure = 806,
    cudaErrorMpsServerNotReady = 807,
    cudaErrorMpsMaxClientsReached = 808,
    cudaErrorMpsMaxConnectionsReached = 809,
    cudaErrorStreamCaptureUnsupported = 900,
    cudaErrorStreamCaptureInvalidated = 901,
    cudaErrorStreamCaptureMerge = 902,
    cudaErrorStreamCaptureUnmatched = 903,
    cudaErrorStreamCaptureUnjoined = 904,
    cudaErrorStreamCaptureIsolation = 905,
    cudaErrorStreamCaptureImplicit = 906,
    cudaErrorCapturedEvent = 907,
    cudaErrorStreamCaptureWrongThread = 908,
    cudaErrorTimeout = 909,
    cudaErrorGraphExecUpdateFailure = 910,
    cudaErrorUnknown = 999
};
// An alias, not a second type: functions overloaded on cudaError and cudaError_t would clash.
typedef enum cudaError cudaError_t;

// ---------------------------------------------------------------------------------------------
// Copies and memory
// ---------------------------------------------------------------------------------------------

enum cudaMemcpyKind : int {
    // The first four values read as two bits: bit 0 is set when the destination is a device, bit 1
    // when the source is one. Device to host is 2, binary 10: source on the device, destination on
    // the host.
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    // Leaves the direction to be found from the pointers themselves. It lies outside the two-bit
    // pattern and has to be handled before the bits are tested: 4 & 3 is 0, which would read as
    // host to host.
    cudaMemcpyDefault = 4
};

enum cudaMemoryType : int {
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3
};

// A zero-filled structure reads as unregistered memory on device 0, and 0 is also a real device
// number. For a pointer that belongs to no device, the device field therefore has to be set
// explicitly.
struct cudaPointerAttributes {
    enum cudaMemoryType type;
    // A device number counted from 0, or cudaInvalidDeviceId.
    int device;
    void* devicePointer;
    void* hostPointer;
};

// cudaHostAlloc
#define cudaHostAllocDefault 0x00
// Separate bits, joined with |: portable and write-combined memory is 0x01 | 0x04 = 0x05. The
// default is the absence of bits, so it is found by comparing with 0, not with &.
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04

// cudaHostRegister
#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
// Bit 0x04 means write-combined in the cudaHostAlloc flags but I/O memory here. The two sets agree
// on portable and mapped alone, so flags of one call must not be handed on to the other.
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08

// cudaMallocManaged
#define cudaMemAttachGlobal 0x01
// This set has no name for 0, unlike the two above: a caller has to state one of the attachments.
#define cudaMemAttachHost 0x02
#define cudaMemAttachSingle 0x04

// The device of a pointer that belongs to none, and the host as the target of advice and
// prefetches of managed memory.
#define cudaInvalidDeviceId ((int)-2)
// Both special numbers are negative and cannot collide with device numbers, which start at 0. Code
// that accepts the host as a target must test for -1 before it rejects negative devices.
#define cudaCpuDeviceId ((int)-1)

// Values come in pairs: an odd one sets a piece of advice and the even one after it withdraws it,
// as 3 and 4 do for the preferred location. 0 names no advice.
enum cudaMemoryAdvise : int {
    cudaMemAdviseSetReadMostly = 1,
    cudaMemAdviseUnsetReadMostly = 2,
    cudaMemAdviseSetPreferredLocation = 3,
    cudaMemAdviseUnsetPreferredLocation = 4,
    cudaMemAdviseSetAccessedBy = 5,
    cudaMemAdviseUnsetAccessedBy = 6
};

// What cudaMemRangeGetAttribute reports of a range of managed memory.
enum cudaMemRangeAttribute : int {
    cudaMemRangeAttributeReadMostly = 1,
    cudaMemRangeAttributePreferredLocation = 2,
    cudaMemRangeAttributeAccessedBy = 3,
    cudaMemRangeAttributeLastPrefetchLocation = 4,
    cudaMemRangeAttributePreferredLocationType = 5,
    cudaMemRangeAttributePreferredLocationId = 6,
    cudaMemRangeAttributeLastPrefetchLocationType = 7,
    cudaMemRangeAttributeLastPrefetchLocationId = 8
};

// Memory pools of stream-ordered allocation.
typedef struct CUmemPoolHandle_st* cudaMemPool_t;

// The runtime passes an attribute's value through a void pointer, so the type noted beside each
// name decides how many bytes are read or written. An int variable given for the release threshold
// would be overrun: eight bytes go where four exist.
enum cudaMemPoolAttr : int {
    cudaMemPoolReuseFollowEventDependencies = 0x1,    // int
    cudaMemPoolReuseAllowOpportunistic = 0x2,         // int
    cudaMemPoolReuseAllowInternalDependencies = 0x3,  // int
    cudaMemPoolAttrReleaseThreshold = 0x4,            // unsigned long long, and the rest as well
    // Reserved memory is what the pool holds, used memory is the part handed out to allocations.
    // Each has a current value and a high-water mark.
    cudaMemPoolAttrReservedMemCurrent = 0x5,
    cudaMemPoolAttrReservedMemHigh = 0x6,
    cudaMemPoolAttrUsedMemCurrent = 0x7,
    cudaMemPoolAttrUsedMemHigh = 0x8
};

enum cudaMemAllocationType : int {
    // Zero is the invalid kind, so a zero-filled cudaMemPoolProps does not yet describe a pool:
    // its allocType has to be set.
    cudaMemAllocationTypeInvalid = 0x0,
    cudaMemAllocationTypePinned = 0x1,
    // The largest int, an end marker and not a kind of allocation; it is no use as an array size
    // or loop bound.
    cudaMemAllocationTypeMax = 0x7fffffff
};

// The named types are separate bits, but in C++ joining two with | gives an int, which needs a
// cast back before it fits the handleTypes field of cudaMemPoolProps.
enum cudaMemAllocationHandleType : int {
    cudaMemHandleTypeNone = 0x0,
    cudaMemHandleTypePosixFileDescriptor = 0x1,
    cudaMemHandleTypeWin32 = 0x2,
    cudaMemHandleTypeWin32Kmt = 0x4
};

enum cudaMemLocationType : int {
    cudaMemLocationTypeInvalid = 0,
    cudaMemLocationTypeDevice = 1,
    cudaMemLocationTypeHost = 2,
    cudaMemLocationTypeHostNuma = 3,
    cudaMemLocationTypeHostNumaCurrent = 4
};

struct cudaMemLocation {
    enum cudaMemLocationType type;
    int id;  // the device, for a device location
};

enum cudaMemAccessFlags : int {
    cudaMemAccessFlagsProtNone = 0,
    cudaMemAccessFlagsProtRead = 1,
    // Reading is bit 1 and read-write is 3, which contains that bit. A test with &
    // cudaMemAccessFlagsProtRead is true for both, so permission to write needs a comparison with
    // 3. No name exists for 2, writing alone.
    cudaMemAccessFlagsProtReadWrite = 3
};

struct cudaMemAccessDesc {
    struct cudaMemLocation location;
    enum cudaMemAccessFlags flags;
};

// Start from a zero-filled structure and then set the fields in use, so that the reserved bytes
// and the pointer hold no leftover values. Zero is a usable setting for maxSize but not for
// allocType.
struct cudaMemPoolProps {
    enum cudaMemAllocationType allocType;
    enum cudaMemAllocationHandleType handleTypes;
    struct cudaMemLocation location;
    // Has a meaning for Win32 handles; otherwise it stays null.
    void* win32SecurityAttributes;
    std::size_t maxSize;  // the most the pool may hold; 0 for no limit of its own
    unsigned char reserved[56];
};

// Three-dimensional shapes of memory: widths of linear memory are in bytes.
struct cudaExtent {
    // Height counts rows and depth counts slices, not bytes. A box of 64 by 16 by 4 floats in
    // linear memory is {256, 16, 4}, as 64 floats take 256 bytes.
    std::size_t width;
    std::size_t height;
    std::size_t depth;
};
// An offset in the same units as cudaExtent: x in bytes for linear memory, y in rows, z in slices.
struct cudaPos {
    std::size_t x;
    std::size_t y;
    std::size_t z;
};
// A position (x, y, z) lies at ptr + z * pitch * ysize + y * pitch + x. With a pitch of 512 and 16
// rows to a slice, (8, 2, 1) is at 8192 + 1024 + 8 = 9224 bytes.
struct cudaPitchedPtr {
    void* ptr;
    // At least xsize; the difference is padding at the end of a row, which belongs to no element.
    std::size_t pitch;  // bytes from one row to the next
    std::size_t xsize;  // the row's width in bytes
    // Sets the distance between slices together with the pitch. A wrong value does no harm within
    // slice 0 and misplaces the slices after it.
    std::size_t ysize;  // rows of a slice
};

// CUDA arrays: on the host backend plain device memory, rows of width elements one after another,
// that the array calls copy into and out of and that textures and surfaces read.
typedef struct cudaArray* cudaArray_t;
// The const applies to the array behind the handle. Writing `const cudaArray_t` would instead make
// the handle itself constant and leave the array writable.
typedef const struct cudaArray* cudaArray_const_t;

enum cudaChannelFormatKind : int {
    cudaChannelFormatKindSigned = 0,
    cudaChannelFormatKindUnsigned = 1,
    cudaChannelFormatKindFloat = 2,
    cudaChannelFormatKindNone = 3
};

// The bits of each of up to four channels of an array's element.
struct cudaChannelFormatDesc {
    int x;
    int y;
    int z;
    int w;
    enum cudaChannelFormatKind f;
};

#define cudaArrayDefault 0x00
#define cudaArrayLayered 0x01
#define cudaArraySurfaceLoadStore 0x02
#define cudaArrayCubemap 0x04
#define cudaArrayTextureGather 0x08

// Each side is described by a handle or by a pitched pointer, plus a position. Zero-fill the
// structure before setting fields: a leftover value in srcArray or dstArray would count as naming
// an array.
struct cudaMemcpy3DParms {
    cudaArray_t srcArray;
    cudaPos srcPos;
    cudaPitchedPtr srcPtr;
    cudaArray_t dstArray;
    cudaPos dstPos;
    cudaPitchedPtr dstPtr;
    // One box for both sides, while each side keeps its own pitch and slice height; this lets a
    // copy pack or unpack padded rows.
    cudaExtent extent;
    // A zero-filled structure says host to host here, not cudaMemcpyDefault, so the kind has to be
    // set for other copies.
    enum cudaMemcpyKind kind;
};

// ---------------------------------------------------------------------------------------------
// Streams and events
// ---------------------------------------------------------------------------------------------

// Handles of streams and events; 0 is the default stream.
typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;

#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01

#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04
// cudaEventRecordWithFlags
#define cudaEventRecordDefault 0x00
#define cudaEventRecordExternal 0x01

#define cudaEventWaitDefault 0x00
#define cudaEventWaitExternal 0x01

enum cudaStreamCaptureStatus : int {
    cudaStreamCaptureStatusNone = 0,
    // Compare with this value to ask whether a capture is running. A test for nonzero is also true
    // for an invalidated capture.
    cudaStreamCaptureStatusActive = 1,
    cudaStreamCaptureStatusInvalidated = 2
};

// The calling convention of host functions given to streams: the platform's default.
#ifndef CUDART_CB
#define CUDART_CB
#endif  // CUDART_CB

typedef void (*cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status, void* userData);
typedef void (*cudaHostFn_t)(void* userData);

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------

// cudaSetDeviceFlags
#define cudaDeviceScheduleAuto 0x00
#define cudaDeviceScheduleSpin 0x01
#define cudaDeviceScheduleYield 0x02
#define cudaDeviceScheduleBlockingSync 0x04
#define cudaDeviceBlockingSync 0x04
#define cudaDeviceScheduleMask 0x07
#define cudaDeviceMapHost 0x08
#define cudaDeviceLmemResizeToMax 0x10
#define cudaDeviceMask 0x1f
// cudaInitDevice
#define cudaInitDeviceFlagsAreValid 0x01

enum cudaComputeMode : int {
    cudaComputeModeDefault = 0,
    cudaComputeModeExclusive = 1,
    cudaComputeModeProhibited = 2,
    cudaComputeModeExclusiveProcess = 3
};

// Values run from 0 without gaps, but a caller can pass any int, so check the range before using
// one as an index.
enum cudaLimit : int {
    cudaLimitStackSize = 0x00,
    cudaLimitPrintfFifoSize = 0x01,
    cudaLimitMallocHeapSize = 0x02,
    cudaLimitDevRuntimeSyncDepth = 0x03,
    cudaLimitDevRuntimePendingLaunchCount = 0x04,
    cudaLimitMaxL2FetchGranularity = 0x05,
    cudaLimitPersistingL2CacheSize = 0x06
};

enum cudaFuncCache : int {
    cudaFuncCachePreferNone = 0,
    cudaFuncCachePreferShared = 1,
    cudaFuncCachePreferL1 = 2,
    cudaFuncCachePreferEqual = 3
};

// Banks of shared memory are four bytes wide on compute capability 6.1: the setting is accepted
// and has no effect, as on the GPU.
enum cudaSharedMemConfig : int {
    // These are codes, not sizes: the eight-byte setting has the value 2.
    cudaSharedMemBankSizeDefault = 0,
    cudaSharedMemBankSizeFourByte = 1,
    cudaSharedMemBankSizeEightByte = 2
};

enum cudaDeviceAttr : int {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxPitch = 11,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrClockRate = 13,
    cudaDevAttrTextureAlignment = 14,
    cudaDevAttrGpuOverlap = 15,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrKernelExecTimeout = 17,
    cudaDevAttrIntegrated = 18,
    cudaDevAttrCanMapHostMemory = 19,
    cudaDevAttrComputeMode = 20,
    cudaDevAttrMaxTexture1DWidth = 21,
    cudaDevAttrMaxTexture2DWidth = 22,
    cudaDevAttrMaxTexture2DHeight = 23,
    cudaDevAttrMaxTexture3DWidth = 24,
    cudaDevAttrMaxTexture3DHeight = 25,
    cudaDevAttrMaxTexture3DDepth = 26,
    cudaDevAttrSurfaceAlignment = 30,
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrEccEnabled = 32,
    cudaDevAttrPciBusId = 33,
    cudaDevAttrPciDeviceId = 34,
    cudaDevAttrTccDriver = 35,
    cudaDevAttrMemoryClockRate = 36,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrAsyncEngineCount = 40,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrPciDomainId = 50,
    cudaDevAttrTexturePitchAlignment = 51,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrStreamPrioritiesSupported = 78,
    cudaDevAttrGlobalL1CacheSupported = 79,
    cudaDevAttrLocalL1CacheSupported = 80,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrMaxRegistersPerMultiprocessor = 82,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrIsMultiGpuBoard = 84,
    cudaDevAttrMultiGpuBoardGroupID = 85,
    cudaDevAttrHostNativeAtomicSupported = 86,
    cudaDevAttrSingleToDoublePrecisionPerfRatio = 87,
    cudaDevAttrPageableMemoryAccess = 88,
    cudaDevAttrConcurrentManagedAccess = 89,
    cudaDevAttrComputePreemptionSupported = 90,
    cudaDevAttrCanUseHostPointerForRegisteredMem = 91,
    cudaDevAttrCooperativeLaunch = 95,
    cudaDevAttrCooperativeMultiDeviceLaunch = 96,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
    cudaDevAttrCanFlushRemoteWrites = 98,
    cudaDevAttrHostRegisterSupported = 99,
    cudaDevAttrPageableMemoryAccessUsesHostPageTables = 100,
    cudaDevAttrDirectManagedMemAccessFromHost = 101,
    cudaDevAttrMaxBlocksPerMultiprocessor = 106,
    cudaDevAttrMaxPersistingL2CacheSize = 108,
    cudaDevAttrMaxAccessPolicyWindowSize = 109,
    cudaDevAttrReservedSharedMemoryPerBlock = 111,
    cudaDevAttrSparseCudaArraySupported = 112,
    cudaDevAttrHostRegisterReadOnlySupported = 113,
    cudaDevAttrTimelineSemaphoreInteropSupported = 114,
    cudaDevAttrMemoryPoolsSupported = 115,
    cudaDevAttrGPUDirectRDMASupported = 116,
    cudaDevAttrMemoryPoolSupportedHandleTypes = 119,
    cudaDevAttrClusterLaunch = 120,
    cudaDevAttrIpcEventSupport = 125
};

// The attributes of the link between two devices.
enum cudaDeviceP2PAttr : int {
    cudaDevP2PAttrPerformanceRank = 1,
    cudaDevP2PAttrAccessSupported = 2,
    cudaDevP2PAttrNativeAtomicSupported = 3,
    cudaDevP2PAttrCudaArrayAccessSupported = 4
};

// The properties of a device that programs read. Field names and meanings are the runtime's; the
// layout is this emulator's own.
struct CUuuid_st {
    char bytes[16];
};
typedef struct CUuuid_st cudaUUID_t;

// The fields of CUDA 12 (clockRate, deviceOverlap, ... that CUDA 13 removed included) and those
// CUDA 13 added, under their names.
struct cudaDeviceProp {
    char name[256];
    cudaUUID_t uuid;
    char luid[8];
    unsigned int luidDeviceNodeMask;
    std::size_t totalGlobalMem;
    std::size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    std::size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    std::size_t totalConstMem;
    int major;
    int minor;
    std::size_t textureAlignment;
    std::size_t texturePitchAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int kernelExecTimeoutEnabled;
    int integrated;
    int canMapHostMemory;
    int computeMode;
    int maxTexture1D;
    int maxTexture1DMipmap;
    int maxTexture1DLinear;
    int maxTexture2D[2];
    int maxTexture2DMipmap[2];
    int maxTexture2DLinear[3];
    int maxTexture2DGather[2];
    int maxTexture3D[3];
    int maxTexture3DAlt[3];
    int maxTextureCubemap;
    int maxTexture1DLayered[2];
    int maxTexture2DLayered[3];
    int maxTextureCubemapLayered[2];
    int maxSurface1D;
    int maxSurface2D[2];
    int maxSurface3D[3];
    int maxSurface1DLayered[2];
    int maxSurface2DLayered[3];
    int maxSurfaceCubemap;
    int maxSurfaceCubemapLayered[2];
    std::size_t surfaceAlignment;
    int concurrentKernels;
    int ECCEnabled;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int tccDriver;
    int asyncEngineCount;
    int unifiedAddressing;
    int memoryClockRate;  // kHz
    int memoryBusWidth;   // bits
    int l2CacheSize;
    int persistingL2CacheMaxSize;
    int maxThreadsPerMultiProcessor;
    int streamPrioritiesSupported;
    int globalL1CacheSupported;
    int localL1CacheSupported;
    std::size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    int isMultiGpuBoard;
    int multiGpuBoardGroupID;
    int hostNativeAtomicSupported;
    int singleToDoublePrecisionPerfRatio;
    int pageableMemoryAccess;
    int concurrentManagedAccess;
    int computePreemptionSupported;
    int canUseHostPointerForRegisteredMem;
    int cooperativeLaunch;
    int cooperativeMultiDeviceLaunch;
    std::size_t sharedMemPerBlockOptin;
    int pageableMemoryAccessUsesHostPageTables;
    int directManagedMemAccessFromHost;
    int maxBlocksPerMultiProcessor;
    int accessPolicyMaxWindowSize;
    std::size_t reservedSharedMemPerBlock;
    int hostRegisterSupported;
    int sparseCudaArraySupported;
    int hostRegisterReadOnlySupported;
    int timelineSemaphoreInteropSupported;
    int memoryPoolsSupported;
    int gpuDirectRDMASupported;
    unsigned int gpuDirectRDMAFlushWritesOptions;
    int gpuDirectRDMAWritesOrdering;
    unsigned int memoryPoolSupportedHandleTypes;
    int deferredMappingCudaArraySupported;
    int ipcEventSupported;
    int clusterLaunch;
    int unifiedFunctionPointers;
    int deviceNumaConfig;
    int deviceNumaId;
    int mpsEnabled;
    int hostNumaId;
    unsigned int gpuPciDeviceID;
    unsigned int gpuPciSubsystemID;
    int hostNumaMultinodeIpcSupported;
    int reserved[56];
};

// ---------------------------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------------------------

struct cudaFuncAttributes {
    // The sizes have different scopes: shared memory is counted per block, local memory per
    // thread.
    std::size_t sharedSizeBytes;
    std::size_t constSizeBytes;
    std::size_t localSizeBytes;
    // Belongs to one kernel and can be lower than the device's limit of the same name, so a launch
    // has to respect both.
    int maxThreadsPerBlock;
    int numRegs;
    int ptxVersion;
    int binaryVersion;
    int cacheModeCA;
    int maxDynamicSharedSizeBytes;
    int preferredShmemCarveout;
};

enum cudaFuncAttribute : int {
    // These two can be set for a kernel; their values show up in maxDynamicSharedSizeBytes and
    // preferredShmemCarveout of cudaFuncAttributes.
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
    cudaFuncAttributePreferredSharedMemoryCarveout = 9
};

// cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags
#define cudaOccupancyDefault 0x00
#define cudaOccupancyDisableCachingOverride 0x01

struct dim3 {
    unsigned int x, y, z;
    // Deliberately usable as an implicit conversion, so a plain integer can stand where a dim3 is
    // expected. A negative int wraps around: dim3(-1) has x = 4294967295 with a 32-bit unsigned
    // int.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(const uint3& v) : x(v.x), y(v.y), z(v.z) {}
    // Returns a copy, so changing the result leaves this dim3 alone. The defaults differ between
    // the types: uint3{} is 0, 0, 0 while dim3{} is 1, 1, 1.
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Function and variable qualifiers of CUDA C++: on the host backend every function is a host
// function and every device variable an ordinary global, which host code and kernels share.
#ifndef __host__
#define __host__
#endif  // __host__
#ifndef __device__
#define __device__
#endif  // __device__
#ifndef __global__
#define __global__
#endif  // __global__
#ifndef __constant__
#define __constant__
#endif  // __constant__
#ifndef __managed__
#define __managed__
#endif  // __managed__
#ifndef __forceinline__
#define __forceinline__ inline
#endif  // __forceinline__
// The alignment of a type or variable, written where GCC's attribute may stand: before a
// structure's name, or after a declarator.
#ifndef __align__
#define __align__(n) __attribute__((aligned(n)))
#endif  // __align__
#ifndef __builtin_align__
#define __builtin_align__(n) __attribute__((aligned(n)))
#endif  // __builtin_align__
// nvcc and clang take __builtin_assume(condition) as a hint; GCC has no such builtin. Here the
// hint is dropped, its condition named but never evaluated, as with the builtin.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__builtin_assume)
#define __builtin_assume(...) static_cast<void>(sizeof(!(__VA_ARGS__)))
#endif  // __builtin_assume for GCC

#endif  // VOKCUEMU_DETAIL_TYPES_HPP
