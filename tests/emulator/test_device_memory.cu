// Device, managed, pitched and host memory, copies by address range, symbols. Behaviour a program
// relies on runs on both backends; the emulator's placement, checking mode and limits on the host.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support.hpp"

#ifdef VOKCU_BACKEND_HOST
#include "../../emulator/src/state.hpp"
#endif  // VOKCU_BACKEND_HOST

namespace {

class DeviceMemory : public vokcu_test::emulator_test {
protected:
    void TearDown() override {
#ifdef VOKCU_BACKEND_HOST
        vokcuemu::set_memory_checking(false);
#endif  // VOKCU_BACKEND_HOST
        emulator_test::TearDown();
    }
};

__device__ float coefficients[4];
__constant__ int scale;

__global__ void scaled_coefficients_kf(float* out) {
    const int i = threadIdx.x;
    if (i < 4) out[i] = coefficients[i] * static_cast<float>(scale);
}

// A host variable: no device symbol.
int host_only[4];

// A flag that kernels raise and the host reads through the symbol calls.
__device__ volatile int ready;

__global__ void raise_ready_kf() { ready = 1; }

__global__ void add_kf(int* p, int n, int v) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) p[i] += v;
}

// -- copies by range ---------------------------------------------------------------------------------

// cudaMemcpyDefault tells device from host memory by address, in every direction.
TEST_F(DeviceMemory, DefaultCopiesFollowTheAddresses) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    int* a = nullptr;
    int* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 4 * sizeof(int)), cudaSuccess);
    const int in[4] = {1, 2, 3, 4};
    int mid[4] = {};
    int out[4] = {};
    EXPECT_EQ(cudaMemcpy(a, in, sizeof in, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(b, a, sizeof in, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(mid, b, sizeof in, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(out, mid, sizeof in, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(std::memcmp(out, in, sizeof in), 0);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_TRUE(vokcuemu::detail::in_device_range(a));
    EXPECT_TRUE(vokcuemu::detail::in_device_range(a + 4));  // past its end, too
    EXPECT_FALSE(vokcuemu::detail::in_device_range(in));
    EXPECT_FALSE(vokcuemu::detail::in_device_range(&leaks));
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

#ifdef VOKCU_BACKEND_HOST
TEST_F(DeviceMemory, AllocationsAreTrackedAndCopiesChecked) {
    const std::size_t before = vokcuemu::live_allocations();
    int* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 4 * sizeof(int)), cudaSuccess);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
    EXPECT_EQ(vokcuemu::live_allocations(), before + 1);
    EXPECT_EQ(vokcuemu::device_of(p + 3), 0);
    const int in[4] = {1, 2, 3, 4};
    int out[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(cudaMemcpy(p, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
    // Ranges that run past the allocation, unknown pointers and a host pointer on the device side
    // fail with "invalid argument" and change nothing.
    EXPECT_EQ(cudaMemcpy(out, p, 5 * sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(p + 1, in, sizeof in, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(out, in, sizeof in, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(nullptr, in, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(out, p, 4, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(cudaMemcpy(out, p + 1, 3 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(cudaMemcpy(out, p, 0, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(cudaFree(p + 1), cudaErrorInvalidValue);
    EXPECT_EQ(vokcuemu::live_allocations(), before + 1);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // already freed
    EXPECT_EQ(vokcuemu::live_allocations(), before);
    EXPECT_EQ(vokcuemu::device_of(p), -1);
    void* q = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&q, 0), cudaSuccess);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 4), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(DeviceMemory, CapacityLimitGivesOutOfMemory) {
    vokcuemu::set_device_capacity(1 << 20);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 768 << 10), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 512 << 10), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&b, static_cast<std::size_t>(-1)), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 512 << 10), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

TEST_F(DeviceMemory, InjectedFailuresSurfaceWithTheirCodes) {
    void* a = nullptr;
    void* b = nullptr;
    const int three = 3;
    vokcuemu::fail_nth(vokcuemu::call::malloc, 2);
    EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(a, &three, sizeof three, cudaMemcpyHostToDevice), cudaSuccess);
    vokcuemu::fail_nth(vokcuemu::call::memcpy, 1, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    const int v = 7;
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    int back = 0;
    EXPECT_EQ(cudaMemcpy(&back, a, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, 3);  // the failed copy wrote nothing
    EXPECT_EQ(cudaMalloc(&b, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    cudaGetLastError();
}

// A device pointer past its allocation or to freed memory is never taken for host memory: every
// copy or fill through it fails and moves nothing.
TEST_F(DeviceMemory, StaleAndPastTheEndDevicePointersAreRejected) {
    const vokcu_test::leak_check leaks;
    int* live = nullptr;
    int* freed = nullptr;
    ASSERT_EQ(cudaMalloc(&live, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&freed, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    int host[4] = {7, 7, 7, 7};
    const struct {
        void* dst;
        const void* src;
        cudaMemcpyKind kind;
    } rows[] = {
        {host, live + 4, cudaMemcpyDefault},         {live + 4, host, cudaMemcpyDefault},
        {host, freed, cudaMemcpyDefault},            {freed, host, cudaMemcpyDefault},
        {host, freed, cudaMemcpyDeviceToHost},       {freed, host, cudaMemcpyHostToDevice},
        {host, freed, cudaMemcpyHostToHost},         {live, freed, cudaMemcpyHostToDevice},
        {host, live + 1000, cudaMemcpyDefault},      {live, freed, cudaMemcpyDefault},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cudaMemcpy(r.dst, r.src, sizeof(int), r.kind), cudaErrorInvalidValue) << (&r - rows);
    }
    EXPECT_EQ(cudaMemset(freed, 0, sizeof(int)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(live + 4, 0, sizeof(int)), cudaErrorInvalidValue);
    EXPECT_EQ(host[0], 7);
    EXPECT_EQ(cudaFree(live), cudaSuccess);
    // In checking mode freed addresses are not handed out again at once: a stale pointer stays
    // stale. (Otherwise an allocation of the same size before the next launch may get them.)
    vokcuemu::set_memory_checking(true);
    ASSERT_EQ(cudaMalloc(&freed, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    for (int i = 0; i < 64; ++i) {
        int* again = nullptr;
        ASSERT_EQ(cudaMalloc(&again, 4 * sizeof(int)), cudaSuccess);
        EXPECT_NE(again, freed);
        EXPECT_EQ(cudaFree(again), cudaSuccess);
    }
    vokcuemu::set_memory_checking(false);
    cudaGetLastError();
}

// Placement: 256-aligned starts normally; in checking mode 16-aligned starts, the end as close to
// the guard page as that allows.
TEST_F(DeviceMemory, CheckingModeEndsAllocationsAtTheGuardPage) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t sizes[] = {1, 100, 256, 4096, 5000, std::size_t{9} << 20};
    for (const bool checking : {false, true}) {
        vokcuemu::set_memory_checking(checking);
        EXPECT_EQ(vokcuemu::memory_checking(), checking);
        for (const std::size_t n : sizes) {
            char* p = nullptr;
            ASSERT_EQ(cudaMalloc(&p, n), cudaSuccess);
            const auto at = reinterpret_cast<std::uintptr_t>(p);
            if (checking) {
                const std::size_t gap = (16 - n % 16) % 16;  // between the end and the guard page
                EXPECT_EQ(at % 16, 0u) << n;
                EXPECT_EQ((at + n + gap) % static_cast<std::uintptr_t>(page), 0u) << n;
            } else {
                EXPECT_EQ(at % 256, 0u) << n;
            }
            if (n >= (std::size_t{8} << 20) && !checking) {
                EXPECT_EQ(at % (std::size_t{2} << 20), 0u) << "large allocations start on a huge page";
            }
            std::vector<char> bytes(n + 1, 'x');
            EXPECT_EQ(cudaMemcpy(p, bytes.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
            EXPECT_EQ(cudaMemcpy(p, bytes.data(), n + 1, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
            EXPECT_EQ(cudaFree(p), cudaSuccess);
        }
    }
    cudaGetLastError();
}

// Past the limit of guarded allocations, small ones share pages and everything keeps working.
TEST_F(DeviceMemory, ManyLiveAllocationsStayUsable) {
    const vokcu_test::leak_check leaks;
    const std::size_t n = vokcuemu::guarded_allocation_limit() + 300;
    std::vector<int*> all(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(cudaMalloc(&all[i], 2 * sizeof(int)), cudaSuccess) << i;
        const int v[2] = {static_cast<int>(i), -static_cast<int>(i)};
        ASSERT_EQ(cudaMemcpy(all[i], v, sizeof v, cudaMemcpyHostToDevice), cudaSuccess);
    }
    vokcuda::launch(add_kf, 1, 2, all[n - 1], 2, 10);
    for (std::size_t i = 0; i < n; i += 97) {
        int v[2] = {};
        ASSERT_EQ(cudaMemcpy(v, all[i], sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(v[0], static_cast<int>(i));
        EXPECT_EQ(v[1], -static_cast<int>(i));
    }
    int last[2] = {};
    ASSERT_EQ(cudaMemcpy(last, all[n - 1], sizeof last, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(last[0], static_cast<int>(n - 1) + 10);
    EXPECT_EQ(cudaMemcpy(last, all[n - 1], 3 * sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    for (int* p : all) ASSERT_EQ(cudaFree(p), cudaSuccess);
    cudaGetLastError();
}

// A free while another thread copies out of the allocation waits with closing its pages until
// the copy has ended: each copy either succeeds with the whole data or is refused.
TEST_F(DeviceMemory, FreeDuringCopiesNeverBreaksACopy) {
    const vokcu_test::leak_check leaks;
    const std::size_t n = std::size_t{16} << 20;
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0x5a, n), cudaSuccess);
    std::vector<char> out(n);
    int copies = 0;
    bool intact = true;
    std::thread copier([&] {
        while (cudaMemcpy(out.data(), d, n, cudaMemcpyDeviceToHost) == cudaSuccess) {
            ++copies;
            intact = intact && out[0] == 0x5a && out[n - 1] == 0x5a;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    copier.join();
    EXPECT_TRUE(intact) << copies << " copies";
}
#endif  // VOKCU_BACKEND_HOST

TEST_F(DeviceMemory, MemoryInfoFollowsAllocations) {
    VOKCU_REQUIRE_DEVICE();
    std::size_t free_before = 0;
    std::size_t total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_before, &total), cudaSuccess);
    EXPECT_LE(free_before, total);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, std::size_t{64} << 20), cudaSuccess);
    std::size_t free_after = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_after, &total), cudaSuccess);
    EXPECT_LE(free_after, free_before - (std::size_t{64} << 20));
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
    cudaGetLastError();
}

// -- managed and pitched memory ---------------------------------------------------------------------

TEST_F(DeviceMemory, ManagedMemoryIsSharedByHostAndKernels) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    int* m = nullptr;
    ASSERT_EQ(cudaMallocManaged(&m, 100 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 100; ++i) m[i] = i;
    vokcuda::launch(add_kf, 4, 32, m, 100, 5);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(m[i], i + 5);
    cudaPointerAttributes attr{};
    ASSERT_EQ(cudaPointerGetAttributes(&attr, m + 3), cudaSuccess);
    EXPECT_EQ(attr.type, cudaMemoryTypeManaged);
    int back = 0;
    EXPECT_EQ(cudaMemcpy(&back, m + 99, sizeof back, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(back, 104);
    EXPECT_EQ(cudaFree(m), cudaSuccess);
    void* q = nullptr;
    EXPECT_EQ(cudaMallocManaged(&q, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocManaged(&q, 16, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocManaged(&q, 16, cudaMemAttachSingle | cudaMemAttachHost), cudaErrorInvalidValue);
    EXPECT_EQ(q, nullptr);
    cudaGetLastError();
}

TEST_F(DeviceMemory, PitchedCopiesMoveRectangles) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    constexpr std::size_t w = 13;  // bytes per row
    constexpr std::size_t h = 5;
    char* d = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, w, h), cudaSuccess);
    EXPECT_GE(pitch, w);
    EXPECT_EQ(pitch % 256, 0u);
    // A host image with rows 20 bytes apart, copied in, filled partly, copied out to rows 16 apart.
    std::vector<char> in(20 * h);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i);
    ASSERT_EQ(cudaMemcpy2D(d, pitch, in.data(), 20, w, h, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(d + pitch, pitch, 0, 4, 2), cudaSuccess);  // rows 1 and 2, first 4 bytes
    std::vector<char> out(16 * h, 'z');
    ASSERT_EQ(cudaMemcpy2D(out.data(), 16, d, pitch, w, h, cudaMemcpyDeviceToHost), cudaSuccess);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < 16; ++c) {
            const char expect = c >= w ? 'z' : (r == 1 || r == 2) && c < 4 ? 0 : in[r * 20 + c];
            ASSERT_EQ(out[r * 16 + c], expect) << r << "," << c;
        }
    }
    const struct {
        std::size_t dpitch, spitch, width, height;
        int kind;
        cudaError_t expect;
    } rows[] = {
        {pitch, 10, w, h, cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},       // width > source pitch
        {8, 20, w, h, cudaMemcpyDeviceToHost, cudaErrorInvalidPitchValue},           // width > destination pitch
        {pitch, 20, w, h + 1, cudaMemcpyHostToDevice, cudaErrorInvalidValue},        // one row past the end
        {pitch, 20, pitch + 1, 1, cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},
        {pitch, 20, w, h, 9, cudaErrorInvalidMemcpyDirection},
        {pitch, 20, 0, h, cudaMemcpyHostToDevice, cudaSuccess},
    };
    std::vector<char> big(20 * (h + 1));
    for (const auto& r : rows) {
        EXPECT_EQ(cudaMemcpy2D(d, r.dpitch, big.data(), r.spitch, r.width, r.height, static_cast<cudaMemcpyKind>(r.kind)),
                  r.expect)
            << (&r - rows);
    }
    char* other = nullptr;
    EXPECT_EQ(cudaMallocPitch(&other, nullptr, w, h), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocPitch(&other, &pitch, static_cast<std::size_t>(-1) / 2, 4), cudaErrorMemoryAllocation);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    cudaGetLastError();
}

// A box of 3-D pitched memory: copied in from a host volume whose slices have a spare row, a
// smaller box inside filled, then a box at an offset copied out to a tight host volume.
TEST_F(DeviceMemory, ThreeDimensionalCopiesMoveBoxes) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    constexpr std::size_t w = 13, h = 4, d = 3;  // bytes, rows, slices
    cudaPitchedPtr dev{};
    ASSERT_EQ(cudaMalloc3D(&dev, make_cudaExtent(w, h, d)), cudaSuccess);
    EXPECT_GE(dev.pitch, w);
    EXPECT_EQ(dev.xsize, w);
    EXPECT_EQ(dev.ysize, h);
    // Host: rows 16 bytes apart, slices of 5 rows.
    std::vector<unsigned char> in(16 * 5 * d);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i);
    cudaMemcpy3DParms up{};
    up.srcPtr = make_cudaPitchedPtr(in.data(), 16, w, 5);
    up.dstPtr = dev;
    up.extent = make_cudaExtent(w, h, d);
    up.kind = cudaMemcpyHostToDevice;
    ASSERT_EQ(cudaMemcpy3D(&up), cudaSuccess);
    // Bytes 1..2 of rows 1..2 of slices 1..2 become 0xee.
    cudaPitchedPtr inner = dev;
    inner.ptr = static_cast<char*>(dev.ptr) + dev.pitch * h + dev.pitch + 1;
    ASSERT_EQ(cudaMemset3D(inner, 0xee, make_cudaExtent(2, 2, 2)), cudaSuccess);
    // Out: the box from (1, 1, 1), 6 bytes by 3 rows by 2 slices, at (0, 0, 0) of a tight volume.
    std::vector<unsigned char> out(6 * 3 * 2, 0);
    cudaMemcpy3DParms down{};
    down.srcPtr = dev;
    down.srcPos = make_cudaPos(1, 1, 1);
    down.dstPtr = make_cudaPitchedPtr(out.data(), 6, 6, 3);
    down.extent = make_cudaExtent(6, 3, 2);
    down.kind = cudaMemcpyDeviceToHost;
    ASSERT_EQ(cudaMemcpy3DAsync(&down, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (std::size_t z = 0; z < 2; ++z) {
        for (std::size_t y = 0; y < 3; ++y) {
            for (std::size_t x = 0; x < 6; ++x) {
                const std::size_t sx = x + 1, sy = y + 1, sz = z + 1;
                const bool filled = sx <= 2 && sy <= 2;
                const unsigned char expect = filled ? 0xee : in[sz * 80 + sy * 16 + sx];
                ASSERT_EQ(out[(z * 3 + y) * 6 + x], expect) << x << "," << y << "," << z;
            }
        }
    }
    cudaMemcpy3DParms none{};
    none.kind = cudaMemcpyDeviceToDevice;
    EXPECT_EQ(cudaMemcpy3D(&none), cudaSuccess);  // an empty extent moves nothing
    EXPECT_EQ(cudaMemcpy3D(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMalloc3D(nullptr, make_cudaExtent(w, h, d)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(dev.ptr), cudaSuccess);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
// Boxes that leave their rows, slices or allocation, arrays and bad kinds are refused before a
// byte moves.
TEST_F(DeviceMemory, ThreeDimensionalCopiesCheckTheirBoxes) {
    const vokcu_test::leak_check leaks;
    cudaPitchedPtr dev{};
    ASSERT_EQ(cudaMalloc3D(&dev, make_cudaExtent(16, 4, 3)), cudaSuccess);
    std::vector<char> host(dev.pitch * 4 * 4);
    const cudaPitchedPtr h = make_cudaPitchedPtr(host.data(), dev.pitch, 16, 4);
    const struct {
        cudaPos src_pos;
        cudaExtent extent;
        int kind;
        bool array;
        cudaError_t expect;
    } rows[] = {
        {{0, 0, 0}, {16, 4, 3}, cudaMemcpyDeviceToHost, false, cudaSuccess},
        {{0, 0, 2}, {16, 4, 1}, cudaMemcpyDeviceToHost, false, cudaSuccess},
        {{0, 0, 1}, {16, 4, 3}, cudaMemcpyDeviceToHost, false, cudaErrorInvalidValue},  // past the last slice
        {{0, 1, 0}, {16, 4, 2}, cudaMemcpyDeviceToHost, false, cudaErrorInvalidValue},  // rows leave the slice
        {{1, 0, 0}, {dev.pitch, 1, 1}, cudaMemcpyDeviceToHost, false, cudaErrorInvalidPitchValue},
        {{0, 0, 0}, {16, 4, 3}, 7, false, cudaErrorInvalidMemcpyDirection},
        {{0, 0, 0}, {16, 4, 3}, cudaMemcpyDeviceToHost, true, cudaErrorInvalidValue},
    };
    for (const auto& r : rows) {
        cudaMemcpy3DParms p{};
        p.srcPtr = dev;
        p.srcPos = r.src_pos;
        p.dstPtr = h;
        p.extent = r.extent;
        p.kind = static_cast<cudaMemcpyKind>(r.kind);
        if (r.array) p.srcArray = reinterpret_cast<cudaArray_t>(host.data());
        EXPECT_EQ(cudaMemcpy3D(&p), r.expect) << (&r - rows);
    }
    EXPECT_EQ(cudaMemset3D(dev, 0, make_cudaExtent(dev.pitch + 1, 1, 1)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset3D(dev, 0, make_cudaExtent(16, 4, 4)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset3D(dev, 0, make_cudaExtent(16, 5, 2)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset3DAsync(dev, 0, make_cudaExtent(16, 4, 3), reinterpret_cast<cudaStream_t>(0x7777)),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemset3DAsync(dev, 0, make_cudaExtent(16, 4, 3)), cudaSuccess);
    EXPECT_EQ(cudaFree(dev.ptr), cudaSuccess);
    cudaGetLastError();
}
#endif  // VOKCU_BACKEND_HOST

TEST_F(DeviceMemory, AsyncCopiesAndFillsInAStream) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    int* h = nullptr;
    ASSERT_EQ(cudaMallocHost(&h, 8 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemsetAsync(d, 0, 8 * sizeof(int), s), cudaSuccess);
    for (int i = 0; i < 8; ++i) h[i] = i;
    EXPECT_EQ(cudaMemcpyAsync(d, h, 4 * sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(h, d, 8 * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    const int expect[8] = {0, 1, 2, 3, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(h, expect, sizeof expect), 0);
    EXPECT_EQ(cudaMemsetAsync(d, 0, 9 * sizeof(int), s), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyAsync(h, d, 4, static_cast<cudaMemcpyKind>(20), s), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
}

// -- symbols --------------------------------------------------------------------------------------

TEST_F(DeviceMemory, SymbolsRoundTrip) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    const float c[4] = {1.5f, -2.0f, 0.25f, 8.0f};
    const int k = 3;
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, c, sizeof c), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(scale, &k, sizeof k), cudaSuccess);
    vokcu_test::device_buffer<float> out(4);
    vokcuda::launch(scaled_coefficients_kf, 1, 4, out.get());
    const std::vector<float> got = out.download();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c[i] * 3.0f) << i;
    // An offset writes part of the symbol; reading it back through the typed and the address form.
    const float two = 2.0f;
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, &two, sizeof two, 2 * sizeof(float)), cudaSuccess);
    float back[4] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(back, coefficients, sizeof back), cudaSuccess);
    EXPECT_EQ(back[2], 2.0f);
    EXPECT_EQ(back[3], 8.0f);
    void* address = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&address, coefficients), cudaSuccess);
    float last = 0;
    EXPECT_EQ(cudaMemcpy(&last, static_cast<float*>(address) + 3, sizeof last, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(last, 8.0f);
    std::size_t size = 0;
    EXPECT_EQ(cudaGetSymbolSize(&size, coefficients), cudaSuccess);
    EXPECT_EQ(size, sizeof(float) * 4);
    // Device to symbol, then errors: past the end, wrong direction, a temporary for a symbol.
    vokcu_test::device_buffer<float> src(std::vector<float>{9.0f, 9.0f, 9.0f, 9.0f});
    EXPECT_EQ(cudaMemcpyToSymbol(coefficients, src.get(), sizeof(float), 0, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpyToSymbolAsync(coefficients, src.get(), sizeof(float), sizeof(float), cudaMemcpyDefault),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyFromSymbol(back, coefficients, 2 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(back[0], 9.0f);
    EXPECT_EQ(back[1], 9.0f);
    EXPECT_EQ(cudaMemcpyToSymbol(coefficients, c, sizeof c, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyFromSymbol(back, coefficients, 4, 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(coefficients, c, 4, 0, cudaMemcpyDeviceToHost), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpyFromSymbol(back, coefficients, 4, 0, cudaMemcpyHostToDevice), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpyToSymbol(&scale, &k, sizeof k), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetSymbolAddress(&address, &scale), cudaErrorInvalidSymbol);
    // A variable that is not __device__ or __constant__ is no symbol, and stays as it was.
    host_only[0] = 5;
    EXPECT_EQ(cudaMemcpyToSymbol(host_only, c, sizeof c), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaMemcpyFromSymbol(back, host_only, sizeof back), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaMemcpyToSymbolAsync(host_only, c, sizeof c, 0, cudaMemcpyHostToDevice), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetSymbolAddress(&address, host_only), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetSymbolSize(&size, host_only), cudaErrorInvalidSymbol);
    EXPECT_EQ(host_only[0], 5);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaMemcpyToSymbol(scale, &k, sizeof k), cudaSuccess);  // not sticky
    // The untyped forms, given the variable's address, know its size too.
    EXPECT_EQ(cudaGetSymbolSize(&size, static_cast<const void*>(coefficients)), cudaSuccess);
    EXPECT_EQ(size, sizeof(float) * 4);
    EXPECT_EQ(cudaMemcpyToSymbol(static_cast<const void*>(coefficients), c, sizeof c + 1), cudaErrorInvalidValue);
    // A volatile variable is a symbol like any other.
    const int zero = 0;
    int flag = -1;
    ASSERT_EQ(cudaMemcpyToSymbol(ready, &zero, sizeof zero), cudaSuccess);
    ASSERT_EQ(cudaMemcpyFromSymbolAsync(&flag, ready, sizeof flag, 0, cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(flag, 0);
    vokcuda::launch(raise_ready_kf, 1, 1);
    ASSERT_EQ(cudaMemcpyFromSymbol(&flag, ready, sizeof flag), cudaSuccess);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(cudaMemcpyToSymbolAsync(ready, &zero, sizeof zero, 0, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaGetSymbolSize(&size, ready), cudaSuccess);
    EXPECT_EQ(size, sizeof(int));
    EXPECT_EQ(cudaGetSymbolAddress(&address, ready), cudaSuccess);
    cudaGetLastError();
}

// -- host memory --------------------------------------------------------------------------------------

TEST_F(DeviceMemory, PinnedAndRegisteredHostMemory) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    int* pinned = nullptr;
    ASSERT_EQ(cudaHostAlloc(&pinned, 64 * sizeof(int), cudaHostAllocMapped | cudaHostAllocPortable), cudaSuccess);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(vokcuemu::live_host_allocations(), 1u);
#endif  // VOKCU_BACKEND_HOST
    int* mapped = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&mapped, pinned, 0), cudaSuccess);
    for (int i = 0; i < 64; ++i) pinned[i] = i;
    vokcuda::launch(add_kf, 2, 32, mapped, 64, 1);  // a kernel writes host memory through the mapping
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(pinned[63], 64);
    unsigned int flags = 0;
    EXPECT_EQ(cudaHostGetFlags(&flags, pinned), cudaSuccess);
    EXPECT_NE(flags & cudaHostAllocPortable, 0u);
    cudaPointerAttributes attr{};
    ASSERT_EQ(cudaPointerGetAttributes(&attr, pinned), cudaSuccess);
    EXPECT_EQ(attr.type, cudaMemoryTypeHost);

    std::vector<int> plain(32, 0);
    void* const base = plain.data();
    ASSERT_EQ(cudaHostRegister(base, 32 * sizeof(int), cudaHostRegisterDefault), cudaSuccess);
    void* dev = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(&dev, plain.data() + 5, 0), cudaSuccess);
    EXPECT_NE(dev, nullptr);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    const struct {
        void* ptr;
        std::size_t size;
        unsigned int flags;
        cudaError_t expect;
    } registrations[] = {
        {nullptr, 16, 0, cudaErrorInvalidValue},
        {base, 0, 0, cudaErrorInvalidValue},
        {plain.data() + 8, 16, 0x100, cudaErrorInvalidValue},
        {base, 32 * sizeof(int), 0, cudaErrorHostMemoryAlreadyRegistered},
        {plain.data() + 31, 8, 0, cudaErrorHostMemoryAlreadyRegistered},  // overlaps the end
        {pinned, 16, 0, cudaErrorHostMemoryAlreadyRegistered},             // pinned already
    };
    for (const auto& r : registrations) {
        EXPECT_EQ(cudaHostRegister(r.ptr, r.size, r.flags), r.expect) << (&r - registrations);
    }
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaHostRegister(d, sizeof(int), 0), cudaErrorInvalidValue);  // device memory
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaHostGetDevicePointer(&dev, base, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostUnregister(plain.data() + 1), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaHostUnregister(base), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(base), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaHostGetDevicePointer(&dev, base, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(plain.data()), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    EXPECT_EQ(cudaHostAlloc(&pinned, 16, 0x40), cudaErrorInvalidValue);
#ifdef VOKCU_BACKEND_HOST
    EXPECT_EQ(vokcuemu::live_host_allocations(), 0u);
#endif  // VOKCU_BACKEND_HOST
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    cudaGetLastError();
}

#ifdef VOKCU_BACKEND_HOST
std::size_t mapped_bytes() {
    std::size_t pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Freed pinned memory is inaccessible: a kernel still writing through its mapping stops with an
// illegal address (on the calling thread and on the workers) instead of writing memory the heap
// hands out again. Pinned buffers allocated and freed in a loop keep few old pages reserved.
TEST_F(DeviceMemory, KernelsFaultOnFreedPinnedMemory) {
    const struct {
        int blocks, threads;
    } shapes[] = {{1, 32}, {16, 256}};
    for (const auto& shape : shapes) {
        int* h = nullptr;
        ASSERT_EQ(cudaHostAlloc(&h, 4096 * sizeof(int), cudaHostAllocMapped), cudaSuccess);
        EXPECT_FALSE(vokcuemu::detail::in_device_range(h));
        int* mapped = nullptr;
        ASSERT_EQ(cudaHostGetDevicePointer(&mapped, h, 0), cudaSuccess);
        ASSERT_EQ(cudaFreeHost(h), cudaSuccess);
        cudaPointerAttributes attr{};
        ASSERT_EQ(cudaPointerGetAttributes(&attr, mapped), cudaSuccess);
        EXPECT_EQ(attr.type, cudaMemoryTypeUnregistered);
        testing::internal::CaptureStderr();
        vokcuda::launch(add_kf, shape.blocks, shape.threads, mapped, 4096, 1);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << shape.blocks;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("illegal memory access"), std::string::npos) << err;
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    }
    const std::size_t before = mapped_bytes();
    for (int i = 0; i < 1000; ++i) {
        void* p = nullptr;
        ASSERT_EQ(cudaMallocHost(&p, std::size_t{1} << 20), cudaSuccess);
        ASSERT_EQ(cudaFreeHost(p), cudaSuccess);
    }
    EXPECT_LT(mapped_bytes(), before + (std::size_t{256} << 20));
    EXPECT_EQ(vokcuemu::live_host_allocations(), 0u);
    cudaGetLastError();
}
#endif  // VOKCU_BACKEND_HOST

TEST_F(DeviceMemory, PointerAttributes) {
    VOKCU_REQUIRE_DEVICE();
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
    cudaPointerAttributes attr{};
    ASSERT_EQ(cudaPointerGetAttributes(&attr, d + 2), cudaSuccess);
    EXPECT_EQ(attr.type, cudaMemoryTypeDevice);
    EXPECT_EQ(attr.device, 0);
    EXPECT_EQ(attr.devicePointer, static_cast<void*>(d + 2));
    int local = 0;
    ASSERT_EQ(cudaPointerGetAttributes(&attr, &local), cudaSuccess);
    EXPECT_EQ(attr.type, cudaMemoryTypeUnregistered);
    EXPECT_EQ(cudaPointerGetAttributes(nullptr, d), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    cudaGetLastError();
}

}  // namespace
