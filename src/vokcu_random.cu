// The generators and hashes are defined inline in their header; this module holds the
// self-checks kept for their names.
#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

void test_dprg32() {}
void test_dprg64() {}

}  // namespace vokcuda
