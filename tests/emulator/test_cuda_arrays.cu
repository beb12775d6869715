// CUDA arrays as programs use them without textures: channel descriptors, 2D and 3D arrays, the
// 2D, linear and 3D copies into, out of and between them. The round trips run on both backends;
// the refusals are the emulator's checks.
#include <vector>

#include "support.hpp"

namespace {

class CudaArrays : public vokcu_test::emulator_test {};

bool same(const cudaChannelFormatDesc& d, int x, int y, int z, int w, cudaChannelFormatKind f) {
    return d.x == x && d.y == y && d.z == z && d.w == w && d.f == f;
}

TEST_F(CudaArrays, ChannelDescriptorsOfElementTypes) {
    EXPECT_TRUE(same(cudaCreateChannelDesc<float>(), 32, 0, 0, 0, cudaChannelFormatKindFloat));
    EXPECT_TRUE(same(cudaCreateChannelDesc<int2>(), 32, 32, 0, 0, cudaChannelFormatKindSigned));
    EXPECT_TRUE(same(cudaCreateChannelDesc<uchar4>(), 8, 8, 8, 8, cudaChannelFormatKindUnsigned));
    EXPECT_TRUE(same(cudaCreateChannelDesc<short1>(), 16, 0, 0, 0, cudaChannelFormatKindSigned));
    EXPECT_TRUE(same(cudaCreateChannelDesc<double>(), 0, 0, 0, 0, cudaChannelFormatKindNone));
    EXPECT_TRUE(same(cudaCreateChannelDesc(16, 16, 0, 0, cudaChannelFormatKindUnsigned), 16, 16, 0, 0,
                     cudaChannelFormatKindUnsigned));
}

// Host rows in, a sub-rectangle to a second array, rows out; the shape and format read back.
TEST_F(CudaArrays, TwoDimensionalCopiesRoundTrip) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    constexpr std::size_t w = 37, h = 5;  // elements, rows
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t a = nullptr;
    cudaArray_t b = nullptr;
    ASSERT_EQ(cudaMallocArray(&a, &desc, w, h), cudaSuccess);
    ASSERT_EQ(cudaMallocArray(&b, &desc, w, h, cudaArraySurfaceLoadStore), cudaSuccess);
    // Host rows 40 floats apart.
    std::vector<float> in(40 * h, -1.0f);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) in[y * 40 + x] = static_cast<float>(y * 100 + x);
    }
    ASSERT_EQ(cudaMemcpy2DToArray(a, 0, 0, in.data(), 40 * sizeof(float), w * sizeof(float), h, cudaMemcpyHostToDevice),
              cudaSuccess);
    const std::vector<float> zeros(w * h, 0.0f);
    ASSERT_EQ(cudaMemcpyToArray(b, 0, 0, zeros.data(), zeros.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    // Elements 2..5 of rows 1..3 of a go to elements 10..13 of rows 0..2 of b.
    ASSERT_EQ(cudaMemcpy2DArrayToArray(b, 10 * sizeof(float), 0, a, 2 * sizeof(float), 1, 4 * sizeof(float), 3), cudaSuccess);
    std::vector<float> out(w * h, -2.0f);
    ASSERT_EQ(cudaMemcpy2DFromArray(out.data(), w * sizeof(float), b, 0, 0, w * sizeof(float), h, cudaMemcpyDefault),
              cudaSuccess);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const bool moved = x >= 10 && x < 14 && y < 3;
            const float expect = moved ? static_cast<float>((y + 1) * 100 + (x - 8)) : 0.0f;
            ASSERT_EQ(out[y * w + x], expect) << x << "," << y;
        }
    }
    // The linear form reads on across rows: the last 3 elements of row 1 and the first 2 of row 2.
    float tail[5] = {};
    ASSERT_EQ(cudaMemcpyFromArray(tail, a, (w - 3) * sizeof(float), 1, sizeof tail, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(tail[0], 100.0f + (w - 3));
    EXPECT_EQ(tail[4], 201.0f);
    cudaChannelFormatDesc got{};
    cudaExtent extent{};
    unsigned int flags = 7;
    ASSERT_EQ(cudaArrayGetInfo(&got, &extent, &flags, b), cudaSuccess);
    EXPECT_TRUE(same(got, 32, 0, 0, 0, cudaChannelFormatKindFloat));
    EXPECT_EQ(extent.width, w);
    EXPECT_EQ(extent.height, h);
    EXPECT_EQ(extent.depth, 0u);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaArraySurfaceLoadStore));
    EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(b), cudaSuccess);
}

// cudaMemcpy3D with an array at either end: positions and the width in elements of the array.
TEST_F(CudaArrays, ThreeDimensionalCopiesCountElements) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<short2>();  // 4 bytes
    cudaArray_t a = nullptr;
    ASSERT_EQ(cudaMalloc3DArray(&a, &desc, make_cudaExtent(6, 4, 3)), cudaSuccess);
    std::vector<int> in(6 * 4 * 3);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i);
    cudaMemcpy3DParms up{};
    up.srcPtr = make_cudaPitchedPtr(in.data(), 6 * sizeof(int), 6, 4);
    up.dstArray = a;
    up.extent = make_cudaExtent(6, 4, 3);
    up.kind = cudaMemcpyHostToDevice;
    ASSERT_EQ(cudaMemcpy3D(&up), cudaSuccess);
    // The box from element (1, 2, 1), 3 wide, 2 rows, 2 slices, into a tight host volume.
    std::vector<int> out(3 * 2 * 2, -1);
    cudaMemcpy3DParms down{};
    down.srcArray = a;
    down.srcPos = make_cudaPos(1, 2, 1);
    down.dstPtr = make_cudaPitchedPtr(out.data(), 3 * sizeof(int), 3, 2);
    down.extent = make_cudaExtent(3, 2, 2);
    down.kind = cudaMemcpyDeviceToHost;
    ASSERT_EQ(cudaMemcpy3D(&down), cudaSuccess);
    for (std::size_t z = 0; z < 2; ++z) {
        for (std::size_t y = 0; y < 2; ++y) {
            for (std::size_t x = 0; x < 3; ++x) {
                ASSERT_EQ(out[(z * 2 + y) * 3 + x], in[((z + 1) * 4 + y + 2) * 6 + x + 1]) << x << "," << y << "," << z;
            }
        }
    }
    EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
}

#ifdef VOKCU_BACKEND_HOST
// Wrong shapes, formats, offsets, kinds and handles are refused before a byte moves, and no
// refusal is sticky.
TEST_F(CudaArrays, RefusalsOfShapesOffsetsKindsAndHandles) {
    const vokcu_test::leak_check leaks;
    const cudaChannelFormatDesc f32 = cudaCreateChannelDesc<float>();
    const cudaChannelFormatDesc three = cudaCreateChannelDesc(8, 8, 8, 0, cudaChannelFormatKindUnsigned);
    const cudaChannelFormatDesc float8 = cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindFloat);
    const cudaChannelFormatDesc none = cudaCreateChannelDesc<double>();
    cudaArray_t bad = reinterpret_cast<cudaArray_t>(0x1);
    EXPECT_EQ(cudaMallocArray(&bad, &f32, 0, 4), cudaErrorInvalidValue);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(cudaMallocArray(&bad, &f32, 16, 65537), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMalloc3DArray(&bad, &f32, make_cudaExtent(16, 0, 4)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMalloc3DArray(&bad, &f32, make_cudaExtent(4, 4, 4), cudaArrayLayered), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(&bad, nullptr, 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(nullptr, &f32, 16), cudaErrorInvalidValue);
    for (const cudaChannelFormatDesc& d : {three, float8, none}) {
        EXPECT_EQ(cudaMallocArray(&bad, &d, 16, 4), cudaErrorInvalidChannelDescriptor);
    }
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidChannelDescriptor);

    cudaArray_t a = nullptr;
    ASSERT_EQ(cudaMallocArray(&a, &f32, 8, 4), cudaSuccess);  // rows of 32 bytes
    std::vector<float> host(64, 1.0f);
    const std::size_t row = 8 * sizeof(float);
    const struct {
        std::size_t w_offset, h_offset, width, height, pitch;
        int kind;
        cudaError_t expect;
    } copies[] = {
        {0, 0, row, 4, row, cudaMemcpyHostToDevice, cudaSuccess},
        {4, 3, row - 4, 1, row, cudaMemcpyDefault, cudaSuccess},
        {4, 0, row, 1, row, cudaMemcpyHostToDevice, cudaErrorInvalidValue},       // past the row
        {0, 2, row, 3, row, cudaMemcpyHostToDevice, cudaErrorInvalidValue},       // past the last row
        {row + 1, 0, 0, 1, row, cudaMemcpyHostToDevice, cudaErrorInvalidValue},   // an offset past the array
        {0, 0, row, 2, row - 1, cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},
        {0, 0, row, 1, row, cudaMemcpyDeviceToHost, cudaErrorInvalidMemcpyDirection},
        {0, 0, row, 1, row, 9, cudaErrorInvalidMemcpyDirection},
    };
    for (const auto& c : copies) {
        EXPECT_EQ(cudaMemcpy2DToArray(a, c.w_offset, c.h_offset, host.data(), c.pitch, c.width, c.height,
                                      static_cast<cudaMemcpyKind>(c.kind)),
                  c.expect)
            << (&c - copies);
        EXPECT_EQ(cudaGetLastError(), c.expect);
        EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 0, host.data(), row, row, 1, cudaMemcpyHostToDevice), cudaSuccess);
    }
    EXPECT_EQ(cudaMemcpy2DFromArray(host.data(), row, a, 0, 0, row, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpy2DArrayToArray(a, 0, 0, a, 0, 0, row, 1, cudaMemcpyHostToDevice), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpyToArray(a, 0, 3, host.data(), row + 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // A device end that is no allocation is refused as for cudaMemcpy2D.
    EXPECT_EQ(cudaMemcpy2DFromArray(host.data(), row, a, 0, 0, row, 1, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
    // Null, stray and freed handles.
    EXPECT_EQ(cudaMemcpy2DToArray(nullptr, 0, 0, host.data(), row, row, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaArrayGetInfo(nullptr, nullptr, nullptr, reinterpret_cast<cudaArray_t>(host.data())),
              cudaErrorInvalidResourceHandle);
    cudaMemcpy3DParms both{};
    both.srcArray = a;
    both.srcPtr = make_cudaPitchedPtr(host.data(), row, row, 4);
    both.dstPtr = make_cudaPitchedPtr(host.data(), row, row, 4);
    both.extent = make_cudaExtent(1, 1, 1);
    both.kind = cudaMemcpyDeviceToHost;
    EXPECT_EQ(cudaMemcpy3D(&both), cudaErrorInvalidValue);  // an end given twice
    both.srcPtr = cudaPitchedPtr{};
    both.extent = make_cudaExtent(9, 1, 1);
    EXPECT_EQ(cudaMemcpy3D(&both), cudaErrorInvalidValue);  // wider than the array
    EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(a), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpyFromArray(host.data(), a, 0, 0, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
