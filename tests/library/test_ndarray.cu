// The array file: byte-exact records, messages, short writes, the reader, and the random-fill
// self-check's file.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.hpp"

using vokcuda::cuarray;
using vokcu_test::capture_stdout;

namespace {

cuarray<std::int32_t>* make_shape(cuarray<std::int32_t>& s, std::vector<std::int32_t> dims) {
    s.resize(static_cast<int>(dims.size()));
    for (std::size_t k = 0; k < dims.size(); ++k) s.data[k] = dims[k];
    return &s;
}

cuarray<float>* make_data(cuarray<float>& d, int n) {
    d.resize(n);
    for (int k = 0; k < n; ++k) d.data[k] = 0.5f * static_cast<float>(k) - 1.0f;
    return &d;
}

std::vector<unsigned char> bytes_of(FILE* fp) {
    std::fflush(fp);
    std::rewind(fp);
    std::vector<unsigned char> out;
    int c;
    while ((c = std::fgetc(fp)) != EOF) out.push_back(static_cast<unsigned char>(c));
    return out;
}

void append_int(std::vector<unsigned char>& v, std::int32_t x) {
    for (int b = 0; b < 4; ++b) v.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(x) >> (8 * b)));
}

struct record_case {
    std::vector<std::int32_t> dims;
    int elements;
    int result;
    std::size_t bytes;
    const char* message;
};

TEST(Ndarray, RecordsAreByteExact) {
    const record_case cases[] = {
        {{2, 3}, 6, 0, 36, ""},
        {{2, 3}, 5, -2, 0, "fwrite_ndarray: buffer is size 5, while shape is size 6\n"},
        {{4, 0}, 0, 0, 12, ""},
        {{4, -1}, 0, 0, 12, ""},
        {{0, 4}, 0, 0, 12, ""},
        {{}, 1, 0, 4, ""},
        {{}, 0, -2, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
        {{65536, 65536, 65536}, 3, -2, 0, "fwrite_ndarray: buffer is size 3, while shape is size 281474976710656\n"},
        {{7}, 7, 0, 36, ""},
    };
    for (const record_case& c : cases) {
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        cuarray<std::int32_t> shape;
        cuarray<float> data;
        int result = 99;
        const std::string out = capture_stdout(
            [&] { result = vokcuda::fwrite_ndarray(fp, make_shape(shape, c.dims), make_data(data, c.elements)); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.message);
        const std::vector<unsigned char> got = bytes_of(fp);
        ASSERT_EQ(got.size(), c.bytes);
        if (c.bytes > 0) {
            std::vector<unsigned char> want;
            append_int(want, static_cast<std::int32_t>(c.dims.size()));
            for (const std::int32_t d : c.dims) append_int(want, d);
            if (c.bytes > want.size()) {
                for (int k = 0; k < c.elements; ++k) {
                    std::uint32_t b;
                    std::memcpy(&b, &data.data[k], 4);
                    append_int(want, static_cast<std::int32_t>(b));
                }
            }
            EXPECT_EQ(got, want);
        }
        std::fclose(fp);
    }
}

TEST(Ndarray, RecordsFollowOneAnotherAndReadBack) {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    cuarray<std::int32_t> s1, s2, s3;
    cuarray<float> d1, d2, d3;
    ASSERT_EQ(vokcuda::fwrite_ndarray(fp, make_shape(s1, {2, 3}), make_data(d1, 6)), 0);
    ASSERT_EQ(vokcuda::fwrite_ndarray(fp, make_shape(s2, {4, 0}), make_data(d2, 0)), 0);
    ASSERT_EQ(vokcuda::fwrite_ndarray(fp, make_shape(s3, {}), make_data(d3, 1)), 0);
    EXPECT_EQ(bytes_of(fp).size(), 36u + 12u + 4u);
    std::rewind(fp);
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    ASSERT_EQ(vokcuda::fread_ndarray(fp, &shape, &data), 0);
    EXPECT_EQ(std::vector<std::int32_t>(shape.data, shape.data + shape.length), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(std::vector<float>(data.data, data.data + data.length), std::vector<float>(d1.data, d1.data + 6));
    ASSERT_EQ(vokcuda::fread_ndarray(fp, &shape, &data), 0);
    EXPECT_EQ(shape.length, 2);
    EXPECT_EQ(shape.data[1], 0);
    EXPECT_EQ(data.length, 0);
    ASSERT_EQ(vokcuda::fread_ndarray(fp, &shape, &data), 0);
    EXPECT_EQ(shape.length, 0);
    EXPECT_EQ(data.length, 0);
    EXPECT_EQ(vokcuda::fread_ndarray(fp, &shape, &data), vokcuda::ndarray_end_of_file);
    std::fclose(fp);
}

TEST(Ndarray, ReaderRefusesTruncatedAndMalformedRecords) {
    const struct {
        std::vector<std::int32_t> words;
        int extra_bytes;  // a partial word at the end
        int result;
    } cases[] = {
        {{}, 2, vokcuda::ndarray_truncated},
        {{2, 3}, 0, vokcuda::ndarray_truncated},
        {{2, 3, 2, 0, 0, 0, 0}, 0, vokcuda::ndarray_truncated},
        {{3, 65536, 65536, 65536}, 0, vokcuda::ndarray_malformed},
        {{100000000}, 0, vokcuda::ndarray_truncated},
        {{1, 0x7fffffff}, 0, vokcuda::ndarray_truncated},  // 8 bytes that claim 8 GB of elements
        {{2, 3, 2, 1, 2, 3}, 0, vokcuda::ndarray_truncated},
    };
    for (const auto& c : cases) {
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        if (!c.words.empty()) std::fwrite(c.words.data(), 4, c.words.size(), fp);
        for (int k = 0; k < c.extra_bytes; ++k) std::fputc(1, fp);
        std::rewind(fp);
        cuarray<std::int32_t> shape;
        cuarray<float> data;
        make_shape(shape, {9});
        EXPECT_EQ(vokcuda::fread_ndarray(fp, &shape, &data), c.result);
        EXPECT_EQ(shape.length, 1);  // left as it was
        EXPECT_EQ(shape.data[0], 9);
        std::fclose(fp);
    }
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    EXPECT_EQ(vokcuda::fread_ndarray<float>(nullptr, &shape, &data), vokcuda::ndarray_null_stream);
}

// A stream that fails to read is not mistaken for the end of the file.
TEST(Ndarray, ReadErrorsHaveTheirOwnCode) {
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    make_shape(shape, {9});
    FILE* dir = std::fopen("/", "r");  // opens, but every read fails
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(vokcuda::fread_ndarray(dir, &shape, &data), vokcuda::ndarray_read_error);
    std::fclose(dir);
    FILE* wo = std::tmpfile();
    ASSERT_NE(wo, nullptr);
    ASSERT_EQ(vokcuda::fwrite_ndarray(wo, &shape, make_data(data, 9)), 0);
    std::rewind(wo);
    FILE* out = fdopen(dup(fileno(wo)), "w");  // the same file, through a stream that cannot read
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(vokcuda::fread_ndarray(out, &shape, &data), vokcuda::ndarray_read_error);
    EXPECT_EQ(shape.length, 1);
    EXPECT_EQ(data.length, 9);
    std::fclose(out);
    std::fclose(wo);
}

// Limits the address space to what the process uses now plus `extra` bytes.
bool limit_address_space(std::size_t extra) {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1;
    if (statm != nullptr) std::fclose(statm);
    if (!read) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    const rlimit rl{limit, limit};
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

FILE* stream_of(const std::vector<std::int32_t>& words) {
    FILE* fp = std::tmpfile();
    if (fp == nullptr) return nullptr;
    std::fwrite(words.data(), 4, words.size(), fp);
    std::rewind(fp);
    return fp;
}

// Runs in a child process with 256 MB of address space to spare: a header that claims gigabytes
// must cost no more than the bytes the file holds, and a record too large for memory is refused
// with a code, never an exception.
[[noreturn]] void read_hostile_headers() {
    if (!limit_address_space(std::size_t{256} << 20)) std::_Exit(10);
    int failures = 0;
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    FILE* tiny = stream_of({1, 0x7fffffff});  // rank 1, dimension 2^31 - 1, no elements
    if (vokcuda::fread_ndarray(tiny, &shape, &data) != vokcuda::ndarray_truncated) failures |= 1;
    std::fclose(tiny);
    // The same header after a good record.
    FILE* middle = stream_of({2, 1, 2, 0x3f800000, 0x40000000, 1, 0x7fffffff});
    if (vokcuda::fread_ndarray(middle, &shape, &data) != vokcuda::ndarray_ok || data.length != 2) failures |= 2;
    if (vokcuda::fread_ndarray(middle, &shape, &data) != vokcuda::ndarray_truncated || data.length != 2) failures |= 4;
    std::fclose(middle);
    // A (sparse) file that does hold 2 GB of elements, which the address space cannot take.
    FILE* large = stream_of({1, 500000000});
    if (large == nullptr || ftruncate(fileno(large), 8 + 2000000000LL) != 0) std::_Exit(11);
    if (vokcuda::fread_ndarray(large, &shape, &data) != vokcuda::ndarray_no_memory || data.length != 2) failures |= 8;
    std::fclose(large);
    std::_Exit(failures);
}

TEST(Ndarray, HostileHeadersCostOnlyTheBytesPresent) {
    VOKCU_REQUIRE_ADDRESS_LIMIT();
    EXPECT_EXIT(read_hostile_headers(), testing::ExitedWithCode(0), "");
}

TEST(Ndarray, FailuresAreNeverSilent) {
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    make_shape(shape, {2, 3});
    make_data(data, 6);
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = vokcuda::fwrite_ndarray(nullptr, &shape, &data); }),
              "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(result, vokcuda::ndarray_null_stream);
    EXPECT_EQ(vokcuda::fwrite_ndarray<float>(stdout, nullptr, &data), vokcuda::ndarray_null_array);
    // A stream opened for reading takes nothing.
    char name[] = "/tmp/vokcu_ndarrayXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* ro = std::fopen(name, "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(vokcuda::fwrite_ndarray(ro, &shape, &data), vokcuda::ndarray_short_write);
    std::fclose(ro);
    std::remove(name);
    // A full device refuses a record larger than the stream's buffer, and one that fits in it.
    for (const int n : {1 << 20, 6}) {
        FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) break;
        cuarray<std::int32_t> s;
        cuarray<float> d;
        EXPECT_EQ(vokcuda::fwrite_ndarray(full, make_shape(s, {n}), make_data(d, n)), vokcuda::ndarray_short_write) << n;
        std::fclose(full);
    }
}

// Runs the random-fill self-check in a fresh working directory.
class RandomFillSelfCheck : public vokcu_test::emulator_test {
protected:
    vokcu_test::scoped_workdir workdir_;
};

TEST_F(RandomFillSelfCheck, MissingDirectoryIsReported) {
    EXPECT_EQ(capture_stdout(vokcuda::test_dbuff_rand_dpr32),
              "Tests of dbuff_rand_dpr32...\n"
              "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
}

float float_at(FILE* fp, long offset) {
    float v = 0;
    std::fseek(fp, offset, SEEK_SET);
    EXPECT_EQ(std::fread(&v, 4, 1, fp), 1u);
    return v;
}

TEST_F(RandomFillSelfCheck, WritesTwoRecordsOfTheKnownStreams) {
    VOKCU_REQUIRE_DEVICE();
    const vokcu_test::leak_check leaks;
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    const std::string out = capture_stdout(vokcuda::test_dbuff_rand_dpr32);
    EXPECT_TRUE(testing::internal::RE::FullMatch(out,
                                                 "Tests of dbuff_rand_dpr32\\.\\.\\.\n"
                                                 "dbuff_rand_dpr32 exec time: [0-9]+\\.[0-9]{3} msec\n"
                                                 "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n"
                                                 "dbuff_rand_dpr32n exec time: [0-9]+\\.[0-9]{3} msec\n"
                                                 "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n"))
        << out;
    FILE* fp = std::fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
    ASSERT_NE(fp, nullptr);
    std::fseek(fp, 0, SEEK_END);
    EXPECT_EQ(std::ftell(fp), 200000024L);
    std::int32_t header[3] = {};
    std::fseek(fp, 0, SEEK_SET);
    ASSERT_EQ(std::fread(header, 4, 3, fp), 3u);
    EXPECT_EQ(header[0], 2);
    EXPECT_EQ(header[1], 5000);
    EXPECT_EQ(header[2], 5000);
    EXPECT_EQ(vokcu_test::bits(float_at(fp, 12)), 0x3F54C9C2u);
    EXPECT_EQ(vokcu_test::bits(float_at(fp, 16)), 0x3EA30236u);
    EXPECT_EQ(vokcu_test::bits(float_at(fp, 12 + 4 * 131072)), 0x3F76E845u);
    std::fseek(fp, 100000012L, SEEK_SET);
    ASSERT_EQ(std::fread(header, 4, 3, fp), 3u);
    EXPECT_EQ(header[1], 5000);
    // The normal fill continues from the end of the first chain, 18022415.
    std::int32_t s = static_cast<std::int32_t>(18022415u + 1u);
    vokcuda::dpr32_nextseed(&s);
    const float first_normal = vokcuda::dpr32_randnf(&s);
    EXPECT_NEAR(float_at(fp, 100000024L), first_normal, 4e-6f * std::max(1.0f, std::fabs(first_normal)));
    std::fclose(fp);
}

}  // namespace

#ifdef VOKCU_BACKEND_HOST
namespace {

// Each runtime call of the random-fill self-check failing in turn: the failure is printed, the
// routine finishes, and nothing is left allocated.
TEST_F(RandomFillSelfCheck, EachRuntimeCallFailingIsReported) {
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    const long one = 100000012L;
    const struct {
        vokcuemu::call which;
        int k;
        const char* line;  // the line the failure adds
        long bytes;        // the file's size: only the records of the passes before the failure
    } cases[] = {
        {vokcuemu::call::malloc, 1, "Error: Could not allocate the device buffer: out of memory\n", 0},
        {vokcuemu::call::malloc, 2, "vokcu::dbuff_rand_dpr32 error: out of memory\n", 0},
        {vokcuemu::call::malloc, 3, "vokcu::dbuff_rand_dpr32 error: out of memory\n", one},
        {vokcuemu::call::memcpy, 1, "vokcu::dbuff_rand_dpr32 error: invalid argument\n", 0},
        {vokcuemu::call::memcpy, 2, "Error: Could not copy the device buffer to the host: invalid argument\n", 0},
        {vokcuemu::call::memcpy, 3, "vokcu::dbuff_rand_dpr32 error: invalid argument\n", one},
        {vokcuemu::call::memcpy, 4, "Error: Could not copy the device buffer to the host: invalid argument\n", one},
    };
    for (const auto& c : cases) {
        const vokcu_test::leak_check leaks;
        const std::string out = vokcu_test::with_failure(c.which, c.k, vokcuda::test_dbuff_rand_dpr32);
        EXPECT_EQ(out.rfind("Tests of dbuff_rand_dpr32...\n", 0), 0u) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.k << ":\n" << out;
        if (c.which != vokcuemu::call::malloc || c.k != 1) {
            const char* pass = c.bytes == 0 ? "dbuff_rand_dpr32 failed" : "dbuff_rand_dpr32n failed";
            EXPECT_NE(out.find(std::string("Error: ") + pass + ": its record and any after it are not written.\n"),
                      std::string::npos)
                << c.k << ":\n" << out;
        }
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << out;
        FILE* fp = std::fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
        ASSERT_NE(fp, nullptr);
        std::fseek(fp, 0, SEEK_END);
        EXPECT_EQ(std::ftell(fp), c.bytes) << c.k;
        std::fclose(fp);
    }
}

}  // namespace
#endif  // VOKCU_BACKEND_HOST
