// Four-dimensional float vector and 4x4 matrix (column-major: A(i,j) = m[i + 4j]).
// Host-and-device value types; nothing allocates, throws or reports. Matrix indexing flattens an
// index pair to k = i + 4j before testing it; out-of-range indices reach x or m[0].
#ifndef VOKCULIB3_CUVEC4F_HPP
#define VOKCULIB3_CUVEC4F_HPP

#include <cmath>

#include "detail/constants.hpp"
#include "detail/entrywise.hpp"

namespace vokcuda {

struct cuvec4f {
    float x;
    float y;
    float z;
    float w;

    __host__ __device__ cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    __host__ __device__ cuvec4f(const float& vx, const float& vy, const float& vz, const float& vw)
        : x(vx), y(vy), z(vz), w(vw) {}
    ~cuvec4f() = default;

    // 1, 2, 3 are y, z, w; every other index is x.
    __host__ __device__ float& operator[](const int& i) { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
    __host__ __device__ const float& operator[](const int& i) const { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }

    __host__ __device__ cuvec4f operator+(const cuvec4f& b) const { return cuvec4f(x + b.x, y + b.y, z + b.z, w + b.w); }
    __host__ __device__ cuvec4f operator-(const cuvec4f& b) const { return cuvec4f(x - b.x, y - b.y, z - b.z, w - b.w); }
    __host__ __device__ cuvec4f operator*(const float& s) const { return cuvec4f(x * s, y * s, z * s, w * s); }
    __host__ __device__ cuvec4f operator/(const float& s) const { return cuvec4f(x / s, y / s, z / s, w / s); }
    __host__ __device__ cuvec4f& operator+=(const cuvec4f& b) { return *this = *this + b; }
    __host__ __device__ cuvec4f& operator-=(const cuvec4f& b) { return *this = *this - b; }
    __host__ __device__ cuvec4f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cuvec4f& operator/=(const float& s) { return *this = *this / s; }
};

// Each component's sign flipped, through the index operators.
__host__ __device__ inline cuvec4f operator-(const cuvec4f& a) {
    cuvec4f r;
    for (int k = 0; k < 4; ++k) r[k] = -a[k];
    return r;
}

struct cumat4f {
    float m[16];

    __host__ __device__ cumat4f() : m{} {}
    // Reads p[0..15] in storage (column) order.
    __host__ __device__ explicit cumat4f(const float* p) {
        for (int k = 0; k < 16; ++k) m[k] = p[k];
    }
    // Entries row by row: argument 4i + j becomes A(i,j).
    __host__ __device__ cumat4f(const float& a00, const float& a01, const float& a02, const float& a03,
                                const float& a10, const float& a11, const float& a12, const float& a13,
                                const float& a20, const float& a21, const float& a22, const float& a23,
                                const float& a30, const float& a31, const float& a32, const float& a33)
        : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33} {}
    ~cumat4f() = default;

    // 0 to 15 reach m[k]; any other index m[0].
    __host__ __device__ float& operator[](const int& k) { return m[flat(k)]; }
    __host__ __device__ const float& operator[](const int& k) const { return m[flat(k)]; }
    // k = i + 4j is formed first (without overflow) and tested as one index.
    __host__ __device__ float& operator()(const int& i, const int& j) { return m[flat(i, j)]; }
    __host__ __device__ const float& operator()(const int& i, const int& j) const { return m[flat(i, j)]; }
    __host__ __device__ float& at(const int& i, const int& j) { return m[flat(i, j)]; }
    __host__ __device__ const float& at(const int& i, const int& j) const { return m[flat(i, j)]; }
    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat4f operator+(const cumat4f& b) const { return detail::entrywise<cumat4f, 16>::add(*this, b); }
    __host__ __device__ cumat4f operator-(const cumat4f& b) const { return detail::entrywise<cumat4f, 16>::subtract(*this, b); }
    __host__ __device__ cumat4f operator*(const float& s) const { return detail::entrywise<cumat4f, 16>::scale(*this, s); }
    // Sixteen divisions (the compound /= multiplies by the reciprocal instead).
    __host__ __device__ cumat4f operator/(const float& s) const { return detail::entrywise<cumat4f, 16>::divide(*this, s); }
    __host__ __device__ cuvec4f operator*(const cuvec4f& v) const {
        cuvec4f r;
        for (int i = 0; i < 4; ++i) r[i] = a(i, 0) * v.x + a(i, 1) * v.y + a(i, 2) * v.z + a(i, 3) * v.w;
        return r;
    }
    __host__ __device__ cumat4f operator*(const cumat4f& b) const {
        cumat4f c;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                c.m[i + 4 * j] = a(i, 0) * b.m[4 * j] + a(i, 1) * b.m[1 + 4 * j] + a(i, 2) * b.m[2 + 4 * j] +
                                 a(i, 3) * b.m[3 + 4 * j];
            }
        }
        return c;
    }
    __host__ __device__ cumat4f& operator+=(const cumat4f& b) { return *this = *this + b; }
    __host__ __device__ cumat4f& operator-=(const cumat4f& b) { return *this = *this - b; }
    __host__ __device__ cumat4f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cumat4f& operator/=(const float& s) {
        const float r = 1.0f / s;
        return *this = *this * r;
    }
    // The product is formed from a copy, so A *= A gives A squared.
    __host__ __device__ cumat4f& operator*=(const cumat4f& b) {
        const cumat4f copy = *this;
        return *this = copy * b;
    }

    // Leibniz: the 24 signed products, grouped by the last-row entry A(3,0) .. A(3,3), accumulated
    // from the first product itself.
    __host__ __device__ float det() const {
        float d = a(0, 1) * a(1, 3) * a(2, 2) * a(3, 0);
        d = d + a(0, 2) * a(1, 1) * a(2, 3) * a(3, 0);
        d = d + a(0, 3) * a(1, 2) * a(2, 1) * a(3, 0);
        d = d - a(0, 1) * a(1, 2) * a(2, 3) * a(3, 0);
        d = d - a(0, 2) * a(1, 3) * a(2, 1) * a(3, 0);
        d = d - a(0, 3) * a(1, 1) * a(2, 2) * a(3, 0);
        d = d + a(0, 0) * a(1, 2) * a(2, 3) * a(3, 1);
        d = d + a(0, 2) * a(1, 3) * a(2, 0) * a(3, 1);
        d = d + a(0, 3) * a(1, 0) * a(2, 2) * a(3, 1);
        d = d - a(0, 0) * a(1, 3) * a(2, 2) * a(3, 1);
        d = d - a(0, 2) * a(1, 0) * a(2, 3) * a(3, 1);
        d = d - a(0, 3) * a(1, 2) * a(2, 0) * a(3, 1);
        d = d + a(0, 0) * a(1, 3) * a(2, 1) * a(3, 2);
        d = d + a(0, 1) * a(1, 0) * a(2, 3) * a(3, 2);
        d = d + a(0, 3) * a(1, 1) * a(2, 0) * a(3, 2);
        d = d - a(0, 0) * a(1, 1) * a(2, 3) * a(3, 2);
        d = d - a(0, 1) * a(1, 3) * a(2, 0) * a(3, 2);
        d = d - a(0, 3) * a(1, 0) * a(2, 1) * a(3, 2);
        d = d + a(0, 0) * a(1, 1) * a(2, 2) * a(3, 3);
        d = d + a(0, 1) * a(1, 2) * a(2, 0) * a(3, 3);
        d = d + a(0, 2) * a(1, 0) * a(2, 1) * a(3, 3);
        d = d - a(0, 0) * a(1, 2) * a(2, 1) * a(3, 3);
        d = d - a(0, 1) * a(1, 0) * a(2, 2) * a(3, 3);
        d = d - a(0, 2) * a(1, 1) * a(2, 0) * a(3, 3);
        return d;
    }
    __host__ __device__ cumat4f transpose() const {
        cumat4f c;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) c.m[i + 4 * j] = m[j + 4 * i];
        }
        return c;
    }
    // Adjugate times 1/d. The threshold is absolute and compared in double: |d| <= 1e-7 (zero
    // included) or a NaN d gives sixteen +inf entries, even for a well-conditioned small matrix.
    __host__ __device__ cumat4f inverse() const {
        cumat4f R;
        const float d = det();
        const double dd = static_cast<double>(d);
        if (!(dd > 1e-7 || dd < -1e-7)) return detail::entrywise<cumat4f, 16>::filled(finf);
        const float r = 1.0f / d;
        R.m[0] = (a(1, 1) * a(2, 2) * a(3, 3) + a(1, 2) * a(2, 3) * a(3, 1) + a(1, 3) * a(2, 1) * a(3, 2) - a(1, 1) * a(2, 3) * a(3, 2) - a(1, 2) * a(2, 1) * a(3, 3) - a(1, 3) * a(2, 2) * a(3, 1)) * r;
        R.m[1] = -(a(1, 0) * a(2, 2) * a(3, 3) + a(1, 2) * a(2, 3) * a(3, 0) + a(1, 3) * a(2, 0) * a(3, 2) - a(1, 0) * a(2, 3) * a(3, 2) - a(1, 2) * a(2, 0) * a(3, 3) - a(1, 3) * a(2, 2) * a(3, 0)) * r;
        R.m[2] = (a(1, 0) * a(2, 1) * a(3, 3) + a(1, 1) * a(2, 3) * a(3, 0) + a(1, 3) * a(2, 0) * a(3, 1) - a(1, 0) * a(2, 3) * a(3, 1) - a(1, 1) * a(2, 0) * a(3, 3) - a(1, 3) * a(2, 1) * a(3, 0)) * r;
        R.m[3] = -(a(1, 0) * a(2, 1) * a(3, 2) + a(1, 1) * a(2, 2) * a(3, 0) + a(1, 2) * a(2, 0) * a(3, 1) - a(1, 0) * a(2, 2) * a(3, 1) - a(1, 1) * a(2, 0) * a(3, 2) - a(1, 2) * a(2, 1) * a(3, 0)) * r;
        R.m[4] = -(a(0, 1) * a(2, 2) * a(3, 3) + a(0, 2) * a(2, 3) * a(3, 1) + a(0, 3) * a(2, 1) * a(3, 2) - a(0, 1) * a(2, 3) * a(3, 2) - a(0, 2) * a(2, 1) * a(3, 3) - a(0, 3) * a(2, 2) * a(3, 1)) * r;
        R.m[5] = (a(0, 0) * a(2, 2) * a(3, 3) + a(0, 2) * a(2, 3) * a(3, 0) + a(0, 3) * a(2, 0) * a(3, 2) - a(0, 0) * a(2, 3) * a(3, 2) - a(0, 2) * a(2, 0) * a(3, 3) - a(0, 3) * a(2, 2) * a(3, 0)) * r;
        R.m[6] = -(a(0, 0) * a(2, 1) * a(3, 3) + a(0, 1) * a(2, 3) * a(3, 0) + a(0, 3) * a(2, 0) * a(3, 1) - a(0, 0) * a(2, 3) * a(3, 1) - a(0, 1) * a(2, 0) * a(3, 3) - a(0, 3) * a(2, 1) * a(3, 0)) * r;
        R.m[7] = (a(0, 0) * a(2, 1) * a(3, 2) + a(0, 1) * a(2, 2) * a(3, 0) + a(0, 2) * a(2, 0) * a(3, 1) - a(0, 0) * a(2, 2) * a(3, 1) - a(0, 1) * a(2, 0) * a(3, 2) - a(0, 2) * a(2, 1) * a(3, 0)) * r;
        R.m[8] = (a(0, 1) * a(1, 2) * a(3, 3) + a(0, 2) * a(1, 3) * a(3, 1) + a(0, 3) * a(1, 1) * a(3, 2) - a(0, 1) * a(1, 3) * a(3, 2) - a(0, 2) * a(1, 1) * a(3, 3) - a(0, 3) * a(1, 2) * a(3, 1)) * r;
        R.m[9] = -(a(0, 0) * a(1, 2) * a(3, 3) + a(0, 2) * a(1, 3) * a(3, 0) + a(0, 3) * a(1, 0) * a(3, 2) - a(0, 0) * a(1, 3) * a(3, 2) - a(0, 2) * a(1, 0) * a(3, 3) - a(0, 3) * a(1, 2) * a(3, 0)) * r;
        R.m[10] = (a(0, 0) * a(1, 1) * a(3, 3) + a(0, 1) * a(1, 3) * a(3, 0) + a(0, 3) * a(1, 0) * a(3, 1) - a(0, 0) * a(1, 3) * a(3, 1) - a(0, 1) * a(1, 0) * a(3, 3) - a(0, 3) * a(1, 1) * a(3, 0)) * r;
        R.m[11] = -(a(0, 0) * a(1, 1) * a(3, 2) + a(0, 1) * a(1, 2) * a(3, 0) + a(0, 2) * a(1, 0) * a(3, 1) - a(0, 0) * a(1, 2) * a(3, 1) - a(0, 1) * a(1, 0) * a(3, 2) - a(0, 2) * a(1, 1) * a(3, 0)) * r;
        R.m[12] = -(a(0, 1) * a(1, 2) * a(2, 3) + a(0, 2) * a(1, 3) * a(2, 1) + a(0, 3) * a(1, 1) * a(2, 2) - a(0, 1) * a(1, 3) * a(2, 2) - a(0, 2) * a(1, 1) * a(2, 3) - a(0, 3) * a(1, 2) * a(2, 1)) * r;
        R.m[13] = (a(0, 0) * a(1, 2) * a(2, 3) + a(0, 2) * a(1, 3) * a(2, 0) + a(0, 3) * a(1, 0) * a(2, 2) - a(0, 0) * a(1, 3) * a(2, 2) - a(0, 2) * a(1, 0) * a(2, 3) - a(0, 3) * a(1, 2) * a(2, 0)) * r;
        R.m[14] = -(a(0, 0) * a(1, 1) * a(2, 3) + a(0, 1) * a(1, 3) * a(2, 0) + a(0, 3) * a(1, 0) * a(2, 1) - a(0, 0) * a(1, 3) * a(2, 1) - a(0, 1) * a(1, 0) * a(2, 3) - a(0, 3) * a(1, 1) * a(2, 0)) * r;
        R.m[15] = (a(0, 0) * a(1, 1) * a(2, 2) + a(0, 1) * a(1, 2) * a(2, 0) + a(0, 2) * a(1, 0) * a(2, 1) - a(0, 0) * a(1, 2) * a(2, 1) - a(0, 1) * a(1, 0) * a(2, 2) - a(0, 2) * a(1, 1) * a(2, 0)) * r;
        return R;
    }

private:
    __host__ __device__ float a(int i, int j) const { return m[i + 4 * j]; }
    __host__ __device__ static int flat(const int& k) { return k >= 0 && k <= 15 ? k : 0; }
    __host__ __device__ static int flat(const int& i, const int& j) {
        const long long k = static_cast<long long>(i) + 4LL * static_cast<long long>(j);
        return k >= 0 && k <= 15 ? static_cast<int>(k) : 0;
    }
};

__host__ __device__ inline cumat4f operator-(const cumat4f& a) { return detail::entrywise<cumat4f, 16>::negate(a); }

// The free functions take non-const references: they do not modify their operands, but constant
// objects and temporaries cannot be passed.
__host__ __device__ inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) {
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

__host__ __device__ inline float cuvec4f_norm(cuvec4f& a) { return ::sqrtf(cuvec4f_dot(a, a)); }

// The zero vector when the norm is zero (also by underflow) or NaN.
__host__ __device__ inline cuvec4f cuvec4f_normalize(cuvec4f& a) {
    const float n = cuvec4f_norm(a);
    return n > 0.0f ? a / n : cuvec4f();
}

__host__ __device__ inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) {
    cuvec4f u = cuvec4f_normalize(b);
    const float t = cuvec4f_dot(a, u);
    return u * t;
}

}  // namespace vokcuda

#endif  // VOKCULIB3_CUVEC4F_HPP
