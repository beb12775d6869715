// fread_ndarray on arbitrary bytes, read through a memory stream (whose size the reader cannot
// see) and through a memory file (whose size it can): both give the same records and codes, a
// failure leaves the caller's arrays as they were, every record read is consistent, and a record
// with a positive rank writes back as exactly the bytes it was read from. Run it with a small
// -malloc_limit_mb: allocation must follow the bytes present, never the sizes a header claims.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vokculib3/vokculib3.hpp>

namespace {

using vokcuda::cuarray;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool known_result(int r) {
    return r == vokcuda::ndarray_ok || r == vokcuda::ndarray_end_of_file || r == vokcuda::ndarray_truncated ||
           r == vokcuda::ndarray_malformed || r == vokcuda::ndarray_no_memory;
}

// The bytes fwrite_ndarray gives for a record.
std::vector<unsigned char> written(cuarray<std::int32_t>& shape, cuarray<float>& data) {
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    require(out != nullptr);
    require(vokcuda::fwrite_ndarray(out, &shape, &data) == vokcuda::ndarray_ok);
    std::fclose(out);
    std::vector<unsigned char> bytes(buf, buf + len);
    std::free(buf);
    return bytes;
}

// Reads records until the first failure; returns the codes met, the last one the failure.
std::vector<int> read_all(FILE* fp, const std::uint8_t* input, std::size_t size) {
    std::vector<int> codes;
    cuarray<std::int32_t> shape;
    cuarray<float> data;
    for (int k = 0; k < 64; ++k) {
        const long at = std::ftell(fp);
        const std::vector<std::int32_t> old_shape(shape.data, shape.data + shape.length);
        const std::vector<float> old_data(data.data, data.data + data.length);
        const int r = vokcuda::fread_ndarray(fp, &shape, &data);
        codes.push_back(r);
        require(known_result(r));
        if (r != vokcuda::ndarray_ok) {
            require(std::vector<std::int32_t>(shape.data, shape.data + shape.length) == old_shape);
            require(static_cast<std::size_t>(data.length) == old_data.size());
            require(old_data.empty() || std::memcmp(old_data.data(), data.data, old_data.size() * sizeof(float)) == 0);
            break;
        }
        require(shape.length >= 0 && data.length >= 0);
        require((shape.length == 0 || shape.data != nullptr) && (data.length == 0 || data.data != nullptr));
        std::int64_t p = shape.length > 0 ? 1 : 0;  // saturated above 2^31: it can only mismatch then
        for (int d = 0; d < shape.length; ++d) {
            p = shape.data[d] > 0 ? (p < (std::int64_t{1} << 31) ? p : (std::int64_t{1} << 31)) * shape.data[d] : 0;
        }
        require(p == data.length);
        std::int32_t rank = 0;
        std::memcpy(&rank, input + at, sizeof rank);
        if (rank > 0) {
            const std::vector<unsigned char> back = written(shape, data);
            const long end = std::ftell(fp);
            require(static_cast<long>(back.size()) == end - at && end <= static_cast<long>(size));
            require(std::memcmp(back.data(), input + at, back.size()) == 0);
        }
    }
    return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    std::vector<int> from_memory;
    if (size > 0) {
        FILE* mem = fmemopen(const_cast<std::uint8_t*>(input), size, "rb");
        require(mem != nullptr);
        from_memory = read_all(mem, input, size);
        std::fclose(mem);
    }
    const int fd = memfd_create("ndarray", 0);
    require(fd >= 0);
    require(size == 0 || write(fd, input, size) == static_cast<ssize_t>(size));
    require(lseek(fd, 0, SEEK_SET) == 0);
    FILE* file = fdopen(fd, "rb");
    require(file != nullptr);
    const std::vector<int> from_file = read_all(file, input, size);
    std::fclose(file);
    if (size > 0) require(from_memory == from_file);
    return 0;
}
