// Uses of functions that nvcc refuses in a preprocessed unit: a launch (<<<...>>>) of a function
// that is not a kernel (a host or __device__ function), and a call of a kernel without a launch
// configuration. The preprocessor leaves __global__ in the unit, so the kernels' names are known;
// the functions the user's own files declare without it (not those of system headers) are the
// others. A name that is both, or that also names an object (a pointer to a kernel, a lambda),
// is not judged: only uses that are wrong whatever the name denotes are refused.
#ifndef VOKCUEMU_TOOLS_KERNEL_USES_HPP
#define VOKCUEMU_TOOLS_KERNEL_USES_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "code_view.hpp"

namespace vokcuemu {
namespace rewrite {

struct kernel_use_error {
    std::size_t token;  // in the token stream: where the compiler reports it
    std::string message;
};

// `block` tells, per token, whether it lies in a function body.
std::vector<kernel_use_error> kernel_uses(const token_stream& stream, const code_view& code, const std::vector<char>& block);

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_KERNEL_USES_HPP
