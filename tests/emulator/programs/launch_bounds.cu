// __launch_bounds__ as a GPU honours it: the attributes and the occupancy calls report the bound,
// and a launch of larger blocks is refused with cudaErrorLaunchOutOfResources, runs nothing and
// leaves the device usable; for plain, template and overloaded kernels, kernels declared before
// their definition, and launches by address. The attributes report static shared memory too.
#include "check.cuh"

#define BOUND 128

__global__ void __launch_bounds__(BOUND, 4) plain(int* out) { out[threadIdx.x] = 1; }

template <int N, class T>
__global__ void __launch_bounds__(N) scaled(T* out, T factor = T(2)) {
    out[threadIdx.x] = factor * static_cast<T>(N);
}

__global__ void overloaded(int* out) { out[threadIdx.x] = 3; }
__global__ void __launch_bounds__(64) overloaded(float* out) { out[threadIdx.x] = 4.0f; }

__global__ void __launch_bounds__(32) declared_first(int* out);

__global__ void unbounded(int* out) { out[threadIdx.x] = 5; }

template <class T>
__global__ void staged(T* out) {
    __shared__ T tile[1024];
    __shared__ T extra[2], more;
    const int halo = 2;  // a size that only the body knows
    __shared__ T edge[halo];
    tile[threadIdx.x] = T(1);
    extra[0] = more = edge[0] = T(0);
    __syncthreads();
    out[threadIdx.x] = tile[1023 - threadIdx.x] + extra[0] + more + edge[0];
}

int max_threads(const void* kernel) {
    cudaFuncAttributes a{};
    CHECK(cudaFuncGetAttributes(&a, kernel));
    return a.maxThreadsPerBlock;
}

// Whether a launch was refused as over its bound, and left nothing pending after.
bool refused(int* out) {
    const cudaError_t e = cudaGetLastError();
    int first = 0;
    CHECK(cudaMemcpy(&first, out, sizeof first, cudaMemcpyDeviceToHost));
    return e == cudaErrorLaunchOutOfResources && cudaGetLastError() == cudaSuccess && first == 0;
}

bool accepted(int* out, int expect) {
    const cudaError_t e = cudaGetLastError();
    int first = 0;
    CHECK(cudaMemcpy(&first, out, sizeof first, cudaMemcpyDeviceToHost));
    CHECK(cudaMemset(out, 0, 1024 * sizeof(int)));
    return e == cudaSuccess && first == expect;
}

int main() {
    require_device();
    int* out = nullptr;
    CHECK(cudaMalloc(&out, 1024 * sizeof(int)));
    CHECK(cudaMemset(out, 0, 1024 * sizeof(int)));
    float* fout = reinterpret_cast<float*>(out);
    long long wrong = 0;

    wrong += max_threads(reinterpret_cast<const void*>(plain)) != BOUND;
    wrong += max_threads(reinterpret_cast<const void*>(scaled<256, int>)) != 256;
    wrong += max_threads(reinterpret_cast<const void*>(static_cast<void (*)(float*)>(overloaded))) != 64;
    wrong += max_threads(reinterpret_cast<const void*>(static_cast<void (*)(int*)>(overloaded))) != 1024;
    wrong += max_threads(reinterpret_cast<const void*>(declared_first)) != 32;
    wrong += max_threads(reinterpret_cast<const void*>(unbounded)) != 1024;
    cudaFuncAttributes attributes{};
    CHECK(cudaFuncGetAttributes(&attributes, staged<float>));
    wrong += attributes.sharedSizeBytes != 1029 * sizeof(float) || attributes.maxThreadsPerBlock != 1024;
    CHECK(cudaFuncGetAttributes(&attributes, unbounded));
    wrong += attributes.sharedSizeBytes != 0;

    plain<<<1, 2 * BOUND>>>(out);
    wrong += !refused(out);
    plain<<<1, BOUND>>>(out);
    wrong += !accepted(out, 1);
    scaled<64><<<1, 128>>>(out, 1);
    wrong += !refused(out);
    scaled<64, int><<<1, 64>>>(out);
    wrong += !accepted(out, 128);
    overloaded<<<1, 128>>>(fout);
    wrong += !refused(out);
    overloaded<<<1, 128>>>(out);
    wrong += !accepted(out, 3);
    declared_first<<<dim3(1), dim3(8, 8)>>>(out);
    wrong += !refused(out);
    unbounded<<<1, 1024>>>(out);
    wrong += !accepted(out, 5);

    // By address: cudaLaunchKernel, and the occupancy calls.
    void* args[] = {&out};
    wrong += cudaLaunchKernel(reinterpret_cast<const void*>(plain), dim3(1), dim3(BOUND + 32), args, 0, 0) !=
             cudaErrorLaunchOutOfResources;
    wrong += !refused(out);
    // A bounded kernel's name still names it alone: its address is taken without a cast.
    auto pointer = &scaled<64, int>;
    pointer<<<1, 64>>>(out, 1);
    wrong += !accepted(out, 64);
    int blocks = -1;
    const cudaError_t over = cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, plain, 2 * BOUND, 0);
    wrong += over == cudaSuccess && blocks != 0;
    cudaGetLastError();
    CHECK(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, plain, BOUND, 0));
    wrong += blocks < 1;
    int grid = 0;
    int block = 0;
    CHECK(cudaOccupancyMaxPotentialBlockSize(&grid, &block, plain));
    wrong += block > BOUND || block < 32;

    CHECK(cudaDeviceSynchronize());
    CHECK(cudaFree(out));
    return report("launch_bounds", wrong);
}

__global__ void __launch_bounds__(32) declared_first(int* out) { out[threadIdx.x] = 6; }
