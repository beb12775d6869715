// Texture and surface objects: a handle names a record of the memory and of how to read it,
// made by the create calls and read by the fetches of device code.
//
// Handles index a fixed table of records (0 is no object), so that a fetch finds its record with
// one atomic load and no lock while other threads create and destroy objects. A destroyed
// object's record is kept a while before it is freed, so that a kernel racing the destruction on
// another host thread, a fault on a GPU as well, still reads valid memory.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "allocations.hpp"

#define VOKCUEMU_INSIDE
#include <vokcuemu/detail/float16.hpp>
#undef VOKCUEMU_INSIDE

namespace {

using vokcuemu::detail::record;
using vokcuemu::detail::texel_kind;
using vokcuemu::detail::texel_type;

using format = vokcuemu::detail::channel_format;
using vokcuemu::detail::channel_format_of;

// Both kinds of object share one table and one range of handle numbers, so the kind in each record
// is what keeps a texture handle from being used as a surface.
enum object_kind { texture_object, surface_object };

// A record is filled in completely before place() publishes it and is not changed afterwards,
// which is why fetches may read it without a lock. The descriptors are kept as the caller gave
// them for the cudaGet calls, and the fields from data onward are derived from them by resolve().
struct object {
    object_kind kind;
    cudaResourceDesc resource;
    cudaTextureDesc description;
    cudaResourceViewDesc view;
    bool has_view;
    // The memory as the fetches see it.
    const char* data;
    std::size_t pitch, slice;  // bytes from a row to the next, a slice to the next
    std::size_t extent[3];     // elements in each dimension, at least 1
    format element;
    bool linear;  // linear memory: for tex1Dfetch
};

// Handle h lives in slot h - 1, so valid handles run from 1 to 65536.
constexpr std::size_t max_objects = std::size_t{1} << 16;
// Static storage starts out zeroed, so every slot is free at startup. A slot owns its record until
// destroy() moves it to retired.
std::atomic<object*> objects[max_objects];
// Guards changes to the table, next_free and retired; the fetch path never takes it.
std::mutex objects_lock;
std::size_t next_free = 0;                  // where a search for a free handle starts
std::deque<std::unique_ptr<object>> retired;  // destroyed, freed once many more were
constexpr std::size_t retired_kept = 4096;

// The live object of `kind` behind a handle, or null.
const object* find(unsigned long long handle, object_kind kind) {
    // The bound is inclusive because the slot is handle - 1: handle 65536 is the last valid one,
    // in slot 65535.
    if (handle == 0 || handle > max_objects) return nullptr;
    // The acquire load pairs with the release store in place(), so a thread that sees the pointer
    // also sees the finished record behind it.
    const object* o = objects[handle - 1].load(std::memory_order_acquire);
    return o != nullptr && o->kind == kind ? o : nullptr;
}

// The lookup for device code, where no error code can be returned: a bad handle ends in
// device_fail. The dereference below relies on that call not coming back.
const object& object_for_fetch(unsigned long long handle, object_kind kind) {
    const object* o = find(handle, kind);
    if (o == nullptr) {
        vokcuemu::detail::device_fail(kind == texture_object
                                          ? "a texture fetch through a handle that names no live texture object"
                                          : "a surface access through a handle that names no live surface object");
    }
    return *o;
}

// Takes ownership of a finished record and puts it in the first free slot from next_free on, going
// round the table once. If every slot is taken, the record is freed with `made` and *handle stays
// untouched.
cudaError_t place(std::unique_ptr<object> made, unsigned long long* handle) {
    const std::lock_guard<std::mutex> lock(objects_lock);
    for (std::size_t k = 0; k < max_objects; ++k) {
        const std::size_t i = (next_free + k) % max_objects;
        // A relaxed load is enough here, since slots change only under the lock held by this
        // function.
        if (objects[i].load(std::memory_order_relaxed) == nullptr) {
            objects[i].store(made.release(), std::memory_order_release);
            // Starting after the slot just used puts off the reuse of a destroyed handle until the
            // search comes round again. The value may reach max_objects; the modulo above folds it
            // back, so after slot 65535 the search goes on at slot 0.
            next_free = i + 1;
            *handle = i + 1;
            return cudaSuccess;
        }
    }
    return record(cudaErrorMemoryAllocation);
}

// Unpublishes the record first and frees it much later. The lookup and the exchange happen under
// one lock, so of two threads destroying the same handle one succeeds and the other gets
// cudaErrorInvalidValue.
cudaError_t destroy(unsigned long long handle, object_kind kind) {
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    const std::lock_guard<std::mutex> lock(objects_lock);
    if (find(handle, kind) == nullptr) return record(cudaErrorInvalidValue);
    retired.emplace_back(objects[handle - 1].exchange(nullptr, std::memory_order_acq_rel));
    // The oldest record goes first: the 4097th destruction frees the record of the first. A larger
    // retired_kept gives racing fetches more time at the cost of memory.
    if (retired.size() > retired_kept) retired.pop_front();
    return cudaSuccess;
}

// Checks that `bytes` from `p` lie in live device memory.
bool device_range(const void* p, std::size_t bytes) {
    const vokcuemu::detail::memory_end end{p, bytes, true};
    vokcuemu::detail::memory_hold hold;
    return vokcuemu::detail::hold_ends(&end, 1, hold) == cudaSuccess;
}

// The memory of a resource, checked as a GPU checks it.
cudaError_t resolve(const cudaResourceDesc& r, object& o, bool surface) {
    // Errors are returned unrecorded from here on; the create calls pass them to record().
    if (r.flags != 0) return cudaErrorInvalidValue;
    switch (r.resType) {
        case cudaResourceTypeArray: {
            vokcuemu::detail::array_memory a{};
            if (!vokcuemu::detail::array_memory_of(r.res.array.array, a)) return cudaErrorInvalidResourceHandle;
            // An array can back a surface only if it was created with the load/store flag; a
            // texture does not need it.
            if (surface && (a.flags & cudaArraySurfaceLoadStore) == 0) return cudaErrorInvalidValue;
            if (!channel_format_of(a.desc, o.element)) return cudaErrorInvalidChannelDescriptor;
            o.data = a.data;
            o.pitch = a.row;
            o.slice = a.slice;
            o.extent[0] = a.width;
            o.extent[1] = a.height;
            o.extent[2] = a.depth;
            return cudaSuccess;
        }
        case cudaResourceTypeLinear: {
            if (surface) return cudaErrorInvalidValue;
            if (!channel_format_of(r.res.linear.desc, o.element)) return cudaErrorInvalidChannelDescriptor;
            const std::size_t bytes = r.res.linear.sizeInBytes, e = o.element.bytes();
            // The tests run from cheap to costly, and device_range comes last so that it sees only
            // a non-null pointer and a non-zero size. The size must be a whole number of elements,
            // at most 2^27 of them, and the address a multiple of the element size.
            if (r.res.linear.devPtr == nullptr || bytes == 0 || bytes % e != 0 || bytes / e > (std::size_t{1} << 27) ||
                reinterpret_cast<std::uintptr_t>(r.res.linear.devPtr) % e != 0 || !device_range(r.res.linear.devPtr, bytes)) {
                return cudaErrorInvalidValue;
            }
            o.data = static_cast<const char*>(r.res.linear.devPtr);
            o.pitch = bytes;
            o.slice = bytes;
            o.extent[0] = bytes / e;
            // With extents of 1, the wrap, mirror and clamp modes bring every y or z index to 0,
            // so that a fetch of more dimensions stays in the one row.
            o.extent[1] = o.extent[2] = 1;
            o.linear = true;
            return cudaSuccess;
        }
        case cudaResourceTypePitch2D: {
            if (surface) return cudaErrorInvalidValue;
            if (!channel_format_of(r.res.pitch2D.desc, o.element)) return cudaErrorInvalidChannelDescriptor;
            const auto& p = r.res.pitch2D;
            const std::size_t e = o.element.bytes();
            // The width counts elements while the pitch counts bytes, hence width * e. The last
            // row needs only its elements, not its padding: 100 elements of 4 bytes, a pitch of
            // 512 and 3 rows need 512 * 2 + 400 = 1424 bytes, not 1536.
            if (p.devPtr == nullptr || p.width == 0 || p.height == 0 || p.width > 65536 || p.height > 65536 ||
                p.pitchInBytes % 32 != 0 || p.width * e > p.pitchInBytes ||
                reinterpret_cast<std::uintptr_t>(p.devPtr) % e != 0 ||
                !device_range(p.devPtr, p.pitchInBytes * (p.height - 1) + p.width * e)) {
                return cudaErrorInvalidValue;
            }
            o.data = static_cast<const char*>(p.devPtr);
            o.pitch = p.pitchInBytes;
            o.slice = p.pitchInBytes * p.height;
            o.extent[0] = p.width;
            o.extent[1] = p.height;
            o.extent[2] = 1;
            return cudaSuccess;
        }
        default:
            return cudaErrorNotSupported;  // mipmapped arrays
    }
}

// ---------------------------------------------------------------------------------------------
// Fetches
// ---------------------------------------------------------------------------------------------

// The value of channel c of the element at `p`, as a float (normalized if asked) and as an integer.
struct channel_value {
    float f;
    long long i;
};

// Channels are packed without gaps, so channel 2 of a 16-bit format starts at byte 2 * 16 / 8 = 4.
// Values are copied out with memcpy, which asks nothing of the alignment of `p`. For float formats
// the integer half of the result is 0.
channel_value read_channel(const char* p, const format& f, int c, bool normalized) {
    const char* at = p + static_cast<std::size_t>(c * f.bits / 8);
    if (f.kind == cudaChannelFormatKindFloat) {
        if (f.bits == 16) {
            unsigned short h;
            std::memcpy(&h, at, sizeof h);
            const float v = vokcuemu::detail::half_bits_to_float(h);
            return {v, static_cast<long long>(0)};
        }
        float v;
        std::memcpy(&v, at, sizeof v);
        return {v, 0};
    }
    long long i = 0;
    if (f.kind == cudaChannelFormatKindSigned) {
        if (f.bits == 8) { std::int8_t v; std::memcpy(&v, at, 1); i = v; }
        if (f.bits == 16) { std::int16_t v; std::memcpy(&v, at, 2); i = v; }
        if (f.bits == 32) { std::int32_t v; std::memcpy(&v, at, 4); i = v; }
    } else {
        if (f.bits == 8) { std::uint8_t v; std::memcpy(&v, at, 1); i = v; }
        if (f.bits == 16) { std::uint16_t v; std::memcpy(&v, at, 2); i = v; }
        if (f.bits == 32) { std::uint32_t v; std::memcpy(&v, at, 4); i = v; }
    }
    // A 32-bit integer beyond 2^24 may be rounded here; the exact value stays in i, which integer
    // outputs use.
    float v = static_cast<float>(i);
    if (normalized && f.bits < 32) {
        // The divisor is the largest value of the type: 127 for signed 8 bits, 255 for unsigned.
        // Signed types reach one further down, so -128 / 127 is about -1.008 and is raised to -1.
        // 32-bit integers are never normalized.
        const float top = static_cast<float>((1ll << (f.kind == cudaChannelFormatKindSigned ? f.bits - 1 : f.bits)) - 1);
        v = std::max(v / top, -1.0f);
    }
    return {v, i};
}

// A float as an integer, toward zero; 0 for NaN, saturated far out.
long long integer_of(float v) {
    // Only NaN differs from itself. It has to be caught before the cast, as converting NaN or an
    // out-of-range float to an integer is undefined; the bound lies just below 2^63, about
    // 9.22e18.
    if (!(v == v)) return 0;
    const float bound = 9.0e18f;
    return static_cast<long long>(std::min(std::max(v, -bound), bound));
}

// A texel's channels, or the border colour outside the texture in border mode.
struct texel {
    float f[4];
    long long i[4];
};

// When `border` is false the three indices must already be in range, since nothing is checked
// here. When it is true they are not used at all.
texel read_texel(const object& o, const long long* at, bool border) {
    // Starting from zero gives the channels the element lacks the value 0: a one-channel texture
    // read as four yields (r, 0, 0, 0).
    texel t{};
    const bool normalized = o.description.readMode == cudaReadModeNormalizedFloat;
    if (border) {
        for (int c = 0; c < 4; ++c) {
            t.f[c] = o.description.borderColor[c];
            // Integer outputs take the border colour cut toward zero, so a component of 1.7
            // becomes 1.
            t.i[c] = integer_of(t.f[c]);
        }
        return t;
    }
    const char* p = o.data + static_cast<std::size_t>(at[2]) * o.slice + static_cast<std::size_t>(at[1]) * o.pitch +
                    static_cast<std::size_t>(at[0]) * o.element.bytes();
    for (int c = 0; c < o.element.channels; ++c) {
        const channel_value v = read_channel(p, o.element, c, normalized);
        t.f[c] = v.f;
        t.i[c] = v.i;
    }
    return t;
}

// A coordinate in texels, after normalized coordinates are scaled and wrapped or mirrored.
float texel_coordinate(const object& o, int d, float c) {
    // Unnormalized coordinates already count texels, and address() turns wrap and mirror into
    // clamp for them.
    if (o.description.normalizedCoords == 0) return c;
    const cudaTextureAddressMode mode = o.description.addressMode[d];
    if (mode == cudaAddressModeWrap) {
        // Keeps the fractional part: with 8 texels, -0.25 becomes 0.75 and then texel coordinate
        // 6. A tiny negative value can round up to 1.0 and so to the extent itself, which
        // address() then wraps to 0.
        c -= std::floor(c);
    } else if (mode == cudaAddressModeMirror) {
        const float whole = std::floor(c);
        c -= whole;
        // Every odd period runs backwards: 1.25 has whole part 1 and fraction 0.25, giving 0.75.
        // For negative odd periods fmod returns -1, so the test is against 0 and not against 1.
        if (std::fmod(whole, 2.0f) != 0.0f) c = 1.0f - c;
    }
    return c * static_cast<float>(o.extent[d]);
}

// The whole texel index at or below c, kept far from the integer limits.
long long floor_index(float c) {
    if (!(c == c)) return 0;
    const float bound = 1099511627776.0f;  // 2^40
    return static_cast<long long>(std::floor(std::min(std::max(c, -bound), bound)));
}

// A texel index of dimension d in range by the address mode; false when it falls on the border.
bool address(const object& o, int d, long long& i) {
    const long long n = static_cast<long long>(o.extent[d]);
    cudaTextureAddressMode mode = o.description.addressMode[d];
    if (o.description.normalizedCoords == 0 && mode != cudaAddressModeBorder) mode = cudaAddressModeClamp;
    switch (mode) {
        case cudaAddressModeWrap:
            // The remainder takes the sign of i, so negative indices need the correction: with n =
            // 8, -1 stays -1 and becomes 7.
            i %= n;
            if (i < 0) i += n;
            return true;
        case cudaAddressModeMirror: {
            // One mirrored period is 2n long, its second half reversed, and the edge texel appears
            // twice. With n = 4, index 4 gives 8 - 1 - 4 = 3, and -1 becomes 7 and then 0.
            long long m = i % (2 * n);
            if (m < 0) m += 2 * n;
            i = m < n ? m : 2 * n - 1 - m;
            return true;
        }
        case cudaAddressModeBorder:
            // The index is left as it was, possibly out of range, so the caller must not read
            // memory with it after a false result.
            return i >= 0 && i < n;
        default:
            i = std::min(std::max(i, 0ll), n - 1);
            return true;
    }
}

// One dimension on the border makes the whole texel the border colour. Dimensions the fetch does
// not have keep index 0.
texel texel_at(const object& o, int dimensions, const long long* index) {
    long long at[3] = {0, 0, 0};
    bool inside = true;
    for (int d = 0; d < dimensions; ++d) {
        at[d] = index[d];
        inside = address(o, d, at[d]) && inside;
    }
    return read_texel(o, at, !inside);
}

// Writes the texel's channels into a value of type `type`; missing channels are 0.
void store(const texel& t, bool as_float, texel_type type, void* out) {
    char* p = static_cast<char*>(out);
    for (int c = 0; c < type.count; ++c, p += type.bytes) {
        if (type.kind == vokcuemu::detail::texel_float) {
            const float v = c < 4 ? t.f[c] : 0.0f;
            std::memcpy(p, &v, sizeof v);
        } else {
            const long long raw = as_float ? integer_of(t.f[c]) : t.i[c];
            // Going through an unsigned type keeps the low bits, which serves signed and unsigned
            // outputs alike: -1 as one byte is 0xFF. Values too large for the output are cut, not
            // saturated, so 300 in one byte is 44.
            const auto u = static_cast<unsigned long long>(raw);
            if (type.bytes == 1) { const auto v = static_cast<std::uint8_t>(u); std::memcpy(p, &v, 1); }
            if (type.bytes == 2) { const auto v = static_cast<std::uint16_t>(u); std::memcpy(p, &v, 2); }
            if (type.bytes == 4) { const auto v = static_cast<std::uint32_t>(u); std::memcpy(p, &v, 4); }
        }
    }
}

}  // namespace

namespace vokcuemu {
namespace detail {

// Maps each coordinate to texels, then takes either the one texel it falls in or a weighted mean
// of its neighbours. Every texel is read through texel_at, so address modes and border colour
// apply in both cases.
void texture_sample(cudaTextureObject_t texture, int dimensions, float x, float y, float z, void* out,
                    texel_type type) {
    const object& o = object_for_fetch(texture, texture_object);
    const float coordinate[3] = {x, y, z};
    float c[3] = {0, 0, 0};
    for (int d = 0; d < dimensions; ++d) c[d] = texel_coordinate(o, d, coordinate[d]);
    // Integer outputs cannot hold blended values, so they get the nearest texel even if the object
    // asks for linear filtering.
    const bool filtered = o.description.filterMode == cudaFilterModeLinear && type.kind == texel_float;
    if (!filtered) {
        long long index[3];
        for (int d = 0; d < 3; ++d) index[d] = floor_index(c[d]);
        store(texel_at(o, dimensions, index), false, type, out);
        return;
    }
    // Linear filtering: the texels around c - 0.5, weighed with 8 fractional bits.
    long long low[3] = {0, 0, 0};
    float weight[3] = {0, 0, 0};
    for (int d = 0; d < dimensions; ++d) {
        // Texel centres lie at half coordinates. For c = 2.75, b is 2.25, so texel 2 weighs 0.75
        // and texel 3 weighs 0.25; at c = 2.5 texel 2 counts alone.
        const float b = c[d] - 0.5f;
        low[d] = floor_index(b);
        const float fraction = b == b ? b - std::floor(b) : 0.0f;
        // Rounding can give a weight of exactly 1, as for a fraction of 0.999 (255.7 of 256
        // steps). The upper neighbour then counts alone, and low needs no change.
        weight[d] = std::nearbyint(fraction * 256.0f) / 256.0f;
    }
    texel sum{};
    const int corners = 1 << dimensions;
    // Bit d of k picks the lower or upper neighbour in dimension d, so 2, 4 or 8 texels are
    // visited; in two dimensions k = 1 is the right neighbour in the lower row. The weights of all
    // corners add up to 1. Each corner is addressed by itself, so at an edge the border colour
    // blends in or the far side wraps round.
    for (int k = 0; k < corners; ++k) {
        long long index[3];
        float w = 1.0f;
        for (int d = 0; d < dimensions; ++d) {
            const bool high = ((k >> d) & 1) != 0;
            index[d] = low[d] + (high ? 1 : 0);
            w *= high ? weight[d] : 1.0f - weight[d];
        }
        const texel t = texel_at(o, dimensions, index);
        for (int ch = 0; ch < 4; ++ch) sum.f[ch] += w * t.f[ch];
    }
    store(sum, true, type, out);
}

// Reads by element index, without coordinate scaling, address mode or filter; the read mode still
// applies. An index outside the first dimension gives zeros, not the border colour.
void texture_fetch(cudaTextureObject_t texture, int index, void* out, texel_type type) {
    const object& o = object_for_fetch(texture, texture_object);
    texel t{};
    if (index >= 0 && static_cast<std::size_t>(index) < o.extent[0]) {
        const long long at[3] = {index, 0, 0};
        t = read_texel(o, at, false);
    }
    store(t, false, type, out);
}

// Copies raw bytes with no conversion of format. x is a byte offset while y and z count rows and
// slices.
void surface_access(cudaSurfaceObject_t surface, int dimensions, int x, int y, int z, void* value,
                    std::size_t bytes, bool write, cudaSurfaceBoundaryMode mode) {
    const object& o = object_for_fetch(surface, surface_object);
    const long long row = static_cast<long long>(o.extent[0] * o.element.bytes());
    long long at[3] = {x, dimensions > 1 ? y : 0, dimensions > 2 ? z : 0};
    // The last x at which the whole access still fits its row: 64 elements of 4 bytes make a row
    // of 256 bytes, so a 4-byte access may start at 252 at most. The limit is negative if the
    // access is wider than the row.
    const long long limit[3] = {row - static_cast<long long>(bytes), static_cast<long long>(o.extent[1]) - 1,
                                static_cast<long long>(o.extent[2]) - 1};
    bool inside = true;
    for (int d = 0; d < 3; ++d) inside = inside && at[d] >= 0 && at[d] <= limit[d];
    if (!inside) {
        if (mode == cudaBoundaryModeZero) {
            // In zero mode a read outside gives zeros and a write outside is dropped.
            if (!write) std::memset(value, 0, bytes);
            return;
        }
        // Clamping cannot help an access wider than a row, so that case fails like trap mode. The
        // clamp below needs limits of at least 0.
        if (mode != cudaBoundaryModeClamp || limit[0] < 0) {
            device_fail("a surface access outside the surface's array (boundary mode cudaBoundaryModeTrap)");
        }
        for (int d = 0; d < 3; ++d) at[d] = std::min(std::max(at[d], 0ll), limit[d]);
    }
    // The record holds a const pointer because textures only read. Casting it away is for
    // surfaces, whose arrays resolve() accepted only with the load/store flag.
    char* p = const_cast<char*>(o.data) + static_cast<std::size_t>(at[2]) * o.slice +
              static_cast<std::size_t>(at[1]) * o.pitch + static_cast<std::size_t>(at[0]);
    if (write) {
        std::memcpy(p, value, bytes);
    } else {
        std::memcpy(value, p, bytes);
    }
}

}  // namespace detail
}  // namespace vokcuemu

// Every check runs before place(), so a failed call leaves no handle behind and *texture
// unchanged; the unfinished record is freed on return.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texture, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* description, const cudaResourceViewDesc* view) {
    if (texture == nullptr || resource == nullptr || description == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    // make_unique zeroes the record, so fields that are not set below, such as linear for an
    // array, read as 0 or false.
    auto made = std::make_unique<object>();
    made->kind = texture_object;
    made->resource = *resource;
    made->description = *description;
    made->has_view = view != nullptr;
    if (view != nullptr) {
        if (view->format != cudaResViewFormatNone) return record(cudaErrorNotSupported);
        made->view = *view;
    }
    // All modes are checked, even those of dimensions the resource lacks. The comparison is made
    // on integers because a caller can pass a value that is no enumerator.
    for (const cudaTextureAddressMode m : description->addressMode) {
        if (static_cast<int>(m) < cudaAddressModeWrap || static_cast<int>(m) > cudaAddressModeBorder) {
            return record(cudaErrorInvalidValue);
        }
    }
    const int filter = static_cast<int>(description->filterMode), read = static_cast<int>(description->readMode);
    if ((filter != cudaFilterModePoint && filter != cudaFilterModeLinear) ||
        (read != cudaReadModeElementType && read != cudaReadModeNormalizedFloat)) {
        return record(cudaErrorInvalidValue);
    }
    if (const cudaError_t e = resolve(*resource, *made, false)) return record(e);
    return place(std::move(made), texture);
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texture) { return destroy(texture, texture_object); }

// Follows the same path as the texture call, with no sampling settings to check. Surfaces exist
// only over arrays, so other resource types are turned away before a record is made.
cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surface, const cudaResourceDesc* resource) {
    if (surface == nullptr || resource == nullptr) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = vokcuemu::detail::context_error()) return record(e);
    if (resource->resType != cudaResourceTypeArray) return record(cudaErrorInvalidValue);
    auto made = std::make_unique<object>();
    made->kind = surface_object;
    made->resource = *resource;
    if (const cudaError_t e = resolve(*resource, *made, true)) return record(e);
    return place(std::move(made), surface);
}

cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surface) { return destroy(surface, surface_object); }

namespace {

// Copies a part of the live object's record out under the table's lock.
template <class T, class Part>
cudaError_t describe(T* out, unsigned long long handle, object_kind kind, Part part) {
    if (out == nullptr) return record(cudaErrorInvalidValue);
    const std::lock_guard<std::mutex> lock(objects_lock);
    const object* o = find(handle, kind);
    if (o == nullptr) return record(cudaErrorInvalidValue);
    *out = part(*o);
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* resource, cudaTextureObject_t texture) {
    return describe(resource, texture, texture_object, [](const object& o) { return o.resource; });
}
cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* description, cudaTextureObject_t texture) {
    return describe(description, texture, texture_object, [](const object& o) { return o.description; });
}
cudaError_t cudaGetTextureObjectResourceViewDesc(cudaResourceViewDesc* view, cudaTextureObject_t texture) {
    return describe(view, texture, texture_object, [](const object& o) {
        // An object made without a view reports a zeroed descriptor and still succeeds.
        return o.has_view ? o.view : cudaResourceViewDesc{};
    });
}
cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* resource, cudaSurfaceObject_t surface) {
    return describe(resource, surface, surface_object, [](const object& o) { return o.resource; });
}
