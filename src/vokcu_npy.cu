#include <cstdint>
#include <cstdio>
#include <string>

#include <vokculib3/detail/array_file.hpp>
#include <vokculib3/vokculib3.hpp>

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .npy writer stores the host's floats as '<f4'");
#endif  // __BYTE_ORDER__

namespace vokcuda {

namespace {

// Magic, version, header length and the header dictionary, padded with spaces and a newline so
// that the elements start at a multiple of 64 bytes, as NumPy writes it.
std::string npy_header(const cuarray<std::int32_t>& shape) {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
    for (int k = 0; k < shape.length; ++k) {
        if (k > 0) dict += ", ";
        dict += std::to_string(shape.data[k] > 0 ? shape.data[k] : 0);
    }
    dict += shape.length == 1 ? ",), }" : "), }";
    std::size_t prefix = 10;  // magic (6), version (2), 16-bit length
    if ((prefix + dict.size() + 1 + 63) / 64 * 64 - prefix > 65535) prefix = 12;  // 32-bit length
    const std::size_t length = (prefix + dict.size() + 1 + 63) / 64 * 64 - prefix;
    dict.append(length - dict.size() - 1, ' ');
    dict += '\n';
    std::string out = "\x93NUMPY";
    out += static_cast<char>(prefix == 10 ? 1 : 2);
    out += '\0';
    for (std::size_t b = 0; b < prefix - 8; ++b) out += static_cast<char>((length >> (8 * b)) & 0xFF);
    return out + dict;
}

}  // namespace

int fwrite_npy(FILE* fp, cuarray<std::int32_t>* shape, cuarray<float>* data) {
    if (fp == nullptr) {
        std::puts("fwrite_npy: fp=NULL");
        return ndarray_null_stream;
    }
    if (shape == nullptr || (shape->length > 0 && shape->data == nullptr) || data == nullptr ||
        (data->length > 0 && data->data == nullptr)) {
        return ndarray_null_array;
    }
    const std::int64_t p = shape->length > 0 ? detail::shape_product(shape->data, shape->length) : 1;
    if (static_cast<std::int64_t>(data->length) != p) {
        std::printf("fwrite_npy: buffer is size %ld, while shape is size %ld\n", static_cast<long>(data->length),
                    static_cast<long>(p));
        return ndarray_size_mismatch;
    }
    cuarray<std::int32_t> dims;  // a rank <= 0 is a 0-dimensional array
    const std::string header = npy_header(shape->length > 0 ? *shape : dims);
    if (std::fwrite(header.data(), 1, header.size(), fp) != header.size()) return ndarray_short_write;
    const std::size_t count = static_cast<std::size_t>(data->length);
    if (count > 0 && std::fwrite(data->data, sizeof(float), count, fp) != count) return ndarray_short_write;
    // A full disk shows at the flush, not at fclose, as for fwrite_ndarray.
    return std::fflush(fp) == 0 ? ndarray_ok : ndarray_short_write;
}

}  // namespace vokcuda
