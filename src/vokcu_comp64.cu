#include <cstdio>

#include <vokculib3/vokculib3.hpp>

namespace vokcuda {
namespace cmp {

template class cucomp<float>;

void test_cucomp64_1() {
    std::printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
    std::printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
    std::printf("sizeof complex64=%ld\n", static_cast<long>(sizeof(cucomp64) * 8));
    const cucomp64 a(1.0f, 1.0f);
    const cucomp64 b(1.0f, -1.0f);
    const int re = 0;
    const int im = 1;
    std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a[re]), static_cast<double>(a[im]));
    std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b[re]), static_cast<double>(b[im]));
    cucomp64 c = a + b;
    std::printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c[re]), static_cast<double>(c[im]));
    c = a - b;
    std::printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c[re]), static_cast<double>(c[im]));
    c = a * b;
    std::printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c[re]), static_cast<double>(c[im]));
    c = a / b;
    std::printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c[re]), static_cast<double>(c[im]));
    std::printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
    std::printf("arg(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace vokcuda
