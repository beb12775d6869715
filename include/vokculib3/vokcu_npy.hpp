// The NumPy array file (.npy): one float array per file, which np.load reads as it is.
#ifndef VOKCULIB3_VOKCU_NPY_HPP
#define VOKCULIB3_VOKCU_NPY_HPP

#include <cstdint>
#include <cstdio>

#include "vokcuarray_dops.hpp"

namespace vokcuda {

template <class T>
class cuarray;

// Writes data as one .npy array of the given shape at the stream's position (a .npy file holds
// one array: give it a stream of its own): the version 1.0 header (2.0 for a shape of thousands of
// dimensions, whose header would not fit 1.0's 65535 bytes), little-endian float32 ("<f4"), C
// order, then the elements as they lie in data. Does not flush or close the stream.
//
// The arguments follow fwrite_ndarray's rules and give its result codes (ndarray_result):
//   ndarray_null_stream    fp is null; prints "fwrite_npy: fp=NULL"
//   ndarray_null_array     shape or data is null, or holds elements without an array
//   ndarray_size_mismatch  data->length differs from the product p of the dimensions (64-bit, a
//                          dimension <= 0 makes it 0; for a rank <= 0, p is 1); prints
//                          "fwrite_npy: buffer is size <length>, while shape is size <p>"
//   ndarray_short_write    the stream took fewer bytes than the file has
//   ndarray_ok             written
// Where the array file has no place for the elements, a .npy file does: a rank <= 0 gives a
// 0-dimensional array holding data's one element, and a dimension <= 0 is stored as 0 (NumPy has
// no negative dimensions), an empty array either way.
int fwrite_npy(FILE* fp, cuarray<std::int32_t>* shape, cuarray<float>* data);

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_NPY_HPP
