// Runs every self-check routine of the library in a fixed order, each under a short heading.
// Creates ./test_scripts when it is missing, for the random-fill check's array file. Exits with
// status 1 when a routine that reports a result reports failure, or a GPU error is left pending.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <vokculib3/vokculib3.hpp>

namespace {

void heading(const char* name) { std::printf("\n== %s\n", name); }

}  // namespace

int main() {
    std::puts("VOKCULIB3 self-checks");
    int failures = 0;
    heading("test_vokcumath1");
    vokcuda::test_vokcumath1();
    heading("test_cucomp128_1");
    vokcuda::cmp::test_cucomp128_1();
    heading("test_cucomp64_1");
    vokcuda::cmp::test_cucomp64_1();
    heading("test_cuvec2f_1");
    vokcuda::test_cuvec2f_1();
    heading("test_cudavectf_logic1");
    vokcuda::test_cudavectf_logic1();
    heading("test_dprg32");
    vokcuda::test_dprg32();
    heading("test_dprg64");
    vokcuda::test_dprg64();
    heading("test_cuarray");
    vokcuda::test_cuarray();
    heading("test_vokcurarray1");
    if (vokcuda::test_vokcurarray1() != 0) {
        std::puts("test_vokcurarray1 reported a failure");
        ++failures;
    }
    heading("test_dbuff_rand_dpr32");
    if (mkdir("test_scripts", 0755) != 0 && errno != EEXIST) std::perror("mkdir test_scripts");
    vokcuda::test_dbuff_rand_dpr32();
    const cudaError_t pending = cudaGetLastError();
    if (pending != cudaSuccess) {
        std::printf("GPU error left pending: %s\n", cudaGetErrorString(pending));
        ++failures;
    }
    std::printf("\n%s\n", failures == 0 ? "all self-checks ran" : "a self-check failed");
    return failures == 0 ? 0 : 1;
}
