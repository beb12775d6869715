#include <cmath>
#include <cstdio>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

namespace {

// Exact scalings of the library's pi.
constexpr double two_pi = 2.0 * pi;
constexpr double half_pi = pi / 2.0;
constexpr float half_pif = pif / 2.0f;

template <class U, class S>
__host__ __device__ S floor_mod(const S& a, const S& n) {
    if (n == 0 || n == -1) return 0;  // outside the domain, or a remainder of 0 that would overflow
    const S r = a % n;
    return r < 0 ? static_cast<S>(static_cast<U>(r) + static_cast<U>(n)) : r;
}

template <class U, class S>
__host__ __device__ S floor_div(const S& a, const S& b) {
    if (b == 0) return 0;
    const U ua = a < 0 ? U{0} - static_cast<U>(a) : static_cast<U>(a);
    const U ub = b < 0 ? U{0} - static_cast<U>(b) : static_cast<U>(b);
    const U q = ua / ub;
    return (a < 0) == (b < 0) ? static_cast<S>(q) : static_cast<S>(~q);
}

}  // namespace

__host__ __device__ double dabs(const double& a) { return a < 0.0 ? -a : a; }
__host__ __device__ float fabs(const float& a) { return a < 0.0f ? -a : a; }

__host__ __device__ double mod(const double& a, const double& n) {
    const double r = ::fmod(a, n);
    return r < 0.0 ? r + n : r;
}

__host__ __device__ float mod(const float& a, const float& n) {
    const float r = ::fmodf(a, n);
    return r < 0.0f ? r + n : r;
}

__host__ __device__ std::int32_t mod(const std::int32_t& a, const std::int32_t& n) {
    return floor_mod<std::uint32_t>(a, n);
}

__host__ __device__ std::int64_t mod(const std::int64_t& a, const std::int64_t& n) {
    return floor_mod<std::uint64_t>(a, n);
}

__host__ __device__ std::int32_t truediv(const std::int32_t& a, const std::int32_t& b) {
    return floor_div<std::uint32_t>(a, b);
}

__host__ __device__ std::int64_t truediv(const std::int64_t& a, const std::int64_t& b) {
    return floor_div<std::uint64_t>(a, b);
}

template <class T>
__host__ __device__ T min(const T& a, const T& b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? b : a;
}

template <class T>
__host__ __device__ T max(const T& a, const T& b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

template __host__ __device__ double min<double>(const double&, const double&);
template __host__ __device__ float min<float>(const float&, const float&);
template __host__ __device__ double max<double>(const double&, const double&);
template __host__ __device__ float max<float>(const float&, const float&);

__host__ __device__ double arg(const double& x, const double& y) {
    const double m = ::sqrt(x * x + y * y);
    if (!(m > 0.0)) return 0.0;
    const double t = ::atan2(y, x);
    return t < 0.0 ? t + two_pi : t;
}

__host__ __device__ double argf(const float& x, const float& y) {
    const float m = ::sqrtf(x * x + y * y);
    if (!(m > 0.0f)) return 0.0;
    const double t = static_cast<double>(::atan2f(y, x));
    return t < 0.0 ? t + two_pi : t;
}

__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
    const double h2 = x * x + y * y;
    const double r = ::sqrt(h2 + z * z);
    double a = 0.0;
    double e = 0.0;
    if (r > 0.0) {
        const double h = ::sqrt(h2);
        if (h > 0.0) {
            a = arg(x, y);
            e = ::atan(z / h);
        } else {
            e = z > 0.0 ? half_pi : -half_pi;
        }
    }
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}

__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
    get_azel(x, y, z, &az, &el);
}

__host__ __device__ void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
    const float h2 = x * x + y * y;
    const float r = ::sqrtf(h2 + z * z);
    float a = 0.0f;
    float e = 0.0f;
    if (r > 0.0f) {
        const float h = ::sqrtf(h2);
        if (h > 0.0f) {
            a = static_cast<float>(argf(x, y));
            e = ::atanf(z / h);
        } else {
            e = z > 0.0f ? half_pif : -half_pif;
        }
    }
    az = a;
    el = e;
}

void test_vokcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace vokcuda
