// cuarray: resize, device copies and their failure codes, the summing self-check.
#include "support.hpp"

using vokcuda::cuarray;
using vokcu_test::capture_stdout;
using vokcu_test::leak_check;
#ifdef VOKCU_BACKEND_HOST
using vokcu_test::with_failure;
#endif  // VOKCU_BACKEND_HOST

namespace {

class Cuarray : public vokcu_test::emulator_test {};

std::vector<float> contents(const cuarray<float>& a) { return std::vector<float>(a.data, a.data + a.length); }

// The two fields of a device copy, read back.
vokcuda::detail::cuarray_image<float> image_of(cuarray<float>* dev) {
    vokcuda::detail::cuarray_image<float> image{-1, nullptr};
    cudaMemcpy(&image, dev, sizeof image, cudaMemcpyDeviceToHost);
    return image;
}

TEST(CuarrayHost, Resize) {
    cuarray<float> a;
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
    a.resize(100);
    EXPECT_EQ(contents(a), std::vector<float>(100, 0.0f));
    a.resize(3);
    a.data[0] = 1, a.data[1] = 2, a.data[2] = 3;
    a.resize(5);
    EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3, 0, 0}));
    a.resize(2);
    EXPECT_EQ(contents(a), (std::vector<float>{1, 2}));
    const float* before = a.data;
    EXPECT_THROW(a.resize(-1), std::length_error);
    EXPECT_EQ(a.data, before);
    EXPECT_EQ(a.length, 2);
    a.resize(0);
    EXPECT_EQ(a.length, 0);
    cuarray<int> shape;
    shape.resize(2);
    EXPECT_EQ(shape.data[1], 0);
}

TEST_F(Cuarray, EmptyCopyAndItsSum) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    const cuarray<float> empty;
    cuarray<float>* dev = nullptr;
    EXPECT_EQ(empty._device_send_overwrite(&dev), 1);
    ASSERT_NE(dev, nullptr);
    const auto image = image_of(dev);
    EXPECT_EQ(image.length, 0);
    EXPECT_EQ(image.data, nullptr);
    float* sum = nullptr;
    ASSERT_EQ(cudaMalloc(&sum, sizeof(float)), cudaSuccess);
    const float junk = 9;
    cudaMemcpy(sum, &junk, sizeof junk, cudaMemcpyHostToDevice);
    vokcuda::launch(vokcuda::test_cuarray_sum_kf, 1, 1, dev, sum);
    cudaDeviceSynchronize();
    float back = -1;
    cudaMemcpy(&back, sum, sizeof back, cudaMemcpyDeviceToHost);
    EXPECT_EQ(back, 0.0f);
    cudaFree(sum);
    empty._device_delete(&dev);
    EXPECT_EQ(dev, nullptr);
    empty._device_delete(&dev);  // null: nothing happens
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(empty._device_send_overwrite(nullptr), vokcuda::cuarray_null_address);
}

TEST_F(Cuarray, SendingAgainReplacesTheCopy) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    cuarray<float> a;
    a.resize(10);
    for (int i = 0; i < 10; ++i) a.data[i] = static_cast<float>(i);
    cuarray<float>* dev = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&dev), 1);
    const long after_first = vokcu_test::live_allocations();
    a.data[0] = 100;
    ASSERT_EQ(a._device_send_overwrite(&dev), 1);
    EXPECT_EQ(vokcu_test::live_allocations(), after_first);  // the first copy was released
    const auto image = image_of(dev);
    EXPECT_EQ(image.length, 10);
    std::vector<float> elements(10);
    cudaMemcpy(elements.data(), image.data, 10 * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_EQ(elements[0], 100);
    EXPECT_EQ(elements[9], 9);
    a._device_delete(&dev);
    EXPECT_EQ(dev, nullptr);
}

TEST_F(Cuarray, SelfCheckPrintsItsThreeLines) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    EXPECT_EQ(capture_stdout(vokcuda::test_cuarray), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

#ifdef VOKCU_BACKEND_HOST
struct send_case {
    bool empty;
    bool had_copy;  // *dptr held a copy before the call (its release comes first)
    vokcuemu::call which;
    int k;
    int code;
};

// Every failure code, each followed by a safe delete and nothing leaked.
TEST_F(Cuarray, FailureCodesLeaveASafeVariable) {
    const send_case cases[] = {
        {false, false, vokcuemu::call::malloc, 1, -1}, {false, false, vokcuemu::call::malloc, 2, -2},
        {false, false, vokcuemu::call::memcpy, 2, -3}, {true, false, vokcuemu::call::malloc, 1, -4},
        {false, true, vokcuemu::call::malloc, 1, -1},  {false, true, vokcuemu::call::malloc, 2, -2},
        {false, true, vokcuemu::call::memcpy, 3, -3},  {true, true, vokcuemu::call::malloc, 1, -4},
        {false, false, vokcuemu::call::memcpy, 1, -1},  // the object's image could not be written
        {true, false, vokcuemu::call::memcpy, 1, -4},
    };
    for (const send_case& c : cases) {
        const leak_check leaks;
        cuarray<float> a;
        if (!c.empty) a.resize(4);
        cuarray<float>* dev = nullptr;
        if (c.had_copy) {
            ASSERT_EQ(a._device_send_overwrite(&dev), 1);
        }
        int code = 0;
        with_failure(c.which, c.k, [&] { code = a._device_send_overwrite(&dev); });
        EXPECT_EQ(code, c.code) << c.k;
        if (c.code == -3) {
            EXPECT_NE(dev, nullptr);
        } else if (c.code < 0) {
            EXPECT_EQ(dev, nullptr);
        }
        a._device_delete(&dev);
        EXPECT_EQ(dev, nullptr);
        cudaGetLastError();
    }
}

TEST_F(Cuarray, FailedReadBackKeepsTheCopyForALaterDelete) {
    const leak_check leaks;
    cuarray<float> a;
    a.resize(4);
    cuarray<float>* dev = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&dev), 1);
    with_failure(vokcuemu::call::memcpy, 1, [&] { a._device_delete(&dev); });
    EXPECT_NE(dev, nullptr);
    // A send does not overwrite a copy it could not release.
    cuarray<float>* kept = dev;
    int code = 0;
    with_failure(vokcuemu::call::memcpy, 1, [&] { code = a._device_send_overwrite(&dev); });
    EXPECT_EQ(code, vokcuda::cuarray_release_failed);
    EXPECT_EQ(dev, kept);
    a._device_delete(&dev);
    EXPECT_EQ(dev, nullptr);
    cudaGetLastError();
}

// An error the caller left pending is printed, and the sum still comes back.
TEST_F(Cuarray, SelfCheckSumKeepsItsResultAfterAStaleError) {
    const leak_check leaks;
    cuarray<float> a;
    a.resize(3);
    a.data[0] = 1, a.data[1] = 2, a.data[2] = 3;
    with_failure(vokcuemu::call::malloc, 1, [] {
        void* p = nullptr;
        (void)cudaMalloc(&p, 4);
    });
    float sum = 0;
    EXPECT_EQ(capture_stdout([&] { sum = vokcuda::test_cuarray_sum(a); }),
              "test_cuarray_sum Error: out of memory\nerror: res=1\n");
    EXPECT_EQ(sum, 6.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Cuarray, SelfCheckSumReportsFailures) {
    cuarray<float> a;
    a.resize(3);
    a.data[0] = 1, a.data[1] = 2, a.data[2] = 3;
    const struct {
        vokcuemu::call which;
        int k;
        const char* out;
    } cases[] = {
        {vokcuemu::call::malloc, 1, "error: res=1\ntest_cuarray_sum Error: out of memory\n"},
        {vokcuemu::call::malloc, 2, "error: res=-1\ntest_cuarray_sum Error: out of memory\n"},
        {vokcuemu::call::malloc, 3, "error: res=-2\ntest_cuarray_sum Error: out of memory\n"},
        {vokcuemu::call::memcpy, 1, "error: res=-1\ntest_cuarray_sum Error: invalid argument\n"},
        {vokcuemu::call::memcpy, 2, "error: res=-3\ntest_cuarray_sum Error: invalid argument\n"},
        {vokcuemu::call::memcpy, 3, "error: res=1\ntest_cuarray_sum Error: invalid argument\n"},
    };
    for (const auto& c : cases) {
        const leak_check leaks;
        float sum = -1;
        EXPECT_EQ(with_failure(c.which, c.k, [&] { sum = vokcuda::test_cuarray_sum(a); }), c.out) << c.k;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        if (c.which == vokcuemu::call::malloc) {
            EXPECT_EQ(sum, 0.0f);
        }
    }
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
