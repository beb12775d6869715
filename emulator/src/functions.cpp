// Kernel attributes and occupancy, computed from the limits of a compute-capability-6.1
// multiprocessor (32 blocks, 64 warps, 64 K registers and 96 KiB of shared memory each), and the
// profiler calls.
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "state.hpp"

namespace {

using vokcuemu::detail::record;

// Answers questions about kernels from fixed hardware limits and a small table of settings per
// kernel, and tells shared and local addresses apart. The settings calls write to the table under
// a mutex; the queries take a copy of a kernel's entry and hand it to blocks_per_multiprocessor,
// which the occupancy calls share. The address tests at the end use no settings: they compare a
// pointer with the block's dynamic shared memory, the thread-local segments of loaded modules and
// the current stack.
constexpr int max_block_threads = 1024;
constexpr int max_block_shared = 48 << 10;
constexpr int sm_blocks = 32;
constexpr int sm_warps = 64;
constexpr int sm_registers = 65536;
constexpr int sm_shared = 96 << 10;
constexpr int shared_granularity = 256;
// Registers a kernel is taken to use per thread: the emulator cannot know, and 32 is what keeps
// a full multiprocessor busy at every block size.
constexpr int thread_registers = 32;

struct function_settings {
    int max_dynamic_shared = max_block_shared;
    int carveout = -1;
    int max_threads = max_block_threads;  // __launch_bounds__
    std::size_t static_shared = 0;
};

std::mutex settings_mu;
// Built on first use: kernels register their bounds from static initialisers of their own units.
std::map<const void*, function_settings>& settings() {
    static std::map<const void*, function_settings>& m = *new std::map<const void*, function_settings>;
    return m;
}
// Whether any kernel has a bound, so that launches of programs without one look nothing up.
std::atomic<bool> any_bounds{false};

function_settings settings_of(const void* func) {
    std::lock_guard<std::mutex> lock(settings_mu);
    const auto it = settings().find(func);
    return it != settings().end() ? it->second : function_settings{};
}

// Resident blocks of `block` threads with `shared` bytes of dynamic shared memory each.
int blocks_per_multiprocessor(const function_settings& f, int block, std::size_t dynamic) {
    if (block <= 0 || block > f.max_threads || dynamic > static_cast<std::size_t>(f.max_dynamic_shared)) return 0;
    const std::size_t shared = dynamic + f.static_shared;
    const int warps = (block + 31) / 32;
    int blocks = sm_blocks;
    blocks = std::min(blocks, sm_warps / warps);
    blocks = std::min(blocks, sm_registers / (warps * 32 * thread_registers));
    if (shared > 0) {
        const std::size_t rounded = (shared + shared_granularity - 1) / shared_granularity * shared_granularity;
        blocks = std::min(blocks, static_cast<int>(sm_shared / rounded));
    }
    return blocks;
}

}  // namespace

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (attr == nullptr) return record(cudaErrorInvalidValue);
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    const function_settings f = settings_of(func);
    *attr = cudaFuncAttributes{f.static_shared, 0, 0, f.max_threads, thread_registers, 52, 52, 0, f.max_dynamic_shared,
                               f.carveout};
    return cudaSuccess;
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    // Compared as an integer because a caller can cast any number to the enum. A valid value is
    // accepted but not stored.
    const int c = static_cast<int>(cacheConfig);
    if (c < cudaFuncCachePreferNone || c > cudaFuncCachePreferEqual) return record(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    std::lock_guard<std::mutex> lock(settings_mu);
    switch (static_cast<int>(attr)) {
        case cudaFuncAttributeMaxDynamicSharedMemorySize:
            // Compute capability 6.1 has no opt-in beyond 48 KiB per block.
            if (value < 0 || value > max_block_shared) return record(cudaErrorInvalidValue);
            settings()[func].max_dynamic_shared = value;
            return cudaSuccess;
        case cudaFuncAttributePreferredSharedMemoryCarveout:
            if (value < -1 || value > 100) return record(cudaErrorInvalidValue);
            settings()[func].carveout = value;
            return cudaSuccess;
        default: return record(cudaErrorInvalidValue);
    }
}

// A block size above 1024 or too much shared memory is no error here: the call succeeds with 0
// blocks. Only a size of zero or less is refused.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          std::size_t dynamicSMemSize) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (numBlocks == nullptr || blockSize <= 0) return record(cudaErrorInvalidValue);
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    *numBlocks = blocks_per_multiprocessor(settings_of(func), blockSize, dynamicSMemSize);
    return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags) {
    // Both accepted flags lead to the same result. For a bad flag the context is still checked
    // first, so that a context error takes precedence as in the other calls.
    if (flags != cudaOccupancyDefault && flags != cudaOccupancyDisableCachingOverride) {
        if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
        return record(cudaErrorInvalidValue);
    }
    return cudaOccupancyMaxActiveBlocksPerMultiprocessor(numBlocks, func, blockSize, dynamicSMemSize);
}

cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, const void* func, int numBlocks,
                                                      int blockSize) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (dynamicSmemSize == nullptr || numBlocks <= 0 || blockSize <= 0) return record(cudaErrorInvalidValue);
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    const function_settings f = settings_of(func);
    *dynamicSmemSize = 0;
    // If the blocks do not fit even without shared memory, the answer stays 0 and the call
    // succeeds: 9 blocks of 256 threads exceed the 8 possible.
    if (blocks_per_multiprocessor(f, blockSize, 0) < numBlocks) return cudaSuccess;
    const std::size_t share = static_cast<std::size_t>(sm_shared) / static_cast<std::size_t>(numBlocks);
    // Rounded down here, where the occupancy rounds up, so that the requested blocks still fit.
    // For 5 blocks, 19660 becomes 19456, and 98304 / 19456 gives 5 again.
    const std::size_t rounded = share / shared_granularity * shared_granularity;
    *dynamicSmemSize = std::min(rounded, static_cast<std::size_t>(f.max_dynamic_shared));
    return cudaSuccess;
}

cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    const int c = static_cast<int>(config);
    if (c < cudaSharedMemBankSizeDefault || c > cudaSharedMemBankSizeEightByte) return record(cudaErrorInvalidValue);
    return cudaSuccess;
}

namespace vokcuemu {
namespace detail {

void register_bounds(const void* kernel, unsigned int max_threads, unsigned int min_blocks) {
    static_cast<void>(min_blocks);  // a bound on registers, which the emulator does not count
    if (max_threads == 0) return;
    std::lock_guard<std::mutex> lock(settings_mu);
    settings()[kernel].max_threads = static_cast<int>(std::min(max_threads, static_cast<unsigned int>(max_block_threads)));
    any_bounds.store(true, std::memory_order_release);
}

void register_static_shared(const void* kernel, std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard<std::mutex> lock(settings_mu);
    settings()[kernel].static_shared += bytes;
}

unsigned int kernel_max_threads(const void* kernel) {
    if (!any_bounds.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(settings_mu);
    const auto it = settings().find(kernel);
    return it == settings().end() || it->second.max_threads == max_block_threads ? 0u : static_cast<unsigned int>(it->second.max_threads);
}

int resident_blocks(const void* func, unsigned int block_threads, std::size_t shared) {
    const int block = block_threads > static_cast<unsigned int>(max_block_threads) ? 0 : static_cast<int>(block_threads);
    return blocks_per_multiprocessor(settings_of(func), block, shared) * multiprocessor_count();
}

cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func, shared_bytes_of shared,
                                     const void* context, int blockSizeLimit, unsigned int flags) {
    if (const cudaError_t e = context_error()) return record(e);
    if (minGridSize == nullptr || blockSize == nullptr) return record(cudaErrorInvalidValue);
    if (flags != cudaOccupancyDefault && flags != cudaOccupancyDisableCachingOverride) {
        return record(cudaErrorInvalidValue);
    }
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    const function_settings f = settings_of(func);
    const int limit = blockSizeLimit <= 0 || blockSizeLimit > f.max_threads ? f.max_threads : blockSizeLimit;
    int best_block = 0;
    int best_blocks = 0;
    // From the largest block down, in whole warps: the largest block among the best wins.
    for (int b = limit >= 32 ? limit / 32 * 32 : limit; b > 0; b -= b > 32 ? 32 : b) {
        const int blocks = blocks_per_multiprocessor(f, b, shared(context, b));
        if (blocks * b > best_blocks * best_block) {
            best_block = b;
            best_blocks = blocks;
        }
    }
    *blockSize = best_block;
    *minGridSize = best_blocks * multiprocessor_count();
    return cudaSuccess;
}

}  // namespace detail
}  // namespace vokcuemu

// There is no profiler to drive.
cudaError_t cudaProfilerStart() { return cudaSuccess; }
cudaError_t cudaProfilerStop() { return cudaSuccess; }

// ---------------------------------------------------------------------------------------------
// Address spaces of generic pointers (__isShared, __isLocal)
// ---------------------------------------------------------------------------------------------

namespace {

struct tls_search {
    std::uintptr_t p;
    bool found;
};

// Whether p lies in the calling thread's copy of some module's thread-local segment.
int find_in_tls(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<tls_search*>(data);
    // Null when the module has no thread-local segment or this thread has no copy of it yet;
    // returning 0 goes on to the next module.
    if (info->dlpi_tls_data == nullptr) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_TLS) continue;
        const auto start = reinterpret_cast<std::uintptr_t>(info->dlpi_tls_data);
        // Subtracting after the first comparison cannot wrap around. The size in memory also
        // covers zero-initialised variables.
        if (search->p >= start && search->p - start < h.p_memsz) {
            search->found = true;
            // A nonzero result ends dl_iterate_phdr.
            return 1;
        }
    }
    return 0;
}

// The engine runs a kernel thread on a stack of at least 64 KiB (256 KiB unless set lower).
constexpr std::uintptr_t local_reach = std::uintptr_t{64} << 10;

}  // namespace

namespace vokcuemu {
namespace detail {

bool shared_address(const void* p) {
    if (p == nullptr || vokcuemu_thread.mode == mode_host) return false;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    void* const dynamic = dynamic_shared();
    const auto base = reinterpret_cast<std::uintptr_t>(dynamic);
    // A hit here saves the walk over the loaded modules.
    if (a >= base && a - base < dynamic_shared_bytes()) return true;
    tls_search search{a, false};
    dl_iterate_phdr(find_in_tls, &search);
    return search.found;
}

// Stacks grow down: every caller's locals lie above this function's own frame. A stack may be
// mapped just below device memory or the block's shared memory, which are never local.
__attribute__((noinline)) bool local_address(const void* p) {
    // These ranges are excluded first because the distance test below cannot tell them from the
    // stack.
    if (p == nullptr || vokcuemu_thread.mode == mode_host || in_device_range(p) || shared_address(p)) return false;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto f = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return a >= f && a - f < local_reach;
}

}  // namespace detail
}  // namespace vokcuemu
