// Texture and surface objects as programs use them: point and linear fetches from a 2D array,
// the address modes with normalized coordinates, normalized reads of 8-bit texels, tex1Dfetch
// from linear memory, a texture over pitched memory, and a surface written by a kernel and read
// back through the array. The expected values follow the texture unit's rules (linear weights with
// 8 fractional bits).
#include <cmath>
#include <cstring>
#include <vector>

#include "check.cuh"

constexpr int W = 8, H = 4;

cudaTextureDesc describe(cudaTextureAddressMode mode, cudaTextureFilterMode filter, cudaTextureReadMode read,
                         int normalized) {
    cudaTextureDesc d;
    std::memset(&d, 0, sizeof d);
    d.addressMode[0] = d.addressMode[1] = d.addressMode[2] = mode;
    d.filterMode = filter;
    d.readMode = read;
    d.normalizedCoords = normalized;
    return d;
}

// Each thread samples at its coordinates.
__global__ void sample2d(cudaTextureObject_t t, const float2* at, float* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex2D<float>(t, at[i].x, at[i].y);
}
__global__ void sample1d(cudaTextureObject_t t, const float* at, float* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex1D<float>(t, at[i]);
}
__global__ void sample_rgba(cudaTextureObject_t t, float4* out) { *out = tex2D<float4>(t, 1.5f, 0.5f); }
__global__ void fetch(cudaTextureObject_t t, const int* at, int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex1Dfetch<int>(t, at[i]);
}
// Writes x + 100 y at each element, then reads one element past the row with a zero boundary.
__global__ void paint(cudaSurfaceObject_t s, float* past) {
    const int x = threadIdx.x, y = blockIdx.x;
    surf2Dwrite(static_cast<float>(x + 100 * y), s, x * static_cast<int>(sizeof(float)), y);
    if (x == 0 && y == 0) *past = surf2Dread<float>(s, W * static_cast<int>(sizeof(float)), 0, cudaBoundaryModeZero);
}

int main() {
    require_device();
    long long wrong = 0;

    // A 2D float array: texel (x, y) holds 10 x + y.
    std::vector<float> image(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) image[y * W + x] = static_cast<float>(10 * x + y);
    cudaChannelFormatDesc fdesc = cudaCreateChannelDesc<float>();
    cudaArray_t array;
    CHECK(cudaMallocArray(&array, &fdesc, W, H));
    CHECK(cudaMemcpy2DToArray(array, 0, 0, image.data(), W * sizeof(float), W * sizeof(float), H,
                              cudaMemcpyHostToDevice));
    cudaResourceDesc res;
    std::memset(&res, 0, sizeof res);
    res.resType = cudaResourceTypeArray;
    res.res.array.array = array;

    {
        // Point sampling in texels, clamped; then linear sampling: between texels (x, y) and
        // (x + 1, y) at a quarter, and at 0.3 of the way, which the 8-bit weight makes 77/256.
        const std::vector<float2> at = {{2.5f, 1.5f}, {-3.0f, 0.5f}, {20.0f, 9.0f}, {7.9f, 3.2f}};
        const std::vector<float> point = {21, 0, 73, 73};
        const std::vector<float2> lat = {{1.75f, 0.5f}, {1.8f, 2.5f}, {0.5f, 1.0f}};
        const std::vector<float> linear = {12.5f, 10.0f + 2.0f + 10.0f * 77.0f / 256.0f, 0.5f};
        float2* d_at = to_device(at);
        float2* d_lat = to_device(lat);
        float* d_out;
        CHECK(cudaMalloc(&d_out, 8 * sizeof(float)));
        const cudaTextureDesc pd = describe(cudaAddressModeClamp, cudaFilterModePoint, cudaReadModeElementType, 0);
        const cudaTextureDesc ld = describe(cudaAddressModeClamp, cudaFilterModeLinear, cudaReadModeElementType, 0);
        cudaTextureObject_t pt = 0, lt = 0;
        CHECK(cudaCreateTextureObject(&pt, &res, &pd, nullptr));
        CHECK(cudaCreateTextureObject(&lt, &res, &ld, nullptr));
        sample2d<<<1, 32>>>(pt, d_at, d_out, 4);
        CHECK(cudaGetLastError());
        std::vector<float> got = to_host(d_out, 4);
        for (int i = 0; i < 4; ++i) wrong += got[i] != point[i];
        sample2d<<<1, 32>>>(lt, d_lat, d_out, 3);
        got = to_host(d_out, 3);
        for (int i = 0; i < 3; ++i) wrong += std::fabs(got[i] - linear[i]) > 1e-5f;

        cudaTextureDesc back;
        CHECK(cudaGetTextureObjectTextureDesc(&back, lt));
        wrong += back.filterMode != cudaFilterModeLinear;
        CHECK(cudaDestroyTextureObject(pt));
        CHECK(cudaDestroyTextureObject(lt));
        CHECK(cudaFree(d_at));
        CHECK(cudaFree(d_lat));
        CHECK(cudaFree(d_out));
    }

    {
        // A 1D array of 4 floats with normalized coordinates: wrap, mirror and border.
        const std::vector<float> row = {1, 2, 3, 4};
        cudaArray_t line;
        CHECK(cudaMallocArray(&line, &fdesc, 4, 0));
        CHECK(cudaMemcpy2DToArray(line, 0, 0, row.data(), 4 * sizeof(float), 4 * sizeof(float), 1,
                                  cudaMemcpyHostToDevice));
        cudaResourceDesc lres = res;
        lres.res.array.array = line;
        const std::vector<float> at = {1.125f, -0.125f, 0.625f};
        float* d_at = to_device(at);
        float* d_out;
        CHECK(cudaMalloc(&d_out, 3 * sizeof(float)));
        const struct {
            cudaTextureAddressMode mode;
            float expect[3];
        } cases[] = {{cudaAddressModeWrap, {1, 4, 3}}, {cudaAddressModeMirror, {4, 1, 3}}, {cudaAddressModeBorder, {0, 0, 3}}};
        for (const auto& c : cases) {
            const cudaTextureDesc d = describe(c.mode, cudaFilterModePoint, cudaReadModeElementType, 1);
            cudaTextureObject_t t = 0;
            CHECK(cudaCreateTextureObject(&t, &lres, &d, nullptr));
            sample1d<<<1, 32>>>(t, d_at, d_out, 3);
            CHECK(cudaGetLastError());
            const std::vector<float> got = to_host(d_out, 3);
            for (int i = 0; i < 3; ++i) wrong += got[i] != c.expect[i];
            CHECK(cudaDestroyTextureObject(t));
        }
        CHECK(cudaFreeArray(line));
        CHECK(cudaFree(d_at));
        CHECK(cudaFree(d_out));
    }

    {
        // 8-bit RGBA texels over pitched memory, read as normalized floats.
        std::size_t pitch = 0;
        uchar4* d_rgba;
        CHECK(cudaMallocPitch(&d_rgba, &pitch, 4 * sizeof(uchar4), 2));
        const uchar4 texels[4] = {{0, 0, 0, 0}, {255, 51, 0, 102}, {1, 2, 3, 4}, {5, 6, 7, 8}};
        CHECK(cudaMemcpy2D(d_rgba, pitch, texels, 2 * sizeof(uchar4), 2 * sizeof(uchar4), 2, cudaMemcpyHostToDevice));
        cudaResourceDesc pres;
        std::memset(&pres, 0, sizeof pres);
        pres.resType = cudaResourceTypePitch2D;
        pres.res.pitch2D.devPtr = d_rgba;
        pres.res.pitch2D.desc = cudaCreateChannelDesc<uchar4>();
        pres.res.pitch2D.width = 2;
        pres.res.pitch2D.height = 2;
        pres.res.pitch2D.pitchInBytes = pitch;
        const cudaTextureDesc d = describe(cudaAddressModeClamp, cudaFilterModePoint, cudaReadModeNormalizedFloat, 0);
        cudaTextureObject_t t = 0;
        CHECK(cudaCreateTextureObject(&t, &pres, &d, nullptr));
        float4* d_out;
        CHECK(cudaMalloc(&d_out, sizeof(float4)));
        sample_rgba<<<1, 1>>>(t, d_out);
        CHECK(cudaGetLastError());
        const float4 got = to_host(d_out, 1)[0];
        wrong += got.x != 1.0f || got.y != 51.0f / 255.0f || got.z != 0.0f || got.w != 102.0f / 255.0f;
        CHECK(cudaDestroyTextureObject(t));

        // A pitch the texture unit cannot take.
        pres.res.pitch2D.pitchInBytes = 2 * sizeof(uchar4) + 4;
        wrong += cudaCreateTextureObject(&t, &pres, &d, nullptr) != cudaErrorInvalidValue;
        wrong += cudaGetLastError() != cudaErrorInvalidValue;
        CHECK(cudaFree(d_rgba));
        CHECK(cudaFree(d_out));
    }

    {
        // tex1Dfetch from linear memory: indices past either end give 0.
        const std::vector<int> values = {5, -6, 7, 8, 9};
        const std::vector<int> at = {0, 1, 4, 5, -1};
        const std::vector<int> expect = {5, -6, 9, 0, 0};
        int* d_values = to_device(values);
        int* d_at = to_device(at);
        int* d_out;
        CHECK(cudaMalloc(&d_out, at.size() * sizeof(int)));
        cudaResourceDesc lin;
        std::memset(&lin, 0, sizeof lin);
        lin.resType = cudaResourceTypeLinear;
        lin.res.linear.devPtr = d_values;
        lin.res.linear.desc = cudaCreateChannelDesc<int>();
        lin.res.linear.sizeInBytes = values.size() * sizeof(int);
        const cudaTextureDesc d = describe(cudaAddressModeClamp, cudaFilterModePoint, cudaReadModeElementType, 0);
        cudaTextureObject_t t = 0;
        CHECK(cudaCreateTextureObject(&t, &lin, &d, nullptr));
        fetch<<<1, 32>>>(t, d_at, d_out, static_cast<int>(at.size()));
        CHECK(cudaGetLastError());
        const std::vector<int> got = to_host(d_out, at.size());
        for (std::size_t i = 0; i < at.size(); ++i) wrong += got[i] != expect[i];
        CHECK(cudaDestroyTextureObject(t));
        CHECK(cudaFree(d_values));
        CHECK(cudaFree(d_at));
        CHECK(cudaFree(d_out));
    }

    {
        // A surface over an array made for surface writes.
        cudaArray_t canvas;
        CHECK(cudaMallocArray(&canvas, &fdesc, W, H, cudaArraySurfaceLoadStore));
        cudaResourceDesc sres = res;
        sres.res.array.array = canvas;
        cudaSurfaceObject_t s = 0;
        CHECK(cudaCreateSurfaceObject(&s, &sres));
        float* d_past;
        CHECK(cudaMalloc(&d_past, sizeof(float)));
        paint<<<H, W>>>(s, d_past);
        CHECK(cudaGetLastError());
        std::vector<float> painted(W * H);
        CHECK(cudaMemcpy2DFromArray(painted.data(), W * sizeof(float), canvas, 0, 0, W * sizeof(float), H,
                                    cudaMemcpyDeviceToHost));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) wrong += painted[y * W + x] != static_cast<float>(x + 100 * y);
        wrong += to_host(d_past, 1)[0] != 0.0f;
        CHECK(cudaDestroySurfaceObject(s));
        CHECK(cudaFreeArray(canvas));
        CHECK(cudaFree(d_past));
    }

    CHECK(cudaFreeArray(array));
    return report("textures", wrong);
}
