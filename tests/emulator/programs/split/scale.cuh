// A small kernel library: a device function and a kernel that other files call and launch.
#pragma once

__device__ float twice(float x);
__global__ void scale_kernel(float* v, int n, float s);

// Launches scale_kernel over v.
void scale_on_device(float* v, int n, float s);
