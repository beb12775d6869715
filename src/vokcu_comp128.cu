#include <complex>
#include <cstdio>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {
namespace cmp {

template class cucomp<double>;

void test_cucomp128_1() {
    std::printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
    std::printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
    std::printf("sizeof complex=%ld\n", static_cast<long>(sizeof(std::complex<double>) * 8));
    std::printf("sizeof cucomp128=%ld\n", static_cast<long>(sizeof(cucomp128) * 8));
    detail::print_self_check_rows(cucomp128(1.0, 1.0), cucomp128(1.0, -1.0));
}

}  // namespace cmp
}  // namespace vokcuda
