// tools/ndarray.py beside the library: the verdicts of fread_ndarray on hostile files, what it
// prints of what fwrite_ndarray wrote, plots of awkward records, one-line failures, and bounded
// memory on the random-fill self-check's file.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

struct outcome {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, -1 when the command did not exit normally
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A temporary directory, removed with everything in it at the end of the scope.
class temp_dir {
public:
    temp_dir() {
        char tmpl[] = "/tmp/vokcu_toolXXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// Runs a shell command with standard output and standard error kept apart.
outcome run(const std::string& command) {
    const temp_dir dir;
    const std::string out = dir / "out", err = dir / "err";
    const int raw = std::system((command + " >'" + out + "' 2>'" + err + "' </dev/null").c_str());
    const int status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {slurp(out), slurp(err), status};
}

const std::string tool = "python3 " VOKCU_SOURCE_DIR "/tools/ndarray.py";

// Skips a test when python3 lacks NumPy or matplotlib, unless VOKCU_REQUIRE_PYTHON is set (as CI
// sets it), where that is a failure.
#define VOKCU_REQUIRE_PYTHON()                                                                       \
    do {                                                                                             \
        static const bool have = run("python3 -c 'import numpy, matplotlib'").status == 0;           \
        if (!have && std::getenv("VOKCU_REQUIRE_PYTHON") != nullptr) FAIL() << "python3 lacks NumPy or matplotlib"; \
        if (!have) GTEST_SKIP() << "python3 with NumPy and matplotlib is missing";                   \
    } while (0)

void write_words(const std::string& path, const std::vector<std::uint32_t>& words, int extra_bytes) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    for (const std::uint32_t w : words) {
        const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                    static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
        std::fwrite(b, 1, 4, fp);
    }
    for (int k = 0; k < extra_bytes; ++k) std::fputc(0x11, fp);
    std::fclose(fp);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

constexpr std::uint32_t one = 0x3F800000u;  // 1.0f
constexpr std::uint32_t big = 0x7FFFFFFFu;  // the largest dimension

// Runs tools/ndarray.py's main() on each file in one interpreter, with and without --headers,
// leaving FILE.out, FILE.err and FILE.status (and FILE.headers for --headers' output): the same
// code as the command line, without an interpreter's start per file. An exception escaping
// main() is written as the status.
const char* const tool_driver =
    "import contextlib, io, sys\n"
    "sys.path.insert(0, '" VOKCU_SOURCE_DIR "/tools')\n"
    "sys.argv[0] = 'ndarray.py'\n"
    "import ndarray\n"
    "def run(argv):\n"
    "    out, err = io.StringIO(), io.StringIO()\n"
    "    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):\n"
    "        try:\n"
    "            status = ndarray.main(argv)\n"
    "        except SystemExit as e:\n"
    "            status = e.code\n"
    "        except BaseException as e:\n"
    "            status = 'raised ' + type(e).__name__ + ': ' + str(e)\n"
    "    return out.getvalue(), err.getvalue(), status\n"
    "for path in sys.argv[1:]:\n"
    "    out, err, status = run([path])\n"
    "    open(path + '.out', 'w').write(out)\n"
    "    open(path + '.err', 'w').write(err)\n"
    "    open(path + '.status', 'w').write(str(status))\n"
    "    open(path + '.headers', 'w').write(run([path, '--headers'])[0])\n";

// Every file, hostile or not, gets one verdict from both readers: the records read before it and
// either the end of the file or the first refused record, refused for the same reason. A
// refusal is one line on standard error and exit status 1; no input makes the tool loop or fail
// with a traceback.
TEST(NdarrayTool, HostileFilesGetTheLibraryReadersVerdict) {
    VOKCU_REQUIRE_PYTHON();
    const struct {
        const char* what;
        std::vector<std::uint32_t> words;
        int extra_bytes;
        int records;          // records accepted before the verdict
        const char* verdict;  // "" for the end of the file, else the refused record's fault
        long at;              // byte of the refused record
    } cases[] = {
        {"empty file", {}, 0, 0, "", 0},
        {"a partial rank", {}, 3, 0, "truncated", 0},
        {"rank 0, -1 and the lowest rank: the rank alone", {0, 0xFFFFFFFFu, 0x80000000u}, 0, 3, "", 0},
        {"zero and negative dimensions hold no elements", {1, 0, 2, 4, 0xFFFFFFFBu, 2, 0, 7}, 0, 3, "", 0},
        {"dimensions cut short", {3, 2, 2}, 0, 0, "truncated", 0},
        {"the largest rank with nothing after it", {big}, 0, 0, "truncated", 0},
        {"elements cut short", {1, 3, one, one}, 0, 0, "truncated", 0},
        {"the largest dimension with no elements", {1, big}, 0, 0, "truncated", 0},
        {"just under the element limit, no elements", {2, 46340, 46341}, 0, 0, "truncated", 0},
        {"just over the element limit", {2, 46341, 46341}, 0, 0, "malformed", 0},
        {"a product that wraps 64 bits negative", {3, big, 0x2AAAAAABu, 12}, 0, 0, "malformed", 0},
        {"a product that wraps 64 bits to zero", {4, 65536, 65536, 65536, 65536}, 0, 0, "malformed", 0},
        {"a zero dimension after an overflowing product", {5, 65536, 65536, 65536, 65536, 0}, 0, 1, "", 0},
        {"a negative dimension before the largest", {2, 0xFFFFFFFFu, big}, 0, 1, "", 0},
        {"a good record, then a partial rank", {1, 2, one, one}, 2, 1, "truncated", 16},
        {"a good record, then an overflowing one", {1, 1, one, 3, 65536, 65536, 65536}, 0, 1, "malformed", 12},
        {"a good record, then cut dimensions", {0, 1, 1, one, 2, 5}, 0, 2, "truncated", 16},
    };
    const temp_dir dir;
    ASSERT_TRUE(dir.ok());
    std::string files;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        write_words(dir / ("case" + std::to_string(k) + ".bin"), cases[k].words, cases[k].extra_bytes);
        files += " " + (dir / ("case" + std::to_string(k) + ".bin"));
    }
    std::ofstream(dir / "driver.py") << tool_driver;
    const outcome driver = run("python3 " + (dir / "driver.py") + files);
    ASSERT_EQ(driver.status, 0) << driver.err;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.what);
        const std::string file = dir / ("case" + std::to_string(k) + ".bin");
        const outcome lib = run(VOKCU_RECORDS_EXE " " + file);
        const std::string py_out = slurp(file + ".out"), py_err = slurp(file + ".err");
        const std::string py_status = slurp(file + ".status");
        if (lib.status == 2) {
            ADD_FAILURE() << "the library's reader failed: " << lib.out << lib.err;
            continue;
        }
        const std::vector<std::string> lib_lines = lines(lib.out);
        const bool refused = *c.verdict != '\0';
        EXPECT_EQ(lib.status, refused ? 1 : 0) << lib.out;
        ASSERT_EQ(lib_lines.size(), static_cast<std::size_t>(c.records) + (refused ? 1 : 0)) << lib.out;
        if (refused) {
            const std::string fault =
                "record " + std::to_string(c.records) + " at byte " + std::to_string(c.at) + ": " + c.verdict;
            EXPECT_EQ(lib_lines.back(), fault);
            // One line naming the file, the record and the same fault; nothing on standard output.
            EXPECT_EQ(py_status, "1");
            EXPECT_EQ(py_out, "");
            EXPECT_EQ(lines(py_err).size(), 1u) << py_err;
            EXPECT_EQ(py_err.rfind("ndarray.py: " + file + ": " + fault + ": ", 0), 0u) << py_err;
            continue;
        }
        EXPECT_EQ(py_status, "0") << py_err;
        EXPECT_EQ(py_err, "");
        if (c.records == 0) {
            EXPECT_EQ(py_out, file + ": no records, no elements\n");
            continue;
        }
        // Each line of the tool starts with the library's line for the same record; --headers
        // prints just those.
        const std::vector<std::string> py_lines = lines(py_out);
        ASSERT_EQ(py_lines.size(), lib_lines.size()) << py_out;
        for (std::size_t r = 0; r < py_lines.size(); ++r) {
            EXPECT_EQ(py_lines[r].rfind(lib_lines[r] + ", ", 0), 0u) << py_lines[r] << "\nvs " << lib_lines[r];
        }
        EXPECT_EQ(slurp(file + ".headers"), lib.out);
    }
}

// The .npy data bytes of a file (after its header).
std::string npy_data(const std::string& path) {
    const std::string all = slurp(path);
    if (all.size() < 10 || all.compare(0, 6, "\x93NUMPY") != 0) return "";
    const std::size_t header = static_cast<unsigned char>(all[8]) | static_cast<std::size_t>(static_cast<unsigned char>(all[9])) << 8;
    return all.substr(10 + header);
}

TEST(NdarrayTool, PrintsAndCopiesWhatTheLibraryWrote) {
    VOKCU_REQUIRE_PYTHON();
    const temp_dir dir;
    const std::string file = dir / "records.bin";
    FILE* fp = std::fopen(file.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    vokcuda::cuarray<std::int32_t> shape;
    vokcuda::cuarray<float> data;
    shape.resize(2);
    shape.data[0] = 3;
    shape.data[1] = 4;
    data.resize(12);
    for (int k = 0; k < 12; ++k) data.data[k] = 0.5f * static_cast<float>(k);
    ASSERT_EQ(vokcuda::fwrite_ndarray(fp, &shape, &data), 0);
    shape.resize(1);
    shape.data[0] = 3;
    data.resize(3);
    data.data[0] = -1.0f;
    data.data[1] = std::nanf("");
    data.data[2] = 3.0f;
    ASSERT_EQ(vokcuda::fwrite_ndarray(fp, &shape, &data), 0);
    std::fclose(fp);
    const outcome r = run(tool + " " + file + " --npy " + (dir / "npy"));
    EXPECT_EQ(r.status, 0) << r.err;
    // Shapes are plain integers, whatever NumPy's version; the statistics cover finite values.
    EXPECT_EQ(r.out,
              "record 0 at byte 0: rank 2, shape (3, 4), count 12, min 0, max 5.5, mean 2.75, std 1.72602626, "
              "nan 0, inf 0\n"
              "record 1 at byte 60: rank 1, shape (3,), count 3, min -1, max 3, mean 1, std 2, nan 1, inf 0\n");
    const std::string first = npy_data(dir / "npy/record_0.npy");
    ASSERT_EQ(first.size(), 48u);
    float values[12];
    std::memcpy(values, first.data(), sizeof values);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(values[k], 0.5f * static_cast<float>(k));
    const outcome loaded = run("python3 -c \"import numpy as np; a = np.load('" + (dir / "npy/record_0.npy") +
                               "'); print(a.shape, a.dtype, a[2, 3])\"");
    EXPECT_EQ(loaded.out, "(3, 4) float32 5.5\n") << loaded.err;
}

// Records with infinities and NaNs plot their finite values and say how many were left out;
// records without elements, and files without records, say so and succeed.
TEST(NdarrayTool, AwkwardRecordsPlotOrSayTheyHaveNoElements) {
    VOKCU_REQUIRE_PYTHON();
    const temp_dir dir;
    const std::uint32_t inf = 0x7F800000u, ninf = 0xFF800000u, nan = 0x7FC00000u;
    write_words(dir / "mixed.bin", {2, 2, 3, one, 0x40000000u, inf, ninf, nan, 0x40400000u, 1, 2, nan, nan, 2, 4, 0}, 0);
    const outcome mixed = run(tool + " " + (dir / "mixed.bin") + " --plot " + (dir / "mixed.png"));
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(mixed.err, "");
    EXPECT_NE(mixed.out.find("shape (2, 3), count 6, min 1, max 3, mean 2, std 0.816496581, nan 1, inf 2\n"),
              std::string::npos)
        << mixed.out;
    EXPECT_NE(mixed.out.find("shape (2,), count 2, no finite elements, nan 2, inf 0\n"), std::string::npos);
    EXPECT_NE(mixed.out.find("shape (4, 0), count 0, no elements\n"), std::string::npos);
    EXPECT_NE(mixed.out.find("record 0: 3 finite values in 3 bins, 3 non-finite left out, density none\n"),
              std::string::npos)
        << mixed.out;
    EXPECT_EQ(slurp(dir / "mixed.png").compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

    write_words(dir / "empty.bin", {}, 0);
    write_words(dir / "hollow.bin", {2, 4, 0, 0, 1, 0}, 0);
    for (const char* name : {"empty.bin", "hollow.bin"}) {
        const outcome r = run(tool + " " + (dir / name) + " --plot " + (dir / "none.png") + " --npy " + (dir / "npy"));
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_NE(r.out.find("no elements"), std::string::npos) << r.out;
        EXPECT_NE(access((dir / "none.png").c_str(), F_OK), 0) << "nothing to draw, yet a picture";
    }
}

TEST(NdarrayTool, UnreadableFilesAreOneLineAndStatusOne) {
    VOKCU_REQUIRE_PYTHON();
    const temp_dir dir;
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{dir / "missing.bin", "No such file or directory"}, {dir / ".", "Is a directory"},
                 {"/dev/null", "not a regular file"}};
    for (const auto& c : cases) {
        const outcome r = run(tool + " " + c.path);
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ndarray.py: " + c.path + ": " + c.reason + "\n");
    }
    // The issue's endless loop: a 16-byte header whose product wraps 64 bits, run as a command.
    write_words(dir / "wraps.bin", {3, big, 0x2AAAAAABu, 12}, 0);
    const outcome wraps = run(tool + " " + (dir / "wraps.bin"));
    EXPECT_EQ(wraps.status, 1);
    EXPECT_EQ(wraps.err.rfind("ndarray.py: " + (dir / "wraps.bin") + ": record 0 at byte 0: malformed: ", 0), 0u)
        << wraps.err;
    EXPECT_EQ(lines(wraps.err).size(), 1u);
    // A copy that cannot be written is one line too.
    write_words(dir / "one.bin", {1, 1, one}, 0);
    const outcome r = run(tool + " " + (dir / "one.bin") + " --npy /dev/null/npy");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos);
}

TEST(NdarrayTool, HelpShowsEveryOptionAndDensityChoicesAreChecked) {
    VOKCU_REQUIRE_PYTHON();
    const outcome help = run(tool + " --help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--plot", "--density", "--npy", "--headers", "examples:", "0:uniform,1:normal",
                             "exit status"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const outcome bad = run(tool + " x.bin --density 0:gamma");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("'0:gamma' is not INDEX:KIND"), std::string::npos) << bad.err;
}

// Without NumPy (or without matplotlib for --plot) the tool names the package and both ways to
// install it, and --help still works. The packages are hidden from the interpreter, so this runs
// whether or not python3 has them.
TEST(NdarrayTool, AMissingPackageIsNamedWithBothWaysToInstallIt) {
    const temp_dir dir;
    write_words(dir / "one.bin", {1, 1, one}, 0);
    const std::string hide = "python3 -c \"import sys; sys.modules[sys.argv[1]] = None; sys.argv = sys.argv[2:]; "
                             "exec(open(sys.argv[0]).read())\" ";
    const std::string script = VOKCU_SOURCE_DIR "/tools/ndarray.py ";
    const struct {
        const char* module;
        std::string args;
        const char* apt;
    } cases[] = {{"numpy", dir / "one.bin", "sudo apt-get install python3-numpy"},
                 {"matplotlib", (dir / "one.bin") + " --plot " + (dir / "p.png"), "sudo apt-get install python3-matplotlib"}};
    const bool have_numpy = run("python3 -c 'import numpy'").status == 0;
    for (const auto& c : cases) {
        if (std::string(c.module) == "matplotlib" && !have_numpy) continue;  // NumPy's message comes first
        const outcome r = run(hide + c.module + " " + script + c.args);
        EXPECT_EQ(r.status, 1) << c.module << r.err;
        EXPECT_EQ(r.out, "") << c.module;
        EXPECT_NE(r.err.find(c.apt), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("python3 -m pip install ") + c.module), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    }
    const outcome help = run(hide + "numpy " + script + "--help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("--plot"), std::string::npos);
}

// The self-check's 200 MB file: statistics, histograms and densities (inferred, then chosen)
// while the peak resident memory of the tool, memory-mapped pages included, stays under 1.5
// times one record.
class SelfCheckFile : public vokcu_test::emulator_test {
protected:
    vokcu_test::scoped_workdir workdir_;
};

TEST_F(SelfCheckFile, ReadsAndPlotsInBoundedMemory) {
    VOKCU_REQUIRE_PYTHON();
    VOKCU_REQUIRE_DEVICE();
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    vokcu_test::capture_stdout(vokcuda::test_dbuff_rand_dpr32);
    const std::string measured =
        "python3 -c 'import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]).returncode; "
        "print(\"peak\", resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024); sys.exit(r)' " +
        tool + " test_scripts/test_dbuff_rand_dpr32.bin --plot hist.png";
    const long record_bytes = 100000012L;
    for (const char* density : {"", " --density 0:none,1:uniform"}) {
        const outcome r = run(measured + density);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), 6u) << r.out;
        EXPECT_EQ(out[0].rfind("record 0 at byte 0: rank 2, shape (5000, 5000), count 25000000, min ", 0), 0u);
        EXPECT_EQ(out[1].rfind("record 1 at byte 100000012: rank 2, shape (5000, 5000), count 25000000, min ", 0), 0u);
        const bool inferred = *density == '\0';
        EXPECT_NE(out[2].find(inferred ? "density uniform" : "density none"), std::string::npos) << out[2];
        EXPECT_NE(out[3].find(inferred ? "density normal" : "density uniform"), std::string::npos) << out[3];
        EXPECT_EQ(out[4], "histograms written to hist.png");
        const long peak = std::atol(out[5].substr(5).c_str());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, record_bytes * 3 / 2) << "peak resident memory " << peak << " bytes";
        std::remove("hist.png");
    }
}

}  // namespace
