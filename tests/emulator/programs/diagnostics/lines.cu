// Launches over several lines, in a macro with continuations and around literals with
// newlines: the error at the end must be reported at its own line.
__global__ void k(int, int) {}
#define LAUNCH(a, b) k<<<1, \
                          1>>>(a, \
                               b)
const char* text = R"(
k<<<1, 1>>>(0, 0);
)";

void run() {
    k<<<1,
        1>>>(1,
             2);
    LAUNCH(3,
           4);
    k<<<1, 1>>>(5, undeclared_on_line_17);
}
