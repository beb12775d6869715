// The error reports of the operations that launch kernels or move device memory.
#ifndef VOKCULIB3_DETAIL_ERRORS_HPP
#define VOKCULIB3_DETAIL_ERRORS_HPP

#include "../vokcu_platform.hpp"

namespace vokcuda {
namespace detail {

// Taken at the start of an operation, before its own runtime calls: an error the caller left
// pending (an ignored failed call) is printed with `format` and cleared, so that the completion
// check below reports only the operation's own errors and a stale one never discards results.
// Returns true when it printed.
bool report_pending(const char* format);

// The completion check that follows every launch of the buffer operations: waits for the GPU
// (result not examined), takes the pending error and, when there is one, prints `format` with
// the runtime's text. Returns true when an error was printed.
bool sync_and_report(const char* format);

// Reports a failed runtime call whose result the operation examined: when err is an error, takes
// the pending error (the same one) and prints `format` with err's text. Returns true when it printed.
bool report_failure(const char* format, cudaError_t err);

}  // namespace detail
}  // namespace vokcuda

#endif  // VOKCULIB3_DETAIL_ERRORS_HPP
