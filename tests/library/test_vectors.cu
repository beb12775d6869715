// Vectors and matrices: storage and index fallbacks, worked values, inverses, rotations and Hodge
// duals, properties on random matrices against a double-precision reference, device agreement.
#include <cmath>
#include <random>

#include "host_and_device.hpp"

using namespace vokcuda;
using vokcu_test::bits;

namespace {

TEST(Mat2, StorageAndIndexFallbacks) {
    cumat2f A(1, 2, 3, 4);
    EXPECT_EQ(A.m[0], 1);
    EXPECT_EQ(A.m[1], 3);
    EXPECT_EQ(A.m[2], 2);
    EXPECT_EQ(A.m[3], 4);
    EXPECT_EQ(A[1], 3);
    EXPECT_EQ(A[2], 2);
    EXPECT_EQ(A(0, 1), 2);
    EXPECT_EQ(A(1, 0), 3);
    for (const float v : {A[4], A[-1], A.at(2, 0), A.at(0, 2), A(-1, 0)}) EXPECT_EQ(v, 1);
    A.at(5, 5) = 7;  // writes through a fallback reach m[0] only
    EXPECT_EQ(A.m[0], 7);
    EXPECT_EQ(A.m[3], 4);
    const float p[4] = {1, 2, 3, 4};
    EXPECT_EQ(cumat2f(p)(0, 1), 3);
    EXPECT_EQ(A.data(), &A.m[0]);
    cuvec2f v(5, 6);
    EXPECT_EQ(v[2], 5);
    EXPECT_EQ(v[-1], 5);
    EXPECT_EQ(v[1], 6);
}

TEST(Mat2, ArithmeticInverseAndFreeFunctions) {
    cumat2f A(1, 2, 3, 4);
    const cumat2f inv = A.inverse();
    EXPECT_EQ(inv(0, 0), -2);
    EXPECT_EQ(inv(0, 1), 1);
    EXPECT_EQ(inv(1, 0), 1.5f);
    EXPECT_EQ(inv(1, 1), -0.5f);
    for (const float e : cumat2f(1, 2, 2, 4).inverse().m) EXPECT_EQ(bits(e), 0x7F800000u);
    const cumat2f I(1, 0, 0, 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(I.inverse().m[k], I.m[k]);
    EXPECT_EQ(A.det(), -2);
    EXPECT_EQ(A.transpose()(0, 1), 3);
    const cumat2f P = A * A;
    EXPECT_EQ(P(0, 0), 7);
    EXPECT_EQ(P(0, 1), 10);
    EXPECT_EQ(P(1, 0), 15);
    EXPECT_EQ(P(1, 1), 22);
    cumat2f B = A;
    B *= B;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(B.m[k], P.m[k]);
    const cuvec2f Av = A * cuvec2f(1, 1);
    EXPECT_EQ(Av.x, 3);
    EXPECT_EQ(Av.y, 7);
    const cumat2f third = A / 3.0f;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(third.m[k], A.m[k] / 3.0f);
    B = A;
    B /= 3.0f;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(B.m[k], A.m[k] / 3.0f);
    EXPECT_EQ((-A)(1, 1), -4);
    EXPECT_EQ((A + A - A)(1, 0), 3);
    EXPECT_EQ((A * 2.0f)(1, 0), 6);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(1, 0), cuvec2f(0, 1)), 1);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(0, 1), cuvec2f(1, 0)), -1);
    const cuvec2f n = cuvec2f_normalize(cuvec2f(3, 4));
    EXPECT_NEAR(n.x, 0.6f, 1e-7f);
    EXPECT_NEAR(n.y, 0.8f, 1e-7f);
    EXPECT_EQ(cuvec2f_normalize(cuvec2f(0, 0)).x, 0);
    const cuvec2f pr = cuvec2f_proj(cuvec2f(2, 3), cuvec2f(5, 0));
    EXPECT_EQ(pr.x, 2);
    EXPECT_EQ(pr.y, 0);
    EXPECT_EQ(cuvec2f_proj(cuvec2f(2, 3), cuvec2f(0, 0)).x, 0);
    const cuvec2f neg = -cuvec2f(1, -2);
    EXPECT_EQ(neg.x, -1);
    EXPECT_EQ(neg.y, 2);
    EXPECT_TRUE(std::signbit((-cuvec2f(0, 0)).x) && std::signbit((-cuvec2f(0, 0)).y));
    cuvec2f v(1, 2);
    v += cuvec2f(1, 1);
    v -= cuvec2f(0, 1);
    v *= 3;
    v /= 2;
    EXPECT_EQ(v.x, 3);
    EXPECT_EQ(v.y, 3);
    EXPECT_EQ(cuvec2f_dot(cuvec2f(1, 2), cuvec2f(3, 4)), 11);
    EXPECT_EQ(cuvec2f_norm(cuvec2f(3, 4)), 5);
}

TEST(Mat3, StorageAndIndexFallbacks) {
    cumat3f A(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(A.data()[1], 4);
    EXPECT_EQ(A[3], 2);
    EXPECT_EQ(A(0, 1), 2);
    EXPECT_EQ(A(1, 0), 4);
    const float p[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const cumat3f B(p);
    EXPECT_EQ(B(0, 0), 1);
    EXPECT_EQ(B(0, 1), 4);
    EXPECT_EQ(B(0, 2), 7);
    for (const float v : {A[9], A[-1], A.at(3, 0), A.at(0, 3), A.at(-1, 2)}) EXPECT_EQ(v, 1);
    A(-1, 2) = 42;
    EXPECT_EQ(A.m[0], 42);
    EXPECT_EQ(A.m[7], 6);
    cuvec3f v(1, 2, 3);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[-1], 1);
    EXPECT_EQ(v[2], 3);
}

TEST(Mat3, DeterminantAndInverse) {
    const cumat3f D(2, 0, 0, 0, 4, 0, 0, 0, 8);
    EXPECT_EQ(D.det(), 64);
    const cumat3f Di = D.inverse();
    const float expect[9] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(Di.m[k], expect[k]);
    const cumat3f S(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(S.det(), 0);
    for (const float e : S.inverse().m) EXPECT_EQ(bits(e), 0x7F800000u);
    const cumat3f tiny = cumat3f_eye() * 1e-10f;
    EXPECT_NEAR(tiny.inverse()(1, 1), 1e10f, 1e4f);
    // A first product of -0.0 is added to +0.
    EXPECT_FALSE(std::signbit(cumat3f(-0.0f, 0, 0, 0, 1, 0, 0, 0, 1).det()));
    const cumat3f third = S / 3.0f;
    const float r = 1.0f / 3.0f;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(third.m[k], S.m[k] * r);
    const cuvec3f v3 = cuvec3f(1, 2, 4) / 3.0f;
    EXPECT_EQ(v3.y, 2.0f / 3.0f);
    cumat3f A(2, 1, 0, 1, 3, 1, 0, 1, 4);
    const cumat3f A2 = A * A;
    A *= A;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(A.m[k], A2.m[k]);
    EXPECT_EQ(S.transpose()(0, 2), 7);
    EXPECT_EQ((-S)(2, 2), -9);
}

TEST(Vec3, CrossNormalizeProject) {
    const cuvec3f z = cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0));
    EXPECT_EQ(z.z, 1);
    EXPECT_EQ(cuvec3f_cross(cuvec3f(0, 1, 0), cuvec3f(1, 0, 0)).z, -1);
    const cuvec3f n = cuvec3f_normalize(cuvec3f(3, 0, 4));
    EXPECT_NEAR(n.x, 0.6f, 1e-7f);
    EXPECT_EQ(n.y, 0);
    EXPECT_NEAR(n.z, 0.8f, 1e-7f);
    for (const cuvec3f& bad : {cuvec3f(0, 0, 0), cuvec3f(NAN, 1, 1), cuvec3f(1e-30f, 0, 0)}) {
        const cuvec3f u = cuvec3f_normalize(bad);
        EXPECT_EQ(u.x, 0);
        EXPECT_EQ(u.y, 0);
        EXPECT_EQ(u.z, 0);
        EXPECT_EQ(cuvec3f_proj(cuvec3f(1, 2, 3), bad).z, 0);
    }
    EXPECT_EQ(cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, 5)).z, 3);
    EXPECT_EQ(cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, -5)).z, 3);
    EXPECT_EQ(cuvec3f_dot(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6)), 32);
    const cuvec3f Mv = cumat3f(1, 2, 3, 4, 5, 6, 7, 8, 9) * cuvec3f(1, 0, -1);
    EXPECT_EQ(Mv.x, -2);
    EXPECT_EQ(Mv.y, -2);
    EXPECT_EQ(Mv.z, -2);
}

TEST(Hodge, DualsBothWays) {
    const cumat3f K = hodge_dual(cuvec3f(1, 2, 3));
    const float rows[3][3] = {{0, 3, -2}, {-3, 0, 1}, {2, -1, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(K(i, j), rows[i][j]);
    }
    const cuvec3f back = hodge_dual(K);
    EXPECT_EQ(back.x, 1);
    EXPECT_EQ(back.y, 2);
    EXPECT_EQ(back.z, 3);
    const cuvec3f kw = K * cuvec3f(4, 5, 6);
    const cuvec3f cross = cuvec3f_cross(cuvec3f(4, 5, 6), cuvec3f(1, 2, 3));
    EXPECT_EQ(kw.x, 3);
    EXPECT_EQ(kw.y, -6);
    EXPECT_EQ(kw.z, 3);
    EXPECT_EQ(cross.x, kw.x);
    EXPECT_EQ(cross.y, kw.y);
    const cuvec3f d = hodge_dual(cumat3f(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(d.x, -1);
    EXPECT_EQ(d.y, 2);
    EXPECT_EQ(d.z, -1);
    const cuvec3f sym = hodge_dual(cumat3f(9, 2, 3, 2, 8, 5, 3, 5, 7));
    EXPECT_EQ(sym.x, 0);
    EXPECT_EQ(sym.y, 0);
    EXPECT_EQ(sym.z, 0);
    EXPECT_TRUE(std::signbit(hodge_dual(cuvec3f(0, 0, 0))(1, 0)));
    EXPECT_FALSE(std::signbit(hodge_dual(cuvec3f(0, 0, 0))(1, 1)));
    EXPECT_EQ(cumat3f_eye()(2, 2), 1);
    EXPECT_EQ(cumat3f_eye()(2, 1), 0);
    EXPECT_EQ(cumat3f_zeros()(1, 1), 0);
}

TEST(Rotation, AboutTheZAxis) {
    const float theta = 0x1.921fb6p+0f;  // the float nearest pi/2
    const float c = std::cos(theta);
    const cumat3f R = rotmat_from_axisangle(cuvec3f(0, 0, 1), theta);
    EXPECT_EQ(R(0, 1), 1);
    EXPECT_EQ(R(1, 0), -1);
    EXPECT_EQ(R(2, 2), 1);
    EXPECT_EQ(R(0, 0), c);
    EXPECT_EQ(R(1, 1), c);
    EXPECT_NEAR(c, -4.371139e-8f, 1e-13f);
    for (const auto& ij : {std::pair<int, int>{0, 2}, {1, 2}, {2, 0}, {2, 1}}) EXPECT_EQ(R(ij.first, ij.second), 0);
    const cuvec3f w = R * cuvec3f(1, 0, 0);
    EXPECT_NEAR(w.x, 0, 1e-7);
    EXPECT_EQ(w.y, -1);
    const cumat3f R5 = rotmat_from_axisangle(cuvec3f(0, 0, 5), theta);
    const cumat3f Rm = rotmat_from_axisangle(cuvec3f(0, 0, -1), theta);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(R5(i, j), R(i, j));
            EXPECT_EQ(Rm(i, j), R(j, i));
        }
    }
    const cumat2f r2 = cumat2f_rot_from_angle(theta);
    EXPECT_EQ(r2(1, 0), 1);
    EXPECT_EQ(r2(0, 1), -1);
    EXPECT_EQ(r2(0, 0), c);
    const cuvec2f w2 = r2 * cuvec2f(1, 0);
    EXPECT_EQ(w2.y, 1);
    for (const float angle : {0.3f, -1.2f, theta, 2.5f}) {
        const cumat3f Rz = rotmat_from_axisangle(cuvec3f(0, 0, 1), angle);
        const cumat2f Q = cumat2f_rot_from_angle(angle);
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) EXPECT_EQ(Rz(i, j), Q(j, i)) << angle;
        }
    }
}

TEST(Rotation, DegenerateAxesAndAngles) {
    const cumat3f I = cumat3f_eye();
    for (const cuvec3f& axis : {cuvec3f(0, 0, 0), cuvec3f(NAN, 0, 1)}) {
        const cumat3f R = rotmat_from_axisangle(axis, 0.7f);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(R.m[k], I.m[k]);
    }
    const cumat3f R0 = rotmat_from_axisangle(cuvec3f(0, 0, 1), 0.0f);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(R0.m[k], I.m[k]);
    const cumat3f R1 = rotmat_from_axisangle(cuvec3f(1, 2, 3), 0.0f);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R1.m[k], I.m[k], 1e-6f);
    // A non-finite angle gives NaN everywhere, a zero axis included: the identity is for finite angles.
    for (const cuvec3f& axis : {cuvec3f(1, 0, 0), cuvec3f(0, 0, 0)}) {
        for (const float angle : {INFINITY, -INFINITY, NAN}) {
            for (const float e : rotmat_from_axisangle(axis, angle).m) EXPECT_TRUE(std::isnan(e)) << axis.x << " " << angle;
        }
    }
}

TEST(Mat4, StorageIndexingAndArithmetic) {
    cumat4f A(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const float storage[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(A.m[k], storage[k]);
    EXPECT_EQ(A[1], 5);
    EXPECT_EQ(A(0, 1), 2);
    EXPECT_EQ(A.data()[4], 2);
    EXPECT_EQ(A.at(4, 0), A.m[4]);
    EXPECT_EQ(A.at(-1, 1), A.m[3]);
    for (const float v : {A.at(0, 4), A.at(16, 0), A[16], A[-1], A.at(2147483647, 2147483647)}) EXPECT_EQ(v, 1);
    EXPECT_EQ(cumat4f(storage)(3, 3), 16);
    cuvec4f v(1, 2, 3, 4);
    EXPECT_EQ(v[4], 1);
    EXPECT_EQ(v[-1], 1);
    EXPECT_EQ(v[3], 4);
    const cuvec4f nv = -v;
    EXPECT_EQ(nv.w, -4);
    const cumat4f third = A / 3.0f;
    cumat4f third_r = A;
    third_r /= 3.0f;
    const float r = 1.0f / 3.0f;
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(third.m[k], A.m[k] / 3.0f);
        EXPECT_EQ(third_r.m[k], A.m[k] * r);
    }
    const cumat4f A2 = A * A;
    cumat4f B = A;
    B *= B;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(B.m[k], A2.m[k]);
    EXPECT_EQ(A2(0, 0), 90);
    EXPECT_EQ((A * cuvec4f(1, 0, 0, 1)).y, 13);
    EXPECT_EQ(A.transpose()(0, 1), 5);
    EXPECT_EQ((-A)(3, 3), -16);
}

cumat4f diag4(float a, float b, float c, float d) { return cumat4f(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d); }

TEST(Mat4, DeterminantAndThresholdedInverse) {
    EXPECT_EQ(diag4(1, 1, 1, 1).det(), 1);
    EXPECT_EQ(diag4(1, 2, 3, 4).det(), 24);
    const cumat4f M(2, 1, 0, 3, 1, 4, 1, 0, 0, 2, 5, 1, 1, 0, 1, 6);
    const cumat4f swapped(1, 4, 1, 0, 2, 1, 0, 3, 0, 2, 5, 1, 1, 0, 1, 6);
    EXPECT_EQ(swapped.det(), -M.det());
    const cumat4f Di = diag4(2, 4, 8, 16).inverse();
    const cumat4f expect = diag4(0.5f, 0.25f, 0.125f, 0.0625f);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Di.m[k], expect.m[k]) << k;
    for (const float e : diag4(0.01f, 0.01f, 0.01f, 0.01f).inverse().m) EXPECT_EQ(bits(e), 0x7F800000u);
    const cumat4f edge = diag4(1e-7f, 1, 1, 1);
    EXPECT_EQ(static_cast<double>(edge.det()), 1.0000000116860974e-7);
    EXPECT_NEAR(edge.inverse()(0, 0), 1e7f, 1.0f);
    EXPECT_EQ(edge.inverse()(1, 1), 1);
    EXPECT_EQ(diag4(-1e-7f, 1, 1, 1).inverse()(1, 1), 1);
    const cumat4f equal_rows(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 2, 7, 1, 8);
    EXPECT_EQ(equal_rows.det(), 0);
    for (const float e : equal_rows.inverse().m) EXPECT_EQ(bits(e), 0x7F800000u);
    for (const float e : diag4(NAN, 1, 1, 1).inverse().m) EXPECT_EQ(bits(e), 0x7F800000u);
}

// The determinant and inverse as the library first wrote them, all 24 products and 16 cofactors
// spelt out: the reference that the named-minor form must match bit for bit.
float expanded_det(const cumat4f& A) {
    auto a = [&](int i, int j) { return A.m[i + 4 * j]; };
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

cumat4f expanded_inverse(const cumat4f& A) {
    auto a = [&](int i, int j) { return A.m[i + 4 * j]; };
    const float d = expanded_det(A);
    const double dd = static_cast<double>(d);
    cumat4f R;
    if (!(dd > 1e-7 || dd < -1e-7)) {
        for (float& e : R.m) e = finf;
        return R;
    }
    const float r = 1.0f / d;
    R.m[0] = (a(1, 1) * a(2, 2) * a(3, 3)
                + a(1, 2) * a(2, 3) * a(3, 1)
                + a(1, 3) * a(2, 1) * a(3, 2)
                - a(1, 1) * a(2, 3) * a(3, 2)
                - a(1, 2) * a(2, 1) * a(3, 3)
                - a(1, 3) * a(2, 2) * a(3, 1)) * r;
    R.m[1] = -(a(1, 0) * a(2, 2) * a(3, 3)
                + a(1, 2) * a(2, 3) * a(3, 0)
                + a(1, 3) * a(2, 0) * a(3, 2)
                - a(1, 0) * a(2, 3) * a(3, 2)
                - a(1, 2) * a(2, 0) * a(3, 3)
                - a(1, 3) * a(2, 2) * a(3, 0)) * r;
    R.m[2] = (a(1, 0) * a(2, 1) * a(3, 3)
                + a(1, 1) * a(2, 3) * a(3, 0)
                + a(1, 3) * a(2, 0) * a(3, 1)
                - a(1, 0) * a(2, 3) * a(3, 1)
                - a(1, 1) * a(2, 0) * a(3, 3)
                - a(1, 3) * a(2, 1) * a(3, 0)) * r;
    R.m[3] = -(a(1, 0) * a(2, 1) * a(3, 2)
                + a(1, 1) * a(2, 2) * a(3, 0)
                + a(1, 2) * a(2, 0) * a(3, 1)
                - a(1, 0) * a(2, 2) * a(3, 1)
                - a(1, 1) * a(2, 0) * a(3, 2)
                - a(1, 2) * a(2, 1) * a(3, 0)) * r;
    R.m[4] = -(a(0, 1) * a(2, 2) * a(3, 3)
                + a(0, 2) * a(2, 3) * a(3, 1)
                + a(0, 3) * a(2, 1) * a(3, 2)
                - a(0, 1) * a(2, 3) * a(3, 2)
                - a(0, 2) * a(2, 1) * a(3, 3)
                - a(0, 3) * a(2, 2) * a(3, 1)) * r;
    R.m[5] = (a(0, 0) * a(2, 2) * a(3, 3)
                + a(0, 2) * a(2, 3) * a(3, 0)
                + a(0, 3) * a(2, 0) * a(3, 2)
                - a(0, 0) * a(2, 3) * a(3, 2)
                - a(0, 2) * a(2, 0) * a(3, 3)
                - a(0, 3) * a(2, 2) * a(3, 0)) * r;
    R.m[6] = -(a(0, 0) * a(2, 1) * a(3, 3)
                + a(0, 1) * a(2, 3) * a(3, 0)
                + a(0, 3) * a(2, 0) * a(3, 1)
                - a(0, 0) * a(2, 3) * a(3, 1)
                - a(0, 1) * a(2, 0) * a(3, 3)
                - a(0, 3) * a(2, 1) * a(3, 0)) * r;
    R.m[7] = (a(0, 0) * a(2, 1) * a(3, 2)
                + a(0, 1) * a(2, 2) * a(3, 0)
                + a(0, 2) * a(2, 0) * a(3, 1)
                - a(0, 0) * a(2, 2) * a(3, 1)
                - a(0, 1) * a(2, 0) * a(3, 2)
                - a(0, 2) * a(2, 1) * a(3, 0)) * r;
    R.m[8] = (a(0, 1) * a(1, 2) * a(3, 3)
                + a(0, 2) * a(1, 3) * a(3, 1)
                + a(0, 3) * a(1, 1) * a(3, 2)
                - a(0, 1) * a(1, 3) * a(3, 2)
                - a(0, 2) * a(1, 1) * a(3, 3)
                - a(0, 3) * a(1, 2) * a(3, 1)) * r;
    R.m[9] = -(a(0, 0) * a(1, 2) * a(3, 3)
                + a(0, 2) * a(1, 3) * a(3, 0)
                + a(0, 3) * a(1, 0) * a(3, 2)
                - a(0, 0) * a(1, 3) * a(3, 2)
                - a(0, 2) * a(1, 0) * a(3, 3)
                - a(0, 3) * a(1, 2) * a(3, 0)) * r;
    R.m[10] = (a(0, 0) * a(1, 1) * a(3, 3)
                + a(0, 1) * a(1, 3) * a(3, 0)
                + a(0, 3) * a(1, 0) * a(3, 1)
                - a(0, 0) * a(1, 3) * a(3, 1)
                - a(0, 1) * a(1, 0) * a(3, 3)
                - a(0, 3) * a(1, 1) * a(3, 0)) * r;
    R.m[11] = -(a(0, 0) * a(1, 1) * a(3, 2)
                + a(0, 1) * a(1, 2) * a(3, 0)
                + a(0, 2) * a(1, 0) * a(3, 1)
                - a(0, 0) * a(1, 2) * a(3, 1)
                - a(0, 1) * a(1, 0) * a(3, 2)
                - a(0, 2) * a(1, 1) * a(3, 0)) * r;
    R.m[12] = -(a(0, 1) * a(1, 2) * a(2, 3)
                + a(0, 2) * a(1, 3) * a(2, 1)
                + a(0, 3) * a(1, 1) * a(2, 2)
                - a(0, 1) * a(1, 3) * a(2, 2)
                - a(0, 2) * a(1, 1) * a(2, 3)
                - a(0, 3) * a(1, 2) * a(2, 1)) * r;
    R.m[13] = (a(0, 0) * a(1, 2) * a(2, 3)
                + a(0, 2) * a(1, 3) * a(2, 0)
                + a(0, 3) * a(1, 0) * a(2, 2)
                - a(0, 0) * a(1, 3) * a(2, 2)
                - a(0, 2) * a(1, 0) * a(2, 3)
                - a(0, 3) * a(1, 2) * a(2, 0)) * r;
    R.m[14] = -(a(0, 0) * a(1, 1) * a(2, 3)
                + a(0, 1) * a(1, 3) * a(2, 0)
                + a(0, 3) * a(1, 0) * a(2, 1)
                - a(0, 0) * a(1, 3) * a(2, 1)
                - a(0, 1) * a(1, 0) * a(2, 3)
                - a(0, 3) * a(1, 1) * a(2, 0)) * r;
    R.m[15] = (a(0, 0) * a(1, 1) * a(2, 2)
                + a(0, 1) * a(1, 2) * a(2, 0)
                + a(0, 2) * a(1, 0) * a(2, 1)
                - a(0, 0) * a(1, 2) * a(2, 1)
                - a(0, 1) * a(1, 0) * a(2, 2)
                - a(0, 2) * a(1, 1) * a(2, 0)) * r;
    return R;
}

// Entries of every kind: ordinary, of mixed magnitudes, and the IEEE edges.
float random_entry(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> exponent(-140, 120);
    const int k = kind(rng);
    if (k < 60) return u(rng);
    if (k < 88) return std::ldexp(u(rng), exponent(rng));
    const float edges[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-45f, -1e-40f, 3.4e38f, 1.0f, -1.0f, 2.0f, 0.5f};
    return edges[static_cast<std::size_t>(k - 88)];
}

// The same bits, or NaN where the reference is NaN: which operand's NaN an operation passes on
// depends on the order the compiler gives the operands of a commutative operation.
::testing::AssertionResult same_value(float got, float want) {
    if (std::isnan(want) ? std::isnan(got) : bits(got) == bits(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " (0x" << std::hex << bits(got) << "), want " << want
                                         << " (0x" << bits(want) << ")";
}

TEST(Mat4, NamedMinorsGiveTheBitsOfTheExpandedForm) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 200000; ++trial) {
        cumat4f A;
        for (float& e : A.m) e = random_entry(rng);
        if (trial % 3 == 0) A.m[trial % 16] = A.m[(trial + 5) % 16];  // near-singular ones too
        const float d = A.det();
        const float want_d = expanded_det(A);
        ASSERT_TRUE(same_value(d, want_d)) << "trial " << trial;
        const cumat4f inv = A.inverse();
        const cumat4f want = expanded_inverse(A);
        for (int k = 0; k < 16; ++k) ASSERT_TRUE(same_value(inv.m[k], want.m[k])) << "trial " << trial << " entry " << k;
    }
}

TEST(Vec4, NormalizeAndProject) {
    cuvec4f zero;
    const cuvec4f nz = cuvec4f_normalize(zero);
    EXPECT_EQ(nz.x + nz.y + nz.z + nz.w, 0);
    cuvec4f ones(1, 1, 1, 1);
    const cuvec4f h = cuvec4f_normalize(ones);
    EXPECT_EQ(h.x, 0.5f);
    EXPECT_EQ(h.w, 0.5f);
    cuvec4f a(1, 2, 3, 4), b(0, 0, 0, 2);
    const cuvec4f p = cuvec4f_proj(a, b);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.w, 4);
    EXPECT_EQ(cuvec4f_dot(a, a), 30);
    EXPECT_EQ(cuvec4f_norm(b), 2);
}

// -- properties against an independent double-precision computation ------------------------------

template <int N, class M>
void to_double(const M& A, double (&out)[N][N]) {
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) out[i][j] = A.m[i + N * j];
    }
}

template <int N>
double det_ref(double a[N][N]) {  // Gaussian elimination with partial pivoting, in double
    double m[N][N];
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) m[i][j] = a[i][j];
    }
    double d = 1;
    for (int c = 0; c < N; ++c) {
        int p = c;
        for (int r = c + 1; r < N; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        }
        if (p != c) {
            for (int j = 0; j < N; ++j) std::swap(m[p][j], m[c][j]);
            d = -d;
        }
        d *= m[c][c];
        for (int r = c + 1; r < N; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int j = c; j < N; ++j) m[r][j] -= f * m[c][j];
        }
    }
    return d;
}

template <int N, class M>
void check_properties(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        M A, B;
        for (int k = 0; k < N * N; ++k) {
            A.m[k] = u(rng) + (k % (N + 1) == 0 ? 3.0f : 0.0f);  // diagonally dominant: well conditioned
            B.m[k] = u(rng) + (k % (N + 1) == 0 ? 2.0f : 0.0f);
        }
        const M Ai = A.inverse();
        const M left = Ai * A;
        const M right = A * Ai;
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) {
                ASSERT_NEAR(left.m[i + N * j], i == j ? 1.0 : 0.0, 2e-6) << "trial " << trial;
                ASSERT_NEAR(right.m[i + N * j], i == j ? 1.0 : 0.0, 2e-6) << "trial " << trial;
            }
        }
        double a[N][N], b[N][N], ab[N][N];
        to_double<N>(A, a);
        to_double<N>(B, b);
        to_double<N>(A * B, ab);
        const double da = det_ref<N>(a);
        const double db = det_ref<N>(b);
        ASSERT_NEAR(A.det(), da, 1e-5 * std::fabs(da) + 1e-6);
        ASSERT_NEAR((A * B).det(), da * db, 1e-5 * std::fabs(da * db) + 1e-5);
        ASSERT_NEAR(det_ref<N>(ab), da * db, 1e-5 * std::fabs(da * db) + 1e-5);
    }
}

TEST(MatrixProperties, InverseAndDeterminantOnRandomMatrices) {
    std::mt19937 rng(12345);
    check_properties<2, cumat2f>(rng);
    check_properties<3, cumat3f>(rng);
    check_properties<4, cumat4f>(rng);
}

TEST(MatrixProperties, RotationsAreOrthogonal) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int trial = 0; trial < 200; ++trial) {
        const cuvec3f axis = cuvec3f_normalize(cuvec3f(u(rng), u(rng), u(rng)));
        const cumat3f R = rotmat_from_axisangle(axis, u(rng));
        const cumat3f RRt = R * R.transpose();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) ASSERT_NEAR(RRt(i, j), i == j ? 1.0 : 0.0, 1e-6);
        }
        ASSERT_NEAR(R.det(), 1.0, 1e-6);
        const cuvec3f along = R * axis;  // the axis is fixed
        ASSERT_NEAR(along.x, axis.x, 1e-6);
        ASSERT_NEAR(along.z, axis.z, 1e-6);
    }
}

// -- device ------------------------------------------------------------------------------------

// One set of operations, run on the host and in a kernel.
__host__ __device__ void vector_results(float* out) {
    const cumat3f A(2, 1, 0, 1, 3, 1, 0, 1, 4);
    const cumat3f Ai = A.inverse();
    const cumat3f R = rotmat_from_axisangle(cuvec3f(1, 2, 3), 0.7f);
    const cuvec3f c = cuvec3f_cross(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6));
    const cuvec3f h = hodge_dual(R);
    cumat4f M(2, 1, 0, 3, 1, 4, 1, 0, 0, 2, 5, 1, 1, 0, 1, 6);
    const cumat4f Mi = M.inverse();
    cuvec4f a(1, 2, 3, 4), b(0, 1, 0, 1);
    const cuvec4f p = cuvec4f_proj(a, b);
    const cumat2f Q = cumat2f_rot_from_angle(0.4f).inverse();
    int k = 0;
    for (int i = 0; i < 9; ++i) out[k++] = Ai.m[i];
    for (int i = 0; i < 9; ++i) out[k++] = R.m[i];
    out[k++] = c.x;
    out[k++] = c.y;
    out[k++] = c.z;
    out[k++] = h.x;
    out[k++] = A.det();
    out[k++] = M.det();
    for (int i = 0; i < 16; ++i) out[k++] = Mi.m[i];
    out[k++] = p.y;
    for (int i = 0; i < 4; ++i) out[k++] = Q.m[i];
    out[k++] = cuvec2f_norm(cuvec2f(3, 4));
}

constexpr int vector_result_count = 9 + 9 + 3 + 1 + 2 + 16 + 1 + 4 + 1;
struct vector_row {
    float v[vector_result_count];
};
struct vector_body {
    __host__ __device__ vector_row operator()(const vokcu_test::no_input&) const {
        vector_row row{};
        vector_results(row.v);
        return row;
    }
};

TEST(VectorsDevice, AgreeWithHost) {
    const std::vector<vokcu_test::no_input> once = {{0}};
    const auto sides = vokcu_test::on_both_sides<vector_body>(once);
    if (sides.size() < 2) GTEST_SKIP() << "no GPU on this machine";
    const vector_row& host = sides[0].out[0];
    const vector_row& dev = sides[1].out[0];
    for (int k = 0; k < vector_result_count; ++k) {
        EXPECT_NEAR(dev.v[k], host.v[k], 2e-6f * std::max(1.0f, std::fabs(host.v[k]))) << k;
    }
}

}  // namespace
