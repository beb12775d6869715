#include <cstdio>

#include <vokculib3/vokculib3.hpp>

int main() {
    std::puts("VOKCULIB3: Cuda Library Tests.");
    return 0;
}
