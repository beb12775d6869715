// GPU error reporting.
#ifndef VOKCULIB3_VOKCU_CUDAFUNCTIONS_HPP
#define VOKCULIB3_VOKCU_CUDAFUNCTIONS_HPP

#include "detail/constants.hpp"

namespace vokcuda {

// Takes the pending runtime error (clearing it). With none, prints nothing and returns false;
// otherwise prints "<msg> :<runtime's text>" and a newline to standard output and returns true.
// It does not wait for the GPU. A null msg prints as an empty message.
bool cuda_errortrap(const char* msg);

}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_CUDAFUNCTIONS_HPP
