// cuRAND's host API: generators that fill device memory (curandCreateGenerator) or host memory
// (curandCreateGeneratorHost) with the numbers libcurand gives, in its order.
//
// XORWOW keeps 4096 states, state s on subsequence s. Each draw takes the next state in turn: one
// output for an integer or a float, two for a double or a pair of normals, four for a pair of
// normal doubles; so value n of a first call of 32-bit numbers is output n / 4096 of subsequence
// n % 4096. Philox needs no states: its outputs are numbered, four to a counter block, block b
// being block b / 65536 of subsequence b % 65536, and integers and floats take them in that
// order; libcurand spreads Philox's doubles and normals over the subsequences in an order of its
// own, which is not emulated (those calls fail with CURAND_STATUS_TYPE_ERROR). The distributions
// are those of curand_kernel.h as host code computes them (its floating-point operations unfused,
// sinf and cosf), which is what libcurand gives.
#include <curand.h>
#include <curand_kernel.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "allocations.hpp"

struct curandGenerator_st {
    curandRngType_t type;
    bool on_host;  // fills host memory
    unsigned long long seed = 0;
    unsigned long long offset = 0;  // 32-bit values skipped before the first draw
    cudaStream_t stream = nullptr;
    // XORWOW: the states and the next one to draw from, made again when the seed or offset
    // changes. Philox: the number of the next output.
    std::vector<curandStateXORWOW_t> states;
    unsigned int next = 0;
    unsigned long long philox_next = 0;
    bool ready = false;
};

namespace {

constexpr unsigned int xorwow_states = 4096;
constexpr unsigned long long philox_subsequences = 65536;

std::mutex generators_lock;
std::vector<std::unique_ptr<curandGenerator_st>>& generators() {
    static std::vector<std::unique_ptr<curandGenerator_st>> all;
    return all;
}

bool live(const curandGenerator_st* g) {
    for (const auto& p : generators())
        if (p.get() == g) return true;
    return false;
}

void prepare(curandGenerator_st& g) {
    if (g.ready) return;
    if (g.type == CURAND_RNG_PSEUDO_XORWOW) {
        // Of the values before the offset, subsequence s gave those with index s mod 4096.
        g.states.assign(xorwow_states, curandStateXORWOW_t{});
        for (unsigned int s = 0; s < xorwow_states; ++s) {
            const unsigned long long taken = g.offset > s ? (g.offset - s + xorwow_states - 1) / xorwow_states : 0;
            curand_init(g.seed, s, taken, &g.states[s]);
        }
        g.next = static_cast<unsigned int>(g.offset % xorwow_states);
    } else {
        g.philox_next = g.offset;
    }
    g.ready = true;
}

// The outputs of one draw, k of them (k <= 4), into out.
void draw(curandGenerator_st& g, int k, unsigned int* out) {
    if (g.type == CURAND_RNG_PSEUDO_XORWOW) {
        curandStateXORWOW_t& s = g.states[g.next];
        for (int i = 0; i < k; ++i) out[i] = curand(&s);
        g.next = (g.next + 1) % xorwow_states;
        return;
    }
    for (int i = 0; i < k; ++i, ++g.philox_next) {
        const unsigned long long block = g.philox_next / 4;
        curandStatePhilox4_32_10_t s;
        curand_init(g.seed, block % philox_subsequences, (block / philox_subsequences) * 4, &s);
        const unsigned int e = static_cast<unsigned int>(g.philox_next % 4);
        out[i] = e == 0 ? s.output.x : e == 1 ? s.output.y : e == 2 ? s.output.z : s.output.w;
    }
}

float uniform(unsigned int x) {
    const float c = 2.3283064e-10f;
    const float scaled = static_cast<float>(x) * c;
    return scaled + c / 2.0f;
}

double uniform_double(unsigned int x, unsigned int y) {
    const double c = 1.1102230246251565e-16;
    const double scaled = static_cast<double>(vokcuemu::curand::bits53(x, y)) * c;
    return scaled + c / 2.0;
}

void normal_pair(unsigned int x, unsigned int y, float* out) {
    const float c2pi = 2.3283064e-10f * 6.2831855f;
    const float u = uniform(x);
    const float scaled = static_cast<float>(y) * c2pi;
    const float v = scaled + c2pi / 2.0f;
    const float s = std::sqrt(-2.0f * std::log(u));
    out[0] = std::sin(v) * s;
    out[1] = std::cos(v) * s;
}

void normal_double_pair(const unsigned int* x, double* out) {
    const double c = 1.1102230246251565e-16;
    const double u = uniform_double(x[0], x[1]);
    const double scaled = static_cast<double>(vokcuemu::curand::bits53(x[2], x[3])) * (c * 2.0);
    const double v = scaled + c;
    const double s = std::sqrt(-2.0 * std::log(u));
    const double pi = 3.141592653589793;
    out[0] = std::sin(v * pi) * s;
    out[1] = std::cos(v * pi) * s;
}

// The checks of every generation call, then the numbers made on the host and moved to where the
// generator puts them.
enum class kinds { all, xorwow_only };

template <class T, class Fill>
curandStatus_t generate(curandGenerator_t g, T* out, std::size_t n, std::size_t multiple, Fill fill,
                        kinds generators = kinds::xorwow_only) {
    const std::lock_guard<std::mutex> lock(generators_lock);
    if (!live(g)) return CURAND_STATUS_NOT_INITIALIZED;
    if (generators == kinds::xorwow_only && g->type != CURAND_RNG_PSEUDO_XORWOW) {
        std::fprintf(stderr,
                     "vokcuemu: doubles, normal and log-normal numbers from a Philox-4x32-10 generator of cuRAND's "
                     "host API are not emulated (integers and uniform floats are; XORWOW gives them all)\n");
        return CURAND_STATUS_TYPE_ERROR;
    }
    if (n % multiple != 0) return CURAND_STATUS_LENGTH_NOT_MULTIPLE;
    if (n == 0) return CURAND_STATUS_SUCCESS;
    if (out == nullptr) return CURAND_STATUS_LAUNCH_FAILURE;
    if (!g->on_host) {
        const vokcuemu::detail::memory_end end{out, n * sizeof(T), true};
        vokcuemu::detail::memory_hold hold;
        if (vokcuemu::detail::hold_ends(&end, 1, hold) != cudaSuccess) return CURAND_STATUS_LAUNCH_FAILURE;
        prepare(*g);
        fill(*g, out, n);
        return CURAND_STATUS_SUCCESS;
    }
    prepare(*g);
    fill(*g, out, n);
    return CURAND_STATUS_SUCCESS;
}

curandStatus_t create(curandGenerator_t* generator, curandRngType_t type, bool on_host) {
    if (generator == nullptr) return CURAND_STATUS_NOT_INITIALIZED;
    if (type == CURAND_RNG_PSEUDO_DEFAULT) type = CURAND_RNG_PSEUDO_XORWOW;
    if (type != CURAND_RNG_PSEUDO_XORWOW && type != CURAND_RNG_PSEUDO_PHILOX4_32_10) {
        std::fprintf(stderr,
                     "vokcuemu: cuRAND generator type %d is not emulated by the host backend (XORWOW and "
                     "Philox-4x32-10 are)\n",
                     static_cast<int>(type));
        return CURAND_STATUS_TYPE_ERROR;
    }
    auto made = std::make_unique<curandGenerator_st>();
    made->type = type;
    made->on_host = on_host;
    const std::lock_guard<std::mutex> lock(generators_lock);
    *generator = made.get();
    generators().push_back(std::move(made));
    return CURAND_STATUS_SUCCESS;
}

template <class Change>
curandStatus_t change(curandGenerator_t g, Change c) {
    const std::lock_guard<std::mutex> lock(generators_lock);
    if (!live(g)) return CURAND_STATUS_NOT_INITIALIZED;
    return c(*g);
}

}  // namespace

curandStatus_t curandCreateGenerator(curandGenerator_t* generator, curandRngType_t type) {
    return create(generator, type, false);
}

curandStatus_t curandCreateGeneratorHost(curandGenerator_t* generator, curandRngType_t type) {
    return create(generator, type, true);
}

curandStatus_t curandDestroyGenerator(curandGenerator_t generator) {
    const std::lock_guard<std::mutex> lock(generators_lock);
    auto& all = generators();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->get() == generator) {
            all.erase(it);
            return CURAND_STATUS_SUCCESS;
        }
    }
    return CURAND_STATUS_NOT_INITIALIZED;
}

curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed) {
    return change(generator, [seed](curandGenerator_st& g) {
        g.seed = seed;
        g.ready = false;
        return CURAND_STATUS_SUCCESS;
    });
}

curandStatus_t curandSetGeneratorOffset(curandGenerator_t generator, unsigned long long offset) {
    return change(generator, [offset](curandGenerator_st& g) {
        g.offset = offset;
        g.ready = false;
        return CURAND_STATUS_SUCCESS;
    });
}

// The orders that give these numbers; the others are libcurand's own.
curandStatus_t curandSetGeneratorOrdering(curandGenerator_t generator, curandOrdering_t order) {
    return change(generator, [order](curandGenerator_st&) {
        return order == CURAND_ORDERING_PSEUDO_DEFAULT || order == CURAND_ORDERING_PSEUDO_BEST ||
                       order == CURAND_ORDERING_PSEUDO_LEGACY
                   ? CURAND_STATUS_SUCCESS
                   : CURAND_STATUS_OUT_OF_RANGE;
    });
}

// Generation finishes in its call: the stream orders nothing more.
curandStatus_t curandSetStream(curandGenerator_t generator, cudaStream_t stream) {
    return change(generator, [stream](curandGenerator_st& g) {
        g.stream = stream;
        return CURAND_STATUS_SUCCESS;
    });
}

curandStatus_t curandGenerateSeeds(curandGenerator_t generator) {
    return change(generator, [](curandGenerator_st& g) {
        prepare(g);
        return CURAND_STATUS_SUCCESS;
    });
}

curandStatus_t curandGenerate(curandGenerator_t generator, unsigned int* out, std::size_t n) {
    return generate(
        generator, out, n, 1,
        [](curandGenerator_st& g, unsigned int* o, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) draw(g, 1, o + i);
        },
        kinds::all);
}

curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* out, std::size_t n) {
    return generate(
        generator, out, n, 1,
        [](curandGenerator_st& g, float* o, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                unsigned int x;
                draw(g, 1, &x);
                o[i] = uniform(x);
            }
        },
        kinds::all);
}

curandStatus_t curandGenerateUniformDouble(curandGenerator_t generator, double* out, std::size_t n) {
    return generate(generator, out, n, 1, [](curandGenerator_st& g, double* o, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            unsigned int x[2];
            draw(g, 2, x);
            o[i] = uniform_double(x[0], x[1]);
        }
    });
}

namespace {

// Normals and log-normals come in pairs, each pair from one draw of two outputs (floats) or four
// (doubles); `finish` makes the standard normal the distribution's value.
template <class T, class Finish>
curandStatus_t generate_pairs(curandGenerator_t generator, T* out, std::size_t n, Finish finish) {
    return generate(generator, out, n, 2, [finish](curandGenerator_st& g, T* o, std::size_t count) {
        constexpr int outputs = std::is_same<T, float>::value ? 2 : 4;
        for (std::size_t i = 0; i < count; i += 2) {
            unsigned int x[outputs];
            draw(g, outputs, x);
            if constexpr (outputs == 2) {
                normal_pair(x[0], x[1], o + i);
            } else {
                normal_double_pair(x, o + i);
            }
            o[i] = finish(o[i]);
            o[i + 1] = finish(o[i + 1]);
        }
    });
}

}  // namespace

curandStatus_t curandGenerateNormal(curandGenerator_t generator, float* out, std::size_t n, float mean, float stddev) {
    return generate_pairs(generator, out, n, [mean, stddev](float z) { return z * stddev + mean; });
}

curandStatus_t curandGenerateNormalDouble(curandGenerator_t generator, double* out, std::size_t n, double mean,
                                          double stddev) {
    return generate_pairs(generator, out, n, [mean, stddev](double z) { return z * stddev + mean; });
}

curandStatus_t curandGenerateLogNormal(curandGenerator_t generator, float* out, std::size_t n, float mean,
                                       float stddev) {
    return generate_pairs(generator, out, n, [mean, stddev](float z) { return std::exp(mean + stddev * z); });
}

curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t generator, double* out, std::size_t n, double mean,
                                             double stddev) {
    return generate_pairs(generator, out, n, [mean, stddev](double z) { return std::exp(mean + stddev * z); });
}

curandStatus_t curandGetVersion(int* version) {
    if (version == nullptr) return CURAND_STATUS_OUT_OF_RANGE;
    *version = CURAND_VERSION;
    return CURAND_STATUS_SUCCESS;
}
