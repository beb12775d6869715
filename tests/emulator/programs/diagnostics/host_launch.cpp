// A launch compiled by the host compiler against a cuda-backend build: refused, with the way out.
#include <vokculib3/vokculib3.hpp>

__global__ void fill_kf(float* v, int n);

void fill(float* v, int n) { vokcuda::launch(fill_kf, 1, 32, v, n); }
