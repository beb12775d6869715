// What the array-file writer, its reader and the .npy writer share.
#ifndef VOKCULIB3_DETAIL_ARRAY_FILE_HPP
#define VOKCULIB3_DETAIL_ARRAY_FILE_HPP

#include <cstdint>

namespace vokcuda {
namespace detail {

// The element count of a shape, in 64 bits: a dimension <= 0 makes it 0 for good; a product that
// would overflow saturates (no array that large exists, so it can only mismatch).
std::int64_t shape_product(const std::int32_t* dims, int rank);

}  // namespace detail
}  // namespace vokcuda

#endif  // VOKCULIB3_DETAIL_ARRAY_FILE_HPP
