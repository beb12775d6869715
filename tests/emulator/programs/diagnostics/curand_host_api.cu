// The parts of cuRAND's host API that the host backend lacks stop the build at the call, naming
// the function.
#include <curand.h>

int main() {
    curandGenerator_t generator = nullptr;
    return curandGeneratePoisson(generator, nullptr, 0, 1.0) == CURAND_STATUS_SUCCESS ? 0 : 1;
}
