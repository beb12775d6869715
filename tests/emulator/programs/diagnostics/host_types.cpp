// Host code of a cuda-backend build, compiled by the host compiler: the library's types and
// calls need no nvcc, so the backend guard lets this through.
#include <vokculib3/vokculib3.hpp>

float length_squared(const vokcuda::cuvec3f& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

float sum_on_device(float* device_buffer, int n) { return vokcuda::dbuff_sum(device_buffer, n); }
