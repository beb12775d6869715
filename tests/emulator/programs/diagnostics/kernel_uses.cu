// A host function and a __device__ function launched, a kernel called without a configuration.
void host_only(int* p) { *p = 1; }
__device__ void device_only(int* p) { *p = 2; }
__global__ void set_three(int* p) { *p = 3; }
void run(int* d) {
    host_only<<<1, 1>>>(d);
    device_only<<<1, 1>>>(d);
    set_three(d);
}
