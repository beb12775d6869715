// A header whose launch has no >>>.
__global__ void k(int) {}

inline void run() { k<<<1, 1(0); }
