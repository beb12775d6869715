// Two-dimensional float vector and 2x2 matrix (column-major: A(i,j) = m[i + 2j]).
// Host-and-device value types; nothing allocates, throws or reports. Out-of-range indices reach
// x or m[0], never memory outside the object.
#ifndef VOKCULIB3_CUVEC2F_HPP
#define VOKCULIB3_CUVEC2F_HPP

#include <cmath>

#include "detail/constants.hpp"
#include "detail/entrywise.hpp"

namespace vokcuda {

struct cuvec2f {
    float x;
    float y;

    __host__ __device__ cuvec2f() : x(0.0f), y(0.0f) {}
    __host__ __device__ cuvec2f(const float& vx, const float& vy) : x(vx), y(vy) {}
    ~cuvec2f() = default;

    // 1 is y; every other index is x.
    __host__ __device__ float& operator[](const int& i) { return i == 1 ? y : x; }
    __host__ __device__ const float& operator[](const int& i) const { return i == 1 ? y : x; }

    __host__ __device__ cuvec2f operator+(const cuvec2f& b) const { return cuvec2f(x + b.x, y + b.y); }
    __host__ __device__ cuvec2f operator-(const cuvec2f& b) const { return cuvec2f(x - b.x, y - b.y); }
    __host__ __device__ cuvec2f operator*(const float& s) const { return cuvec2f(x * s, y * s); }
    __host__ __device__ cuvec2f operator/(const float& s) const { return cuvec2f(x / s, y / s); }
    __host__ __device__ cuvec2f& operator+=(const cuvec2f& b) { return *this = *this + b; }
    __host__ __device__ cuvec2f& operator-=(const cuvec2f& b) { return *this = *this - b; }
    __host__ __device__ cuvec2f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cuvec2f& operator/=(const float& s) { return *this = *this / s; }
};

// Each component's sign flipped, through the index operators.
__host__ __device__ inline cuvec2f operator-(const cuvec2f& a) {
    cuvec2f r;
    for (int k = 0; k < 2; ++k) r[k] = -a[k];
    return r;
}

struct cumat2f {
    float m[4];

    __host__ __device__ cumat2f() : m{0.0f, 0.0f, 0.0f, 0.0f} {}
    // Reads p[0..3] in storage (column) order.
    __host__ __device__ explicit cumat2f(const float* p) : m{p[0], p[1], p[2], p[3]} {}
    // Entries row by row.
    __host__ __device__ cumat2f(const float& a00, const float& a01, const float& a10, const float& a11)
        : m{a00, a10, a01, a11} {}
    ~cumat2f() = default;

    // 1, 2, 3 reach m[k]; any other index m[0].
    __host__ __device__ float& operator[](const int& k) { return k >= 1 && k <= 3 ? m[k] : m[0]; }
    __host__ __device__ const float& operator[](const int& k) const { return k >= 1 && k <= 3 ? m[k] : m[0]; }
    // A pair outside 0..1 reaches m[0].
    __host__ __device__ float& operator()(const int& i, const int& j) { return m[index(i, j)]; }
    __host__ __device__ const float& operator()(const int& i, const int& j) const { return m[index(i, j)]; }
    __host__ __device__ float& at(const int& i, const int& j) { return m[index(i, j)]; }
    __host__ __device__ const float& at(const int& i, const int& j) const { return m[index(i, j)]; }
    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat2f operator+(const cumat2f& b) const { return detail::entrywise<cumat2f, 4>::add(*this, b); }
    __host__ __device__ cumat2f operator-(const cumat2f& b) const { return detail::entrywise<cumat2f, 4>::subtract(*this, b); }
    __host__ __device__ cumat2f operator*(const float& s) const { return detail::entrywise<cumat2f, 4>::scale(*this, s); }
    // Four divisions, no reciprocal.
    __host__ __device__ cumat2f operator/(const float& s) const { return detail::entrywise<cumat2f, 4>::divide(*this, s); }
    __host__ __device__ cuvec2f operator*(const cuvec2f& v) const {
        return cuvec2f(m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y);
    }
    __host__ __device__ cumat2f operator*(const cumat2f& b) const {
        cumat2f c;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) c.m[i + 2 * j] = m[i] * b.m[2 * j] + m[i + 2] * b.m[1 + 2 * j];
        }
        return c;
    }
    __host__ __device__ cumat2f& operator+=(const cumat2f& b) { return *this = *this + b; }
    __host__ __device__ cumat2f& operator-=(const cumat2f& b) { return *this = *this - b; }
    __host__ __device__ cumat2f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cumat2f& operator/=(const float& s) { return *this = *this / s; }
    // The product is formed in a temporary first, so A *= A gives A squared.
    __host__ __device__ cumat2f& operator*=(const cumat2f& b) { return *this = *this * b; }

    __host__ __device__ float det() const { return (0.0f + m[0] * m[3]) - m[2] * m[1]; }
    __host__ __device__ cumat2f transpose() const { return cumat2f(m[0], m[1], m[2], m[3]); }
    // Adjugate divided by the determinant (four divisions); four +inf entries when it is zero.
    __host__ __device__ cumat2f inverse() const {
        cumat2f r;
        const float d = det();
        if (d == 0.0f) return detail::entrywise<cumat2f, 4>::filled(finf);
        r.m[0] = m[3] / d;
        r.m[2] = (-m[2]) / d;
        r.m[1] = (-m[1]) / d;
        r.m[3] = m[0] / d;
        return r;
    }

private:
    __host__ __device__ static int index(const int& i, const int& j) {
        return i >= 0 && i <= 1 && j >= 0 && j <= 1 ? i + 2 * j : 0;
    }
};

__host__ __device__ inline cumat2f operator-(const cumat2f& a) { return detail::entrywise<cumat2f, 4>::negate(a); }

__host__ __device__ inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return a.x * b.x + a.y * b.y; }

// The z component of (a, 0) x (b, 0): positive when b lies counter-clockwise from a.
__host__ __device__ inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return a.x * b.y - a.y * b.x; }

__host__ __device__ inline float cuvec2f_norm(const cuvec2f& a) { return ::sqrtf(a.x * a.x + a.y * a.y); }

// The zero vector when the norm is zero (also by underflow) or NaN.
__host__ __device__ inline cuvec2f cuvec2f_normalize(const cuvec2f& a) {
    const float n = cuvec2f_norm(a);
    return n > 0.0f ? cuvec2f(a.x / n, a.y / n) : cuvec2f();
}

__host__ __device__ inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) {
    const cuvec2f u = cuvec2f_normalize(b);
    const float t = cuvec2f_dot(a, u);
    return u * t;
}

// Rows (c, -s) and (s, c): turns vectors counter-clockwise by +angle.
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float& angle) {
    const float s = ::sinf(angle);
    const float c = ::cosf(angle);
    return cumat2f(c, -s, s, c);
}

// Kept for its name: does nothing.
void test_cuvec2f_1();

}  // namespace vokcuda

#endif  // VOKCULIB3_CUVEC2F_HPP
