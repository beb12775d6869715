// A texture object, which the host backend does not emulate, stops the build at its line.
__global__ void sample(cudaTextureObject_t texture, float* out) { out[threadIdx.x] = tex2D<float>(texture, 0.5f, 0.5f); }
