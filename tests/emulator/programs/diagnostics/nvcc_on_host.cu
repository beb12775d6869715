// A file compiled by nvcc against a host-backend build: refused, with the way out.
#include <vokculib3/vokculib3.hpp>
