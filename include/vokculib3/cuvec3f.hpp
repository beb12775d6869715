// Three-dimensional float vector and 3x3 matrix (column-major: A(i,j) = m[i + 3j]), Hodge duals,
// identity and zero factories and the axis-angle rotation. Host-and-device value types; nothing
// allocates, throws or reports. Out-of-range indices reach x or m[0], never memory outside.
#ifndef VOKCULIB3_CUVEC3F_HPP
#define VOKCULIB3_CUVEC3F_HPP

#include <cmath>

#include "detail/constants.hpp"
#include "detail/entrywise.hpp"

namespace vokcuda {

struct cuvec3f {
    float x;
    float y;
    float z;

    __host__ __device__ cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    __host__ __device__ cuvec3f(const float& vx, const float& vy, const float& vz) : x(vx), y(vy), z(vz) {}
    ~cuvec3f() = default;

    // 0, 1, 2 are x, y, z; every other index is x.
    __host__ __device__ float& operator[](const int& i) { return i == 1 ? y : i == 2 ? z : x; }
    __host__ __device__ const float& operator[](const int& i) const { return i == 1 ? y : i == 2 ? z : x; }

    __host__ __device__ cuvec3f operator+(const cuvec3f& b) const { return cuvec3f(x + b.x, y + b.y, z + b.z); }
    __host__ __device__ cuvec3f operator-(const cuvec3f& b) const { return cuvec3f(x - b.x, y - b.y, z - b.z); }
    __host__ __device__ cuvec3f operator*(const float& s) const { return cuvec3f(x * s, y * s, z * s); }
    // Three divisions (the matrix divides through a reciprocal instead).
    __host__ __device__ cuvec3f operator/(const float& s) const { return cuvec3f(x / s, y / s, z / s); }
    __host__ __device__ cuvec3f& operator+=(const cuvec3f& b) { return *this = *this + b; }
    __host__ __device__ cuvec3f& operator-=(const cuvec3f& b) { return *this = *this - b; }
    __host__ __device__ cuvec3f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cuvec3f& operator/=(const float& s) { return *this = *this / s; }
};

struct cumat3f {
    float m[9];

    __host__ __device__ cumat3f() : m{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f} {}
    // Reads p[0..8] in storage (column) order.
    __host__ __device__ explicit cumat3f(const float* p) : m{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]} {}
    // Entries row by row, in reading order.
    __host__ __device__ cumat3f(const float& a00, const float& a01, const float& a02, const float& a10,
                                const float& a11, const float& a12, const float& a20, const float& a21,
                                const float& a22)
        : m{a00, a10, a20, a01, a11, a21, a02, a12, a22} {}
    ~cumat3f() = default;

    // 1 to 8 reach m[k]; any other index m[0].
    __host__ __device__ float& operator[](const int& k) { return k >= 1 && k <= 8 ? m[k] : m[0]; }
    __host__ __device__ const float& operator[](const int& k) const { return k >= 1 && k <= 8 ? m[k] : m[0]; }
    // A pair outside 0..2 reaches m[0].
    __host__ __device__ float& operator()(const int& i, const int& j) { return m[index(i, j)]; }
    __host__ __device__ const float& operator()(const int& i, const int& j) const { return m[index(i, j)]; }
    __host__ __device__ float& at(const int& i, const int& j) { return m[index(i, j)]; }
    __host__ __device__ const float& at(const int& i, const int& j) const { return m[index(i, j)]; }
    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat3f operator+(const cumat3f& b) const { return detail::entrywise<cumat3f, 9>::add(*this, b); }
    __host__ __device__ cumat3f operator-(const cumat3f& b) const { return detail::entrywise<cumat3f, 9>::subtract(*this, b); }
    __host__ __device__ cumat3f operator*(const float& s) const { return detail::entrywise<cumat3f, 9>::scale(*this, s); }
    // One reciprocal, then nine products.
    __host__ __device__ cumat3f operator/(const float& s) const {
        const float r = 1.0f / s;
        return *this * r;
    }
    __host__ __device__ cuvec3f operator*(const cuvec3f& v) const {
        return cuvec3f(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                       m[2] * v.x + m[5] * v.y + m[8] * v.z);
    }
    __host__ __device__ cumat3f operator*(const cumat3f& b) const {
        cumat3f c;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                c.m[i + 3 * j] = m[i] * b.m[3 * j] + m[i + 3] * b.m[1 + 3 * j] + m[i + 6] * b.m[2 + 3 * j];
            }
        }
        return c;
    }
    __host__ __device__ cumat3f& operator+=(const cumat3f& b) { return *this = *this + b; }
    __host__ __device__ cumat3f& operator-=(const cumat3f& b) { return *this = *this - b; }
    __host__ __device__ cumat3f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cumat3f& operator/=(const float& s) { return *this = *this / s; }
    // The product is formed in a temporary first, so A *= A gives A squared.
    __host__ __device__ cumat3f& operator*=(const cumat3f& b) { return *this = *this * b; }

    // Sarrus, accumulated from +0 in this order.
    __host__ __device__ float det() const {
        float d = 0.0f + a(0, 0) * a(1, 1) * a(2, 2);
        d = d + a(0, 1) * a(1, 2) * a(2, 0);
        d = d + a(0, 2) * a(1, 0) * a(2, 1);
        d = d - a(1, 1) * a(2, 0) * a(0, 2);
        d = d - a(1, 2) * a(2, 1) * a(0, 0);
        d = d - a(2, 2) * a(1, 0) * a(0, 1);
        return d;
    }
    __host__ __device__ cumat3f transpose() const {
        return cumat3f(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    }
    // Adjugate times 1/d; nine +inf entries when d is exactly zero (no smaller threshold).
    __host__ __device__ cumat3f inverse() const {
        cumat3f R;
        const float d = det();
        if (d == 0.0f) return detail::entrywise<cumat3f, 9>::filled(finf);
        const float r = 1.0f / d;
        R.m[0] = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) * r;
        R.m[1] = -(a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) * r;
        R.m[2] = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) * r;
        R.m[3] = -(a(0, 1) * a(2, 2) - a(0, 2) * a(2, 1)) * r;
        R.m[4] = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) * r;
        R.m[5] = -(a(0, 0) * a(2, 1) - a(0, 1) * a(2, 0)) * r;
        R.m[6] = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) * r;
        R.m[7] = -(a(0, 0) * a(1, 2) - a(0, 2) * a(1, 0)) * r;
        R.m[8] = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * r;
        return R;
    }

private:
    __host__ __device__ float a(int i, int j) const { return m[i + 3 * j]; }
    __host__ __device__ static int index(const int& i, const int& j) {
        return i >= 0 && i <= 2 && j >= 0 && j <= 2 ? i + 3 * j : 0;
    }
};

__host__ __device__ inline cumat3f operator-(const cumat3f& a) { return detail::entrywise<cumat3f, 9>::negate(a); }

__host__ __device__ inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// The right-handed cross product a x b.
__host__ __device__ inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__host__ __device__ inline float cuvec3f_norm(const cuvec3f& a) { return ::sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z); }

// The zero vector when the norm is zero (also by underflow) or NaN.
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f& a) {
    const float n = cuvec3f_norm(a);
    return n > 0.0f ? cuvec3f(a.x / n, a.y / n, a.z / n) : cuvec3f();
}

// The component of a along b; the zero vector when b normalises to zero.
__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
    const cuvec3f u = cuvec3f_normalize(b);
    const float t = cuvec3f_dot(a, u);
    return u * t;
}

// -- Hodge duals, factories, rotation ------------------------------------------------------------

// Rows (0, z, -y), (-z, 0, x), (y, -x, 0): the negative of the cross-product matrix, so
// hodge_dual(v) * w = w x v. Negative entries are sign flips (a zero component gives -0.0).
__host__ __device__ inline cumat3f hodge_dual(const cuvec3f& v) {
    return cumat3f(0.0f, v.z, -v.y, -v.z, 0.0f, v.x, v.y, -v.x, 0.0f);
}

// The vector of the antisymmetric part of A; the diagonal is never read.
__host__ __device__ inline cuvec3f hodge_dual(const cumat3f& A) {
    return cuvec3f((A(1, 2) - A(2, 1)) * 0.5f, (A(2, 0) - A(0, 2)) * 0.5f, (A(0, 1) - A(1, 0)) * 0.5f);
}

__host__ __device__ inline cumat3f cumat3f_eye() {
    cumat3f r;
    r.m[0] = 1.0f;
    r.m[4] = 1.0f;
    r.m[8] = 1.0f;
    return r;
}

__host__ __device__ inline cumat3f cumat3f_zeros() { return cumat3f(); }

// R = I + s K + (1 - c) K^2 with K = hodge_dual(normalised axis), built in that order. Because K
// is the negative cross-product matrix, R * w turns w about the axis by -angle (R is the
// transpose of the usual right-handed rotation). A zero or NaN axis gives K = 0 and so the
// identity for any finite angle; an infinite or NaN angle makes s and c NaN, and every entry NaN,
// whatever the axis (0 * NaN is NaN).
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
    const float s = ::sinf(angle);
    const float c = ::cosf(angle);
    cumat3f R = cumat3f_zeros();
    const cuvec3f n = cuvec3f_normalize(axis);
    const cumat3f K = hodge_dual(n);
    R += K * s;
    const cumat3f K2 = K * K;
    R -= K2 * c;
    R += (K2 + cumat3f_eye());
    return R;
}

// Kept for its name: does nothing.
void test_cudavectf_logic1();

}  // namespace vokcuda

#endif  // VOKCULIB3_CUVEC3F_HPP
