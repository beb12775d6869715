// Names of built-in variables used as ordinary names, in a preprocessed unit.
//
// On the host backend threadIdx and blockIdx are macros that stand for checked reads of the
// running logical thread, so a member, a parameter or a local of one of these names comes out of
// the preprocessor as the macro's expansion, which does not compile. nvcc has them as variables:
// a member of that name is a plain member, and a parameter or local shadows the built-in within
// its scope. The rewrite gives these places their name back: an expansion that is declared (a
// member, a parameter, a local), one that is named after '.', '->' or 'Class::' (a member access,
// a designated initialiser, a member pointer), in offsetof, as a member initialiser, and every
// expansion within the scope of a parameter or local of that name. Every other expansion (an
// operand, an argument, a cast, sizeof) stays the built-in.
//
// blockDim and gridDim expand to plain variable names, which C++ already scopes as nvcc does.
#ifndef VOKCUEMU_TOOLS_BUILTIN_NAMES_HPP
#define VOKCUEMU_TOOLS_BUILTIN_NAMES_HPP

#include <cstddef>
#include <vector>

#include "code_view.hpp"

namespace vokcuemu {
namespace rewrite {

// The tokens [first, last] of one expansion, which the rewrite replaces by `name`.
struct restored_name {
    std::size_t first;
    std::size_t last;
    const char* name;
};

// The expansions of ordinary code to restore, in the order of the text. Linear in the tokens:
// each look around an expansion is bounded.
std::vector<restored_name> builtin_names(const code_view& code);

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_BUILTIN_NAMES_HPP
