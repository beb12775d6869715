// tools/ndarray.py reads what fwrite_ndarray wrote: shapes, statistics and .npy copies.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support.hpp"

namespace {

std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

// The data bytes of a .npy file (after its header).
std::string npy_data(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < 10 || all.compare(0, 6, "\x93NUMPY") != 0) return "";
    const std::size_t header = static_cast<unsigned char>(all[8]) | static_cast<std::size_t>(static_cast<unsigned char>(all[9])) << 8;
    return all.substr(10 + header);
}

TEST(NdarrayTool, ReadsWhatTheLibraryWrote) {
    if (run("python3 -c 'import numpy; print(1)' 2>/dev/null") != "1\n") GTEST_SKIP() << "python3 with NumPy is missing";
    char dir[] = "/tmp/vokcu_toolXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/records.bin";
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
    const std::string out = run("python3 " VOKCU_SOURCE_DIR "/tools/ndarray.py " + file + " --npy " + dir + "/npy");
    EXPECT_NE(out.find("record 0 at byte 0: rank 2, shape (3, 4), count 12, min 0, max 5.5, mean 2.75, std "
                       "1.72602626, nan 0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("record 1 at byte 60: rank 1, shape (3,), count 3, min -1, max 3, mean 1, std 2, nan 1"),
              std::string::npos)
        << out;
    const std::string first = npy_data(std::string(dir) + "/npy/record_0.npy");
    ASSERT_EQ(first.size(), 48u);
    float values[12];
    std::memcpy(values, first.data(), sizeof values);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(values[k], 0.5f * static_cast<float>(k));
    EXPECT_EQ(npy_data(std::string(dir) + "/npy/record_1.npy").size(), 12u);
    // A truncated file is reported, not read past its end.
    std::FILE* cut = std::fopen(file.c_str(), "r+b");
    ASSERT_EQ(ftruncate(fileno(cut), 50), 0);
    std::fclose(cut);
    EXPECT_NE(run("python3 " VOKCU_SOURCE_DIR "/tools/ndarray.py " + file + " 2>&1; echo status=$?").find("status=1"),
              std::string::npos);
    run(std::string("rm -rf ") + dir);
}

}  // namespace
