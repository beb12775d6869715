// Copies and fills: every end is checked against the memory the runtime knows before a byte
// moves, and the bytes move without the global lock held.
#include <cstring>

#include "allocations.hpp"

namespace {

using vokcuemu::detail::memory_end;
using vokcuemu::detail::record;

// The largest pitch of a pitched copy (cudaDeviceProp::memPitch).
constexpr std::size_t max_pitch = 2147483647;

// Compared as an integer: a caller may pass any value in the enum's type.
bool valid_kind(cudaMemcpyKind kind) {
    const int k = static_cast<int>(kind);
    return k >= cudaMemcpyHostToHost && k <= cudaMemcpyDefault;
}

// Whether the kind makes an end device memory; cudaMemcpyDefault decides by address.
bool device_end(cudaMemcpyKind kind, bool destination, const void* p) {
    switch (static_cast<int>(kind)) {
        case cudaMemcpyHostToDevice: return destination;
        case cudaMemcpyDeviceToHost: return !destination;
        case cudaMemcpyDeviceToDevice: return true;
        case cudaMemcpyDefault: return vokcuemu::detail::in_device_range(p);
        default: return false;
    }
}

// Bytes from the first to the last byte of `height` rows of `width` bytes, `pitch` apart; 0 when
// that does not fit in size_t.
std::size_t extent(std::size_t pitch, std::size_t width, std::size_t height) {
    const std::size_t rows = height - 1;
    if (rows > 0 && pitch > (static_cast<std::size_t>(-1) - width) / rows) return 0;
    return rows * pitch + width;
}

// The checks that come before the memory: the device, the stream of an asynchronous call.
cudaError_t check_call(bool async, cudaStream_t stream) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return e;
    if (async && !vokcuemu::detail::live_stream(stream)) return cudaErrorInvalidResourceHandle;
    return cudaSuccess;
}

void move_rows(char* dst, std::size_t dpitch, const char* src, std::size_t spitch, std::size_t width,
               std::size_t height) {
    if (height == 1) {
        std::memmove(dst, src, width);
        return;
    }
    for (std::size_t r = 0; r < height; ++r) std::memmove(dst + r * dpitch, src + r * spitch, width);
}

// Every copy: `height` rows of `width` bytes. `pitched` adds the pitch checks of cudaMemcpy2D.
cudaError_t copy(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                 std::size_t height, cudaMemcpyKind kind, bool pitched, bool async, cudaStream_t stream) {
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    if (const cudaError_t e = vokcuemu::detail::take_failure(vokcuemu::call::memcpy)) return record(e);
    if (!valid_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
    if (pitched && (width > dpitch || width > spitch || dpitch > max_pitch || spitch > max_pitch)) {
        return record(cudaErrorInvalidPitchValue);
    }
    if (width == 0 || height == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
    const std::size_t dst_bytes = extent(dpitch, width, height);
    const std::size_t src_bytes = extent(spitch, width, height);
    if (dst_bytes == 0 || src_bytes == 0) return record(cudaErrorInvalidValue);
    const memory_end ends[2] = {{dst, dst_bytes, device_end(kind, true, dst)},
                                {src, src_bytes, device_end(kind, false, src)}};
    vokcuemu::detail::memory_hold hold;
    if (const cudaError_t e = vokcuemu::detail::hold_ends(ends, 2, hold)) return record(e);
    move_rows(static_cast<char*>(dst), dpitch, static_cast<const char*>(src), spitch, width, height);
    return cudaSuccess;
}

// Every fill: `height` rows of `width` bytes of device memory.
cudaError_t fill(void* p, std::size_t pitch, int value, std::size_t width, std::size_t height, bool async,
                 cudaStream_t stream) {
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    if (width == 0 || height == 0) return cudaSuccess;
    if (p == nullptr || (height > 1 && width > pitch)) return record(cudaErrorInvalidValue);
    const std::size_t bytes = extent(pitch, width, height);
    if (bytes == 0) return record(cudaErrorInvalidValue);
    const memory_end end{p, bytes, true};
    vokcuemu::detail::memory_hold hold;
    if (const cudaError_t e = vokcuemu::detail::hold_ends(&end, 1, hold)) return record(e);
    char* const bytes_at = static_cast<char*>(p);
    for (std::size_t r = 0; r < height; ++r) std::memset(bytes_at + r * pitch, value, width);
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    return copy(dst, count, src, count, count, 1, kind, false, false, 0);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    return copy(dst, count, src, count, count, 1, kind, false, true, stream);
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
    return copy(dst, dpitch, src, spitch, width, height, kind, true, false, 0);
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    return copy(dst, dpitch, src, spitch, width, height, kind, true, true, stream);
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
    return fill(devPtr, count, value, count, 1, false, 0);
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
    return fill(devPtr, count, value, count, 1, true, stream);
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height) {
    return fill(devPtr, pitch, value, width, height, false, 0);
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream) {
    return fill(devPtr, pitch, value, width, height, true, stream);
}

// ---------------------------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {
namespace detail {

cudaError_t copy_symbol(void* symbol, std::size_t symbol_size, void* other, std::size_t count, std::size_t offset,
                        cudaMemcpyKind kind, bool to_symbol, cudaStream_t stream, bool async) {
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    if (const cudaError_t e = take_failure(call::memcpy)) return record(e);
    if (symbol == nullptr || in_device_range(symbol)) return record(cudaErrorInvalidSymbol);
    const int k = static_cast<int>(kind);
    const int host_kind = to_symbol ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
    if (k != host_kind && k != cudaMemcpyDeviceToDevice && k != cudaMemcpyDefault) {
        return record(cudaErrorInvalidMemcpyDirection);
    }
    if (symbol_size > 0 && (offset > symbol_size || count > symbol_size - offset)) {
        return record(cudaErrorInvalidValue);
    }
    if (count == 0) return cudaSuccess;
    if (other == nullptr) return record(cudaErrorInvalidValue);
    const bool other_device = k == cudaMemcpyDeviceToDevice || (k == cudaMemcpyDefault && in_device_range(other));
    const memory_end end{other, count, other_device};
    memory_hold hold;
    if (const cudaError_t e = hold_ends(&end, 1, hold)) return record(e);
    char* const at = static_cast<char*>(symbol) + offset;
    if (to_symbol) {
        std::memmove(at, other, count);
    } else {
        std::memmove(other, at, count);
    }
    return cudaSuccess;
}

}  // namespace detail
}  // namespace vokcuemu

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                               cudaMemcpyKind kind) {
    return vokcuemu::detail::copy_symbol(const_cast<void*>(symbol), 0, const_cast<void*>(src), count, offset, kind,
                                         true, 0, false);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                 cudaMemcpyKind kind) {
    return vokcuemu::detail::copy_symbol(const_cast<void*>(symbol), 0, dst, count, offset, kind, false, 0, false);
}

cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream) {
    return vokcuemu::detail::copy_symbol(const_cast<void*>(symbol), 0, const_cast<void*>(src), count, offset, kind,
                                         true, stream, true);
}

cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream) {
    return vokcuemu::detail::copy_symbol(const_cast<void*>(symbol), 0, dst, count, offset, kind, false, stream, true);
}
