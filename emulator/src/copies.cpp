// Copies and fills: every end is checked against the memory the runtime knows before a byte
// moves, and the bytes move without the global lock held.
#include <cstring>
#include <utility>

#include "allocations.hpp"

namespace {

using vokcuemu::detail::memory_end;
using vokcuemu::detail::record;

// The largest pitch of a pitched copy (cudaDeviceProp::memPitch).
constexpr std::size_t max_pitch = 2147483647;

// Compared as an integer: a caller may pass any value in the enum's type.
bool valid_kind(cudaMemcpyKind kind) {
    // The range test accepts every direction because the enum's values run without a gap from
    // host-to-host, 0, to default, 4.
    const int k = static_cast<int>(kind);
    return k >= cudaMemcpyHostToHost && k <= cudaMemcpyDefault;
}

// Whether the kind makes an end device memory; cudaMemcpyDefault decides by address.
bool device_end(cudaMemcpyKind kind, bool destination, const void* p) {
    // Called once per end with the same kind: host-to-device gives true for the destination and
    // false for the source. Host-to-host falls to the last case, so neither end counts as device
    // memory.
    switch (static_cast<int>(kind)) {
        case cudaMemcpyHostToDevice: return destination;
        case cudaMemcpyDeviceToHost: return !destination;
        case cudaMemcpyDeviceToDevice: return true;
        case cudaMemcpyDefault: return vokcuemu::detail::in_device_range(p);
        default: return false;
    }
}

// Bytes from the first to the last byte of `depth` slices, `slice` apart, of `height` rows of
// `width` bytes, `pitch` apart (all > 0); 0 when that does not fit in size_t.
std::size_t extent(std::size_t pitch, std::size_t width, std::size_t height, std::size_t slice = 0,
                   std::size_t depth = 1) {
    // The last row counts only its width, so a region may end right after its last byte. With
    // pitch 100, width 10 and height 3 the result is 2 * 100 + 10 = 210, not 300; a second slice
    // 400 further on makes it 610. A real result is at least 1, which leaves 0 free to mean
    // overflow.
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    const std::size_t rows = height - 1;
    // Divides instead of multiplying, so the test itself cannot wrap; a single row skips it, since
    // there is no step to count and the divisor would be zero.
    if (rows > 0 && pitch > (most - width) / rows) return 0;
    const std::size_t last_slice = depth - 1;
    const std::size_t slice_bytes = rows * pitch + width;
    // The same test one level up. slice_bytes is known to fit by now, so the subtraction cannot go
    // below zero.
    if (last_slice > 0 && slice > (most - slice_bytes) / last_slice) return 0;
    return last_slice * slice + slice_bytes;
}

// The shape of a copy or fill: `depth` slices of `height` rows of `width` bytes; each end's rows
// are `pitch` apart and its slices `slice` apart.
struct shape {
    std::size_t width;
    std::size_t height;
    std::size_t depth;
};

// The checks that come before the memory: the device, the stream of an asynchronous call.
cudaError_t check_call(bool async, cudaStream_t stream) {
    // The device's error comes before the stream's. Synchronous callers pass stream 0, which is
    // not looked at here.
    if (const cudaError_t e = vokcuemu::detail::context_error()) return e;
    if (async && !vokcuemu::detail::live_stream(stream)) return cudaErrorInvalidResourceHandle;
    return cudaSuccess;
}

// Both ends must have passed the memory check already, since nothing is tested here. Bytes between
// a row's width and its pitch are left as they were.
void move_rows(char* dst, std::size_t dpitch, std::size_t dslice, const char* src, std::size_t spitch,
               std::size_t sslice, const shape& s) {
    // A single run needs no pitch or slice, so it is one memmove, which also allows its two ends
    // to overlap.
    if (s.height == 1 && s.depth == 1) {
        std::memmove(dst, src, s.width);
        return;
    }
    for (std::size_t z = 0; z < s.depth; ++z) {
        for (std::size_t r = 0; r < s.height; ++r) {
            std::memmove(dst + z * dslice + r * dpitch, src + z * sslice + r * spitch, s.width);
        }
    }
}

// Every copy. `pitched` adds the pitch checks of cudaMemcpy2D and cudaMemcpy3D.
// A synchronous call waits for the legacy stream, which no capture in global or thread-local mode
// allows; an asynchronous one into a capturing stream becomes a node of type `type` doing `work`.
template <class Work>
bool captured(bool async, cudaStream_t stream, cudaGraphNodeType type, Work&& work, cudaError_t& result) {
    // True tells the caller to stop and return `result`, which may be success when the work was
    // taken by the capture; false tells it to carry on and do the work now.
    result = cudaSuccess;
    if (!vokcuemu::detail::capture_open()) return false;
    if (!async) {
        // Only an error ends the call here; on success the function returns false and the
        // synchronous copy or fill goes ahead.
        result = vokcuemu::detail::capture_unsafe_call();
        return result != cudaSuccess;
    }
    return vokcuemu::detail::capture_work(stream, type, std::forward<Work>(work), result);
}

// Tests run in a fixed order, and the first that fails decides the error: device and stream,
// capture, injected failure, kind, pitch, empty shape, null pointers, overflow, then the memory
// itself. No byte moves until all have passed.
cudaError_t copy(void* dst, std::size_t dpitch, std::size_t dslice, const void* src, std::size_t spitch,
                 std::size_t sslice, const shape& s, cudaMemcpyKind kind, bool pitched, bool async,
                 cudaStream_t stream) {
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    cudaError_t refused = cudaSuccess;
    // Captured by value, so the closure holds its own shape even though `s` is a reference to a
    // caller's temporary. Of the buffers it holds only the addresses: the bytes are read when the
    // work runs. It calls back with async set, so the stream it is given goes through check_call
    // as well.
    const auto later = [=](cudaStream_t t) {
        return copy(dst, dpitch, dslice, src, spitch, sslice, s, kind, pitched, true, t);
    };
    // Comes before the argument tests below, so for work that a capture takes, those tests happen
    // when the closure runs and not at this call.
    if (captured(async, stream, cudaGraphNodeTypeMemcpy, later, refused)) return record(refused);
    if (const cudaError_t e = vokcuemu::detail::take_failure(vokcuemu::call::memcpy)) return record(e);
    if (!valid_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
    // Plain copies pass their byte count as both pitches and skip this test, so the pitch limit
    // does not bound their size.
    if (pitched && (s.width > dpitch || s.width > spitch || dpitch > max_pitch || spitch > max_pitch)) {
        return record(cudaErrorInvalidPitchValue);
    }
    // Placed after the kind and pitch tests, so an empty copy with a bad kind still fails, and
    // before the null test, so an empty copy may have null ends. It also keeps zeros out of
    // extent(), whose `height - 1` would wrap.
    if (s.width == 0 || s.height == 0 || s.depth == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
    const std::size_t dst_bytes = extent(dpitch, s.width, s.height, dslice, s.depth);
    const std::size_t src_bytes = extent(spitch, s.width, s.height, sslice, s.depth);
    // No dimension is zero here, so a zero extent can only mean that the size does not fit in
    // size_t.
    if (dst_bytes == 0 || src_bytes == 0) return record(cudaErrorInvalidValue);
    const memory_end ends[2] = {{dst, dst_bytes, device_end(kind, true, dst)},
                                {src, src_bytes, device_end(kind, false, src)}};
    // Declared in the function's own scope so that it lasts until move_rows has returned; a
    // narrower scope would end it before the bytes have moved.
    vokcuemu::detail::memory_hold hold;
    if (const cudaError_t e = vokcuemu::detail::hold_ends(ends, 2, hold)) return record(e);
    move_rows(static_cast<char*>(dst), dpitch, dslice, static_cast<const char*>(src), spitch, sslice, s);
    return cudaSuccess;
}

// One slice, so the slice distances are only ever multiplied by zero and can be 0.
cudaError_t copy(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                 std::size_t height, cudaMemcpyKind kind, bool pitched, bool async, cudaStream_t stream) {
    return copy(dst, dpitch, 0, src, spitch, 0, shape{width, height, 1}, kind, pitched, async, stream);
}

// Every fill of device memory.
cudaError_t fill(void* p, std::size_t pitch, std::size_t slice, int value, const shape& s, bool async,
                 cudaStream_t stream) {
    // Follows the order of copy(), without a kind to test or an injected failure to take.
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    cudaError_t refused = cudaSuccess;
    const auto later = [=](cudaStream_t t) { return fill(p, pitch, slice, value, s, true, t); };
    if (captured(async, stream, cudaGraphNodeTypeMemset, later, refused)) return record(refused);
    if (s.width == 0 || s.height == 0 || s.depth == 0) return cudaSuccess;
    // The pitch matters only when there is a second row or slice to reach. A width beyond it is
    // reported as an invalid value here, where copy() reports an invalid pitch.
    if (p == nullptr || ((s.height > 1 || s.depth > 1) && s.width > pitch)) return record(cudaErrorInvalidValue);
    const std::size_t bytes = extent(pitch, s.width, s.height, slice, s.depth);
    if (bytes == 0) return record(cudaErrorInvalidValue);
    // The end is marked as device memory whatever the address, as a fill has no kind that could
    // say otherwise.
    const memory_end end{p, bytes, true};
    vokcuemu::detail::memory_hold hold;
    if (const cudaError_t e = vokcuemu::detail::hold_ends(&end, 1, hold)) return record(e);
    char* const bytes_at = static_cast<char*>(p);
    for (std::size_t z = 0; z < s.depth; ++z) {
        // Set row by row to spare the padding: with pitch 8, width 5 and two rows, bytes 0-4 and
        // 8-12 change and 5-7 do not. memset uses only the low byte of `value`, so 0x1ff writes
        // 0xff.
        for (std::size_t r = 0; r < s.height; ++r) std::memset(bytes_at + z * slice + r * pitch, value, s.width);
    }
    return cudaSuccess;
}

cudaError_t fill(void* p, std::size_t pitch, int value, std::size_t width, std::size_t height, bool async,
                 cudaStream_t stream) {
    return fill(p, pitch, 0, value, shape{width, height, 1}, async, stream);
}

bool valid_device(int device) { return device >= 0 && device < vokcuemu::detail::device_count(); }

cudaError_t copy_peer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count, bool async,
                      cudaStream_t stream) {
    // copy() repeats this check; making it here first lets a device or stream error win over a bad
    // device number.
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    if (!valid_device(dstDevice) || !valid_device(srcDevice)) return record(cudaErrorInvalidDevice);
    // The device numbers go no further than the test above: the copy itself is an ordinary
    // device-to-device one.
    return copy(dst, count, src, count, count, 1, cudaMemcpyDeviceToDevice, false, async, stream);
}

// The byte at `pos` of a pitched pointer; slices are ysize rows.
char* at(const cudaPitchedPtr& p, const cudaPos& pos) {
    // With pitch 64 and ysize 4, position x 3, y 2, z 1 is 1 * 64 * 4 + 2 * 64 + 3 = 387 bytes in.
    // Call it only after check_box has accepted the position.
    return static_cast<char*>(p.ptr) + pos.z * p.pitch * p.ysize + pos.y * p.pitch + pos.x;
}

// A box that stays inside each row and, when there are several slices, inside each slice: a
// wider one would overlap the next row or slice.
cudaError_t check_box(const cudaPitchedPtr& p, const cudaPos& pos, const cudaExtent& e) {
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    // The position is compared first so that `pitch - pos.x` cannot wrap. With pitch 64 and x 60
    // only 4 bytes are left in the row, so a width of 8 is refused.
    if (p.pitch > max_pitch || pos.x > p.pitch || e.width > p.pitch - pos.x) return cudaErrorInvalidPitchValue;
    // A single slice has no next slice to run into, so its ysize is not consulted and may be 0.
    if (e.depth > 1 && (pos.y > p.ysize || e.height > p.ysize - pos.y)) return cudaErrorInvalidValue;
    // The offset of the position must fit in size_t.
    if (p.ysize != 0 && p.pitch > most / p.ysize) return cudaErrorInvalidValue;
    const std::size_t slice = p.pitch * p.ysize;
    // A zero slice or pitch makes its product zero, which always fits, so it skips the division.
    if ((slice != 0 && pos.z > most / slice) || (p.pitch != 0 && pos.y > most / p.pitch)) return cudaErrorInvalidValue;
    return cudaSuccess;
}

// Reduces a 3D request to start addresses, pitches and slice distances for copy(). Arrays are
// resolved and boxes checked at the call, even when copy() then hands the work to a capture.
cudaError_t copy_3d(const cudaMemcpy3DParms* given, bool async, cudaStream_t stream) {
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    if (given == nullptr) return record(cudaErrorInvalidValue);
    cudaMemcpy3DParms linear;
    if (const cudaError_t e = vokcuemu::detail::resolve_arrays(*given, linear)) return record(e);
    const cudaMemcpy3DParms* const p = &linear;
    // Tested here as well as in copy(), because an empty box returns below without reaching it.
    if (!valid_kind(p->kind)) return record(cudaErrorInvalidMemcpyDirection);
    const cudaExtent& e = p->extent;
    if (e.width == 0 || e.height == 0 || e.depth == 0) return cudaSuccess;
    if (p->srcPtr.ptr == nullptr || p->dstPtr.ptr == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t err = check_box(p->srcPtr, p->srcPos, e)) return record(err);
    if (const cudaError_t err = check_box(p->dstPtr, p->dstPos, e)) return record(err);
    // check_box has shown for both ends that pitch * ysize fits, so the slice distances cannot
    // wrap.
    return copy(at(p->dstPtr, p->dstPos), p->dstPtr.pitch, p->dstPtr.pitch * p->dstPtr.ysize, at(p->srcPtr, p->srcPos),
                p->srcPtr.pitch, p->srcPtr.pitch * p->srcPtr.ysize, shape{e.width, e.height, e.depth}, p->kind, true,
                async, stream);
}

cudaError_t fill_3d(const cudaPitchedPtr& p, int value, const cudaExtent& e, bool async, cudaStream_t stream) {
    if (const cudaError_t err = check_call(async, stream)) return record(err);
    if (e.width == 0 || e.height == 0 || e.depth == 0) return cudaSuccess;
    // The height has to fit the slice only when another slice follows. A null pointer is left for
    // fill() to refuse.
    if (e.width > p.pitch || (e.depth > 1 && e.height > p.ysize)) return record(cudaErrorInvalidValue);
    if (p.ysize != 0 && p.pitch > static_cast<std::size_t>(-1) / p.ysize) return record(cudaErrorInvalidValue);
    return fill(p.ptr, p.pitch, p.pitch * p.ysize, value, shape{e.width, e.height, e.depth}, async, stream);
}

}  // namespace

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    // A plain copy is one row with the count as its pitch, so both extents come out as exactly
    // `count` bytes.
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
    // Passing the count as the pitch makes one row of exactly that length.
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

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count) {
    return copy_peer(dst, dstDevice, src, srcDevice, count, false, 0);
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream) {
    return copy_peer(dst, dstDevice, src, srcDevice, count, true, stream);
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) { return copy_3d(p, false, 0); }

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) { return copy_3d(p, true, stream); }

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
    return fill_3d(pitchedDevPtr, value, extent, false, 0);
}

cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream) {
    return fill_3d(pitchedDevPtr, value, extent, true, stream);
}

// ---------------------------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------------------------

namespace vokcuemu {
namespace detail {

// `symbol` is the host address of a device variable and `other` the far end, which is read or
// written depending on `to_symbol`. A `symbol_size` of 0 asks for the declared size to be used.
cudaError_t copy_symbol(void* symbol, std::size_t symbol_size, void* other, std::size_t count, std::size_t offset,
                        cudaMemcpyKind kind, bool to_symbol, cudaStream_t stream, bool async) {
    if (const cudaError_t e = check_call(async, stream)) return record(e);
    if (const cudaError_t e = take_failure(call::memcpy)) return record(e);
    if (symbol == nullptr || in_device_range(symbol)) return record(cudaErrorInvalidSymbol);
    // A host variable is no symbol; the untyped forms learn the variable's size here.
    const std::size_t declared = declared_symbol(symbol);
    if (declared == 0) return record(cudaErrorInvalidSymbol);
    if (symbol_size == 0) symbol_size = declared;
    const int k = static_cast<int>(kind);
    // Accepted kinds are the one matching the direction, device-to-device and default. Copying to
    // a symbol with cudaMemcpyDeviceToHost is therefore refused, as is host-to-host either way.
    const int host_kind = to_symbol ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
    if (k != host_kind && k != cudaMemcpyDeviceToDevice && k != cudaMemcpyDefault) {
        return record(cudaErrorInvalidMemcpyDirection);
    }
    // The offset is compared first so that the subtraction cannot wrap. In a 16-byte symbol at
    // offset 12, 4 bytes are left and a count of 8 is refused.
    if (symbol_size > 0 && (offset > symbol_size || count > symbol_size - offset)) {
        return record(cudaErrorInvalidValue);
    }
    // After the bounds test, so an empty copy still fails when its offset lies past the end; an
    // offset equal to the size passes.
    if (count == 0) return cudaSuccess;
    if (other == nullptr) return record(cudaErrorInvalidValue);
    const bool other_device = k == cudaMemcpyDeviceToDevice || (k == cudaMemcpyDefault && in_device_range(other));
    // Only the far end needs the memory check: the symbol's range was bounded by its size above.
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
    // The cast drops const only to share one signature; with `to_symbol` true the source is just
    // read.
    return vokcuemu::detail::copy_symbol(const_cast<void*>(symbol), 0, const_cast<void*>(src), count, offset, kind,
                                         true, 0, false);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                 cudaMemcpyKind kind) {
    // Here the symbol is the end that is only read, so casting away its const writes nothing to
    // it.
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
