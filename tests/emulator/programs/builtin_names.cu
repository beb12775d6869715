// The built-ins' names used as ordinary names, as CUDA allows: members of a record, parameters
// and locals of a CPU reference that shadow the built-ins, a member function that reads its own
// member, member initialisers, member pointers and offsetof; beside
// them, the built-ins used as whole values (arguments, casts, sizeof, returns, initialiser
// lists) keep their meaning.
#include <cstddef>

#include "check.cuh"

struct Trace {
    int blockIdx, threadIdx;
    unsigned lane;
    __host__ __device__ Trace() : blockIdx(-1), threadIdx{-1}, lane(0) {}
    __host__ __device__ Trace(int b, int t) : blockIdx(b), threadIdx(t), lane(0) {}
    __host__ __device__ int linear(int width) const { return blockIdx * width + threadIdx; }
};

struct Shape {
    dim3 gridDim;
    dim3 blockDim;
};

// A kernel body written once, for the device and for a CPU loop that passes its own indices.
__host__ __device__ inline unsigned body(uint3 blockIdx, const uint3& threadIdx, dim3 blockDim, const unsigned* in) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    return in[i] * 2u + threadIdx.x;
}

__device__ uint3 own_index() { return threadIdx; }
__device__ unsigned sum_of(uint3 v) { return v.x + v.y + v.z; }

__global__ void kern(const unsigned* in, unsigned* out, Trace* trace, unsigned* wrong) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = body(blockIdx, threadIdx, blockDim, in);
    Trace t(static_cast<int>(blockIdx.x), static_cast<int>(threadIdx.x));
    t.lane = threadIdx.x % 32u;
    trace[i] = t;
    // Whole values: an argument, a cast, sizeof, a return, an initialiser list.
    const uint3 pair[2] = {threadIdx, blockIdx};
    const uint3 copy = (uint3)threadIdx;
    if (sum_of(threadIdx) != threadIdx.x || sizeof(blockIdx) != sizeof(uint3) || own_index().x != copy.x ||
        pair[1].x != blockIdx.x) {
        atomicAdd(wrong, 1u);
    }
}

static void reference(Shape shape, const unsigned* in, unsigned* out) {
    const dim3 gridDim = shape.gridDim;
    for (unsigned b = 0; b < gridDim.x; ++b) {
        for (unsigned t = 0; t < shape.blockDim.x; ++t) {
            uint3 blockIdx = make_uint3(b, 0, 0), threadIdx = make_uint3(t, 0, 0);
            out[blockIdx.x * shape.blockDim.x + threadIdx.x] = body(blockIdx, threadIdx, shape.blockDim, in);
        }
    }
}

int main() {
    require_device();
    const Shape shape{dim3(3), dim3(64)};
    const unsigned n = shape.gridDim.x * shape.blockDim.x;
    unsigned* in = nullptr;
    unsigned* out = nullptr;
    unsigned* wrong_device = nullptr;
    Trace* trace = nullptr;
    CHECK(cudaMallocManaged(&in, n * sizeof(unsigned)));
    CHECK(cudaMallocManaged(&out, n * sizeof(unsigned)));
    CHECK(cudaMallocManaged(&wrong_device, sizeof(unsigned)));
    CHECK(cudaMallocManaged(&trace, n * sizeof(Trace)));
    *wrong_device = 0;
    for (unsigned i = 0; i < n; ++i) in[i] = 3u * i;
    kern<<<shape.gridDim, shape.blockDim>>>(in, out, trace, wrong_device);
    CHECK(cudaDeviceSynchronize());

    unsigned ref[3 * 64];
    reference(shape, in, ref);
    long long wrong = *wrong_device;
    for (unsigned i = 0; i < n; ++i) {
        wrong += out[i] != ref[i];
        wrong += trace[i].linear(64) != static_cast<int>(i) || trace[i].lane != i % 32u;
    }
    const auto member = &Trace::threadIdx;
    const Trace given(2, 5);
    const Trace unset;
    wrong += given.*member != 5 || given.blockIdx != 2 || unset.threadIdx != -1;
    wrong += offsetof(Trace, threadIdx) != sizeof(int);

    CHECK(cudaFree(in));
    CHECK(cudaFree(out));
    CHECK(cudaFree(wrong_device));
    CHECK(cudaFree(trace));
    return report("builtin_names", wrong);
}
