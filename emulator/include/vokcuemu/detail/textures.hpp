// Texture and surface objects over CUDA arrays, linear and pitched device memory.
//
// A texture object names its memory and how to read it: coordinates (normalized or in texels),
// the address mode of each dimension, point or linear filtering, elements or normalized floats.
// Fetches compute what a GPU's texture unit computes: linear filtering weighs the two texels of
// each dimension with a weight of 8 fractional bits, as the unit does; normalized reads map 8- and
// 16-bit integers to [0, 1] or [-1, 1]. A surface object reads and writes an array's elements at
// byte offsets, with the out-of-range behaviour of its boundary mode. Layered, cubemap and
// mipmapped textures and texture gathers are not emulated.
#ifndef VOKCUEMU_INSIDE
#error "include <vokcuemu/runtime.hpp>, not its detail headers"
#endif  // VOKCUEMU_INSIDE

#ifndef VOKCUEMU_DETAIL_TEXTURES_HPP
#define VOKCUEMU_DETAIL_TEXTURES_HPP

#include <cstddef>
#include <type_traits>

typedef struct cudaMipmappedArray* cudaMipmappedArray_t;
typedef const struct cudaMipmappedArray* cudaMipmappedArray_const_t;

enum cudaResourceType : int {
    cudaResourceTypeArray = 0x00,
    cudaResourceTypeMipmappedArray = 0x01,
    cudaResourceTypeLinear = 0x02,
    cudaResourceTypePitch2D = 0x03
};

enum cudaResourceViewFormat : int { cudaResViewFormatNone = 0x00 };

enum cudaTextureAddressMode : int {
    cudaAddressModeWrap = 0,
    cudaAddressModeClamp = 1,
    cudaAddressModeMirror = 2,
    cudaAddressModeBorder = 3
};
enum cudaTextureFilterMode : int { cudaFilterModePoint = 0, cudaFilterModeLinear = 1 };
enum cudaTextureReadMode : int { cudaReadModeElementType = 0, cudaReadModeNormalizedFloat = 1 };
enum cudaSurfaceBoundaryMode : int { cudaBoundaryModeZero = 0, cudaBoundaryModeClamp = 1, cudaBoundaryModeTrap = 2 };

#define cudaTextureType1D 0x01
#define cudaTextureType2D 0x02
#define cudaTextureType3D 0x03

struct cudaResourceDesc {
    enum cudaResourceType resType;
    union {
        struct {
            cudaArray_t array;
        } array;
        struct {
            cudaMipmappedArray_t mipmap;
        } mipmap;
        struct {
            void* devPtr;
            struct cudaChannelFormatDesc desc;
            std::size_t sizeInBytes;
        } linear;
        struct {
            void* devPtr;
            struct cudaChannelFormatDesc desc;
            std::size_t width;
            std::size_t height;
            std::size_t pitchInBytes;
        } pitch2D;
        struct {
            int reserved[32];
        } reserved;
    } res;
    unsigned int flags;
};

struct cudaResourceViewDesc {
    enum cudaResourceViewFormat format;
    std::size_t width;
    std::size_t height;
    std::size_t depth;
    unsigned int firstMipmapLevel;
    unsigned int lastMipmapLevel;
    unsigned int firstLayer;
    unsigned int lastLayer;
    unsigned int reserved[16];
};

struct cudaTextureDesc {
    enum cudaTextureAddressMode addressMode[3];
    enum cudaTextureFilterMode filterMode;
    enum cudaTextureReadMode readMode;
    int sRGB;
    float borderColor[4];
    int normalizedCoords;
    unsigned int maxAnisotropy;
    enum cudaTextureFilterMode mipmapFilterMode;
    float mipmapLevelBias;
    float minMipmapLevelClamp;
    float maxMipmapLevelClamp;
    int disableTrilinearOptimization;
    int seamlessCubemap;
};

typedef unsigned long long cudaTextureObject_t;
typedef unsigned long long cudaSurfaceObject_t;

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texture, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* description, const cudaResourceViewDesc* view);
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texture);
cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* resource, cudaTextureObject_t texture);
cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* description, cudaTextureObject_t texture);
cudaError_t cudaGetTextureObjectResourceViewDesc(cudaResourceViewDesc* view, cudaTextureObject_t texture);
cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surface, const cudaResourceDesc* resource);
cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surface);
cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* resource, cudaSurfaceObject_t surface);

namespace vokcuemu {
namespace detail {

// What a fetch returns: its components' count, kind and width.
enum texel_kind : int { texel_signed, texel_unsigned, texel_float };
struct texel_type {
    int count;
    texel_kind kind;
    int bytes;
};

template <class C>
constexpr texel_type component_type(int count) {
    return texel_type{count,
                      std::is_floating_point<C>::value ? texel_float
                      : std::is_signed<C>::value       ? texel_signed
                                                       : texel_unsigned,
                      static_cast<int>(sizeof(C))};
}

// The scalar and vector types a fetch may return.
template <class T, class = void>
struct texel_of {
    static constexpr bool valid = std::is_arithmetic<T>::value && !std::is_same<T, bool>::value &&
                                  !std::is_same<T, double>::value && sizeof(T) <= 4;
    static constexpr texel_type type = component_type<T>(1);
};
template <class T>
struct texel_of<T, std::void_t<decltype(T::x)>> {
    using C = std::remove_cv_t<std::remove_reference_t<decltype(T::x)>>;
    static constexpr int count = static_cast<int>(sizeof(T) / sizeof(C));
    static constexpr bool valid = texel_of<C>::valid && (count == 1 || count == 2 || count == 4);
    static constexpr texel_type type = component_type<C>(count);
};

// Samples the texture at the coordinates of its dimensions (the rest 0) into `out`, a value of
// type `type`; fetch is tex1Dfetch's integer index into linear memory.
void texture_sample(cudaTextureObject_t texture, int dimensions, float x, float y, float z, void* out,
                    texel_type type);
void texture_fetch(cudaTextureObject_t texture, int index, void* out, texel_type type);
// Reads or writes `bytes` bytes at byte offset x of row y of slice z of the surface's array.
void surface_access(cudaSurfaceObject_t surface, int dimensions, int x, int y, int z, void* value,
                    std::size_t bytes, bool write, cudaSurfaceBoundaryMode mode);

template <class T>
inline T texture_read(cudaTextureObject_t texture, int dimensions, float x, float y, float z) {
    static_assert(texel_of<T>::valid, "a texture fetch returns a scalar or a 1-, 2- or 4-component vector of "
                                      "8-, 16- or 32-bit integers or floats");
    T value;
    texture_sample(texture, dimensions, x, y, z, &value, texel_of<T>::type);
    return value;
}

}  // namespace detail
}  // namespace vokcuemu

template <class T>
inline T tex1Dfetch(cudaTextureObject_t texture, int x) {
    static_assert(vokcuemu::detail::texel_of<T>::valid, "tex1Dfetch returns a scalar or a 1-, 2- or 4-component "
                                                        "vector of 8-, 16- or 32-bit integers or floats");
    T value;
    vokcuemu::detail::texture_fetch(texture, x, &value, vokcuemu::detail::texel_of<T>::type);
    return value;
}
template <class T>
inline T tex1D(cudaTextureObject_t texture, float x) {
    return vokcuemu::detail::texture_read<T>(texture, 1, x, 0.0f, 0.0f);
}
template <class T>
inline T tex2D(cudaTextureObject_t texture, float x, float y) {
    return vokcuemu::detail::texture_read<T>(texture, 2, x, y, 0.0f);
}
template <class T>
inline T tex3D(cudaTextureObject_t texture, float x, float y, float z) {
    return vokcuemu::detail::texture_read<T>(texture, 3, x, y, z);
}
// The forms that return through a pointer.
template <class T>
inline void tex1Dfetch(T* value, cudaTextureObject_t texture, int x) {
    *value = tex1Dfetch<T>(texture, x);
}
template <class T>
inline void tex1D(T* value, cudaTextureObject_t texture, float x) {
    *value = tex1D<T>(texture, x);
}
template <class T>
inline void tex2D(T* value, cudaTextureObject_t texture, float x, float y) {
    *value = tex2D<T>(texture, x, y);
}
template <class T>
inline void tex3D(T* value, cudaTextureObject_t texture, float x, float y, float z) {
    *value = tex3D<T>(texture, x, y, z);
}

template <class T>
inline void surf1Dread(T* value, cudaSurfaceObject_t surface, int x,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    vokcuemu::detail::surface_access(surface, 1, x, 0, 0, value, sizeof(T), false, mode);
}
template <class T>
inline T surf1Dread(cudaSurfaceObject_t surface, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    T value;
    surf1Dread(&value, surface, x, mode);
    return value;
}
template <class T>
inline void surf2Dread(T* value, cudaSurfaceObject_t surface, int x, int y,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    vokcuemu::detail::surface_access(surface, 2, x, y, 0, value, sizeof(T), false, mode);
}
template <class T>
inline T surf2Dread(cudaSurfaceObject_t surface, int x, int y, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    T value;
    surf2Dread(&value, surface, x, y, mode);
    return value;
}
template <class T>
inline void surf3Dread(T* value, cudaSurfaceObject_t surface, int x, int y, int z,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    vokcuemu::detail::surface_access(surface, 3, x, y, z, value, sizeof(T), false, mode);
}
template <class T>
inline T surf3Dread(cudaSurfaceObject_t surface, int x, int y, int z,
                    cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    T value;
    surf3Dread(&value, surface, x, y, z, mode);
    return value;
}
template <class T>
inline void surf1Dwrite(T value, cudaSurfaceObject_t surface, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    vokcuemu::detail::surface_access(surface, 1, x, 0, 0, &value, sizeof(T), true, mode);
}
template <class T>
inline void surf2Dwrite(T value, cudaSurfaceObject_t surface, int x, int y,
                        cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    vokcuemu::detail::surface_access(surface, 2, x, y, 0, &value, sizeof(T), true, mode);
}
template <class T>
inline void surf3Dwrite(T value, cudaSurfaceObject_t surface, int x, int y, int z,
                        cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    vokcuemu::detail::surface_access(surface, 3, x, y, z, &value, sizeof(T), true, mode);
}

#endif  // VOKCUEMU_DETAIL_TEXTURES_HPP
