// The asynchronous-copy primitives (__pipeline_memcpy_async, __pipeline_commit,
// __pipeline_wait_prior) on the host backend. The copy is made at the call by the calling
// thread, so every batch is complete when it is committed and the waits have nothing to wait for;
// other threads see the data after a barrier, as on a GPU.
#ifndef VOKCUEMU_CUDA_PIPELINE_PRIMITIVES_H
#define VOKCUEMU_CUDA_PIPELINE_PRIMITIVES_H
#define _CUDA_PIPELINE_PRIMITIVES_H_  // the toolkit's guard, which programs test

#include <vokcuemu/runtime.hpp>

#include <cstddef>
#include <cstring>

// Copies size_and_align bytes (4, 8 or 16, the alignment of both addresses) less the last zfill,
// which are set to zero.
inline void __pipeline_memcpy_async(void* __restrict__ dst_shared, const void* __restrict__ src_global,
                                    std::size_t size_and_align, std::size_t zfill = 0) {
    const auto misaligned = [size_and_align](const void* p) {
        return (reinterpret_cast<std::uintptr_t>(p) & (size_and_align - 1)) != 0;
    };
    if ((size_and_align != 4 && size_and_align != 8 && size_and_align != 16) || zfill > size_and_align ||
        misaligned(dst_shared) || misaligned(src_global)) {
        vokcuemu::detail::device_fail(
            "__pipeline_memcpy_async with a size other than 4, 8 or 16 bytes, more bytes to fill than the size, or "
            "an address not aligned to the size");
    }
    std::memcpy(dst_shared, src_global, size_and_align - zfill);
    std::memset(static_cast<char*>(dst_shared) + (size_and_align - zfill), 0, zfill);
}

inline void __pipeline_commit() {}
inline void __pipeline_wait_prior(std::size_t) {}

#endif  // VOKCUEMU_CUDA_PIPELINE_PRIMITIVES_H
