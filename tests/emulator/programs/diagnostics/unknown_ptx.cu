// Inline PTX the host backend does not emulate stops the build at its own line.
__device__ unsigned int majority(unsigned int a, unsigned int b, unsigned int c) {
    unsigned int d;
    asm("lop3.b32 %0, %1, %2, %3, 0xe8;"
        : "=r"(d)
        : "r"(a), "r"(b), "r"(c));
    return d;
}

__global__ void k(unsigned int* out) { out[0] = majority(out[0], out[1], out[2]); }

int main() {
    k<<<1, 1>>>(nullptr);
    return 0;
}
