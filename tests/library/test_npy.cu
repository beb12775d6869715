// The .npy writer: fwrite_ndarray's argument rules and result codes, the header NumPy expects,
// and files that NumPy itself loads back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support.hpp"

using vokcuda::cuarray;
using vokcu_test::capture_stdout;

namespace {

struct npy_case {
    std::vector<std::int32_t> dims;
    int elements;
    const char* loaded;  // what NumPy reports: version, shape, dtype, C order, the values
};

void fill(cuarray<std::int32_t>& shape, cuarray<float>& data, const std::vector<std::int32_t>& dims, int n) {
    shape.resize(static_cast<int>(dims.size()));
    for (std::size_t k = 0; k < dims.size(); ++k) shape.data[k] = dims[k];
    data.resize(n);
    for (int k = 0; k < n; ++k) data.data[k] = 0.5f * static_cast<float>(k) - 1.0f;
}

std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

const npy_case loadable[] = {
    {{2, 3}, 6, "(1, 0) (2, 3) <f4 True [-1.0, -0.5, 0.0, 0.5, 1.0, 1.5]"},
    {{7}, 7, "(1, 0) (7,) <f4 True [-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0]"},
    {{}, 1, "(1, 0) () <f4 True [-1.0]"},  // the one element the array file leaves out
    {{4, 0}, 0, "(1, 0) (4, 0) <f4 True []"},
    {{4, -1}, 0, "(1, 0) (4, 0) <f4 True []"},  // NumPy has no negative dimensions
    {{1, 2, 1, 2}, 4, "(1, 0) (1, 2, 1, 2) <f4 True [-1.0, -0.5, 0.0, 0.5]"},
};

TEST(Npy, HeadersAreNumpysAndElementsFollowAsTheyLie) {
    for (const npy_case& c : loadable) {
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        cuarray<std::int32_t> shape;
        cuarray<float> data;
        fill(shape, data, c.dims, c.elements);
        ASSERT_EQ(vokcuda::fwrite_npy(fp, &shape, &data), vokcuda::ndarray_ok);
        const long size = std::ftell(fp);
        std::rewind(fp);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
        std::fclose(fp);
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("\x93NUMPY\x01\x00", 8));
        const std::size_t header = bytes[8] | static_cast<std::size_t>(bytes[9]) << 8;
        EXPECT_EQ((10 + header) % 64, 0u);
        ASSERT_EQ(bytes.size(), 10 + header + 4 * static_cast<std::size_t>(c.elements));
        EXPECT_EQ(bytes[10 + header - 1], '\n');
        const std::string dict(bytes.begin() + 10, bytes.begin() + 10 + static_cast<long>(header));
        EXPECT_EQ(dict.rfind("{'descr': '<f4', 'fortran_order': False, 'shape': (", 0), 0u) << dict;
        EXPECT_EQ(std::memcmp(bytes.data() + 10 + header, data.data, 4 * static_cast<std::size_t>(c.elements)), 0);
    }
    // A shape too long for a 16-bit header length gets version 2.0 and its 32-bit length.
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    fill(shape, data, std::vector<std::int32_t>(30000, 1), 1);
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(vokcuda::fwrite_npy(fp, &shape, &data), vokcuda::ndarray_ok);
    std::rewind(fp);
    unsigned char head[12] = {};
    ASSERT_EQ(std::fread(head, 1, sizeof head, fp), sizeof head);
    std::fseek(fp, 0, SEEK_END);
    const std::size_t length = head[8] | head[9] << 8 | static_cast<std::size_t>(head[10]) << 16;
    EXPECT_EQ(head[6], 2);
    EXPECT_GT(length, 65535u);
    EXPECT_EQ(static_cast<std::size_t>(std::ftell(fp)), 12 + length + 4);
    std::fclose(fp);
}

TEST(Npy, ArgumentsFollowTheArrayFilesRules) {
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    fill(shape, data, {2, 3}, 6);
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = vokcuda::fwrite_npy(nullptr, &shape, &data); }), "fwrite_npy: fp=NULL\n");
    EXPECT_EQ(result, vokcuda::ndarray_null_stream);
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(vokcuda::fwrite_npy(fp, nullptr, &data), vokcuda::ndarray_null_array);
    EXPECT_EQ(vokcuda::fwrite_npy(fp, &shape, nullptr), vokcuda::ndarray_null_array);
    const struct {
        std::vector<std::int32_t> dims;
        int elements;
        const char* message;
    } mismatches[] = {
        {{2, 3}, 5, "fwrite_npy: buffer is size 5, while shape is size 6\n"},
        {{}, 0, "fwrite_npy: buffer is size 0, while shape is size 1\n"},
        {{4, -1}, 1, "fwrite_npy: buffer is size 1, while shape is size 0\n"},
        {{65536, 65536, 65536}, 3, "fwrite_npy: buffer is size 3, while shape is size 281474976710656\n"},
    };
    for (const auto& m : mismatches) {
        fill(shape, data, m.dims, m.elements);
        EXPECT_EQ(capture_stdout([&] { result = vokcuda::fwrite_npy(fp, &shape, &data); }), m.message);
        EXPECT_EQ(result, vokcuda::ndarray_size_mismatch);
    }
    EXPECT_EQ(std::ftell(fp), 0L) << "a refused array wrote something";
    std::fclose(fp);
    // A stream that takes nothing, and a full device that takes less than the file.
    fill(shape, data, {2, 3}, 6);
    FILE* ro = std::fopen("/dev/null", "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(vokcuda::fwrite_npy(ro, &shape, &data), vokcuda::ndarray_short_write);
    std::fclose(ro);
    FILE* full = std::fopen("/dev/full", "w");
    if (full != nullptr) {
        fill(shape, data, {1 << 20}, 1 << 20);
        EXPECT_EQ(vokcuda::fwrite_npy(full, &shape, &data), vokcuda::ndarray_short_write);
        std::fclose(full);
    }
}

TEST(Npy, NumpyLoadsWhatWasWritten) {
    if (run("python3 -c 'import numpy; print(1)' 2>/dev/null") != "1\n") {
        if (std::getenv("VOKCU_REQUIRE_PYTHON") != nullptr) FAIL() << "python3 lacks NumPy";
        GTEST_SKIP() << "python3 with NumPy is missing";
    }
    char dir[] = "/tmp/vokcu_npyXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string files, want;
    int k = 0;
    for (const npy_case& c : loadable) {
        const std::string path = std::string(dir) + "/a" + std::to_string(k++) + ".npy";
        FILE* fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        cuarray<std::int32_t> shape;
        cuarray<float> data;
        fill(shape, data, c.dims, c.elements);
        ASSERT_EQ(vokcuda::fwrite_npy(fp, &shape, &data), vokcuda::ndarray_ok);
        ASSERT_EQ(std::fclose(fp), 0);
        files += " " + path;
        want += std::string(c.loaded) + "\n";
    }
    const std::string script =
        "import sys, numpy as np\n"
        "for p in sys.argv[1:]:\n"
        "    with open(p, 'rb') as f: v = np.lib.format.read_magic(f)\n"
        "    a = np.load(p)\n"
        "    print(v, a.shape, a.dtype.str, a.flags.c_contiguous, a.ravel().tolist())\n";
    const std::string script_path = std::string(dir) + "/load.py";
    std::ofstream(script_path) << script;
    EXPECT_EQ(run("python3 " + script_path + files + " 2>&1"), want);
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
