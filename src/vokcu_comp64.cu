#include <cstdio>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {
namespace cmp {

template class cucomp<float>;

void test_cucomp64_1() {
    std::printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
    std::printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
    std::printf("sizeof complex64=%ld\n", static_cast<long>(sizeof(cucomp64) * 8));
    detail::print_self_check_rows(cucomp64(1.0f, 1.0f), cucomp64(1.0f, -1.0f));
}

}  // namespace cmp
}  // namespace vokcuda
