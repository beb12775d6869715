// cuRAND's host API is not emulated: a call stops the build at the call, naming the function;
// the header's types and the device API build.
#include <curand.h>

int main() {
    curandGenerator_t generator;
    return curandCreateGenerator(&generator, CURAND_RNG_PSEUDO_DEFAULT) == CURAND_STATUS_SUCCESS ? 0 : 1;
}
