// Helpers shared by the test files: device presence, device buffers, captured output and leak
// checks. The same test bodies run on both backends; checks that need the emulator's controls
// are compiled for the host backend only.
#ifndef VOKCU_TESTS_SUPPORT_HPP
#define VOKCU_TESTS_SUPPORT_HPP

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <vokculib3/vokculib3.hpp>

namespace vokcu_test {

// Why there is no usable device ("" when there is one): the runtime's answer to the count.
inline std::string missing_device() {
    int count = 0;
    const cudaError_t e = cudaGetDeviceCount(&count);
    cudaGetLastError();
    if (e != cudaSuccess) return std::string("no CUDA device: ") + cudaGetErrorString(e);
    return count > 0 ? "" : "no CUDA device: the runtime counts none";
}

inline bool have_device() { return missing_device().empty(); }

#define VOKCU_REQUIRE_DEVICE() \
    if (!::vokcu_test::have_device()) GTEST_SKIP() << ::vokcu_test::missing_device()

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOKCU_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VOKCU_TEST_SANITIZED 1
#endif  // __has_feature(...)
#endif  // __SANITIZE_ADDRESS__ || __SANITIZE_THREAD__ / __has_feature

// Why a test that limits the address space (RLIMIT_AS) cannot run in this process, or null when
// it can: the sanitizers reserve terabytes of shadow memory up front, and valgrind's own
// allocator fails under a limit before the code under test runs.
inline const char* address_limit_blocker() {
#if defined(VOKCU_TEST_SANITIZED)
    return "a sanitizer's shadow memory does not fit under an address-space limit";
#else   // not sanitized
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && (std::strstr(preload, "vgpreload") != nullptr || std::strstr(preload, "valgrind") != nullptr)) {
        return "valgrind does not run under an address-space limit";
    }
    return nullptr;
#endif  // VOKCU_TEST_SANITIZED
}

#define VOKCU_REQUIRE_ADDRESS_LIMIT()                                                   \
    if (const char* vokcu_blocker = ::vokcu_test::address_limit_blocker(); vokcu_blocker) \
    GTEST_SKIP() << vokcu_blocker

// A device buffer that copies host vectors in and out and frees itself.
template <class T>
class device_buffer {
public:
    explicit device_buffer(std::size_t n) : n_(n) { cudaMalloc(reinterpret_cast<void**>(&p_), n * sizeof(T)); }
    explicit device_buffer(const std::vector<T>& v) : device_buffer(v.size()) { upload(v); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;
    ~device_buffer() { cudaFree(p_); }
    T* get() const { return p_; }
    int size() const { return static_cast<int>(n_); }
    void upload(const std::vector<T>& v) { cudaMemcpy(p_, v.data(), v.size() * sizeof(T), cudaMemcpyHostToDevice); }
    std::vector<T> download() const {
        std::vector<T> v(n_);
        cudaMemcpy(v.data(), p_, n_ * sizeof(T), cudaMemcpyDeviceToHost);
        return v;
    }

private:
    T* p_ = nullptr;
    std::size_t n_;
};

// Standard output written while fn runs.
inline std::string capture_stdout(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

#ifdef VOKCU_BACKEND_HOST
// Runs fn with the k-th next runtime call of kind `which` made to fail, and returns what fn
// printed. The failure is disarmed afterwards whether fn reached it or not; an error it left
// pending stays, for the test to check.
inline std::string with_failure(vokcuemu::call which, int k, const std::function<void()>& fn) {
    vokcuemu::fail_nth(which, k);
    std::string out = capture_stdout(fn);
    vokcuemu::clear_failures();
    return out;
}
#endif  // VOKCU_BACKEND_HOST

template <class T>
std::uint64_t bits(const T& v) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t), "scalar");
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof(T));
    return b;
}

// Runs fn with one worker and with all of them where the backend has workers.
template <class Fn>
void on_each_worker_count(Fn&& fn) {
#ifdef VOKCU_BACKEND_HOST
    for (int workers : {1, 0}) {
        vokcuemu::set_worker_count(workers);
        SCOPED_TRACE(workers == 1 ? "one worker" : "all workers");
        fn();
    }
    vokcuemu::set_worker_count(0);
#else   // VOKCU_BACKEND_CUDA
    fn();
#endif  // VOKCU_BACKEND_HOST
}

// Live device allocations, where the backend can count them.
inline long live_allocations() {
#ifdef VOKCU_BACKEND_HOST
    return static_cast<long>(vokcuemu::live_allocations());
#else  // VOKCU_BACKEND_CUDA
    return 0;
#endif  // VOKCU_BACKEND_HOST
}

// Fails the test when the scope ends with more or fewer live device allocations than it began.
class leak_check {
public:
    leak_check() : before_(live_allocations()) {}
    leak_check(const leak_check&) = delete;
    leak_check& operator=(const leak_check&) = delete;
    ~leak_check() { EXPECT_EQ(live_allocations(), before_) << "device allocations leaked"; }

private:
    long before_;
};

// A fresh temporary working directory for the scope; the random-fill self-check's file and its
// test_scripts directory are removed with it.
class scoped_workdir {
public:
    scoped_workdir() {
        char tmpl[] = "/tmp/vokcu_workdirXXXXXX";
        if (mkdtemp(tmpl) == nullptr || getcwd(old_, sizeof old_) == nullptr || chdir(tmpl) != 0) {
            ADD_FAILURE() << "cannot make a working directory";
            return;
        }
        dir_ = tmpl;
    }
    scoped_workdir(const scoped_workdir&) = delete;
    scoped_workdir& operator=(const scoped_workdir&) = delete;
    ~scoped_workdir() {
        if (dir_.empty()) return;
        std::remove("test_scripts/test_dbuff_rand_dpr32.bin");
        rmdir("test_scripts");
        if (chdir(old_) != 0) ADD_FAILURE() << "cannot return to " << old_;
        rmdir(dir_.c_str());
    }

private:
    std::string dir_;
    char old_[4096] = {};
};

// Resets the emulator's controls after each test that changes them.
class emulator_test : public testing::Test {
protected:
    void TearDown() override {
#ifdef VOKCU_BACKEND_HOST
        vokcuemu::clear_failures();
        vokcuemu::set_device_count(1);
        vokcuemu::set_device_capacity(std::size_t{2} << 30);
        vokcuemu::set_tiled_execution(true);
        vokcuemu::set_guard_bytes(0);
        vokcuemu::set_worker_count(0);
#endif  // VOKCU_BACKEND_HOST
        cudaGetLastError();
    }
};

}  // namespace vokcu_test

#endif  // VOKCU_TESTS_SUPPORT_HPP
