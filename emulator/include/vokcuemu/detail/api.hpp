// The runtime calls, with the runtime's signatures.
//
// Every launch and copy runs to completion inside its call, so work given to a stream is done when
// the call returns: streams and events check their handles and events record the time of the call.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_API_HPP
#define VOKCUEMU_DETAIL_API_HPP

#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);

// ---------------------------------------------------------------------------------------------
// Devices and versions
// ---------------------------------------------------------------------------------------------

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
// The runtime's current name for the same call.
inline cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp* prop, int device) {
    return cudaGetDeviceProperties(prop, device);
}
// Initialises a device without making it current; with cudaInitDeviceFlagsAreValid in `flags`,
// sets its flags as cudaSetDeviceFlags does.
cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);
cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value);
cudaError_t cudaDeviceGetLimit(std::size_t* value, cudaLimit limit);
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig);
cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* cacheConfig);
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
// Frees every allocation, pool, stream and event of the current device (its default pool starts
// afresh) and clears its sticky error.
cudaError_t cudaDeviceReset();
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaDriverGetVersion(int* driverVersion);
// Every emulated device has the same properties: the current device is the best match.
cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop);
// "0000:bb:00.0", bb the device's pciBusID in hex; truncated to len - 1 characters.
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device);
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId);
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config);
cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig);

// Peers: the emulated devices share one address space, so every device can reach every other
// one (a device is not its own peer). Access is enabled from the current device.
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice);
// The link between two different devices: access and native atomics are supported (one address
// space, the host's atomics); CUDA arrays are not; the performance rank is 0.
cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice, int dstDevice);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);

// ---------------------------------------------------------------------------------------------
// Device memory
// ---------------------------------------------------------------------------------------------

cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal);
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
// Stream-ordered allocation: the stream's work is already done, so the memory is allocated or
// freed at once. cudaMallocAsync allocates from the current pool of the stream's device (its
// default pool unless cudaDeviceSetMemPool named another). A pool's memory is device memory as
// cudaMalloc's is, checked alike; a pool is a checked handle (a destroyed or unknown one gives
// "invalid argument") that keeps a GPU pool's accounting: bytes in use, and bytes reserved, which
// are those in use plus freed ones the pool holds for its next allocations until a
// synchronisation (of a stream, event or device) gives back what lies above the release
// threshold, or cudaMemPoolTrimTo does. Reserved bytes are accounting only: a device's capacity
// counts live allocations.
cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream);
cudaError_t cudaMallocFromPoolAsync(void** ptr, std::size_t size, cudaMemPool_t memPool, cudaStream_t stream);
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool);
// Pools of device memory only; the handle types are accepted and nothing is ever exported.
// Destroying a pool whose memory is still allocated succeeds, and the memory stays usable until it
// is freed; a device's default pool cannot be destroyed.
cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps);
cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool);
// The reuse attributes are int, the others unsigned long long; the high-water marks are set only
// to 0, which resets them to the current values.
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep);
// Access of other devices to a pool's memory: recorded and reported (every emulated device reaches
// all memory anyway). The pool's own device always has read-write access.
cudaError_t cudaMemPoolSetAccess(cudaMemPool_t memPool, const cudaMemAccessDesc* descList, std::size_t count);
cudaError_t cudaMemPoolGetAccess(cudaMemAccessFlags* flags, cudaMemPool_t memPool, cudaMemLocation* location);
// Pitched memory for `extent` (width in bytes): height * depth rows of cudaMallocPitch.
cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent);

// Managed memory is host memory that kernels reach directly: advice and prefetches check their
// arguments and have nothing to move. Memory from cudaMalloc is no managed memory; host memory
// outside the device range is accepted, since __managed__ variables are plain globals here.
// Advice and the target of each prefetch are recorded per 4 KiB page (counted from the start of
// the allocation, or of the address space for a __managed__ variable), as the range attributes
// report them back.
cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice, int device);
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice, cudaStream_t stream = 0);
// What the pages of [devPtr, devPtr + count) have in common: read-mostly (1 when every page is),
// the preferred and last-prefetch locations (a device, cudaCpuDeviceId, or cudaInvalidDeviceId when
// the pages differ or some have none; the ...Type and ...Id forms say the same as a location type
// and an id), and the devices every page is advised accessed by (an int array, the rest of which
// is filled with cudaInvalidDeviceId). A wrong dataSize, attribute or range is an invalid value.
cudaError_t cudaMemRangeGetAttribute(void* data, std::size_t dataSize, cudaMemRangeAttribute attribute,
                                     const void* devPtr, std::size_t count);
cudaError_t cudaMemRangeGetAttributes(void** data, std::size_t* dataSizes, cudaMemRangeAttribute* attributes,
                                      std::size_t numAttributes, const void* devPtr, std::size_t count);
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length = 0,
                                     unsigned int flags = cudaMemAttachSingle);

inline cudaExtent make_cudaExtent(std::size_t w, std::size_t h, std::size_t d) { return cudaExtent{w, h, d}; }
inline cudaPos make_cudaPos(std::size_t x, std::size_t y, std::size_t z) { return cudaPos{x, y, z}; }
inline cudaPitchedPtr make_cudaPitchedPtr(void* d, std::size_t p, std::size_t xsz, std::size_t ysz) {
    return cudaPitchedPtr{d, p, xsz, ysz};
}

// ---------------------------------------------------------------------------------------------
// Host memory
// ---------------------------------------------------------------------------------------------

cudaError_t cudaMallocHost(void** ptr, std::size_t size);
cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);

// ---------------------------------------------------------------------------------------------
// Copies and fills
// ---------------------------------------------------------------------------------------------

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream = 0);
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream = 0);
// Copies between two devices' memory: device-to-device copies in the one address space.
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count);
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream = 0);
// Three-dimensional copies and fills of linear memory. A slice is ysize rows of `pitch` bytes;
// positions and the extent's width count bytes, except where a CUDA array takes part: then the
// extent's width and the array's position count its elements.
cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p);
cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream = 0);
cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent);
cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream = 0);

// ---------------------------------------------------------------------------------------------
// CUDA arrays, as plain device memory: width x height x depth elements of 1, 2 or 4 channels of
// 8, 16 or 32 bits (a height or depth of 0 makes a 1D or 2D array). Offsets and widths of the 2D
// copies count bytes of a row (wOffset, width) and rows (hOffset, height), which must stay inside
// the array. A null or freed array is an invalid resource handle; cudaFreeArray(nullptr) does
// nothing. Layered and cubemap arrays are refused (cudaErrorInvalidValue).
// ---------------------------------------------------------------------------------------------

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f);
cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width,
                            std::size_t height = 0, unsigned int flags = 0);
cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, cudaExtent extent,
                              unsigned int flags = 0);
cudaError_t cudaFreeArray(cudaArray_t array);
cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags, cudaArray_t array);
cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                  std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, std::size_t wOffsetDst, std::size_t hOffsetDst,
                                     cudaArray_const_t src, std::size_t wOffsetSrc, std::size_t hOffsetSrc,
                                     std::size_t width, std::size_t height,
                                     cudaMemcpyKind kind = cudaMemcpyDeviceToDevice);
cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                     std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream = 0);
cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                       std::size_t hOffset, std::size_t width, std::size_t height,
                                       cudaMemcpyKind kind, cudaStream_t stream = 0);
// The older linear forms: `count` bytes from (wOffset, hOffset) on, row after row.
cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                              std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                std::size_t count, cudaMemcpyKind kind);

namespace vokcuemu {
namespace detail {

// The channels of an element type of an array: its components' count, bits and kind.
template <class T>
struct channels {
    static constexpr int count = 0;
    static constexpr int bits = 0;
    static constexpr cudaChannelFormatKind kind = cudaChannelFormatKindNone;
};
template <class T, int n>
struct scalar_channels {
    static constexpr int count = n;
    static constexpr int bits = static_cast<int>(sizeof(T)) * 8;
    static constexpr cudaChannelFormatKind kind = std::is_floating_point<T>::value ? cudaChannelFormatKindFloat
                                                  : std::is_signed<T>::value       ? cudaChannelFormatKindSigned
                                                                                   : cudaChannelFormatKindUnsigned;
};
#define VOKCUEMU_CHANNELS(T, name)                                         \
    template <>                                                            \
    struct channels<T> : scalar_channels<T, 1> {};                         \
    template <>                                                            \
    struct channels<name##1> : scalar_channels<T, 1> {};                   \
    template <>                                                            \
    struct channels<name##2> : scalar_channels<T, 2> {};                   \
    template <>                                                            \
    struct channels<name##4> : scalar_channels<T, 4> {};
VOKCUEMU_CHANNELS(signed char, char)
VOKCUEMU_CHANNELS(unsigned char, uchar)
VOKCUEMU_CHANNELS(short, short)
VOKCUEMU_CHANNELS(unsigned short, ushort)
VOKCUEMU_CHANNELS(int, int)
VOKCUEMU_CHANNELS(unsigned int, uint)
VOKCUEMU_CHANNELS(long, long)
VOKCUEMU_CHANNELS(unsigned long, ulong)
VOKCUEMU_CHANNELS(float, float)
#undef VOKCUEMU_CHANNELS
// Plain char has the signedness of the platform's char.
template <>
struct channels<char> : scalar_channels<char, 1> {};

}  // namespace detail
}  // namespace vokcuemu

// The descriptor of an element type; types without one (double, 3-component vectors) get kind None.
template <class T>
cudaChannelFormatDesc cudaCreateChannelDesc() {
    using c = vokcuemu::detail::channels<T>;
    return cudaCreateChannelDesc(c::bits, c::count > 1 ? c::bits : 0, c::count > 2 ? c::bits : 0,
                                 c::count > 3 ? c::bits : 0, c::kind);
}


// ---------------------------------------------------------------------------------------------
// Symbols: on the host backend a __device__ or __constant__ variable is an ordinary global, so a
// symbol's address is its host address. Any other variable is an invalid device symbol. Offset
// + count are checked against the variable's size.
// A temporary (such as &var) is no symbol: it gives "invalid device symbol", as on a GPU.
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {
namespace detail {

// One symbol copy; symbol_size 0 means unknown. The direction is from `src` into the symbol when
// `to_symbol`, else from the symbol into `dst`.
cudaError_t copy_symbol(void* symbol, std::size_t symbol_size, void* other, std::size_t count, std::size_t offset,
                        cudaMemcpyKind kind, bool to_symbol, cudaStream_t stream, bool async);
cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t symbol_size);
cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_size);
cudaError_t not_a_symbol();
// The launch rewrite registers every __device__, __constant__ and __managed__ variable it defines:
// only these are symbols, as only they are on a GPU.
void register_symbol(const volatile void* symbol, std::size_t size);

// The address of a symbol as the untyped calls take it, of a `volatile` or `const` variable too
// (a flag that blocks or the host poll, say): the calls move its bytes as they are.
template <class T>
inline void* symbol_pointer(const volatile T& symbol) {
    return const_cast<void*>(static_cast<const volatile void*>(&symbol));
}

}  // namespace detail
}  // namespace vokcuemu

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice);
cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost);
cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol);
cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol);

template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return vokcuemu::detail::copy_symbol(vokcuemu::detail::symbol_pointer(symbol), sizeof(T), const_cast<void*>(src),
                                         count, offset, kind, true, 0, false);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return vokcuemu::detail::copy_symbol(vokcuemu::detail::symbol_pointer(symbol), sizeof(T), dst, count, offset, kind,
                                         false, 0, false);
}
template <class T>
inline cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                           cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = 0) {
    return vokcuemu::detail::copy_symbol(vokcuemu::detail::symbol_pointer(symbol), sizeof(T), const_cast<void*>(src),
                                         count, offset, kind, true, stream, true);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                             cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = 0) {
    return vokcuemu::detail::copy_symbol(vokcuemu::detail::symbol_pointer(symbol), sizeof(T), dst, count, offset, kind,
                                         false, stream, true);
}
template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
    return vokcuemu::detail::symbol_address(devPtr, vokcuemu::detail::symbol_pointer(symbol), sizeof(T));
}
template <class T>
inline cudaError_t cudaGetSymbolSize(std::size_t* size, const T& symbol) {
    return vokcuemu::detail::symbol_size(size, vokcuemu::detail::symbol_pointer(symbol), sizeof(T));
}

// Temporaries.
template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T&&, const void*, std::size_t, std::size_t = 0,
                                      cudaMemcpyKind = cudaMemcpyHostToDevice) {
    return vokcuemu::detail::not_a_symbol();
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void*, const T&&, std::size_t, std::size_t = 0,
                                        cudaMemcpyKind = cudaMemcpyDeviceToHost) {
    return vokcuemu::detail::not_a_symbol();
}
template <class T>
inline cudaError_t cudaGetSymbolAddress(void**, const T&&) {
    return vokcuemu::detail::not_a_symbol();
}
template <class T>
inline cudaError_t cudaGetSymbolSize(std::size_t*, const T&&) {
    return vokcuemu::detail::not_a_symbol();
}

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags);
cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority);
// The function runs at once, inside the call: the stream's earlier work is already done.
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus);
// A stream's attributes are those of launches, under the stream's names.
typedef cudaLaunchAttributeID cudaStreamAttrID;
typedef cudaLaunchAttributeValue cudaStreamAttrValue;
#define cudaStreamAttributeAccessPolicyWindow cudaLaunchAttributeAccessPolicyWindow
#define cudaStreamAttributeSynchronizationPolicy cudaLaunchAttributeSynchronizationPolicy
#define cudaStreamAttributeMemSyncDomainMap cudaLaunchAttributeMemSyncDomainMap
#define cudaStreamAttributeMemSyncDomain cudaLaunchAttributeMemSyncDomain
#define cudaStreamAttributePriority cudaLaunchAttributePriority

// A stream's access policy window, synchronisation policy and priority. The window is a hint that
// is checked (a hit ratio in [0, 1], hit and miss properties the runtime knows, a miss that does
// not persist, at most cudaDevAttrMaxAccessPolicyWindowSize bytes, a base address when there are
// any) and kept for cudaStreamGetAttribute; it changes nothing, since there is no L2 cache to steer.
cudaError_t cudaStreamSetAttribute(cudaStream_t stream, cudaStreamAttrID attr, const cudaStreamAttrValue* value);
cudaError_t cudaStreamGetAttribute(cudaStream_t stream, cudaStreamAttrID attr, cudaStreamAttrValue* value_out);

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
// flags: cudaEventRecordDefault, or cudaEventRecordExternal, which matters only to a stream being
// captured and none is.
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream = 0, unsigned int flags = 0);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
// Milliseconds of a steady clock between the two recordings.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

// ---------------------------------------------------------------------------------------------
// Kernels: attributes and occupancy of a compute-capability-6.1 multiprocessor
// ---------------------------------------------------------------------------------------------

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig);
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value);
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          std::size_t dynamicSMemSize);
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags);
// The most dynamic shared memory each of numBlocks blocks of blockSize threads can have while all
// of them stay resident on one multiprocessor (0 when they do not fit at all).
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, const void* func, int numBlocks,
                                                      int blockSize);
cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config);

template <class... P>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, void (*entry)(P...)) {
    return cudaFuncGetAttributes(attr, vokcuemu::detail::known_kernel(entry));
}
template <class... P>
inline cudaError_t cudaFuncSetCacheConfig(void (*func)(P...), cudaFuncCache cacheConfig) {
    return cudaFuncSetCacheConfig(vokcuemu::detail::known_kernel(func), cacheConfig);
}
template <class... P>
inline cudaError_t cudaFuncSetAttribute(void (*entry)(P...), cudaFuncAttribute attr, int value) {
    return cudaFuncSetAttribute(vokcuemu::detail::known_kernel(entry), attr, value);
}
template <class... P>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, void (*func)(P...), int blockSize,
                                                                 std::size_t dynamicSMemSize) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessor(numBlocks, vokcuemu::detail::known_kernel(func), blockSize,
                                                         dynamicSMemSize);
}
template <class... P>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, void (*func)(P...),
                                                                          int blockSize, std::size_t dynamicSMemSize,
                                                                          unsigned int flags) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, vokcuemu::detail::known_kernel(func),
                                                                  blockSize, dynamicSMemSize, flags);
}
template <class... P>
inline cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, void (*func)(P...),
                                                             int numBlocks, int blockSize) {
    return cudaOccupancyAvailableDynamicSMemPerBlock(dynamicSmemSize, vokcuemu::detail::known_kernel(func), numBlocks,
                                                     blockSize);
}
template <class... P>
inline cudaError_t cudaFuncSetSharedMemConfig(void (*func)(P...), cudaSharedMemConfig config) {
    return cudaFuncSetSharedMemConfig(vokcuemu::detail::known_kernel(func), config);
}

namespace vokcuemu {
namespace detail {
// The dynamic shared memory of a block of `block` threads, from what `context` points to.
typedef std::size_t (*shared_bytes_of)(const void* context, int block);
cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func, shared_bytes_of shared,
                                     const void* context, int blockSizeLimit, unsigned int flags);
template <class F>
inline std::size_t call_shared_bytes(const void* context, int block) {
    return static_cast<std::size_t>((*static_cast<const F*>(context))(block));
}
inline std::size_t fixed_shared_bytes(const void* context, int) { return *static_cast<const std::size_t*>(context); }
}  // namespace detail
}  // namespace vokcuemu

// The block size that keeps the most threads of a multiprocessor busy, and the grid that fills
// every multiprocessor with it; the VariableSMem forms take the dynamic shared memory of a block
// as a function of its size.
template <class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize, T func,
                                                               std::size_t dynamicSMemSize = 0,
                                                               int blockSizeLimit = 0, unsigned int flags = 0) {
    return vokcuemu::detail::max_potential_block_size(minGridSize, blockSize, reinterpret_cast<const void*>(func),
                                                      vokcuemu::detail::fixed_shared_bytes, &dynamicSMemSize,
                                                      blockSizeLimit, flags);
}
template <class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, T func,
                                                      std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0) {
    return cudaOccupancyMaxPotentialBlockSizeWithFlags(minGridSize, blockSize, func, dynamicSMemSize, blockSizeLimit,
                                                       cudaOccupancyDefault);
}
template <class UnaryFunction, class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(int* minGridSize, int* blockSize, T func,
                                                                           UnaryFunction blockSizeToDynamicSMemSize,
                                                                           int blockSizeLimit = 0,
                                                                           unsigned int flags = 0) {
    return vokcuemu::detail::max_potential_block_size(
        minGridSize, blockSize, reinterpret_cast<const void*>(func),
        vokcuemu::detail::call_shared_bytes<UnaryFunction>, &blockSizeToDynamicSMemSize, blockSizeLimit, flags);
}
template <class UnaryFunction, class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* minGridSize, int* blockSize, T func,
                                                                  UnaryFunction blockSizeToDynamicSMemSize,
                                                                  int blockSizeLimit = 0) {
    return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(minGridSize, blockSize, func,
                                                                   blockSizeToDynamicSMemSize, blockSizeLimit,
                                                                   cudaOccupancyDefault);
}

// ---------------------------------------------------------------------------------------------
// Profiler (there is none to start: both succeed)
// ---------------------------------------------------------------------------------------------

cudaError_t cudaProfilerStart();
cudaError_t cudaProfilerStop();

// ---------------------------------------------------------------------------------------------
// The typed forms that the real runtime's C++ header offers as well.
// ---------------------------------------------------------------------------------------------

template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <class T>
inline cudaError_t cudaMallocManaged(T** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal) {
    return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocPitch(T** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
    return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, std::size_t size, cudaStream_t hStream) {
    return cudaMallocAsync(reinterpret_cast<void**>(devPtr), size, hStream);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, std::size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
    return cudaMallocFromPoolAsync(reinterpret_cast<void**>(devPtr), size, memPool, stream);
}
template <class T>
inline cudaError_t cudaMallocFromPoolAsync(T** ptr, std::size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
    return cudaMallocFromPoolAsync(reinterpret_cast<void**>(ptr), size, memPool, stream);
}
template <class T>
inline cudaError_t cudaMallocHost(T** ptr, std::size_t size, unsigned int flags = 0) {
    return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
inline cudaError_t cudaMallocHost(void** ptr, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(ptr, size, flags);
}
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags) {
    return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}

// ---------------------------------------------------------------------------------------------
// Controls of device memory (not part of the CUDA runtime)
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {

// Memory checking mode (off at start). While it is on, each new device allocation starts
// 16-byte aligned (what float4, double2 and the other vector types need) and ends as close before
// an inaccessible guard page as that allows: exactly at it when the size is a multiple of 16,
// fewer than 16 bytes before it otherwise. A kernel that reads or writes past the end faults by
// the 16th byte past it, at the first for sizes that are multiples of 16 (sanitizer builds report
// the bytes in between too); copies and fills are checked against the exact size. Off,
// allocations start 256-aligned (2 MiB-aligned from 8 MiB) and a guard page follows the
// page-rounded end.
void set_memory_checking(bool on);
bool memory_checking();

// Live allocations of cudaMallocHost and cudaHostAlloc.
std::size_t live_host_allocations();

// Live device allocations that each get a guard page of their own; past this many (a quarter of
// the system's limit of memory mappings) new small allocations share pages, without guards.
std::size_t guarded_allocation_limit();

}  // namespace vokcuemu

#endif  // VOKCUEMU_DETAIL_API_HPP
