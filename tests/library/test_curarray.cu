// curarray: host resizing, the mirror's buffers across push and pull, adoption of device-side
// changes, device switching with two devices, the self-check and the failure paths.
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

#include "support.hpp"

using vokcuda::curarray;
using vokcu_test::capture_stdout;
using vokcu_test::leak_check;

namespace {

class Curarray : public vokcu_test::emulator_test {};

std::vector<int> host_values(const curarray<int>& a, int j) {
    return std::vector<int>(a.host_data[j], a.host_data[j] + a.lengths[j]);
}

// The device copy's two tables, read back.
struct device_tables {
    std::vector<int> lengths;
    std::vector<int*> buffers;
};

device_tables read_tables(const curarray<int>& a) {
    curarray<int>* image = static_cast<curarray<int>*>(::operator new(sizeof(curarray<int>)));
    cudaMemcpy(image, a.device_copy, sizeof(curarray<int>), cudaMemcpyDeviceToHost);
    device_tables t{std::vector<int>(static_cast<std::size_t>(a.count)),
                    std::vector<int*>(static_cast<std::size_t>(a.count))};
    cudaMemcpy(t.lengths.data(), image->lengths, t.lengths.size() * sizeof(int), cudaMemcpyDeviceToHost);
    cudaMemcpy(t.buffers.data(), image->device_data, t.buffers.size() * sizeof(int*), cudaMemcpyDeviceToHost);
    EXPECT_EQ(image->count, a.count);
    EXPECT_EQ(image->host_data, nullptr);
    EXPECT_EQ(image->device_copy, nullptr);
    ::operator delete(image);
    return t;
}

void fill(curarray<int>& a, int j, int length, int base) {
    a.resize(j, length);
    for (int k = 0; k < length; ++k) a.host_data[j][k] = base + k;
}

TEST(CurarrayHost, NewArrayAndResize) {
    curarray<int> a;
    EXPECT_EQ(a.device_id, -1);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.device_copy, nullptr);
    EXPECT_EQ(a.lengths, nullptr);
    EXPECT_EQ(vokcuda::curarray_device_delete(&a), vokcuda::curarray_ok);
    a.allocate(4);
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.device_id, -1);
    fill(a, 0, 3, 1);
    const int* before = a.host_data[0];
    a.resize(0, 3);  // the same length: nothing
    EXPECT_EQ(a.host_data[0], before);
    a.resize(0, 5);
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{1, 2, 3, 0, 0}));
    a.resize(0, 2);
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{1, 2}));
    a.resize(0, 0);
    EXPECT_EQ(a.host_data[0], nullptr);
    EXPECT_EQ(a.lengths[0], 0);
    for (const auto& bad : {std::pair<int, int>{4, 3}, {-1, 3}, {1, -2}}) {
        a.resize(bad.first, bad.second);
        EXPECT_EQ(a.lengths[1], 0);
    }
    fill(a, 3, 2, 7);
    a.allocate(2);  // a used array is released first
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.lengths[1], 0);
    EXPECT_THROW(a.allocate(-1), std::length_error);
    EXPECT_EQ(a.count, 2);
}

TEST_F(Curarray, PushKeepsUnchangedBuffersAndReplacesResizedOnes) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    curarray<int> a;
    a.allocate(4);
    fill(a, 0, 3, 10);
    fill(a, 1, 2, 20);
    fill(a, 3, 4, 40);  // sub-array 2 stays empty
    ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
    EXPECT_EQ(a.device_id, 0);
    EXPECT_EQ(a.device_data[2], nullptr);
    device_tables t = read_tables(a);
    EXPECT_EQ(t.lengths, (std::vector<int>{3, 2, 0, 4}));
    EXPECT_EQ(t.buffers, (std::vector<int*>(a.device_data, a.device_data + 4)));
    const std::vector<int*> first(a.device_data, a.device_data + 4);
    const long live = vokcu_test::live_allocations();
    a.resize(1, 6);
    a.host_data[0][0] = 99;
    ASSERT_EQ(vokcuda::curarray_push(&a), vokcuda::curarray_ok);
    EXPECT_EQ(a.device_data[0], first[0]);
    EXPECT_EQ(a.device_data[3], first[3]);
    EXPECT_NE(a.device_data[1], nullptr);
    EXPECT_EQ(vokcu_test::live_allocations(), live);  // the old buffer of sub-array 1 was freed
    t = read_tables(a);
    EXPECT_EQ(t.lengths, (std::vector<int>{3, 6, 0, 4}));
    EXPECT_EQ(t.buffers[1], a.device_data[1]);
    std::vector<int> dev(6);
    cudaMemcpy(dev.data(), a.device_data[1], 6 * sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(dev, (std::vector<int>{20, 21, 0, 0, 0, 0}));
    cudaMemcpy(dev.data(), a.device_data[0], 3 * sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(dev[0], 99);  // every non-empty sub-array is copied on every push
    a.resize(3, 0);
    ASSERT_EQ(vokcuda::curarray_push(&a), vokcuda::curarray_ok);
    EXPECT_EQ(a.device_data[3], nullptr);
    EXPECT_EQ(read_tables(a).lengths[3], 0);
    // A pull with nothing changed on the device allocates nothing and changes nothing.
    const std::vector<int*> hosts(a.host_data, a.host_data + 4);
    const long live_before_pull = vokcu_test::live_allocations();
    ASSERT_EQ(vokcuda::curarray_pull(&a), vokcuda::curarray_ok);
    EXPECT_EQ(std::vector<int*>(a.host_data, a.host_data + 4), hosts);
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{99, 11, 12}));
    EXPECT_EQ(host_values(a, 1), (std::vector<int>{20, 21, 0, 0, 0, 0}));
    EXPECT_EQ(vokcu_test::live_allocations(), live_before_pull);
}

__global__ void double_kf(curarray<int>* d) {
    vokcuda::grid_stride(d->count, [&](int i) {
        for (int k = 0; k < d->lengths[i]; ++k) d->device_data[i][k] *= 2;
    });
}

TEST_F(Curarray, KernelChangesArePulledBack) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    curarray<int> a;
    a.allocate(50);
    for (int j = 0; j < 50; ++j) fill(a, j, j % 7, j);
    ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
    vokcuda::launch(double_kf, 4, 3, a.device_copy);
    ASSERT_EQ(vokcuda::curarray_pull(&a), vokcuda::curarray_ok);
    for (int j = 0; j < 50; ++j) {
        for (int k = 0; k < j % 7; ++k) ASSERT_EQ(a.host_data[j][k], 2 * (j + k)) << j << "," << k;
    }
    // A device-side change of a length and a buffer is adopted; the host contents are replaced.
    int* replacement = nullptr;
    ASSERT_EQ(cudaMalloc(&replacement, 2 * sizeof(int)), cudaSuccess);
    const int values[2] = {-5, -6};
    cudaMemcpy(replacement, values, sizeof values, cudaMemcpyHostToDevice);
    int* old = a.device_data[3];
    curarray<int>* image = static_cast<curarray<int>*>(::operator new(sizeof(curarray<int>)));
    cudaMemcpy(image, a.device_copy, sizeof(curarray<int>), cudaMemcpyDeviceToHost);
    const int two = 2;
    cudaMemcpy(image->lengths + 3, &two, sizeof two, cudaMemcpyHostToDevice);
    cudaMemcpy(image->device_data + 3, &replacement, sizeof replacement, cudaMemcpyHostToDevice);
    ::operator delete(image);
    ASSERT_EQ(vokcuda::curarray_pull(&a), vokcuda::curarray_ok);
    EXPECT_EQ(a.device_data[3], replacement);
    EXPECT_EQ(a.lengths[3], 2);
    EXPECT_EQ(host_values(a, 3), (std::vector<int>{-5, -6}));
    cudaFree(old);  // pull adopts without freeing the buffer it replaced
}

TEST_F(Curarray, DeleteThenNewRebuildsFromHostContents) {
    VOKCU_REQUIRE_DEVICE();
    const long baseline = vokcu_test::live_allocations();
    {
        curarray<int> a;
        a.allocate(3);
        fill(a, 0, 2, 5);
        fill(a, 2, 1, 8);
        for (int cycle = 0; cycle < 3; ++cycle) {
            ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
            std::vector<int> dev(2);
            cudaMemcpy(dev.data(), a.device_data[0], 2 * sizeof(int), cudaMemcpyDeviceToHost);
            EXPECT_EQ(dev, (std::vector<int>{5, 6}));
            ASSERT_EQ(vokcuda::curarray_device_delete(&a), vokcuda::curarray_ok);
            EXPECT_EQ(a.device_id, -1);
            EXPECT_EQ(a.device_copy, nullptr);
            EXPECT_EQ(a.device_data[0], nullptr);
            EXPECT_EQ(host_values(a, 2), (std::vector<int>{8}));
            EXPECT_EQ(vokcu_test::live_allocations(), baseline);
        }
        ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
        ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);  // replaces the mirror
    }
    EXPECT_EQ(vokcu_test::live_allocations(), baseline);  // destruction released the mirror
}

TEST_F(Curarray, SelfCheckPrintsElevenLines) {
    VOKCU_REQUIRE_DEVICE();
    const leak_check leaks;
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = vokcuda::test_vokcurarray1(); }),
              "test_vokcurarray1:\n"
              "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
              "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n");
    EXPECT_EQ(result, 0);
}

TEST_F(Curarray, BadInput) {
    EXPECT_EQ(vokcuda::curarray_push<int>(nullptr), vokcuda::curarray_null);
    EXPECT_EQ(vokcuda::curarray_pull<int>(nullptr), vokcuda::curarray_null);
    EXPECT_EQ(vokcuda::curarray_device_delete<int>(nullptr), vokcuda::curarray_ok);
    EXPECT_EQ(vokcuda::curarray_device_new<int>(nullptr), vokcuda::curarray_null);
    curarray<int> a;
    a.allocate(2);
    EXPECT_EQ(vokcuda::curarray_push(&a), vokcuda::curarray_no_mirror);
    EXPECT_EQ(vokcuda::curarray_pull(&a), vokcuda::curarray_no_mirror);
}

// Runs in a child process whose address space cannot hold the tables of 2^27 sub-arrays.
[[noreturn]] void allocate_without_room() {
    const rlim_t limit = rlim_t{1} << 30;
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    curarray<int> a;
    a.allocate(3);
    a.resize(0, 2);
    a.allocate(1 << 27);  // releases the used array first, then cannot make its tables
    const bool empty = a.count == 0 && a.lengths == nullptr && a.host_data == nullptr && a.device_data == nullptr;
    a.resize(0, 5);  // on an empty array: nothing
    std::_Exit(empty ? 0 : 1);
}

// Tables larger than the machine's memory are refused at once, before they are touched.
TEST(CurarrayHost, TablesBeyondTheMachinesMemoryAreRefused) {
    const long long pages = sysconf(_SC_PHYS_PAGES);
    const long long page = sysconf(_SC_PAGESIZE);
    const long long per_entry = sizeof(int) + 2 * sizeof(int*);
    if (pages <= 0 || page <= 0 || pages / per_entry * page >= INT_MAX) {
        GTEST_SKIP() << "this machine's memory holds the largest tables";
    }
    curarray<int> a;
    a.allocate(3);
    a.allocate(INT_MAX);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.lengths, nullptr);
    EXPECT_EQ(a.host_data, nullptr);
    EXPECT_EQ(a.device_data, nullptr);
}

TEST(CurarrayHost, FailedTableAllocationLeavesAnEmptyArray) {
    VOKCU_REQUIRE_ADDRESS_LIMIT();
    EXPECT_EXIT(allocate_without_room(), testing::ExitedWithCode(0), "");
}

#ifdef VOKCU_BACKEND_HOST
TEST_F(Curarray, StaysOnItsDeviceAndRestoresTheCallers) {
    vokcuemu::set_device_count(2);
    const leak_check leaks;
    auto current = [] {
        int d = -1;
        cudaGetDevice(&d);
        return d;
    };
    {
        curarray<int> a;
        a.allocate(3);
        fill(a, 0, 4, 1);
        fill(a, 1, 2, 1);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
        ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        EXPECT_EQ(a.device_id, 1);
        EXPECT_EQ(vokcuemu::device_of(a.device_copy), 1);
        a.resize(0, 9);
        a.resize(2, 3);
        EXPECT_EQ(vokcuda::curarray_push(&a), vokcuda::curarray_ok);
        EXPECT_EQ(current(), 0);
        EXPECT_EQ(vokcuemu::device_of(a.device_data[0]), 1);
        EXPECT_EQ(vokcuemu::device_of(a.device_data[2]), 1);
        EXPECT_EQ(vokcuemu::live_allocations_on(0), 0u);
        EXPECT_EQ(vokcuda::curarray_pull(&a), vokcuda::curarray_ok);
        EXPECT_EQ(current(), 0);
        // A negative count throws from push and pull; the caller's device is still restored.
        a.count = -1;
        EXPECT_THROW(vokcuda::curarray_push(&a), std::bad_array_new_length);
        EXPECT_EQ(current(), 0);
        EXPECT_THROW(vokcuda::curarray_pull(&a), std::bad_array_new_length);
        EXPECT_EQ(current(), 0);
        a.count = 3;
        EXPECT_EQ(vokcuda::curarray_device_delete(&a), vokcuda::curarray_ok);
        EXPECT_EQ(current(), 0);
        EXPECT_EQ(vokcuemu::live_allocations_on(1), 0u);
        ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);  // on the device current now
        EXPECT_EQ(a.device_id, 0);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    }
    EXPECT_EQ(current(), 1);  // destruction restores the caller's device too
}

TEST_F(Curarray, RuntimeFailuresAreTrappedWithTheirMessages) {
    using vokcu_test::with_failure;
    constexpr vokcuemu::call memcpy = vokcuemu::call::memcpy;
    const leak_check leaks;
    curarray<int> a;
    a.allocate(2);
    fill(a, 0, 2, 1);
    fill(a, 1, 3, 4);
    ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
    // push: the read of the device copy fails, nothing changes.
    const std::vector<int*> buffers(a.device_data, a.device_data + 2);
    int result = 0;
    EXPECT_EQ(with_failure(memcpy, 1, [&] { result = vokcuda::curarray_push(&a); }),
              "curarray_push cuda error: :invalid argument\n");
    EXPECT_EQ(result, vokcuda::curarray_runtime_error);
    EXPECT_EQ(std::vector<int*>(a.device_data, a.device_data + 2), buffers);
    // push: a failed element copy is reported once at the end.
    EXPECT_EQ(with_failure(memcpy, 4, [&] { vokcuda::curarray_push(&a); }),
              "curarray_push cuda error: :invalid argument\n");
    // pull: each step's trap names it.
    const struct {
        int k;
        const char* out;
    } pulls[] = {{1, "dbg2 :invalid argument\n"}, {2, "dbg3 :invalid argument\n"}, {4, "0 dbg 2 :invalid argument\n"},
                 {5, "1 dbg 3 :invalid argument\n"}};
    for (const auto& p : pulls) {
        EXPECT_EQ(with_failure(memcpy, p.k, [&] { vokcuda::curarray_pull(&a); }), p.out) << p.k;
    }
    // delete: a copy that cannot be read back keeps the mirror for a later delete.
    with_failure(memcpy, 1, [&] { result = vokcuda::curarray_device_delete(&a); });
    EXPECT_EQ(result, vokcuda::curarray_unreadable);
    EXPECT_NE(a.device_copy, nullptr);
    cudaGetLastError();
    EXPECT_EQ(vokcuda::curarray_device_delete(&a), vokcuda::curarray_ok);
    // new: a mirror that cannot be released is kept, not overwritten.
    ASSERT_EQ(vokcuda::curarray_device_new(&a), vokcuda::curarray_ok);
    const curarray<int>* mirror = a.device_copy;
    const long live = vokcu_test::live_allocations();
    with_failure(memcpy, 1, [&] { result = vokcuda::curarray_device_new(&a); });
    EXPECT_EQ(result, vokcuda::curarray_unreadable);
    EXPECT_EQ(a.device_copy, mirror);
    EXPECT_EQ(vokcu_test::live_allocations(), live);
    cudaGetLastError();
    EXPECT_EQ(vokcuda::curarray_device_delete(&a), vokcuda::curarray_ok);
    // The self-check's traps report a failed mirror.
    const std::string out = with_failure(vokcuemu::call::malloc, 1, [] { vokcuda::test_vokcurarray1(); });
    EXPECT_EQ(out.rfind("test_vokcurarray1:\ndebug error trap 1: out of memory\n", 0), 0u) << out;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif  // VOKCU_BACKEND_HOST

}  // namespace
