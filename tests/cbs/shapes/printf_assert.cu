// Device printf and assert after a barrier.
// CHECK: vokcu-cbs: {{.*}}: compiled block loops
#undef NDEBUG
#include <cassert>
#include <cstdio>
__global__ void report_kf(const int* in) {
    __shared__ int s[32];
    s[threadIdx.x] = in[threadIdx.x];
    __syncthreads();
    assert(s[31 - threadIdx.x] >= 0);
    if (threadIdx.x == 0) printf("first %d\n", s[0]);
}
void run(const int* in) { report_kf<<<1, 32>>>(in); }
