// The host API of CUDA's random numbers (curand.h) on the host backend: its types and status
// codes, and the XORWOW and Philox-4x32-10 generators with their integer, uniform, normal and
// log-normal numbers, the same numbers in the same places as libcurand's. The other generators
// fail with CURAND_STATUS_TYPE_ERROR; the Poisson, binomial and quasi-random calls stop the build
// at the call with a message saying that they are not emulated.
#ifndef VOKCUEMU_CURAND_H
#define VOKCUEMU_CURAND_H
#define CURAND_H_  // the toolkit's guard, which programs test

#include <vokcuemu/runtime.hpp>

#define CURAND_VER_MAJOR 10
#define CURAND_VER_MINOR 4
#define CURAND_VER_PATCH 0
#define CURAND_VER_BUILD 35
// Packs major, minor and patch into one decimal number, so 10, 4 and 0 give 10 * 1000 + 4 * 100 +
// 0 = 10400. The minor number must stay below 10 and the patch below 100 or it would run into the
// next field. The build number takes no part.
#define CURAND_VERSION (CURAND_VER_MAJOR * 1000 + CURAND_VER_MINOR * 100 + CURAND_VER_PATCH)

// Success is 0, so a program can test a returned status as a plain condition. The numbers are
// written out because programs may print or compare them as integers, so a new code must not shift
// the others.
enum curandStatus {
    CURAND_STATUS_SUCCESS = 0,
    CURAND_STATUS_VERSION_MISMATCH = 100,
    CURAND_STATUS_NOT_INITIALIZED = 101,
    CURAND_STATUS_ALLOCATION_FAILED = 102,
    CURAND_STATUS_TYPE_ERROR = 103,
    CURAND_STATUS_OUT_OF_RANGE = 104,
    CURAND_STATUS_LENGTH_NOT_MULTIPLE = 105,
    CURAND_STATUS_DOUBLE_PRECISION_REQUIRED = 106,
    CURAND_STATUS_LAUNCH_FAILURE = 201,
    CURAND_STATUS_PREEXISTING_FAILURE = 202,
    CURAND_STATUS_INITIALIZATION_FAILED = 203,
    CURAND_STATUS_ARCH_MISMATCH = 204,
    CURAND_STATUS_INTERNAL_ERROR = 999
};
typedef enum curandStatus curandStatus_t;

// Pseudo-random types lie in the 100s and quasi-random ones in the 200s. Each default has a number
// of its own (100 is not XORWOW's 101), so code that chooses by type has to handle the default as
// a separate case.
enum curandRngType {
    CURAND_RNG_TEST = 0,
    CURAND_RNG_PSEUDO_DEFAULT = 100,
    CURAND_RNG_PSEUDO_XORWOW = 101,
    CURAND_RNG_PSEUDO_MRG32K3A = 121,
    CURAND_RNG_PSEUDO_MTGP32 = 141,
    CURAND_RNG_PSEUDO_MT19937 = 142,
    CURAND_RNG_PSEUDO_PHILOX4_32_10 = 161,
    CURAND_RNG_QUASI_DEFAULT = 200,
    CURAND_RNG_QUASI_SOBOL32 = 201,
    CURAND_RNG_QUASI_SCRAMBLED_SOBOL32 = 202,
    CURAND_RNG_QUASI_SOBOL64 = 203,
    CURAND_RNG_QUASI_SCRAMBLED_SOBOL64 = 204
};
typedef enum curandRngType curandRngType_t;

// The numbers overlap those of the other enums: 101 is the default ordering here, XORWOW as a type
// and not-initialized as a status. Passing one enum for another does not compile in C++, but the
// bare integers can't be told apart.
enum curandOrdering {
    CURAND_ORDERING_PSEUDO_BEST = 100,
    CURAND_ORDERING_PSEUDO_DEFAULT = 101,
    CURAND_ORDERING_PSEUDO_SEEDED = 102,
    CURAND_ORDERING_PSEUDO_LEGACY = 103,
    CURAND_ORDERING_PSEUDO_DYNAMIC = 104,
    CURAND_ORDERING_QUASI_DEFAULT = 201
};
typedef enum curandOrdering curandOrdering_t;

// Left incomplete here, so programs can only hold and pass the pointer, and the generator's layout
// can change without touching this header.
struct curandGenerator_st;
typedef struct curandGenerator_st* curandGenerator_t;
// Declared so that programs with variables of this handle type still compile; no function declared
// by name here takes it.
struct curandDiscreteDistribution_st;
typedef struct curandDiscreteDistribution_st* curandDiscreteDistribution_t;

// The new handle comes back through the pointer because the return value carries the status.
curandStatus_t curandCreateGenerator(curandGenerator_t* generator, curandRngType_t type);
curandStatus_t curandCreateGeneratorHost(curandGenerator_t* generator, curandRngType_t type);
curandStatus_t curandDestroyGenerator(curandGenerator_t generator);
curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed);
// The offset is a position counted from the start of the sequence, not a step from the current
// one, so setting 1000 twice leads to the same place.
curandStatus_t curandSetGeneratorOffset(curandGenerator_t generator, unsigned long long offset);
curandStatus_t curandSetGeneratorOrdering(curandGenerator_t generator, curandOrdering_t order);
curandStatus_t curandSetStream(curandGenerator_t generator, cudaStream_t stream);
curandStatus_t curandGenerateSeeds(curandGenerator_t generator);
// Here and in the calls below, n counts values, not bytes: 1000 floats need room for 4000 bytes.
curandStatus_t curandGenerate(curandGenerator_t generator, unsigned int* out, size_t n);
curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* out, size_t n);
curandStatus_t curandGenerateUniformDouble(curandGenerator_t generator, double* out, size_t n);
curandStatus_t curandGenerateNormal(curandGenerator_t generator, float* out, size_t n, float mean, float stddev);
curandStatus_t curandGenerateNormalDouble(curandGenerator_t generator, double* out, size_t n, double mean,
                                          double stddev);
// The mean and deviation are those of the normal value before the exponential: with mean 0, a
// normal value of 0 gives 1.
curandStatus_t curandGenerateLogNormal(curandGenerator_t generator, float* out, size_t n, float mean, float stddev);
curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t generator, double* out, size_t n, double mean,
                                             double stddev);
curandStatus_t curandGetVersion(int* version);

namespace vokcuemu {
namespace curand {
// False for any real call, since three arguments give 3 > 1000000. It has to depend on the
// template's arguments: a plain false in the static_assert could stop the build as soon as this
// header is included, even in programs that never call these functions.
template <class... Arguments>
constexpr bool host_api_called = sizeof...(Arguments) > 1000000;
}  // namespace curand
}  // namespace vokcuemu

// Each host function is a template only so that the message comes where a program calls it.
#define VOKCUEMU_CURAND_HOST_API(name)                                                                   \
    template <class... Arguments>                                                                       \
    curandStatus_t name(Arguments...) {                                                                 \
        static_assert(vokcuemu::curand::host_api_called<Arguments...>,                                  \
                      #name " is a function of cuRAND's host API (libcurand) that the host backend of " \
                      "vokculib3 (its emulated CUDA runtime) does not provide: build this program with the "   \
                      "cuda backend");             \
        return CURAND_STATUS_INTERNAL_ERROR;                                                            \
    }
// The argument types are deduced, so an ordinary call matches whatever it passes and reaches the
// message instead of an overload error. A function that gains a real declaration above should
// leave this list, or calls whose arguments match the template better would still stop the build.
VOKCUEMU_CURAND_HOST_API(curandCreatePoissonDistribution)
VOKCUEMU_CURAND_HOST_API(curandDestroyDistribution)
VOKCUEMU_CURAND_HOST_API(curandGenerateBinomial)
VOKCUEMU_CURAND_HOST_API(curandGenerateBinomialMethod)
VOKCUEMU_CURAND_HOST_API(curandGenerateLongLong)
VOKCUEMU_CURAND_HOST_API(curandGeneratePoisson)
VOKCUEMU_CURAND_HOST_API(curandGeneratePoissonMethod)
VOKCUEMU_CURAND_HOST_API(curandGetDirectionVectors32)
VOKCUEMU_CURAND_HOST_API(curandGetDirectionVectors64)
VOKCUEMU_CURAND_HOST_API(curandGetProperty)
VOKCUEMU_CURAND_HOST_API(curandGetScrambleConstants32)
VOKCUEMU_CURAND_HOST_API(curandGetScrambleConstants64)
VOKCUEMU_CURAND_HOST_API(curandSetQuasiRandomGeneratorDimensions)
#undef VOKCUEMU_CURAND_HOST_API

#endif  // VOKCUEMU_CURAND_H
