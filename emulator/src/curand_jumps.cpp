// Jumps of the XORWOW generator of the device-side random numbers (curand_kernel.h).
//
// The generator's 160-bit shift-register state moves by a linear map over GF(2) at each step, so
// skipping n steps is multiplying the state by the map's n-th power. Powers are kept for each
// hexadecimal digit of n: for position i and digit d, the map to the power d * 16^i, times 2^67
// for a skip of whole subsequences. A skip then costs one matrix-vector product per non-zero
// digit. Each table (about 770 KB) is made the first time a program needs it.
#include <curand_kernel.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr int bits = 160;
constexpr int words = 5;

// Column j is the image of the j-th unit state (bit j % 32 of word j / 32).
struct matrix {
    std::uint32_t column[bits][words];
};

void apply(const matrix& m, const std::uint32_t* in, std::uint32_t* out) {
    std::uint32_t r[words] = {};
    for (int j = 0; j < bits; ++j) {
        if ((in[j / 32] >> (j % 32)) & 1u) {
            for (int w = 0; w < words; ++w) r[w] ^= m.column[j][w];
        }
    }
    std::memcpy(out, r, sizeof r);
}

// a * b: the map b, then a.
void multiply(const matrix& a, const matrix& b, matrix& out) {
    for (int j = 0; j < bits; ++j) apply(a, b.column[j], out.column[j]);
}

// One step of the shift register: the generator's own step (its Weyl counter plays no part).
void step(std::uint32_t* v) {
    curandStateXORWOW_t s{};
    std::memcpy(s.v, v, sizeof s.v);
    curand(&s);
    std::memcpy(v, s.v, sizeof s.v);
}

struct table {
    matrix power[16][15];  // [i][d - 1]: the step map to the power d * 16^i (times 2^67)
};

std::unique_ptr<table> make_table(bool subsequences) {
    auto m = std::make_unique<matrix>();
    for (int j = 0; j < bits; ++j) {
        std::uint32_t v[words] = {};
        v[j / 32] = 1u << (j % 32);
        step(v);
        std::memcpy(m->column[j], v, sizeof v);
    }
    auto scratch = std::make_unique<matrix>();
    if (subsequences) {
        for (int k = 0; k < 67; ++k) {
            multiply(*m, *m, *scratch);
            std::swap(m, scratch);
        }
    }
    auto t = std::make_unique<table>();
    for (int i = 0; i < 16; ++i) {
        t->power[i][0] = *m;
        for (int d = 1; d < 15; ++d) multiply(t->power[i][d - 1], *m, t->power[i][d]);
        multiply(t->power[i][14], *m, *scratch);  // the next position's unit: 16 times this one's
        std::swap(m, scratch);
    }
    return t;
}

const table& jumps(bool subsequences) {
    static std::once_flag made[2];
    static std::unique_ptr<table> tables[2];
    const int k = subsequences ? 1 : 0;
    std::call_once(made[k], [&] { tables[k] = make_table(subsequences); });
    return *tables[k];
}

}  // namespace

namespace vokcuemu {
namespace curand {

void xorwow_skip(unsigned int* v, unsigned long long n, bool subsequences) {
    if (n == 0) return;
    const table& t = jumps(subsequences);
    static_assert(sizeof(unsigned int) == sizeof(std::uint32_t), "the state is of 32-bit words");
    for (int i = 0; i < 16; ++i) {
        const unsigned int d = static_cast<unsigned int>((n >> (4 * i)) & 15u);
        if (d != 0) apply(t.power[i][d - 1], v, v);
    }
}

}  // namespace curand
}  // namespace vokcuemu
