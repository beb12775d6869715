// GPU error reporting.
#ifndef VOKCULIB3_VOKCU_CUDAFUNCTIONS_HPP
#define VOKCULIB3_VOKCU_CUDAFUNCTIONS_HPP

#include "vokcu_constants.hpp"

namespace vokcuda {

// Takes the pending runtime error (clearing it). With none, prints nothing and returns false;
// otherwise prints "<msg> :<runtime's text>" and a newline to standard output and returns true.
// It does not wait for the GPU. A null msg prints as an empty message.
bool cuda_errortrap(const char* msg);

namespace detail {

// The completion check that follows every launch of the buffer operations: waits for the GPU
// (result not examined), takes the pending error and, when there is one, prints `format` with
// the runtime's text. Returns true when an error was printed.
bool sync_and_report(const char* format);

// Reports a failed runtime call whose result the operation examined: when err is an error, takes
// the pending error (the same one) and prints `format` with err's text. Returns true when it printed.
bool report_failure(const char* format, cudaError_t err);

}  // namespace detail
}  // namespace vokcuda

#endif  // VOKCULIB3_VOKCU_CUDAFUNCTIONS_HPP
