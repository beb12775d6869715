// Complex numbers of CUDA programs on the host backend: cuFloatComplex is a float2 and
// cuDoubleComplex a double2 (x the real part, y the imaginary one), so that arrays of them copy to
// and from device memory as the toolkit's do, and code that reads .x and .y keeps working.
//
// Division and the absolute value scale their operands first, so that neither overflows nor
// underflows in the middle for values whose result is representable.
#ifndef VOKCUEMU_CUCOMPLEX_H
#define VOKCUEMU_CUCOMPLEX_H
#define CU_COMPLEX_H_  // the toolkit's guard, which programs test

#include <math.h>

#include <vokcuemu/runtime.hpp>

typedef float2 cuFloatComplex;
typedef double2 cuDoubleComplex;
typedef cuFloatComplex cuComplex;

namespace vokcuemu {
namespace detail {

// x / y, both scaled by 1 / (|re y| + |im y|) first: the denominator then lies in [1/2, 1].
template <class C, class F>
inline C complex_quotient(F a, F b, F c, F d) {
    const F scale = F(1) / (std::fabs(c) + std::fabs(d));
    const F as = a * scale, bs = b * scale, cs = c * scale, ds = d * scale;
    const F inverse = F(1) / (cs * cs + ds * ds);
    return C{(as * cs + bs * ds) * inverse, (bs * cs - as * ds) * inverse};
}

}  // namespace detail
}  // namespace vokcuemu

// VOKCUEMU_COMPLEX_FAMILY(C, F, f): the functions of complex type C with parts of type F, their
// names ending in f (empty for double).
#define VOKCUEMU_COMPLEX_FAMILY(C, F, f)                                                              \
    __host__ __device__ inline F cuCreal##f(C x) { return x.x; }                                      \
    __host__ __device__ inline F cuCimag##f(C x) { return x.y; }                                      \
    __host__ __device__ inline C cuConj##f(C x) { return C{x.x, -x.y}; }                              \
    __host__ __device__ inline C cuCadd##f(C x, C y) { return C{x.x + y.x, x.y + y.y}; }              \
    __host__ __device__ inline C cuCsub##f(C x, C y) { return C{x.x - y.x, x.y - y.y}; }              \
    __host__ __device__ inline C cuCmul##f(C x, C y) { return C{x.x * y.x - x.y * y.y, x.x * y.y + x.y * y.x}; } \
    __host__ __device__ inline C cuCdiv##f(C x, C y) {                                                \
        return vokcuemu::detail::complex_quotient<C>(x.x, x.y, y.x, y.y);                             \
    }                                                                                                 \
    __host__ __device__ inline F cuCabs##f(C x) { return std::hypot(x.x, x.y); }                      \
    /* x * y + d */                                                                                   \
    __host__ __device__ inline C cuCfma##f(C x, C y, C d) {                                           \
        return C{std::fma(-x.y, y.y, std::fma(x.x, y.x, d.x)), std::fma(x.y, y.x, std::fma(x.x, y.y, d.y))}; \
    }

VOKCUEMU_COMPLEX_FAMILY(cuFloatComplex, float, f)
VOKCUEMU_COMPLEX_FAMILY(cuDoubleComplex, double, )
#undef VOKCUEMU_COMPLEX_FAMILY

__host__ __device__ inline cuFloatComplex make_cuFloatComplex(float r, float i) { return cuFloatComplex{r, i}; }
__host__ __device__ inline cuDoubleComplex make_cuDoubleComplex(double r, double i) { return cuDoubleComplex{r, i}; }

// -- the default complex type and conversions ---------------------------------------------------
__host__ __device__ inline cuComplex make_cuComplex(float x, float y) { return make_cuFloatComplex(x, y); }
__host__ __device__ inline cuDoubleComplex cuComplexFloatToDouble(cuFloatComplex c) {
    return cuDoubleComplex{static_cast<double>(c.x), static_cast<double>(c.y)};
}
__host__ __device__ inline cuFloatComplex cuComplexDoubleToFloat(cuDoubleComplex c) {
    return cuFloatComplex{static_cast<float>(c.x), static_cast<float>(c.y)};
}

#endif  // VOKCUEMU_CUCOMPLEX_H
