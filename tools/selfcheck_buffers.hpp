// The self-check runner's own checks of the buffer operations (fill, sum, min/max), which no
// routine of the library exercises. Each takes the operation as a function pointer, so that a
// test can hand it a broken one, and returns "" when the results are the known ones, else the
// first difference. Values are small multiples of 1/2, whose sums are exact in float whatever
// the order of the additions. Sizes cover the operations' small paths (the host fold of short
// buffers) and a large odd count.
#ifndef VOKCU_TOOLS_SELFCHECK_BUFFERS_HPP
#define VOKCU_TOOLS_SELFCHECK_BUFFERS_HPP

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <vokculib3/vokculib3.hpp>

namespace vokcu_selfcheck {

using setall_fn = void (*)(float*, int, float, int, int);
using sum_fn = float (*)(float*, int);
using minmax_fn = void (*)(float*, int, float*, float*);

// A device buffer holding `values`, freed at the end of the scope.
class device_values {
public:
    explicit device_values(const std::vector<float>& values) : n_(values.size()) {
        if (cudaMalloc(&p_, n_ * sizeof(float)) != cudaSuccess) {
            fault_ = std::string("cudaMalloc failed: ") + cudaGetErrorString(cudaGetLastError());
            p_ = nullptr;
        } else if (cudaMemcpy(p_, values.data(), n_ * sizeof(float), cudaMemcpyHostToDevice) != cudaSuccess) {
            fault_ = std::string("cudaMemcpy failed: ") + cudaGetErrorString(cudaGetLastError());
        }
    }
    device_values(const device_values&) = delete;
    device_values& operator=(const device_values&) = delete;
    ~device_values() {
        if (p_ != nullptr) cudaFree(p_);
    }
    float* get() const { return p_; }
    const std::string& fault() const { return fault_; }
    std::string read_back(std::vector<float>& out) const {
        out.assign(n_, 0.0f);
        if (cudaMemcpy(out.data(), p_, n_ * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
            return std::string("cudaMemcpy failed: ") + cudaGetErrorString(cudaGetLastError());
        }
        return "";
    }

private:
    std::size_t n_;
    float* p_ = nullptr;
    std::string fault_;
};

// (i mod 7) - 3 + 1/2: -2.5 to 3.5.
inline std::vector<float> ramp(int n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i % 7) - 2.5f;
    return v;
}

inline std::string fmt(const char* format, int n, double a, double b) {
    char line[200];
    std::snprintf(line, sizeof line, format, n, a, b);
    return line;
}

inline std::string check_setall(setall_fn setall) {
    for (const int n : {1, 37, 100003}) {
        const device_values buff(ramp(n));
        if (!buff.fault().empty()) return buff.fault();
        setall(buff.get(), n, 0.75f, vokcuda::vokcu_defnblocks, vokcuda::vokcu_defnthreads);
        std::vector<float> got;
        const std::string fault = buff.read_back(got);
        if (!fault.empty()) return fault;
        for (int i = 0; i < n; ++i) {
            if (got[static_cast<std::size_t>(i)] != 0.75f) {
                return fmt("dbuff_setall(n = %d, 0.75) left an element at %g (element %.0f)", n,
                           got[static_cast<std::size_t>(i)], i);
            }
        }
    }
    return "";
}

inline std::string check_sum(sum_fn sum) {
    for (const int n : {1, 37, 100003}) {
        const std::vector<float> values = ramp(n);
        double known = 0.0;
        for (const float v : values) known += v;
        const device_values buff(values);
        if (!buff.fault().empty()) return buff.fault();
        const float got = sum(buff.get(), n);
        if (static_cast<double>(got) != known) return fmt("dbuff_sum(n = %d) is %.9g where %.9g is known", n, got, known);
    }
    return "";
}

inline std::string check_minmax(minmax_fn minmax) {
    for (const int n : {1, 20, 100003}) {
        std::vector<float> values = ramp(n);
        float lo_known = values[0], hi_known = values[0];
        if (n > 2) {
            values[static_cast<std::size_t>(n / 3)] = -7.5f;
            values[static_cast<std::size_t>(2 * n / 3)] = 9.25f;
            lo_known = -7.5f;
            hi_known = 9.25f;
        }
        const device_values buff(values);
        if (!buff.fault().empty()) return buff.fault();
        float lo = 0.0f, hi = 0.0f;
        minmax(buff.get(), n, &lo, &hi);
        if (lo != lo_known) return fmt("dbuff_minmax(n = %d) gives the minimum %g where %g is known", n, lo, lo_known);
        if (hi != hi_known) return fmt("dbuff_minmax(n = %d) gives the maximum %g where %g is known", n, hi, hi_known);
    }
    return "";
}

}  // namespace vokcu_selfcheck

#endif  // VOKCU_TOOLS_SELFCHECK_BUFFERS_HPP
