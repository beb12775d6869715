// A launch whose <<< has no >>>: the compiler reports it at its own line, after comments and
// literals that contain launches and span lines.
/* k<<<1,
      1>>>() */
__global__ void k(int) {}
const char* text = R"(k<<<1, 1>>>(
0))";

void run() {
    k<<<1, 1>>>(0);
    k<<<1, 1(0);
}
