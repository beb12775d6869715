// Warp matrix operations (nvcuda::wmma) on the host backend: the fragments, their loads, stores
// and fills, and the warp's multiply-accumulate, for the shapes and types of the tensor cores:
// 16x16x16, 32x8x16 and 8x32x16 over half, bfloat16 and 8-bit integers, 16x16x8 over tf32,
// 8x8x4 over double.
//
// How a fragment's elements are spread over the lanes of its warp is left open by CUDA, so
// programs only touch them as a whole (fills, element-wise scaling over num_elements). Here an
// accumulator holds the lane's own share, M*N/32 elements as on a GPU (element t of lane l is
// the tile's element l + 32t in row-major order); an A or B fragment holds the whole matrix
// in every lane, so that each lane computes its share of the product from its own fragments,
// with no exchange between lanes. Products of half, bfloat16 and tf32 values are exact in
// float, so each output is the float sum of its k products taken in order, then rounded once to
// the accumulator's type; tf32 inputs are used with their low 13 bits cleared, as the tensor
// cores read them. Integer accumulators wrap, or saturate with satf; doubles use fused
// multiply-adds in order. Loads and stores wait for the warp's lanes first, as on a GPU.
#ifndef VOKCUEMU_MMA_H
#define VOKCUEMU_MMA_H
#define __CUDA_MMA_H__  // the toolkit's guard, which programs test

#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nvcuda {
namespace wmma {

struct row_major;
struct col_major;
struct matrix_a;
struct matrix_b;
struct accumulator;

namespace precision {
struct tf32;
}  // namespace precision

namespace experimental {
namespace precision {
struct u4;
struct s4;
struct b1;
}  // namespace precision
enum bmmaBitOp { bmmaBitOpXOR = 1, bmmaBitOpAND = 2 };
enum bmmaAccumulateOp { bmmaAccumulateOpPOPC = 1 };
}  // namespace experimental

enum layout_t { mem_row_major, mem_col_major };

}  // namespace wmma
}  // namespace nvcuda

namespace vokcuemu {
namespace mma {

namespace wmma = ::nvcuda::wmma;

template <class T>
struct storage {
    using type = T;
};
template <>
struct storage<wmma::precision::tf32> {
    using type = float;
};
template <class T>
using storage_t = typename storage<T>::type;

template <class T, class... U>
constexpr bool one_of = (std::is_same<T, U>::value || ...);

// The shapes of each input type.
template <class T, int M, int N, int K>
constexpr bool input_shape =
    (one_of<T, __half, __nv_bfloat16, signed char, unsigned char> &&
     ((M == 16 && N == 16 && K == 16) || (M == 32 && N == 8 && K == 16) || (M == 8 && N == 32 && K == 16))) ||
    (std::is_same<T, wmma::precision::tf32>::value && M == 16 && N == 16 && K == 8) ||
    (std::is_same<T, double>::value && M == 8 && N == 8 && K == 4);

template <int M, int N, int K>
constexpr bool any_input_shape = input_shape<__half, M, N, K> || input_shape<wmma::precision::tf32, M, N, K> ||
                                 input_shape<double, M, N, K>;

template <class Use, int M, int N, int K, class T, class Layout>
constexpr bool valid_fragment() {
    if constexpr (std::is_same<Use, wmma::accumulator>::value) {
        return std::is_void<Layout>::value && one_of<T, float, __half, int, double> && any_input_shape<M, N, K>;
    } else {
        return one_of<Use, wmma::matrix_a, wmma::matrix_b> && one_of<Layout, wmma::row_major, wmma::col_major> &&
               input_shape<T, M, N, K>;
    }
}

template <class Use, int M, int N, int K>
constexpr int element_count = std::is_same<Use, wmma::matrix_a>::value   ? M * K
                              : std::is_same<Use, wmma::matrix_b>::value ? K * N
                                                                         : M * N / 32;

template <class Element, int Size>
struct alignas(8) fragment_base {
    enum { num_elements = Size };
    enum { num_storage_elements = Size };
    typedef Element element_type;
    typedef storage_t<Element> storage_element_type;
    storage_element_type x[Size];
};

// The calling thread's lane in its warp.
inline unsigned int lane() {
    const dim3 b = blockDim;
    const uint3 t = threadIdx;
    return (t.x + b.x * (t.y + b.y * t.z)) & 31u;
}

template <class T>
inline float to_float(const T& v) {
    if constexpr (std::is_same<T, __half>::value) {
        return __half2float(v);
    } else if constexpr (std::is_same<T, __nv_bfloat16>::value) {
        return __bfloat162float(v);
    } else {
        return static_cast<float>(v);
    }
}

// An A or B fragment's whole matrix of Rows x Cols, kept row by row, from memory in either order,
// once the warp's lanes have arrived.
template <int Rows, int Cols, class S>
inline void load_whole(S* x, const S* p, unsigned ldm, bool row) {
    __syncwarp();
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Cols; ++c) x[r * Cols + c] = row ? p[r * ldm + c] : p[c * ldm + r];
}

// A float with 10 explicit significand bits: rounded to the nearest, ties away from zero (NaNs
// and infinities kept), or cut as the tensor cores read their tf32 inputs.
inline float tf32(float v, bool round) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    if (!round) {
        u &= ~0x1fffu;
    } else if ((u & 0x7f800000u) != 0x7f800000u) {
        u = (u + 0x1000u) & ~0x1fffu;
    }
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace mma
}  // namespace vokcuemu

namespace nvcuda {
namespace wmma {

inline float __float_to_tf32(float in) { return vokcuemu::mma::tf32(in, true); }

template <class Use, int M, int N, int K, class T, class Layout = void>
class fragment : public vokcuemu::mma::fragment_base<T, vokcuemu::mma::element_count<Use, M, N, K>> {
    static_assert(vokcuemu::mma::valid_fragment<Use, M, N, K, T, Layout>(),
                  "this wmma fragment (use, shape, element type, layout) is not one of the tensor cores': "
                  "half, bfloat16 and 8-bit integers at 16x16x16, 32x8x16, 8x32x16; tf32 at 16x16x8; double at "
                  "8x8x4 (the 4-bit and 1-bit types are not emulated)");
};

template <class Use, int M, int N, int K, class T, class Layout, class V>
inline void fill_fragment(fragment<Use, M, N, K, T, Layout>& f, const V& value) {
    using S = vokcuemu::mma::storage_t<T>;
    const S v = static_cast<S>(value);
    for (int i = 0; i < f.num_elements; ++i) f.x[i] = v;
}

template <int M, int N, int K, class T, class Layout>
inline void load_matrix_sync(fragment<matrix_a, M, N, K, T, Layout>& a, const vokcuemu::mma::storage_t<T>* p,
                             unsigned ldm) {
    vokcuemu::mma::load_whole<M, K>(a.x, p, ldm, std::is_same<Layout, row_major>::value);
}

template <int M, int N, int K, class T, class Layout>
inline void load_matrix_sync(fragment<matrix_b, M, N, K, T, Layout>& b, const vokcuemu::mma::storage_t<T>* p,
                             unsigned ldm) {
    vokcuemu::mma::load_whole<K, N>(b.x, p, ldm, std::is_same<Layout, row_major>::value);
}

template <int M, int N, int K, class T>
inline void load_matrix_sync(fragment<accumulator, M, N, K, T>& c, const T* p, unsigned ldm, layout_t layout) {
    __syncwarp();
    const unsigned int l = vokcuemu::mma::lane();
    for (int t = 0; t < c.num_elements; ++t) {
        const unsigned int e = l + 32u * static_cast<unsigned int>(t), i = e / N, j = e % N;
        c.x[t] = layout == mem_row_major ? p[i * ldm + j] : p[j * ldm + i];
    }
}

template <int M, int N, int K, class T>
inline void store_matrix_sync(T* p, const fragment<accumulator, M, N, K, T>& c, unsigned ldm, layout_t layout) {
    __syncwarp();
    const unsigned int l = vokcuemu::mma::lane();
    for (int t = 0; t < c.num_elements; ++t) {
        const unsigned int e = l + 32u * static_cast<unsigned int>(t), i = e / N, j = e % N;
        (layout == mem_row_major ? p[i * ldm + j] : p[j * ldm + i]) = c.x[t];
    }
}

template <int M, int N, int K, class TD, class TA, class LA, class LB, class TC>
inline void mma_sync(fragment<accumulator, M, N, K, TD>& d, const fragment<matrix_a, M, N, K, TA, LA>& a,
                     const fragment<matrix_b, M, N, K, TA, LB>& b, const fragment<accumulator, M, N, K, TC>& c,
                     bool satf = false) {
    using vokcuemu::mma::one_of;
    constexpr bool half_inputs = std::is_same<TA, __half>::value;
    constexpr bool float_sum = one_of<TA, __half, __nv_bfloat16, precision::tf32>;
    constexpr bool int_sum = one_of<TA, signed char, unsigned char>;
    static_assert(!half_inputs || (one_of<TD, float, __half> && one_of<TC, float, __half>),
                  "wmma::mma_sync over half inputs accumulates into float or half");
    static_assert(half_inputs || !float_sum || (std::is_same<TD, float>::value && std::is_same<TC, float>::value),
                  "wmma::mma_sync over bfloat16 or tf32 inputs accumulates into float");
    static_assert(!int_sum || (std::is_same<TD, int>::value && std::is_same<TC, int>::value),
                  "wmma::mma_sync over 8-bit integers accumulates into int");
    static_assert(!std::is_same<TA, double>::value || (std::is_same<TD, double>::value && std::is_same<TC, double>::value),
                  "wmma::mma_sync over doubles accumulates into double");

    const unsigned int l = vokcuemu::mma::lane();
    for (int t = 0; t < d.num_elements; ++t) {
        const unsigned int e = l + 32u * static_cast<unsigned int>(t);
        const int i = static_cast<int>(e / N), j = static_cast<int>(e % N);
        if constexpr (float_sum) {
            float sum = vokcuemu::mma::to_float(c.x[t]);
            for (int k = 0; k < K; ++k) {
                float x = vokcuemu::mma::to_float(a.x[i * K + k]), y = vokcuemu::mma::to_float(b.x[k * N + j]);
                if constexpr (std::is_same<TA, precision::tf32>::value) {
                    x = vokcuemu::mma::tf32(x, false);
                    y = vokcuemu::mma::tf32(y, false);
                }
                sum += x * y;
            }
            if constexpr (std::is_same<TD, __half>::value) {
                d.x[t] = __float2half(sum);
            } else {
                d.x[t] = sum;
            }
        } else if constexpr (int_sum) {
            long long sum = c.x[t];
            for (int k = 0; k < K; ++k) sum += static_cast<long long>(a.x[i * K + k]) * b.x[k * N + j];
            if (satf) {
                d.x[t] = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int>(sum);
            } else {
                d.x[t] = static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long long>(sum)));
            }
        } else {
            double sum = c.x[t];
            for (int k = 0; k < K; ++k) sum = std::fma(a.x[i * K + k], b.x[k * N + j], sum);
            d.x[t] = sum;
        }
    }
}

}  // namespace wmma
}  // namespace nvcuda

#endif  // VOKCUEMU_MMA_H
