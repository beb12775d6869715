#include <cstdio>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {

void test_vokcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace vokcuda
