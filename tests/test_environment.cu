// What this machine lacks, one test each: ctest lists a skipped one by its name in the summary,
// so the reason for the other skips shows there without -V.
#include <cstdlib>
#include <string>

#include "support.hpp"

namespace {

TEST(Environment, HasACudaDevice) {
    const std::string missing = vokcu_test::missing_device();
    if (!missing.empty()) GTEST_SKIP() << missing << "; the tests that need a device skip";
}

TEST(Environment, HasPython3WithNumpyAndMatplotlib) {
    if (std::system("python3 -c 'import numpy, matplotlib' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 cannot import NumPy and matplotlib; the tests of tools/ndarray.py skip";
    }
}

}  // namespace
