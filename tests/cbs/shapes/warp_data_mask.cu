// A vote among the lanes that data names: which lanes meet is known only as the threads run.
// CHECK: vokcu-cbs: {{.*}}: fibers: a warp collective whose mask is neither a constant nor a tile's lanes
__global__ void data_mask_kf(unsigned int* data) {
    const unsigned int v = data[threadIdx.x];
    data[threadIdx.x] = __ballot_sync(data[threadIdx.x & ~31u] | (1u << (threadIdx.x & 31u)), v > 3);
}
void run(unsigned int* data) { data_mask_kf<<<1, 64>>>(data); }
