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

    // Leibniz: the 24 signed products, grouped by the last-row entry A(3,0) .. A(3,3), each group
    // the six products of the minor of rows 0..2 without that column, times the entry, added one
    // by one to a single running sum. Starting from -0 (which adds nothing to any value, not even
    // to -0) is the same as starting from the first product.
    __host__ __device__ float det() const {
        float d = -0.0f;
        for (int c = 0; c < 4; ++c) {
            const minor_terms t = terms(0, 1, 2, c == 0 ? 1 : 0, c <= 1 ? 2 : 1, c <= 2 ? 3 : 2);
            const float w = a(3, c);
            // The cofactor sign of A(3,c) decides which three products are added first.
            const float* added = c % 2 == 1 ? t.even : t.odd;
            const float* subtracted = c % 2 == 1 ? t.odd : t.even;
            for (int k = 0; k < 3; ++k) d = d + added[k] * w;
            for (int k = 0; k < 3; ++k) d = d - subtracted[k] * w;
        }
        return d;
    }
    __host__ __device__ cumat4f transpose() const {
        cumat4f c;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) c.m[i + 4 * j] = m[j + 4 * i];
        }
        return c;
    }
    // Adjugate times 1/d: entry (i,j) is the cofactor of A(j,i). The threshold is absolute and
    // compared in double: |d| <= 1e-7 (zero included) or a NaN d gives sixteen +inf entries, even
    // for a well-conditioned small matrix.
    __host__ __device__ cumat4f inverse() const {
        cumat4f R;
        const float d = det();
        const double dd = static_cast<double>(d);
        if (!(dd > 1e-7 || dd < -1e-7)) return detail::entrywise<cumat4f, 16>::filled(finf);
        const float r = 1.0f / d;
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) R.m[i + 4 * j] = cofactor(j, i) * r;
        }
        return R;
    }

private:
    __host__ __device__ float a(int i, int j) const { return m[i + 4 * j]; }

    // The six products of the 3x3 minor with rows r0 < r1 < r2 and columns c0 < c1 < c2, each
    // taken along the rows from left to right: the even permutations of the columns, then the odd.
    struct minor_terms {
        float even[3];
        float odd[3];
    };
    __host__ __device__ minor_terms terms(int r0, int r1, int r2, int c0, int c1, int c2) const {
        return {{a(r0, c0) * a(r1, c1) * a(r2, c2), a(r0, c1) * a(r1, c2) * a(r2, c0), a(r0, c2) * a(r1, c0) * a(r2, c1)},
                {a(r0, c0) * a(r1, c2) * a(r2, c1), a(r0, c1) * a(r1, c0) * a(r2, c2), a(r0, c2) * a(r1, c1) * a(r2, c0)}};
    }
    // The minor without row `row` and column `col`, its even products added and its odd ones
    // subtracted in order, negated when row + col is odd.
    __host__ __device__ float cofactor(int row, int col) const {
        const int r0 = row == 0 ? 1 : 0, r1 = row <= 1 ? 2 : 1, r2 = row <= 2 ? 3 : 2;
        const int c0 = col == 0 ? 1 : 0, c1 = col <= 1 ? 2 : 1, c2 = col <= 2 ? 3 : 2;
        const minor_terms t = terms(r0, r1, r2, c0, c1, c2);
        const float minor = ((((t.even[0] + t.even[1]) + t.even[2]) - t.odd[0]) - t.odd[1]) - t.odd[2];
        return (row + col) % 2 == 1 ? -minor : minor;
    }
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
