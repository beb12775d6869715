// The self-check runner: each routine's own lines unchanged, then its verdict, and a closing count
// with an exit status that tells a failed check from a passed one.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "../../tools/selfcheck_buffers.hpp"
#include "support.hpp"

namespace {

struct outcome {
    std::string out;
    int status;
};

outcome run_selfcheck() {
    FILE* p = popen(VOKCU_SELFCHECK_EXE " 2>&1", "r");
    outcome r{"", -1};
    if (p == nullptr) return r;
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, got);
    const int raw = pclose(p);
    r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

class SelfCheckRunner : public testing::Test {
protected:
    vokcu_test::scoped_workdir workdir_;
};

TEST_F(SelfCheckRunner, EveryRoutinePassesAndSaysSoAfterItsOwnLines) {
    VOKCU_REQUIRE_DEVICE();
    const outcome r = run_selfcheck();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("== test_cuarray\nq1.length=100\nerror: res=1\nsum of array: 4950\n-- ok: the 3 known "
                         "lines: \"error: res=1\" is the device copy's success code"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("abs(a)=1.4142\narg(a)=0.2500 pi\n-- ok: the 12 known lines"), std::string::npos);
    EXPECT_NE(r.out.find("== test_dprg32\n-- ran: it prints nothing and checks nothing"), std::string::npos);
    EXPECT_NE(r.out.find("msec\n-- ok: the title and four timing lines"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("== dbuff_sum (the runner's own check)\n-- ok: "), std::string::npos) << r.out;
    const std::string end = "\n9 of 9 self-checks passed\n"
                            "4 routines ran that check nothing: test_cuvec2f_1, test_cudavectf_logic1, test_dprg32, "
                            "test_dprg64\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos);
}

// A test_scripts that is a file leaves the random fill without its file: that check fails, the
// others pass, and the exit status says so.
TEST_F(SelfCheckRunner, AFailedCheckIsCountedAndSetsTheStatus) {
    VOKCU_REQUIRE_DEVICE();
    FILE* blocker = std::fopen("test_scripts", "w");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    const outcome r = run_selfcheck();
    std::remove("test_scripts");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n-- FAILED: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n8 of 9 self-checks passed\n"), std::string::npos) << r.out;
}

// The runner's checks of the buffer operations pass the library's and fail a broken fill, sum or
// min/max, whatever the size it breaks at.
TEST(SelfCheckBuffers, PassTheLibraryAndFailBrokenOperations) {
    VOKCU_REQUIRE_DEVICE();
    const long live = vokcu_test::live_allocations();
    EXPECT_EQ(vokcu_selfcheck::check_setall(vokcuda::dbuff_setall<float>), "");
    EXPECT_EQ(vokcu_selfcheck::check_sum(vokcuda::dbuff_sum<float>), "");
    EXPECT_EQ(vokcu_selfcheck::check_minmax(vokcuda::dbuff_minmax<float>), "");

    using vokcuda::dbuff_minmax;
    using vokcuda::dbuff_setall;
    using vokcuda::dbuff_sum;
    const vokcu_selfcheck::setall_fn setalls[] = {
        +[](float*, int, float, int, int) {},
        +[](float* b, int n, float v, int nb, int nt) { dbuff_setall(b, n - 1, v, nb, nt); },
        +[](float* b, int n, float v, int nb, int nt) { dbuff_setall(b, n, n > 50 ? 0.0f : v, nb, nt); }};
    for (const auto f : setalls) EXPECT_NE(vokcu_selfcheck::check_setall(f), "");
    const vokcu_selfcheck::sum_fn sums[] = {
        +[](float* b, int n) { return dbuff_sum(b, n) + 0.5f; },
        +[](float* b, int n) { return dbuff_sum(b, n - 1); },
        +[](float* b, int n) { return n > 50 ? 0.0f : dbuff_sum(b, n); }};
    for (const auto f : sums) EXPECT_NE(vokcu_selfcheck::check_sum(f), "");
    const vokcu_selfcheck::minmax_fn minmaxes[] = {
        +[](float* b, int n, float* lo, float* hi) { dbuff_minmax(b, n, hi, lo); },
        +[](float* b, int n, float* lo, float* hi) { dbuff_minmax(b, n / 2 + 1, lo, hi); },
        +[](float* b, int n, float* lo, float* hi) {
            dbuff_minmax(b, n, lo, hi);
            if (n > 50) *hi = *lo;
        }};
    for (const auto f : minmaxes) EXPECT_NE(vokcu_selfcheck::check_minmax(f), "");
    EXPECT_EQ(vokcu_test::live_allocations(), live);
}

}  // namespace
