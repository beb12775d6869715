// Overlap of copies and kernels: pinned host buffers, the work cut into chunks, each chunk's
// upload, kernel and download queued in one of several streams.
#include <vector>

#include "check.cuh"

__global__ void transform(const float* in, float* out, int n, float scale) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = in[i] * scale + 1.0f;
}

int main() {
    require_device();
    const int streams_count = 4;
    const int chunk = 1 << 16;
    const int n = streams_count * chunk * 2;
    float* h_in = nullptr;
    float* h_out = nullptr;
    CHECK(cudaMallocHost(&h_in, n * sizeof(float)));
    CHECK(cudaHostAlloc(reinterpret_cast<void**>(&h_out), n * sizeof(float), cudaHostAllocDefault));
    for (int i = 0; i < n; ++i) {
        h_in[i] = static_cast<float>(i % 1000) * 0.5f;
        h_out[i] = -1.0f;
    }
    float *d_in, *d_out;
    CHECK(cudaMalloc(&d_in, n * sizeof(float)));
    CHECK(cudaMalloc(&d_out, n * sizeof(float)));

    cudaStream_t streams[streams_count];
    for (int s = 0; s < streams_count; ++s) CHECK(cudaStreamCreate(&streams[s]));
    cudaEvent_t start, stop;
    CHECK(cudaEventCreate(&start));
    CHECK(cudaEventCreate(&stop));
    CHECK(cudaEventRecord(start, 0));
    for (int c = 0; c < n / chunk; ++c) {
        const int offset = c * chunk;
        cudaStream_t stream = streams[c % streams_count];
        CHECK(cudaMemcpyAsync(d_in + offset, h_in + offset, chunk * sizeof(float), cudaMemcpyHostToDevice, stream));
        transform<<<(chunk + 255) / 256, 256, 0, stream>>>(d_in + offset, d_out + offset, chunk, 2.0f);
        CHECK(cudaGetLastError());
        CHECK(cudaMemcpyAsync(h_out + offset, d_out + offset, chunk * sizeof(float), cudaMemcpyDeviceToHost, stream));
    }
    for (int s = 0; s < streams_count; ++s) CHECK(cudaStreamSynchronize(streams[s]));
    CHECK(cudaEventRecord(stop, 0));
    CHECK(cudaEventSynchronize(stop));
    float ms = 0.0f;
    CHECK(cudaEventElapsedTime(&ms, start, stop));
    std::printf("%d chunks in %d streams: %.3f ms\n", n / chunk, streams_count, ms);

    long long wrong = 0;
    for (int s = 0; s < streams_count; ++s) wrong += cudaStreamQuery(streams[s]) != cudaSuccess;
    for (int i = 0; i < n; ++i) wrong += h_out[i] != h_in[i] * 2.0f + 1.0f;

    for (int s = 0; s < streams_count; ++s) CHECK(cudaStreamDestroy(streams[s]));
    CHECK(cudaEventDestroy(start));
    CHECK(cudaEventDestroy(stop));
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
    CHECK(cudaFreeHost(h_in));
    CHECK(cudaFreeHost(h_out));
    return report("streams_overlap", wrong);
}
