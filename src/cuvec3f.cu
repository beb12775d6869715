#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

void test_cudavectf_logic1() {}

}  // namespace vokcuda
