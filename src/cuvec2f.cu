#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

void test_cuvec2f_1() {}

}  // namespace vokcuda
