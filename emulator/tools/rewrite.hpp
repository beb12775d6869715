// The launch rewrite of the host backend: a CUDA source becomes C++ for the host compiler by
// turning every triple-chevron launch into the emulator's launch,
//
//     K<<<G, B[, S[, T]]>>>(ARGS)
//  -> ::vokcuemu::detail::chevron(G, B[, S[, T]]).run([&](auto&... vokcuemu_a) { K(vokcuemu_a...); }, ARGS)
//
// and copying everything else byte for byte, so that every line keeps its number.
#ifndef VOKCUEMU_TOOLS_REWRITE_HPP
#define VOKCUEMU_TOOLS_REWRITE_HPP

#include <string>
#include <string_view>

namespace vokcuemu {
namespace rewrite {

// The source with its launches rewritten; the result has the same newlines in the same places.
// A launch that cannot be read (no kernel before <<<, no matching >>>, no argument list,
// unbalanced brackets) stays as it is, preceded by a _Pragma that makes the compiler report it
// at its line.
std::string rewrite_launches(std::string_view source);

// The whole file for the host compiler: the runtime header (nvcc includes it implicitly), a #line
// directive that gives the compiler's messages the name `path` and the source's own line numbers,
// then the rewritten source.
std::string translate(std::string_view source, std::string_view path);

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_REWRITE_HPP
