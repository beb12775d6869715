// The complex number shared by cucomp128 (double) and cucomp64 (float): two fields, each part of
// every result computed by exactly the expression written here, in that order, with IEEE
// arithmetic deciding the edges (no rescaling, no special cases). Host-and-device throughout.
#ifndef VOKCULIB3_VOKCU_COMPLEX_HPP
#define VOKCULIB3_VOKCU_COMPLEX_HPP

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "vokcumath.hpp"

namespace vokcuda {
namespace cmp {

// What differs between the two precisions: the scalar maths functions, the isinf threshold and
// the angle functions (the float type takes arg() from argf, but the angle of its logarithm from
// the double-precision arg).
template <class Real>
struct comp_traits;

template <>
struct comp_traits<double> {
    static constexpr double largest = DBL_MAX;
    __host__ __device__ static double sqrt(double v) { return ::sqrt(v); }
    __host__ __device__ static double exp(double v) { return ::exp(v); }
    __host__ __device__ static double log(double v) { return ::log(v); }
    __host__ __device__ static double sin(double v) { return ::sin(v); }
    __host__ __device__ static double cos(double v) { return ::cos(v); }
    __host__ __device__ static double abs(double v) { return ::fabs(v); }
    __host__ __device__ static double angle(double r, double i) { return vokcuda::arg(r, i); }
    __host__ __device__ static double log_angle(double r, double i) { return vokcuda::arg(r, i); }
};

template <>
struct comp_traits<float> {
    static constexpr float largest = FLT_MAX;
    __host__ __device__ static float sqrt(float v) { return ::sqrtf(v); }
    __host__ __device__ static float exp(float v) { return ::expf(v); }
    __host__ __device__ static float log(float v) { return ::logf(v); }
    __host__ __device__ static float sin(float v) { return ::sinf(v); }
    __host__ __device__ static float cos(float v) { return ::cosf(v); }
    __host__ __device__ static float abs(float v) { return ::fabsf(v); }
    __host__ __device__ static float angle(float r, float i) { return static_cast<float>(vokcuda::argf(r, i)); }
    __host__ __device__ static float log_angle(float r, float i) {
        return static_cast<float>(vokcuda::arg(static_cast<double>(r), static_cast<double>(i)));
    }
};

template <class Real>
class cucomp {
public:
    using traits = comp_traits<Real>;

    Real r;  // real part
    Real i;  // imaginary part

    // -- construction and assignment -----------------------------------------------------------
    __host__ __device__ cucomp() : r(0), i(0) {}
    __host__ __device__ cucomp(const Real& x) : r(x), i(0) {}  // NOLINT: a real number is a complex one
    __host__ __device__ cucomp(const Real& x, const Real& y) : r(x), i(y) {}
    cucomp(const cucomp&) = default;
    cucomp& operator=(const cucomp&) = default;
    ~cucomp() = default;
    __host__ __device__ cucomp& operator=(const Real& x) {
        r = x;
        i = 0;
        return *this;
    }

    // -- element access: 0 is the real part, every other index the imaginary part ----------------
    __host__ __device__ Real& operator[](int& k) { return k == 0 ? r : i; }
    __host__ __device__ const Real& operator[](const int& k) const { return k == 0 ? r : i; }

    // -- arithmetic ------------------------------------------------------------------------------
    __host__ __device__ cucomp operator+(const cucomp& b) const { return cucomp(r + b.r, i + b.i); }
    __host__ __device__ cucomp operator-(const cucomp& b) const { return cucomp(r - b.r, i - b.i); }
    __host__ __device__ cucomp operator*(const cucomp& b) const { return cucomp(r * b.r - i * b.i, i * b.r + r * b.i); }
    __host__ __device__ cucomp operator/(const cucomp& b) const {
        const Real d = b.r * b.r + b.i * b.i;
        return cucomp((r * b.r + i * b.i) / d, (i * b.r - r * b.i) / d);
    }

    // Products and quotients are computed in full from the values held before the call, so the
    // operand may be the object itself.
    __host__ __device__ cucomp& operator+=(const cucomp& w) {
        r = r + w.r;
        i = i + w.i;
        return *this;
    }
    __host__ __device__ cucomp& operator-=(const cucomp& w) {
        r = r - w.r;
        i = i - w.i;
        return *this;
    }
    __host__ __device__ cucomp& operator*=(const cucomp& w) { return *this = *this * w; }
    __host__ __device__ cucomp& operator/=(const cucomp& w) { return *this = *this / w; }
    __host__ __device__ cucomp& operator+=(const Real& x) {
        r = r + x;
        return *this;
    }
    __host__ __device__ cucomp& operator-=(const Real& x) {
        r = r - x;
        return *this;
    }
    __host__ __device__ cucomp& operator*=(const Real& x) {
        r = r * x;
        i = i * x;
        return *this;
    }
    __host__ __device__ cucomp& operator/=(const Real& x) {
        r = r / x;
        i = i / x;
        return *this;
    }

    // -- exact lexicographic comparison: real parts first, IEEE rules for each part ---------------
    __host__ __device__ bool operator==(const cucomp& b) const { return r == b.r && i == b.i; }
    __host__ __device__ bool operator!=(const cucomp& b) const { return !(*this == b); }
    __host__ __device__ bool operator>(const cucomp& b) const { return r > b.r || (r == b.r && i > b.i); }
    __host__ __device__ bool operator<(const cucomp& b) const { return r < b.r || (r == b.r && i < b.i); }
    __host__ __device__ bool operator>=(const cucomp& b) const { return *this == b || *this > b; }
    __host__ __device__ bool operator<=(const cucomp& b) const { return *this == b || *this < b; }

    // -- predicates ------------------------------------------------------------------------------
    __host__ __device__ bool isnan() const { return r != r || i != i; }
    __host__ __device__ bool isinf() const { return traits::abs(r) > traits::largest || traits::abs(i) > traits::largest; }
    __host__ __device__ bool isreal() const { return i == Real(0); }
    __host__ __device__ bool isimag() const { return r == Real(0); }
    __host__ __device__ bool iszero() const { return r == Real(0) && i == Real(0); }

    // -- magnitude (no rescaling: overflows and underflows with r * r + i * i), angle, conjugate --
    __host__ __device__ Real mag() const { return traits::sqrt(r * r + i * i); }
    __host__ __device__ Real abs() const { return mag(); }
    __host__ __device__ Real arg() const { return traits::angle(r, i); }
    __host__ __device__ cucomp conj() const { return cucomp(r, -i); }
};

template <class T>
struct same_type {
    using type = T;
};
// A real operand takes the precision of the complex one (deduced from it alone).
template <class R>
using real_of = typename same_type<R>::type;

// -- mixed arithmetic with a real operand on either side, unary minus --------------------------
template <class R>
__host__ __device__ cucomp<R> operator+(const cucomp<R>& z, const real_of<R>& x) {
    return cucomp<R>(z.r + x, z.i);
}
template <class R>
__host__ __device__ cucomp<R> operator-(const cucomp<R>& z, const real_of<R>& x) {
    return cucomp<R>(z.r - x, z.i);
}
template <class R>
__host__ __device__ cucomp<R> operator*(const cucomp<R>& z, const real_of<R>& x) {
    return cucomp<R>(z.r * x, z.i * x);
}
template <class R>
__host__ __device__ cucomp<R> operator/(const cucomp<R>& z, const real_of<R>& x) {
    return cucomp<R>(z.r / x, z.i / x);
}
template <class R>
__host__ __device__ cucomp<R> operator+(const real_of<R>& x, const cucomp<R>& z) {
    return cucomp<R>(x + z.r, z.i);
}
template <class R>
__host__ __device__ cucomp<R> operator-(const real_of<R>& x, const cucomp<R>& z) {
    return cucomp<R>(x - z.r, -z.i);
}
template <class R>
__host__ __device__ cucomp<R> operator*(const real_of<R>& x, const cucomp<R>& z) {
    return cucomp<R>(x * z.r, x * z.i);
}
template <class R>
__host__ __device__ cucomp<R> operator/(const real_of<R>& x, const cucomp<R>& z) {
    const R d = z.r * z.r + z.i * z.i;
    return cucomp<R>((x * z.r) / d, (-x * z.i) / d);
}
template <class R>
__host__ __device__ cucomp<R> operator-(const cucomp<R>& z) {
    return cucomp<R>(-z.r, -z.i);
}

// -- free accessors ----------------------------------------------------------------------------
template <class R>
__host__ __device__ R real(const cucomp<R>& z) {
    return z.r;
}
template <class R>
__host__ __device__ R imag(const cucomp<R>& z) {
    return z.i;
}
template <class R>
__host__ __device__ R abs(const cucomp<R>& z) {
    return z.mag();
}
template <class R>
__host__ __device__ R arg(const cucomp<R>& z) {
    return z.arg();
}
template <class R>
__host__ __device__ cucomp<R> conj(const cucomp<R>& z) {
    return z.conj();
}

// -- elementary functions ------------------------------------------------------------------------
// Built from the operators above (multiplying by I and dividing by two go through the general
// product and quotient), so 0 * inf in a constant's zero part decides the overflow edges.

template <class R>
__host__ __device__ cucomp<R> exp(const cucomp<R>& z) {
    using t = comp_traits<R>;
    const R e = t::exp(z.r);
    const R s = t::sin(z.i);
    const R c = t::cos(z.i);
    return cucomp<R>(e * c, e * s);
}

// Imaginary part in [0, 2pi): the branch cut runs along the positive real axis.
template <class R>
__host__ __device__ cucomp<R> log(const cucomp<R>& z) {
    using t = comp_traits<R>;
    const R m = t::sqrt(z.r * z.r + z.i * z.i);
    return cucomp<R>(t::log(m), t::log_angle(z.r, z.i));
}

template <class R>
__host__ __device__ cucomp<R> sin(const cucomp<R>& z) {
    const cucomp<R> unit_i(0, 1);
    const cucomp<R> two_i(0, 2);
    const cucomp<R> p = unit_i * z;
    const cucomp<R> q = (-unit_i) * z;
    const cucomp<R> e1 = exp(q);
    const cucomp<R> e2 = exp(p);
    return (e2 - e1) / two_i;
}

template <class R>
__host__ __device__ cucomp<R> cos(const cucomp<R>& z) {
    const cucomp<R> unit_i(0, 1);
    const cucomp<R> two(2, 0);
    const cucomp<R> p = unit_i * z;
    const cucomp<R> q = (-unit_i) * z;
    const cucomp<R> e1 = exp(q);
    const cucomp<R> e2 = exp(p);
    return (e2 + e1) / two;
}

template <class R>
__host__ __device__ cucomp<R> tan(const cucomp<R>& z) {
    return sin(z) / cos(z);
}

template <class R>
__host__ __device__ cucomp<R> sinh(const cucomp<R>& z) {
    const cucomp<R> two(2, 0);
    const cucomp<R> e1 = exp(-z);
    const cucomp<R> e2 = exp(z);
    return (e2 - e1) / two;
}

template <class R>
__host__ __device__ cucomp<R> cosh(const cucomp<R>& z) {
    const cucomp<R> two(2, 0);
    const cucomp<R> e1 = exp(-z);
    const cucomp<R> e2 = exp(z);
    return (e2 + e1) / two;
}

template <class R>
__host__ __device__ cucomp<R> tanh(const cucomp<R>& z) {
    return sinh(z) / cosh(z);
}

// exp(log(a) * b); (0, 0) when |a| is not above zero (zero, underflowing or NaN), whatever b is.
template <class R>
__host__ __device__ cucomp<R> pow(const cucomp<R>& a, const cucomp<R>& b) {
    if (a.mag() > R(0)) return exp(log(a) * b);
    return cucomp<R>();
}

// z / |z|; (0, 0) when |z| is not above zero.
template <class R>
__host__ __device__ cucomp<R> csgn(const cucomp<R>& z) {
    const R m = z.mag();
    if (m > R(0)) return z / m;
    return cucomp<R>();
}

namespace detail {

// Rows 5 to 12 of the complex self-checks: a and b, the four operators, |a| and arg(a) / pi, each
// part read through the const operator[] with an index variable and printed as a double.
template <class R>
void print_self_check_rows(const cucomp<R>& a, const cucomp<R>& b) {
    const int re = 0;
    const int im = 1;
    auto row = [&](const char* format, const cucomp<R>& z) {
        std::printf(format, static_cast<double>(z[re]), static_cast<double>(z[im]));
    };
    row("a=%1.4f + %1.4fi\n", a);
    row("b=%1.4f + %1.4fi\n", b);
    row("c=a+b: c=%1.4f + %1.4fi\n", a + b);
    row("c=a-b: c=%1.4f + %1.4fi\n", a - b);
    row("c=a*b: c=%1.4f + %1.4fi\n", a * b);
    row("c=a/b: c=%1.4f + %1.4fi\n", a / b);
    // Both precisions print the magnitude and the angle rounded to single precision.
    std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
    std::printf("arg(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace detail
}  // namespace cmp
}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_COMPLEX_HPP
