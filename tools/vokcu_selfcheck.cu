// Runs every self-check routine of the library in a fixed order, each under a short heading,
// then checks of its own of the buffer operations that no routine exercises. A routine's own
// lines pass through unchanged; after them a line starting with "--" says whether they are what
// the routine is known to print (and, for the random fill, whether its file has the known size,
// headers and first values). Routines that print nothing by design check nothing and are counted
// apart; without a GPU the routines and checks that need one are counted as not run. Ends with
// "N of M self-checks passed" and those counts; exits with status 1 when a check failed or left
// a GPU error pending. Creates ./test_scripts when it is missing, for the random-fill check's
// array file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <vokculib3/vokculib3.hpp>

#include "no_arguments.hpp"
#include "selfcheck_buffers.hpp"

namespace {

// Runs fn with standard output going to a temporary file, then prints what it wrote (so the
// routine's lines reach the terminal unchanged) and returns it. Without a temporary file the
// routine prints directly and `captured` is false.
struct run_result {
    std::string text;
    bool captured;
    int value;
};

template <class Fn>
run_result run_captured(Fn&& fn) {
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    const int saved = tmp != nullptr ? dup(STDOUT_FILENO) : -1;
    if (saved < 0 || dup2(fileno(tmp), STDOUT_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (tmp != nullptr) std::fclose(tmp);
        return {"", false, fn()};
    }
    const int value = fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(tmp);
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, tmp)) > 0;) text.append(buf, got);
    std::fclose(tmp);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return {text, true, value};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// "" when text is the known output, else where it first differs.
std::string compare_lines(const std::string& text, const std::string& known) {
    const std::vector<std::string> got = split_lines(text), want = split_lines(known);
    for (std::size_t k = 0; k < got.size() || k < want.size(); ++k) {
        if (k >= want.size()) return "line " + std::to_string(k + 1) + " \"" + got[k] + "\" is one too many";
        if (k >= got.size()) return "line " + std::to_string(k + 1) + " \"" + want[k] + "\" is missing";
        if (got[k] != want[k]) {
            return "line " + std::to_string(k + 1) + " is \"" + got[k] + "\" where \"" + want[k] + "\" is known";
        }
    }
    if (!text.empty() && text.back() != '\n') return "the last line has no newline";
    return "";
}

// The random-fill check's file: two records of rank 2 and shape 5000 x 5000, the first starting
// with the values the seed 15 gives on every backend.
std::string check_random_file(const char* path) {
    FILE* fp = std::fopen(path, "rb");
    if (fp == nullptr) return std::string("cannot open ") + path;
    std::string fault;
    std::fseek(fp, 0, SEEK_END);
    const long size = std::ftell(fp);
    if (size != 200000024L) fault = "the file has " + std::to_string(size) + " bytes where 200000024 are known";
    const struct {
        long at;
        std::uint32_t word;
        const char* what;
    } known[] = {{0, 2, "rank of record 0"},
                 {4, 5000, "first dimension of record 0"},
                 {8, 5000, "second dimension of record 0"},
                 {12, 0x3F54C9C2u, "element 0 (0.83120358)"},
                 {16, 0x3EA30236u, "element 1 (0.31837624)"},
                 {12 + 4 * 131072, 0x3F76E845u, "element 131072 (0.96448165)"},
                 {100000012, 2, "rank of record 1"},
                 {100000016, 5000, "first dimension of record 1"},
                 {100000020, 5000, "second dimension of record 1"}};
    for (const auto& k : known) {
        if (!fault.empty()) break;
        std::uint32_t word = 0;
        if (std::fseek(fp, k.at, SEEK_SET) != 0 || std::fread(&word, sizeof word, 1, fp) != 1) {
            fault = std::string("cannot read the ") + k.what;
        } else if (word != k.word) {
            char line[160];
            std::snprintf(line, sizeof line, "the %s is 0x%08X where 0x%08X is known", k.what, word, k.word);
            fault = line;
        }
    }
    std::fclose(fp);
    return fault;
}

struct tally {
    int passed = 0;
    int total = 0;
    bool device = true;
    std::vector<std::string> unchecked;  // routines that check nothing by design
    std::vector<std::string> not_run;    // needed a GPU, and there is none

    // Prints the verdict line of one check: "" for a match, else the fault found.
    void verdict(const std::string& fault, const std::string& what) {
        ++total;
        // Without a device no GPU work was done, and the runtime would only repeat why it has none.
        const cudaError_t pending = device ? cudaGetLastError() : cudaSuccess;
        if (fault.empty() && pending == cudaSuccess) {
            ++passed;
            std::printf("-- ok: %s\n", what.c_str());
        } else if (!fault.empty()) {
            std::printf("-- FAILED: %s\n", fault.c_str());
        } else {
            std::printf("-- FAILED: a GPU error was left pending: %s\n", cudaGetErrorString(pending));
        }
    }

    // Heading of a routine or check that needs a GPU; false (and counted as not run) without one.
    bool start(const char* name, bool needs_device) {
        std::printf("\n== %s\n", name);
        if (!needs_device || device) return true;
        not_run.push_back(name);
        std::printf("-- not run: it needs a CUDA device\n");
        return false;
    }

    // A routine whose whole output is fixed.
    template <class Fn>
    void lines(const char* name, bool needs_device, Fn&& fn, const char* known, const std::string& what,
               int known_value = 0) {
        if (!start(name, needs_device)) return;
        const run_result r = run_captured(fn);
        if (!r.captured) return verdict("its output could not be captured to be checked", what);
        std::string fault = compare_lines(r.text, known);
        if (fault.empty() && r.value != known_value) {
            fault = "it returned " + std::to_string(r.value) + " where " + std::to_string(known_value) + " is known";
        }
        verdict(fault, what);
    }

    // A routine that prints nothing and returns nothing: it runs, and there is nothing to check.
    template <class Fn>
    void silent(const char* name, Fn&& fn) {
        start(name, false);
        const run_result r = run_captured(fn);
        unchecked.push_back(name);
        if (r.captured && !r.text.empty()) {
            verdict("it printed " + std::to_string(split_lines(r.text).size()) + " lines where it prints none", "");
        } else {
            std::printf("-- ran: it prints nothing and checks nothing, as the library defines it\n");
        }
    }

    // One of the runner's own checks of a buffer operation.
    template <class Check>
    void own(const char* name, Check&& check, const std::string& what) {
        if (start(name, true)) verdict(check(), what);
    }

    static std::string names(const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& n : v) s += (s.empty() ? "" : ", ") + n;
        return s;
    }

    int finish() const {
        std::printf("\n%d of %d self-checks passed\n", passed, total);
        if (!unchecked.empty()) {
            std::printf("%zu routines ran that check nothing: %s\n", unchecked.size(), names(unchecked).c_str());
        }
        if (!not_run.empty()) {
            std::printf("%zu not run, for want of a CUDA device: %s\n", not_run.size(), names(not_run).c_str());
        }
        return passed == total ? 0 : 1;
    }
};

const char* const cucomp_lines =
    "a=1.0000 + 1.0000i\n"
    "b=1.0000 + -1.0000i\n"
    "c=a+b: c=2.0000 + 0.0000i\n"
    "c=a-b: c=0.0000 + 2.0000i\n"
    "c=a*b: c=2.0000 + 0.0000i\n"
    "c=a/b: c=0.0000 + 1.0000i\n"
    "abs(a)=1.4142\n"
    "arg(a)=0.2500 pi\n";

template <void (*F)()>
int returns_zero() {
    F();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int early = vokcu_tools::no_arguments(
        argc, argv,
        "Runs every self-check routine of the library and checks what each prints, then checks the buffer\n"
        "operations. Writes ./test_scripts/test_dbuff_rand_dpr32.bin (200 MB). Exit status 1 when a check failed.");
    if (early >= 0) return early;
    std::puts("VOKCULIB3 self-checks");
    tally t;
    int devices = 0;
    const cudaError_t probe = cudaGetDeviceCount(&devices);
    cudaGetLastError();
    if (probe != cudaSuccess || devices == 0) {
        t.device = false;
        std::printf("no CUDA device (%s): the routines that need one are not run\n",
                    probe != cudaSuccess ? cudaGetErrorString(probe) : "none found");
    }
    t.lines("test_vokcumath1", false, returns_zero<vokcuda::test_vokcumath1>, "pi = 3.1415926535897936\n",
            "the library's pi, one unit in the last place above the double nearest to pi");
    t.lines("test_cucomp128_1", false, returns_zero<vokcuda::cmp::test_cucomp128_1>,
            (std::string("sizeof float=32\nsizeof double=64\nsizeof complex=128\nsizeof cucomp128=128\n") + cucomp_lines)
                .c_str(),
            "the 12 known lines (sizes in bits, then the results for a = 1 + i, b = 1 - i)");
    t.lines("test_cucomp64_1", false, returns_zero<vokcuda::cmp::test_cucomp64_1>,
            (std::string("sizeof float=32\nsizeof double=64\nsizeof complex64=64\n") + cucomp_lines).c_str(),
            "the 11 known lines (sizes in bits, then the results for a = 1 + i, b = 1 - i)");
    t.silent("test_cuvec2f_1", returns_zero<vokcuda::test_cuvec2f_1>);
    t.silent("test_cudavectf_logic1", returns_zero<vokcuda::test_cudavectf_logic1>);
    t.silent("test_dprg32", returns_zero<vokcuda::test_dprg32>);
    t.silent("test_dprg64", returns_zero<vokcuda::test_dprg64>);
    t.lines("test_cuarray", true, returns_zero<vokcuda::test_cuarray>, "q1.length=100\nerror: res=1\nsum of array: 4950\n",
            "the 3 known lines: \"error: res=1\" is the device copy's success code, and 0 + 1 + ... + 99 = 4950");
    t.lines("test_vokcurarray1", true, vokcuda::test_vokcurarray1,
            "test_vokcurarray1:\n"
            "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
            "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n",
            "the 11 known lines, and the result 0 (no runtime error)");

    if (t.start("test_dbuff_rand_dpr32", true)) {
        const char* const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
        if (mkdir("test_scripts", 0755) != 0 && errno != EEXIST) std::perror("mkdir test_scripts");
        const run_result r = run_captured(returns_zero<vokcuda::test_dbuff_rand_dpr32>);
        const std::regex timing(
            "Tests of dbuff_rand_dpr32\\.\\.\\.\n"
            "dbuff_rand_dpr32 exec time: [0-9]+\\.[0-9]{3} msec\n"
            "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n"
            "dbuff_rand_dpr32n exec time: [0-9]+\\.[0-9]{3} msec\n"
            "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n");
        std::string fault;
        if (!r.captured) {
            fault = "its output could not be captured to be checked";
        } else if (!std::regex_match(r.text, timing)) {
            fault = "its lines are not the title and the four timing lines";
        } else {
            fault = check_random_file(path);
        }
        t.verdict(fault,
                  "the title and four timing lines (processor time of all threads), and the file's 200000024 bytes: "
                  "two records of shape (5000, 5000), the first starting with the known uniform values");
    }

    t.own("dbuff_setall (the runner's own check)", [] { return vokcu_selfcheck::check_setall(vokcuda::dbuff_setall<float>); },
          "every element of buffers of 1, 37 and 100003 floats holds the value");
    t.own("dbuff_sum (the runner's own check)", [] { return vokcu_selfcheck::check_sum(vokcuda::dbuff_sum<float>); },
          "the exact sums of 1, 37 and 100003 known floats");
    t.own("dbuff_minmax (the runner's own check)", [] { return vokcu_selfcheck::check_minmax(vokcuda::dbuff_minmax<float>); },
          "the known least and greatest of 1, 20 and 100003 floats");
    return t.finish();
}
