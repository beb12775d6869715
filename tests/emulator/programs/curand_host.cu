// cuRAND's host API: a generator filling device memory and one filling host memory give
// libcurand's numbers for a seed and an offset (integers, uniform floats and doubles, normals),
// and the two kinds of generator agree.
#include <curand.h>

#include <cmath>
#include <vector>

#include "check.cuh"

#define CHECK_CURAND(call)                                                            \
    do {                                                                              \
        const curandStatus_t status_ = (call);                                        \
        if (status_ != CURAND_STATUS_SUCCESS) {                                       \
            std::fprintf(stderr, "%s:%d: %s: status %d\n", __FILE__, __LINE__, #call, \
                         static_cast<int>(status_));                                  \
            std::exit(1);                                                             \
        }                                                                             \
    } while (0)

// The numbers of a generator of `type` (seed 2027, offset 4097), made in device memory or in
// host memory, in one order of calls.
struct numbers {
    std::vector<unsigned int> u = std::vector<unsigned int>(10000);
    std::vector<float> f = std::vector<float>(5000);
    std::vector<double> d = std::vector<double>(3);
    std::vector<float> n = std::vector<float>(4);
    std::vector<double> nd = std::vector<double>(2);
};

template <class T>
void fill(bool on_device, std::vector<T>& out, curandStatus_t (*generate)(curandGenerator_t, T*, size_t),
          curandGenerator_t g) {
    if (!on_device) {
        CHECK_CURAND(generate(g, out.data(), out.size()));
        return;
    }
    T* d = nullptr;
    CHECK(cudaMalloc(&d, out.size() * sizeof(T)));
    CHECK_CURAND(generate(g, d, out.size()));
    out = to_host(d, out.size());
    CHECK(cudaFree(d));
}

curandStatus_t normal(curandGenerator_t g, float* out, size_t n) { return curandGenerateNormal(g, out, n, 10.0f, 2.0f); }
curandStatus_t normal_double(curandGenerator_t g, double* out, size_t n) {
    return curandGenerateNormalDouble(g, out, n, 0.0, 1.0);
}

numbers make(bool on_device) {
    curandGenerator_t g;
    CHECK_CURAND(on_device ? curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT)
                           : curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT));
    CHECK_CURAND(curandSetPseudoRandomGeneratorSeed(g, 2027));
    CHECK_CURAND(curandSetGeneratorOffset(g, 4097));
    numbers r;
    fill(on_device, r.u, curandGenerate, g);
    fill(on_device, r.f, curandGenerateUniform, g);
    fill(on_device, r.d, curandGenerateUniformDouble, g);
    fill(on_device, r.n, normal, g);
    fill(on_device, r.nd, normal_double, g);
    CHECK_CURAND(curandDestroyGenerator(g));
    return r;
}

int main() {
    require_device();
    long long wrong = 0;

    const numbers device = make(true), host = make(false);
    for (const numbers* r : {&device, &host}) {
        wrong += r->u[0] != 1819154205u || r->u[1] != 1644547039u || r->u[4095] != 3426710073u || r->u[9999] != 1442317862u;
        wrong += r->f[0] != 0x1.850b88p-1f || r->f[4999] != 0x1.e4d4c8p-1f;
        wrong += r->d[0] != 0x1.015eab7b41a3cp-1 || r->d[2] != 0x1.433c32120d08ep-1;
        // Normals through the maths library, whose last bits may differ between systems.
        wrong += std::fabs(r->n[0] - 0x1.223092p+3f) > 1e-5f || std::fabs(r->n[3] - 0x1.a04056p+3f) > 1e-5f;
        wrong += std::fabs(r->nd[0] - -0x1.9280683b7809cp-1) > 1e-12 || std::fabs(r->nd[1] - -0x1.dd4a91f89fef1p-4) > 1e-12;
    }
    wrong += device.u != host.u || device.f != host.f || device.d != host.d;

    // Philox's integers, for an offset inside a block and past the first round of subsequences.
    curandGenerator_t g;
    CHECK_CURAND(curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_PHILOX4_32_10));
    CHECK_CURAND(curandSetPseudoRandomGeneratorSeed(g, 77));
    CHECK_CURAND(curandSetGeneratorOffset(g, 6));
    std::vector<unsigned int> p(300000);
    CHECK_CURAND(curandGenerate(g, p.data(), p.size()));
    wrong += p[0] != 193537288u || p[262143] != 4070171870u || p[299999] != 2064559674u;
    CHECK_CURAND(curandDestroyGenerator(g));

    // Normals come in pairs.
    CHECK_CURAND(curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_XORWOW));
    float three[3];
    wrong += curandGenerateNormal(g, three, 3, 0.0f, 1.0f) != CURAND_STATUS_LENGTH_NOT_MULTIPLE;
    CHECK_CURAND(curandDestroyGenerator(g));
    return report("curand_host", wrong);
}
