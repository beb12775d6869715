// CUDA arrays as plain device memory: an array is one device allocation of its rows, packed, so
// that its copies are pitched copies of device memory with the runtime's own checks of both ends,
// and textures and surfaces read it row by row (a GPU's layout of its own cannot be told apart
// through the copies and fetches).
#include <mutex>
#include <unordered_set>

#include "allocations.hpp"

// Keeps CUDA arrays as packed blocks of device memory and turns array copies into ordinary linear
// or pitched ones. Creation validates the descriptor and extent, allocates the block and enters
// the handle in a set guarded by one mutex; freeing takes it out of the set before the memory
// goes. The copy calls check handle, direction and box in turn, compute a plain address inside the
// block and pass it to cudaMemcpy or a cudaMemcpy2D form with the array's row size as pitch. 3D
// copies and readers of arrays instead get the block's address and layout through the detail
// functions.
struct cudaArray {
    cudaChannelFormatDesc desc;
    cudaExtent extent;  // in elements, as allocated: a height or depth of 0 for 1D or 2D
    unsigned int flags;
    // Start of the one cudaMalloc block that holds all slices; the array owns it until
    // cudaFreeArray passes it to cudaFree.
    char* data;
    std::size_t element;  // bytes
    std::size_t row;      // bytes of a row: extent.width elements
    // At least 1, even where extent.height is 0, so that size and bounds computations need no case
    // for 1D; slices does the same for depth.
    std::size_t rows;     // of a slice
    std::size_t slices;
};

namespace {

using vokcuemu::detail::record;

// The limits the device's properties report (maxTexture1D, maxTexture2D, maxTexture3D).
constexpr std::size_t max_1d = 65536;
constexpr std::size_t max_2d = 65536;
// Bounds width, height and depth alike. The largest array, 4096 cubed at 16 bytes an element,
// takes 2^40 bytes, which a 64-bit size_t holds without overflow.
constexpr std::size_t max_3d = 4096;

// Guards the set of live arrays, not the arrays' contents; it is released before memory is
// allocated, freed or copied.
std::mutex arrays_lock;
// The set is built on first use, so it does not depend on the order in which static objects of
// different sources are initialised. Callers hold arrays_lock.
std::unordered_set<const cudaArray*>& live_arrays() {
    static std::unordered_set<const cudaArray*> live;
    return live;
}

// Looks the handle up by its address alone and never dereferences it, so a freed or made-up
// pointer can be tested too. Callers must not hold arrays_lock, which is not recursive.
bool live(const cudaArray* a) {
    const std::lock_guard<std::mutex> lock(arrays_lock);
    return a != nullptr && live_arrays().count(a) != 0;
}

// Clears the caller's handle first, so that each later failure leaves it null. Four channels of 8
// bits at 100 by 50 give an element of 4 bytes, a row of 400, 50 rows and 1 slice: 20000 bytes in
// one cudaMalloc.
cudaError_t allocate(cudaArray_t* array, const cudaChannelFormatDesc* desc, cudaExtent e, unsigned int flags) {
    if (array == nullptr) return record(cudaErrorInvalidValue);
    *array = nullptr;
    if (const cudaError_t err = vokcuemu::detail::context_error()) return record(err);
    if (desc == nullptr || (flags & ~static_cast<unsigned int>(cudaArraySurfaceLoadStore | cudaArrayTextureGather)) != 0) {
        return record(cudaErrorInvalidValue);
    }
    vokcuemu::detail::channel_format format{};
    if (!vokcuemu::detail::channel_format_of(*desc, format)) return record(cudaErrorInvalidChannelDescriptor);
    const std::size_t element = format.bytes();
    // The extent's zeros choose the dimensions: a depth makes it 3D and then needs a height too, a
    // height alone makes it 2D, neither makes it 1D. So {64, 0, 4} is refused, while {64, 0, 0} is
    // a 1D array of 64 elements.
    const bool fits = e.depth != 0 ? e.width <= max_3d && e.height != 0 && e.height <= max_3d && e.depth <= max_3d
                      : e.height != 0 ? e.width <= max_2d && e.height <= max_2d
                                      : e.width <= max_1d;
    if (e.width == 0 || !fits) return record(cudaErrorInvalidValue);
    cudaArray a{*desc, e, flags, nullptr, element, e.width * element, e.height == 0 ? 1 : e.height,
                e.depth == 0 ? 1 : e.depth};
    void* data = nullptr;
    // An error of cudaMalloc is passed on as it came; nothing has been registered yet and the
    // caller's handle is still null.
    if (const cudaError_t err = cudaMalloc(&data, a.row * a.rows * a.slices)) return err;
    a.data = static_cast<char*>(data);
    cudaArray* made = new cudaArray(a);
    {
        // Registered before the handle is stored for the caller, so that it already passes live()
        // when the caller first sees it.
        const std::lock_guard<std::mutex> lock(arrays_lock);
        live_arrays().insert(made);
    }
    *array = made;
    return cudaSuccess;
}

// The byte at (wOffset bytes, hOffset rows) of the first slice of `a`, when a box of `height`
// rows of `width` bytes from there stays inside it; null otherwise.
char* inside(const cudaArray* a, std::size_t wOffset, std::size_t hOffset, std::size_t width, std::size_t height) {
    // Each offset is compared before it is subtracted, so neither difference can wrap and no sum
    // can overflow. With a row of 400 bytes and wOffset 100, a width of 300 fits and 301 does not.
    if (wOffset > a->row || width > a->row - wOffset || hOffset > a->rows || height > a->rows - hOffset) return nullptr;
    return a->data + hOffset * a->row + wOffset;
}

// The kinds a copy may name when its array end is the destination or the source.
bool kind_toward(cudaMemcpyKind kind, bool array_is_destination) {
    // Host-to-host is refused in both directions, since one end is always an array in device
    // memory.
    const int k = static_cast<int>(kind);
    return k == cudaMemcpyDeviceToDevice || k == cudaMemcpyDefault ||
           k == (array_is_destination ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost);
}

bool valid_kind(cudaMemcpyKind kind) {
    const int k = static_cast<int>(kind);
    return k >= cudaMemcpyHostToHost && k <= cudaMemcpyDefault;
}

// The checks of one array end: a live array, a kind that may move toward or away from it, a box
// inside it. The position of the box, or null with `err` set.
char* array_end(const cudaArray* a, bool destination, std::size_t wOffset, std::size_t hOffset, std::size_t width,
                std::size_t height, cudaMemcpyKind kind, cudaError_t& err) {
    err = cudaSuccess;
    // The handle comes first because inside() reads the array's fields; a call with several
    // mistakes reports the handle, then the direction, then the box.
    if (!live(a)) {
        err = cudaErrorInvalidResourceHandle;
    } else if (!valid_kind(kind) || !kind_toward(kind, destination)) {
        err = cudaErrorInvalidMemcpyDirection;
    } else if (char* at = inside(a, wOffset, hOffset, width, height)) {
        return at;
    } else {
        err = cudaErrorInvalidValue;
    }
    return nullptr;
}

// Only the array end is checked here; the host or device pointer, its pitch and the kind go on to
// the 2D copy. The stream matters only when async is set.
cudaError_t to_array(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src, std::size_t spitch,
                     std::size_t width, std::size_t height, cudaMemcpyKind kind, bool async, cudaStream_t stream) {
    cudaError_t err = cudaSuccess;
    char* at = array_end(dst, true, wOffset, hOffset, width, height, kind, err);
    if (at == nullptr) return record(err);
    // The array's packed row size serves as the destination pitch, so the next row of the box
    // lands one array row further on.
    return async ? cudaMemcpy2DAsync(at, dst->row, src, spitch, width, height, kind, stream)
                 : cudaMemcpy2D(at, dst->row, src, spitch, width, height, kind);
}

cudaError_t from_array(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                       std::size_t width, std::size_t height, cudaMemcpyKind kind, bool async, cudaStream_t stream) {
    cudaError_t err = cudaSuccess;
    const char* at = array_end(src, false, wOffset, hOffset, width, height, kind, err);
    if (at == nullptr) return record(err);
    return async ? cudaMemcpy2DAsync(dst, dpitch, at, src->row, width, height, kind, stream)
                 : cudaMemcpy2D(dst, dpitch, at, src->row, width, height, kind);
}

// The linear forms: `count` bytes from (wOffset, hOffset) on, which the packed rows hold one
// after another. The first byte, or null with `err` set.
char* linear_end(const cudaArray* a, bool destination, std::size_t wOffset, std::size_t hOffset, std::size_t count,
                 cudaMemcpyKind kind, cudaError_t& err) {
    // An empty box makes array_end check only the handle, the kind and the starting offsets; a
    // count may run over the end of a row, so it cannot be checked as a width.
    char* at = array_end(a, destination, wOffset, hOffset, 0, 0, kind, err);
    if (at == nullptr) return nullptr;
    // Bytes of the first slice that lie before the start: with rows of 400 bytes, hOffset 2 and
    // wOffset 100 give 900.
    const std::size_t used = static_cast<std::size_t>(at - a->data);
    if (count > a->row * a->rows - used) {
        err = cudaErrorInvalidValue;
        return nullptr;
    }
    return at;
}

}  // namespace

namespace vokcuemu {
namespace detail {

// A copy of cudaMemcpy3D whose ends are pitched pointers: each array end becomes its memory, with
// its position and the extent's width in bytes. Returns the error of a wrong array end.
cudaError_t resolve_arrays(const cudaMemcpy3DParms& in, cudaMemcpy3DParms& out) {
    out = in;
    // Without an array end the extent's width is in bytes already, so the parameters go back
    // unchanged.
    if (in.srcArray == nullptr && in.dstArray == nullptr) return cudaSuccess;
    // An end named both as an array and as a pointer is ambiguous and is refused.
    if ((in.srcArray != nullptr && in.srcPtr.ptr != nullptr) || (in.dstArray != nullptr && in.dstPtr.ptr != nullptr)) {
        return cudaErrorInvalidValue;
    }
    if ((in.srcArray != nullptr && !live(in.srcArray)) || (in.dstArray != nullptr && !live(in.dstArray))) {
        return cudaErrorInvalidResourceHandle;
    }
    // One width in elements has to give the same number of bytes at both ends. Only the sizes are
    // compared, so four channels of 8 bits may be copied to one of 32.
    if (in.srcArray != nullptr && in.dstArray != nullptr && in.srcArray->element != in.dstArray->element) {
        return cudaErrorInvalidValue;
    }
    const std::size_t element = in.srcArray != nullptr ? in.srcArray->element : in.dstArray->element;
    // Keeps the product below from wrapping to a small width. The element is at least 1 byte, as
    // allocate accepts no smaller format.
    if (in.extent.width > static_cast<std::size_t>(-1) / element) return cudaErrorInvalidValue;
    out.extent.width = in.extent.width * element;
    // Checks the box in elements against in.extent, because out.extent.width is in bytes by now.
    // An end without an array keeps its pointer and position as the caller gave them.
    const auto end = [&](const cudaArray* a, const cudaPos& pos, cudaPitchedPtr& ptr, cudaPos& at) -> bool {
        if (a == nullptr) return true;
        const cudaExtent& e = in.extent;
        if (pos.x > a->extent.width || e.width > a->extent.width - pos.x || pos.y > a->rows || e.height > a->rows - pos.y ||
            pos.z > a->slices || e.depth > a->slices - pos.z) {
            return false;
        }
        // The last member is the number of rows in a slice, from which a 3D copy finds the next
        // slice, row * rows bytes on.
        ptr = cudaPitchedPtr{a->data, a->row, a->row, a->rows};
        // The offset stays in the position and is not added to the pointer. At 4 bytes an element,
        // x = 10 becomes 40; y and z still count rows and slices.
        at = cudaPos{pos.x * element, pos.y, pos.z};
        return true;
    };
    // Cleared so that out describes a copy between pointers only; out is meant for use only when
    // cudaSuccess is returned.
    out.srcArray = nullptr;
    out.dstArray = nullptr;
    if (!end(in.srcArray, in.srcPos, out.srcPtr, out.srcPos) || !end(in.dstArray, in.dstPos, out.dstPtr, out.dstPos)) {
        return cudaErrorInvalidValue;
    }
    return cudaSuccess;
}

}  // namespace detail
}  // namespace vokcuemu

// Accepts any values; a descriptor is judged by channel_format_of when an array is allocated with
// it.
cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width, std::size_t height,
                            unsigned int flags) {
    // A depth of 0 leaves the height to decide between 1D and 2D.
    return allocate(array, desc, cudaExtent{width, height, 0}, flags);
}

cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, cudaExtent extent,
                              unsigned int flags) {
    return allocate(array, desc, extent, flags);
}

cudaError_t cudaFreeArray(cudaArray_t array) {
    if (array == nullptr) return cudaSuccess;
    {
        const std::lock_guard<std::mutex> lock(arrays_lock);
        // Erasing is check and claim in one step under the lock: of two threads freeing the same
        // handle, one goes on and the other gets the error.
        if (live_arrays().erase(array) == 0) return record(cudaErrorInvalidResourceHandle);
    }
    // The handle is gone whatever cudaFree answers; its error is still returned, after the record
    // is deleted.
    const cudaError_t err = cudaFree(array->data);
    delete array;
    return err;
}

// Each output may be null to skip it. The extent is the one asked for, so a 1D array reports
// height 0 although it has one row.
cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags, cudaArray_t array) {
    if (!live(array)) return record(cudaErrorInvalidResourceHandle);
    if (desc != nullptr) *desc = array->desc;
    if (extent != nullptr) *extent = array->extent;
    if (flags != nullptr) *flags = array->flags;
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    return to_array(dst, wOffset, hOffset, src, spitch, width, height, kind, false, 0);
}

cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                     std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream) {
    return to_array(dst, wOffset, hOffset, src, spitch, width, height, kind, true, stream);
}

cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                  std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    return from_array(dst, dpitch, src, wOffset, hOffset, width, height, kind, false, 0);
}

cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                       std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                       cudaStream_t stream) {
    return from_array(dst, dpitch, src, wOffset, hOffset, width, height, kind, true, stream);
}

cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, std::size_t wOffsetDst, std::size_t hOffsetDst,
                                     cudaArray_const_t src, std::size_t wOffsetSrc, std::size_t hOffsetSrc,
                                     std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    // Both handles are tested before the kind and the boxes, so that a dead source is reported
    // ahead of a bad destination box.
    if (!live(dst) || !live(src)) return record(cudaErrorInvalidResourceHandle);
    // Stricter than array_end, which would let host-to-device pass for the destination and
    // device-to-host for the source.
    if (static_cast<int>(kind) != cudaMemcpyDeviceToDevice && static_cast<int>(kind) != cudaMemcpyDefault) {
        return record(cudaErrorInvalidMemcpyDirection);
    }
    cudaError_t err = cudaSuccess;
    char* to = array_end(dst, true, wOffsetDst, hOffsetDst, width, height, kind, err);
    if (to == nullptr) return record(err);
    const char* from = array_end(src, false, wOffsetSrc, hOffsetSrc, width, height, kind, err);
    if (from == nullptr) return record(err);
    // Each side steps by its own row size, so the arrays may differ in width; the box's width is
    // in bytes and element sizes are not compared.
    return cudaMemcpy2D(to, dst->row, from, src->row, width, height, kind);
}

cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                              std::size_t count, cudaMemcpyKind kind) {
    cudaError_t err = cudaSuccess;
    char* at = linear_end(dst, true, wOffset, hOffset, count, kind, err);
    // One linear copy is enough, because no padding separates the rows.
    return at == nullptr ? record(err) : cudaMemcpy(at, src, count, kind);
}

cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                std::size_t count, cudaMemcpyKind kind) {
    cudaError_t err = cudaSuccess;
    const char* at = linear_end(src, false, wOffset, hOffset, count, kind, err);
    return at == nullptr ? record(err) : cudaMemcpy(dst, at, count, kind);
}

namespace vokcuemu {
namespace detail {

// Infers the channel count from y and z, then requires the used channels to have the width of x
// and the others to be 0. {16, 16, 0, 0} gives two channels; {8, 8, 8, 0} counts as four, fails on
// w and so refuses three channels. f is left untouched on failure.
bool channel_format_of(const cudaChannelFormatDesc& d, channel_format& f) {
    const int b = d.x;
    int count = 1;
    if (d.y != 0) count = d.z != 0 ? 4 : 2;
    const int expect[4] = {b, count > 1 ? b : 0, count > 2 ? b : 0, count > 3 ? b : 0};
    const int kind = static_cast<int>(d.f);
    if ((b != 8 && b != 16 && b != 32) || d.y != expect[1] || d.z != expect[2] || d.w != expect[3] ||
        (kind != cudaChannelFormatKindSigned && kind != cudaChannelFormatKindUnsigned &&
         kind != cudaChannelFormatKindFloat) ||
        (kind == cudaChannelFormatKindFloat && b == 8)) {
        return false;
    }
    f = channel_format{count, b, kind};
    return true;
}

// Lends the array's memory without taking ownership: the pointer is good until cudaFreeArray.
// Height and depth come from rows and slices and are at least 1, while the dimensions come from
// the extent as allocated, which keeps a 2D array of height 1 apart from a 1D one.
bool array_memory_of(cudaArray_const_t array, array_memory& out) {
    if (!live(array)) return false;
    const cudaExtent& e = array->extent;
    out = array_memory{array->data, array->element, array->row, array->row * array->rows, e.width, array->rows,
                       array->slices, e.depth != 0 ? 3 : e.height != 0 ? 2 : 1, array->desc, array->flags};
    return true;
}

}  // namespace detail
}  // namespace vokcuemu
