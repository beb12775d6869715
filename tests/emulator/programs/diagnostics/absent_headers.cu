// Toolkit headers that the host backend does not provide: each stops the build with its name,
// whether or not a toolkit on the machine has it.
#include <cublas_v2.h>
#include <thrust/device_vector.h>

int main() { return 0; }
