// A CUDA source whose target got another compiler launcher after the CMake function set the
// rewrite's: the build stops with a message that says so.
__global__ void k() {}

int main() { k<<<1, 1>>>(); }
