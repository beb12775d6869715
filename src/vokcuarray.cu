#include <array>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include <vokculib3/detail/buffer_ops.hpp>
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
    float result = 0.0f;
    cuarray<float>* dev = nullptr;
    std::array<detail::scratch<float>, 1> arrays{{{&result, 1, detail::scratch<float>::result}}};
    // The kernel runs only on a complete copy: otherwise it would fault on missing memory or read
    // elements never written. A failed send's error is still pending and is reported after it.
    auto send = [&](const std::array<float*, 1>&) {
        const int res = a._device_send_overwrite(&dev);
        std::printf("error: res=%d\n", res);
        return res == cuarray_sent;
    };
    detail::run_buffer_operation(sum_message, arrays, detail::always_ready{}, send,
                                 [&](const std::array<float*, 1>& d) { launch(test_cuarray_sum_kf, 1, 1, dev, d[0]); });
    a._device_delete(&dev);
    if (dev != nullptr) a._device_delete(&dev);  // a failed read-back keeps the copy: try once more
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
