// The launch rewrite of the host backend: CUDA C++ becomes C++ for the host compiler by turning
// every triple-chevron launch into the emulator's launch,
//
//     K<<<G, B[, S[, T]]>>>(ARGS)
//  -> ::vokcuemu::detail::chevron(G, B[, S[, T]]).run([&](auto&... vokcuemu_a) { K(vokcuemu_a...); }, ARGS)
//
// where K is a name (in a callable without captures outside functions), and
//  -> ::vokcuemu::detail::chevron(G, B[, S[, T]]).run([vokcuemu_k = K](auto&... vokcuemu_a) { vokcuemu_k(vokcuemu_a...); }, ARGS)
//
// for any other kernel expression, which is so evaluated once. An argument that is a literal 0 or
// NULL, which nvcc would convert to a pointer parameter, becomes literal_zero(0) and the callable
// of a plain kernel spells its return type (-> decltype(K(vokcuemu_a...))), so that the launch can
// ask whether the kernel takes it as written or as a null pointer. Every `extern __shared__` array
// becomes the block's dynamic shared memory. An asm statement in a function body whose template
// reads as PTX (see ptx.hpp) becomes a call of a lambda that does what its instructions do, over
// the helpers of <vokcuemu/detail/ptx.hpp>, or an error at its line that names the instruction
// the host backend does not emulate; the host's own assembly stays. In a preprocessed unit,
// members, parameters and locals named threadIdx or blockIdx get their names back (see
// builtin_names.hpp); a launch of a function that is no kernel, and a call of a kernel without a
// configuration, are errors (kernel_uses.hpp); every __device__, __constant__ and __managed__
// variable at namespace scope is registered as a symbol after its declaration; and a kernel's
// __launch_bounds__ and static shared memory are registered from its body, its bound declared
// beside it for the launches (see launch.hpp). Everything else is copied byte for byte, so that
// every line keeps its number.
#ifndef VOKCUEMU_TOOLS_REWRITE_HPP
#define VOKCUEMU_TOOLS_REWRITE_HPP

#include <string>
#include <string_view>

namespace vokcuemu {
namespace rewrite {

// What the rewrite reads: a source file, whose #define bodies it rewrites too and which the
// compiler preprocesses afterwards; or a translation unit the preprocessor wrote (with line
// markers, and with __shared__ left unexpanded), which the compiler reads as preprocessed.
enum class input { source, preprocessed };

// How the preprocessor numbered the lines that follow a token with newlines inside it (a raw
// string over several lines): as they are (GCC), or as if the token held no newline (Clang 14),
// which the rewrite then mends with line markers.
enum class token_lines { counted, uncounted };

// The text with its launches rewritten; the result has the same newlines in the same places.
// A launch that cannot be read (no kernel before <<<, an empty configuration, no matching >>>,
// no argument list, unbalanced brackets, launches nested too deeply) stays as it is, preceded by
// an error that the compiler reports at its line: a _Pragma in a source, in a preprocessed unit a #pragma line set between line markers.
// A preprocessed unit's other __shared__ qualifiers become thread_local, as the runtime's
// header defines them. The time is linear in the text whatever it holds: input that would make
// the search quadratic ends the rewrite with an error at the line where it stops.
std::string rewrite_launches(std::string_view text, input kind = input::source,
                             token_lines lines = token_lines::counted);

// The whole file for the host compiler: the runtime header (nvcc includes it implicitly), a #line
// directive that gives the compiler's messages the name `path` and the source's own line numbers,
// then the rewritten source.
std::string translate(std::string_view source, std::string_view path);

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_REWRITE_HPP
