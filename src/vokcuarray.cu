#include <cstddef>
#include <cstdio>
#include <type_traits>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

// The image that crosses to the device must lie exactly as the object does.
static_assert(std::is_standard_layout<cuarray<float>>::value, "cuarray layout");
static_assert(sizeof(cuarray<float>) == sizeof(detail::cuarray_image<float>), "cuarray image size");
static_assert(offsetof(cuarray<float>, data) == offsetof(detail::cuarray_image<float>, data), "cuarray image");

namespace {

const char* const sum_message = "test_cuarray_sum Error: %s\n";

}  // namespace

template class cuarray<float>;
template class cuarray<int>;

__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* sum) {
    *sum = 0.0f;
    float s = 0.0f;
    for (int i = 0; i < a->length; ++i) {
        s = s + a->data[i];
        *sum = s;
    }
}

float test_cuarray_sum(const cuarray<float>& a) {
    detail::report_pending(sum_message);
    float result = 0.0f;
    cuarray<float>* dev = nullptr;
    float* dsum = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dsum), sizeof(float));
    const int res = a._device_send_overwrite(&dev);
    std::printf("error: res=%d\n", res);
    // Launched only with a complete copy and somewhere to store the sum: otherwise the kernel would
    // fault on missing memory or read elements never written. The failed call's error is still
    // pending and is reported just below.
    const bool ready = res == cuarray_sent && dsum != nullptr;
    if (ready) launch(test_cuarray_sum_kf, 1, 1, dev, dsum);
    if (!detail::sync_and_report(sum_message) && ready) {
        detail::report_failure(sum_message,
                               cudaMemcpy(&result, dsum, sizeof(float), cudaMemcpyDeviceToHost));
    }
    a._device_delete(&dev);
    if (dev != nullptr) a._device_delete(&dev);  // a failed read-back keeps the copy: try once more
    cudaFree(dsum);
    return result;
}

void test_cuarray() {
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(q1)));
}

}  // namespace vokcuda
