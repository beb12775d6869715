// Runs the random-fill self-check in a temporary directory and reports its peak resident memory
// next to the 200 MB its two buffers need (one host array, one emulated device array).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <vokculib3/vokculib3.hpp>

#include "../tools/no_arguments.hpp"

int main(int argc, char** argv) {
    const int early = vokcu_tools::no_arguments(
        argc, argv,
        "Runs the random-fill self-check in a temporary directory and prints its peak resident memory\n"
        "beside the 200 MB of buffers it needs.");
    if (early >= 0) return early;
    char dir[] = "/tmp/vokcu_memoryXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || mkdir("test_scripts", 0755) != 0) return 1;
    vokcuda::test_dbuff_rand_dpr32();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::remove("test_scripts/test_dbuff_rand_dpr32.bin");
    rmdir("test_scripts");
    if (chdir("/") != 0 || rmdir(dir) != 0) return 1;
    const double peak_mb = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
    std::printf("peak resident memory: %.1f MB (buffers: 200.0 MB, ratio %.3f)\n", peak_mb, peak_mb / 200.0);
    return 0;
}
