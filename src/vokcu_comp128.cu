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
    const cucomp128 a(1.0, 1.0);
    const cucomp128 b(1.0, -1.0);
    const int re = 0;
    const int im = 1;
    std::printf("a=%1.4f + %1.4fi\n", a[re], a[im]);
    std::printf("b=%1.4f + %1.4fi\n", b[re], b[im]);
    cucomp128 c = a + b;
    std::printf("c=a+b: c=%1.4f + %1.4fi\n", c[re], c[im]);
    c = a - b;
    std::printf("c=a-b: c=%1.4f + %1.4fi\n", c[re], c[im]);
    c = a * b;
    std::printf("c=a*b: c=%1.4f + %1.4fi\n", c[re], c[im]);
    c = a / b;
    std::printf("c=a/b: c=%1.4f + %1.4fi\n", c[re], c[im]);
    std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
    std::printf("arg(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace cmp
}  // namespace vokcuda
