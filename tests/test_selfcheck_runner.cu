// The self-check runner: each routine's own lines unchanged, then its verdict, and a closing count
// with an exit status that tells a failed check from a passed one.
#include <sys/wait.h>

#include <cstdio>
#include <string>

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
    EXPECT_NE(r.out.find("== test_dprg32\n-- ok: prints nothing"), std::string::npos);
    EXPECT_NE(r.out.find("msec\n-- ok: the title and four timing lines"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 29), "\n10 of 10 self-checks passed\n");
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
    EXPECT_EQ(r.out.substr(r.out.size() - 28), "\n9 of 10 self-checks passed\n");
}

}  // namespace
