// A malformed launch in an included header: the compiler reports it at the header's own line.
#include "header_malformed.cuh"

int main() { run(); }
