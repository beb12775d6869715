// Device properties and attributes: a compute-capability-6.1 GPU whose global memory is the
// emulated capacity and whose multiprocessors are the engine's workers. Clock rates and cache
// sizes are those of a typical board of that generation.
#include <omp.h>

#include <cstdio>
#include <cstring>

#include "state.hpp"

namespace {

using vokcuemu::detail::record;

// Runtime 12.0 on a driver of 12.2: what the declarations here follow.
constexpr int runtime_version = CUDART_VERSION;
// The number packs a release as major times 1000 plus minor times 10, so 12.2 is 12 * 1000 + 2 *
// 10 = 12020. Programs compare it numerically with the runtime's, and a driver at or above the
// runtime version passes such a test.
constexpr int driver_version = 12020;

// Builds the whole description afresh for each query, from constants, a few engine values and the
// device index. The struct starts value-initialised, so a field not assigned below reads as zero.
// The index is not checked here: both callers reject one out of range first.
cudaDeviceProp properties(int device) {
    cudaDeviceProp p{};
    // snprintf never writes past the array and ends the name with a null byte, cutting the text if
    // it does not fit.
    std::snprintf(p.name, sizeof p.name, "vokcuemu emulated GPU %d (compute capability 6.1)", device);
    // The capacity is asked for without a device index, so devices queried under the same setting
    // report the same size.
    p.totalGlobalMem = vokcuemu::device_capacity();
    // 48 << 10 is 49152 bytes. The opt-in limit further down repeats this value, and the two need
    // to change together.
    p.sharedMemPerBlock = 48 << 10;
    p.regsPerBlock = 65536;
    p.warpSize = 32;
    // The largest 32-bit int, so the attribute query, which narrows this field with as_int,
    // returns it unchanged.
    p.memPitch = 2147483647;
    p.maxThreadsPerBlock = 1024;
    p.maxThreadsDim[0] = 1024;
    p.maxThreadsDim[1] = 1024;
    p.maxThreadsDim[2] = 64;
    p.maxGridSize[0] = 2147483647;
    p.maxGridSize[1] = 65535;
    p.maxGridSize[2] = 65535;
    p.clockRate = vokcuemu::detail::clock_rate_khz();
    p.totalConstMem = 64 << 10;
    // 6.1: the limits of the multiprocessor below (96 KiB of shared memory, 48 KiB a block, 32
    // blocks, 2048 threads) and half-precision arithmetic (5.3), below the 7.x that programs test
    // before they use code that `#if __CUDA_ARCH__ >= 700` keeps out of a host build.
    p.major = 6;
    p.minor = 1;
    p.textureAlignment = 512;
    p.texturePitchAlignment = 32;
    p.deviceOverlap = 1;
    // Asked of the engine rather than fixed, unlike the per-multiprocessor limits below. Programs
    // that size a launch from this count therefore follow the engine's setting.
    p.multiProcessorCount = vokcuemu::detail::multiprocessor_count();
    p.kernelExecTimeoutEnabled = 0;
    p.integrated = 0;
    p.canMapHostMemory = 1;
    p.computeMode = cudaComputeModeDefault;
    p.maxTexture1D = 65536;
    p.maxTexture2D[0] = 65536;
    p.maxTexture2D[1] = 65536;
    p.maxTexture3D[0] = 4096;
    p.maxTexture3D[1] = 4096;
    p.maxTexture3D[2] = 4096;
    // The texture and surface limits of a compute-capability-6.1 GPU, for the device queries that
    // print them.
    p.maxTexture1DMipmap = 16384;
    // 1 << 27 is 134217728, which still fits the int that the attribute query returns.
    p.maxTexture1DLinear = 1 << 27;
    p.maxTexture2DMipmap[0] = p.maxTexture2DMipmap[1] = 16384;
    p.maxTexture2DLinear[0] = p.maxTexture2DLinear[1] = 65536;
    // The third element is a pitch in bytes, not a number of texels. 1048544 is 32 * 32767, a
    // multiple of the texture pitch alignment set above.
    p.maxTexture2DLinear[2] = 1048544;
    p.maxTexture2DGather[0] = p.maxTexture2DGather[1] = 16384;
    // The alternate 3D shape trades width and height for depth: 2048 * 2048 * 16384 texels is the
    // same total as 4096 * 4096 * 4096.
    p.maxTexture3DAlt[0] = p.maxTexture3DAlt[1] = 2048;
    p.maxTexture3DAlt[2] = 16384;
    p.maxTextureCubemap = 16384;
    p.maxTexture1DLayered[0] = 16384;
    // In the layered limits the last element counts layers, while those before it are extents in
    // texels.
    p.maxTexture1DLayered[1] = 2048;
    p.maxTexture2DLayered[0] = p.maxTexture2DLayered[1] = 16384;
    p.maxTexture2DLayered[2] = 2048;
    p.maxTextureCubemapLayered[0] = 16384;
    // 2046 is 6 * 341, the largest multiple of a cubemap's six faces that does not exceed 2048.
    p.maxTextureCubemapLayered[1] = 2046;
    p.maxSurface1D = 65536;
    p.maxSurface2D[0] = p.maxSurface2D[1] = 65536;
    p.maxSurface3D[0] = p.maxSurface3D[1] = p.maxSurface3D[2] = 4096;
    p.maxSurface1DLayered[0] = 16384;
    p.maxSurface1DLayered[1] = 2048;
    p.maxSurface2DLayered[0] = p.maxSurface2DLayered[1] = 16384;
    p.maxSurface2DLayered[2] = 2048;
    p.maxSurfaceCubemap = 16384;
    p.maxSurfaceCubemapLayered[0] = 16384;
    p.maxSurfaceCubemapLayered[1] = 2046;
    p.surfaceAlignment = 512;
    p.concurrentKernels = 1;
    p.ECCEnabled = 0;
    // Domain and device number are 0 for every device, so the bus number alone tells devices
    // apart: device 0 is on bus 1, device 1 on bus 2.
    p.pciBusID = device + 1;
    p.pciDeviceID = 0;
    p.pciDomainID = 0;
    p.tccDriver = 0;
    p.asyncEngineCount = 2;
    p.unifiedAddressing = 1;
    p.memoryClockRate = 3505000;
    p.memoryBusWidth = 256;
    p.l2CacheSize = 2 << 20;
    p.persistingL2CacheMaxSize = 0;
    // Room for two blocks of the largest size, 2 * 1024 threads, or 64 warps of 32.
    p.maxThreadsPerMultiProcessor = 2048;
    p.streamPrioritiesSupported = 1;
    p.globalL1CacheSupported = 1;
    p.localL1CacheSupported = 1;
    // 96 << 10 is 98304 bytes, enough for two blocks that each use the full 48 KiB.
    p.sharedMemPerMultiprocessor = 96 << 10;
    p.regsPerMultiprocessor = 65536;
    p.managedMemory = 1;
    p.isMultiGpuBoard = 0;
    // Each device is its own group, in keeping with isMultiGpuBoard being 0: no two devices claim
    // to share a board.
    p.multiGpuBoardGroupID = device;
    p.hostNativeAtomicSupported = 0;
    p.singleToDoublePrecisionPerfRatio = 32;
    p.pageableMemoryAccess = 0;
    // With 0 here, a portable program must synchronise before the host touches managed memory that
    // a kernel may be using.
    p.concurrentManagedAccess = 0;
    p.computePreemptionSupported = 0;
    p.canUseHostPointerForRegisteredMem = 1;
    p.cooperativeLaunch = 1;  // cudaLaunchCooperativeKernel and grid-wide barriers
    p.cooperativeMultiDeviceLaunch = 0;
    // Equal to the ordinary per-block limit, so a program that opts in to more shared memory gains
    // nothing.
    p.sharedMemPerBlockOptin = 48 << 10;
    p.pageableMemoryAccessUsesHostPageTables = 0;
    p.directManagedMemAccessFromHost = 0;
    p.maxBlocksPerMultiProcessor = 32;
    p.accessPolicyMaxWindowSize = 0;
    p.reservedSharedMemPerBlock = 0;
    p.hostRegisterSupported = 1;
    // The attribute query answers its memory pool case with a literal 1 instead of reading this
    // field, so a change here has to be made there too.
    p.memoryPoolsSupported = 1;
    // -1 is the value for no NUMA node, where 0 would name a real one.
    p.deviceNumaId = -1;
    p.hostNumaId = -1;
    // A fixed identity per device, as a GPU's is.
    const char uuid[16] = {'v', 'o', 'k', 'c', 'u', 'e', 'm', 'u', 0, 0, 0, 0, 0, 0, 0, static_cast<char>(device & 0x7f)};
    // Copies all 16 bytes, zeros included, because the identifier is binary and not a string. Only
    // the last byte depends on the device. Its mask keeps it between 0 and 127, which fits a
    // signed char, so indices in that range give distinct identifiers.
    std::memcpy(p.uuid.bytes, uuid, sizeof uuid);
    return p;
}

// Narrows a size to the int that attributes are returned in, clamping instead of wrapping to a
// negative number: 65536 stays 65536, while 2147483648 becomes 2147483647.
int as_int(std::size_t v) { return v > 2147483647u ? 2147483647 : static_cast<int>(v); }

// The value of an attribute; false for one the runtime does not define.
bool attribute(const cudaDeviceProp& p, int attr, int& v) {
    // Switches on a plain int, so a number outside the enumeration simply reaches the default.
    // Most cases read the struct, which keeps this query and cudaGetDeviceProperties in agreement.
    // Fields of type size_t go through as_int, while int fields are passed on directly.
    switch (attr) {
        case cudaDevAttrMaxThreadsPerBlock: v = p.maxThreadsPerBlock; return true;
        case cudaDevAttrMaxBlockDimX: v = p.maxThreadsDim[0]; return true;
        case cudaDevAttrMaxBlockDimY: v = p.maxThreadsDim[1]; return true;
        case cudaDevAttrMaxBlockDimZ: v = p.maxThreadsDim[2]; return true;
        case cudaDevAttrMaxGridDimX: v = p.maxGridSize[0]; return true;
        case cudaDevAttrMaxGridDimY: v = p.maxGridSize[1]; return true;
        case cudaDevAttrMaxGridDimZ: v = p.maxGridSize[2]; return true;
        case cudaDevAttrMaxSharedMemoryPerBlock: v = as_int(p.sharedMemPerBlock); return true;
        case cudaDevAttrTotalConstantMemory: v = as_int(p.totalConstMem); return true;
        case cudaDevAttrWarpSize: v = p.warpSize; return true;
        case cudaDevAttrMaxPitch: v = as_int(p.memPitch); return true;
        case cudaDevAttrMaxRegistersPerBlock: v = p.regsPerBlock; return true;
        case cudaDevAttrClockRate: v = p.clockRate; return true;
        case cudaDevAttrTextureAlignment: v = as_int(p.textureAlignment); return true;
        case cudaDevAttrGpuOverlap: v = p.deviceOverlap; return true;
        case cudaDevAttrMultiProcessorCount: v = p.multiProcessorCount; return true;
        case cudaDevAttrKernelExecTimeout: v = p.kernelExecTimeoutEnabled; return true;
        case cudaDevAttrIntegrated: v = p.integrated; return true;
        case cudaDevAttrCanMapHostMemory: v = p.canMapHostMemory; return true;
        case cudaDevAttrComputeMode: v = p.computeMode; return true;
        case cudaDevAttrMaxTexture1DWidth: v = p.maxTexture1D; return true;
        case cudaDevAttrMaxTexture2DWidth: v = p.maxTexture2D[0]; return true;
        case cudaDevAttrMaxTexture2DHeight: v = p.maxTexture2D[1]; return true;
        case cudaDevAttrMaxTexture3DWidth: v = p.maxTexture3D[0]; return true;
        case cudaDevAttrMaxTexture3DHeight: v = p.maxTexture3D[1]; return true;
        case cudaDevAttrMaxTexture3DDepth: v = p.maxTexture3D[2]; return true;
        case cudaDevAttrSurfaceAlignment: v = as_int(p.surfaceAlignment); return true;
        case cudaDevAttrConcurrentKernels: v = p.concurrentKernels; return true;
        case cudaDevAttrEccEnabled: v = p.ECCEnabled; return true;
        case cudaDevAttrPciBusId: v = p.pciBusID; return true;
        case cudaDevAttrPciDeviceId: v = p.pciDeviceID; return true;
        case cudaDevAttrTccDriver: v = p.tccDriver; return true;
        case cudaDevAttrMemoryClockRate: v = p.memoryClockRate; return true;
        case cudaDevAttrGlobalMemoryBusWidth: v = p.memoryBusWidth; return true;
        case cudaDevAttrL2CacheSize: v = p.l2CacheSize; return true;
        case cudaDevAttrMaxThreadsPerMultiProcessor: v = p.maxThreadsPerMultiProcessor; return true;
        case cudaDevAttrAsyncEngineCount: v = p.asyncEngineCount; return true;
        case cudaDevAttrUnifiedAddressing: v = p.unifiedAddressing; return true;
        case cudaDevAttrPciDomainId: v = p.pciDomainID; return true;
        case cudaDevAttrTexturePitchAlignment: v = as_int(p.texturePitchAlignment); return true;
        case cudaDevAttrComputeCapabilityMajor: v = p.major; return true;
        case cudaDevAttrComputeCapabilityMinor: v = p.minor; return true;
        case cudaDevAttrStreamPrioritiesSupported: v = p.streamPrioritiesSupported; return true;
        case cudaDevAttrGlobalL1CacheSupported: v = p.globalL1CacheSupported; return true;
        case cudaDevAttrLocalL1CacheSupported: v = p.localL1CacheSupported; return true;
        case cudaDevAttrMaxSharedMemoryPerMultiprocessor: v = as_int(p.sharedMemPerMultiprocessor); return true;
        case cudaDevAttrMaxRegistersPerMultiprocessor: v = p.regsPerMultiprocessor; return true;
        case cudaDevAttrManagedMemory: v = p.managedMemory; return true;
        case cudaDevAttrIsMultiGpuBoard: v = p.isMultiGpuBoard; return true;
        case cudaDevAttrMultiGpuBoardGroupID: v = p.multiGpuBoardGroupID; return true;
        case cudaDevAttrHostNativeAtomicSupported: v = p.hostNativeAtomicSupported; return true;
        case cudaDevAttrSingleToDoublePrecisionPerfRatio: v = p.singleToDoublePrecisionPerfRatio; return true;
        case cudaDevAttrPageableMemoryAccess: v = p.pageableMemoryAccess; return true;
        case cudaDevAttrConcurrentManagedAccess: v = p.concurrentManagedAccess; return true;
        case cudaDevAttrComputePreemptionSupported: v = p.computePreemptionSupported; return true;
        case cudaDevAttrCanUseHostPointerForRegisteredMem: v = p.canUseHostPointerForRegisteredMem; return true;
        case cudaDevAttrCooperativeLaunch: v = p.cooperativeLaunch; return true;
        case cudaDevAttrCooperativeMultiDeviceLaunch: v = p.cooperativeMultiDeviceLaunch; return true;
        case cudaDevAttrMaxSharedMemoryPerBlockOptin: v = as_int(p.sharedMemPerBlockOptin); return true;
        // Answered by a literal, as are several cases below, so changing the struct does not
        // change these results.
        case cudaDevAttrCanFlushRemoteWrites: v = 0; return true;
        // Must stay equal to hostRegisterSupported, which properties sets to 1 separately.
        case cudaDevAttrHostRegisterSupported: v = 1; return true;
        case cudaDevAttrPageableMemoryAccessUsesHostPageTables: v = p.pageableMemoryAccessUsesHostPageTables; return true;
        case cudaDevAttrDirectManagedMemAccessFromHost: v = p.directManagedMemAccessFromHost; return true;
        case cudaDevAttrMaxBlocksPerMultiprocessor: v = p.maxBlocksPerMultiProcessor; return true;
        case cudaDevAttrMaxPersistingL2CacheSize: v = p.persistingL2CacheMaxSize; return true;
        case cudaDevAttrMaxAccessPolicyWindowSize: v = p.accessPolicyMaxWindowSize; return true;
        case cudaDevAttrReservedSharedMemoryPerBlock: v = as_int(p.reservedSharedMemPerBlock); return true;
        case cudaDevAttrSparseCudaArraySupported: v = 0; return true;
        case cudaDevAttrHostRegisterReadOnlySupported: v = 1; return true;
        case cudaDevAttrTimelineSemaphoreInteropSupported: v = 0; return true;
        // cudaMallocAsync and the pools work on every emulated device; no pool's memory is
        // exported, so no handle type is supported.
        case cudaDevAttrMemoryPoolsSupported: v = 1; return true;
        // This result is a mask of handle type flags, so 0 means that none is offered, not that
        // the query failed.
        case cudaDevAttrMemoryPoolSupportedHandleTypes: v = 0; return true;
        case cudaDevAttrGPUDirectRDMASupported: v = 0; return true;
        case cudaDevAttrClusterLaunch: v = 0; return true;
        case cudaDevAttrIpcEventSupport: v = 0; return true;
        // Leaves v untouched. The caller turns false into cudaErrorInvalidValue.
        default: return false;
    }
}

}  // namespace

namespace vokcuemu {
namespace detail {

// The engine's default team: one multiprocessor per worker that runs blocks.

}  // namespace detail
}  // namespace vokcuemu

// Checks the pointer before the index, so a call wrong in both reports cudaErrorInvalidValue. The
// caller's struct is written only after both checks pass. Failures go through record, while
// success returns directly without calling it.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (prop == nullptr) return record(cudaErrorInvalidValue);
    if (device < 0 || device >= vokcuemu::detail::device_count()) return record(cudaErrorInvalidDevice);
    *prop = properties(device);
    return cudaSuccess;
}

// Builds the full property struct and picks one value from it, so a single attribute costs as much
// as a whole properties query. The checks run in the same order as there.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (value == nullptr) return record(cudaErrorInvalidValue);
    if (device < 0 || device >= vokcuemu::detail::device_count()) return record(cudaErrorInvalidDevice);
    // The result is collected in a local, so the caller's int keeps its old value when the
    // attribute is unknown.
    int v = 0;
    if (!attribute(properties(device), static_cast<int>(attr), v)) return record(cudaErrorInvalidValue);
    *value = v;
    return cudaSuccess;
}

// Takes no device and does not ask for the context's state, so the version can be read whatever
// that state is.
cudaError_t cudaDriverGetVersion(int* driverVersion) {
    if (driverVersion == nullptr) return record(cudaErrorInvalidValue);
    *driverVersion = driver_version;
    return cudaSuccess;
}

// Reports the CUDART_VERSION this source was compiled with, in the same packed form as the
// driver's: 12.0 reads as 12000.
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    if (runtimeVersion == nullptr) return record(cudaErrorInvalidValue);
    *runtimeVersion = runtime_version;
    return cudaSuccess;
}
