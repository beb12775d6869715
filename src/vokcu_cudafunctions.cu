#include <cstdio>

#include <vokculib3/detail/errors.hpp>
#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

bool cuda_errortrap(const char* msg) {
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return false;
    std::printf("%s :%s\n", msg != nullptr ? msg : "", cudaGetErrorString(err));
    return true;
}

namespace detail {

bool report_pending(const char* format) {
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return false;
    std::printf(format, cudaGetErrorString(err));
    return true;
}

bool sync_and_report(const char* format) {
    cudaDeviceSynchronize();
    return report_pending(format);
}

bool report_failure(const char* format, cudaError_t err) {
    if (err == cudaSuccess) return false;
    cudaGetLastError();
    std::printf(format, cudaGetErrorString(err));
    return true;
}

}  // namespace detail
}  // namespace vokcuda
