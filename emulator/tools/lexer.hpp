// The tokenizer of the launch rewrite: splits a CUDA source into preprocessing tokens, skipping
// whitespace and comments, and remembers where each token lies in the original text so that the
// rewrite can copy everything it does not change byte for byte.
#ifndef VOKCUEMU_TOOLS_LEXER_HPP
#define VOKCUEMU_TOOLS_LEXER_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vokcuemu {
namespace rewrite {

enum class token_kind { identifier, number, string, character, punctuator, header_name, other };

// What a preprocessor directive line is, for the rewrite: launches are rewritten in ordinary
// code and in #define bodies, never in other directives.
enum class directive_kind { define, include, other };

struct token {
    token_kind kind;
    std::size_t begin;     // offsets in the original text; [begin, end) may contain line splices
    std::size_t end;
    std::string spelling;  // the token with its line splices removed
    int directive;         // 0 in ordinary code, else 1 + the index of its directive
};

struct directive {
    directive_kind kind;
    std::size_t first;      // index of its '#' token
    std::size_t body;       // index of the first token of a #define's replacement list
    std::size_t last;       // one past its last token
};

struct token_stream {
    std::vector<token> tokens;
    std::vector<directive> directives;
};

// Never fails: unterminated comments and literals end at the end of the text or of their line,
// and characters that start no token become one-character tokens of kind other.
token_stream tokenize(std::string_view text);

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_LEXER_HPP
