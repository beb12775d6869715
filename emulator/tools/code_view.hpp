// The tokens of ordinary code in a unit (directives and line markers left out), with their
// brackets matched: what the checks of the rewrite that look around a token walk over.
#ifndef VOKCUEMU_TOOLS_CODE_VIEW_HPP
#define VOKCUEMU_TOOLS_CODE_VIEW_HPP

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lexer.hpp"

namespace vokcuemu {
namespace rewrite {

// Words after which a name is an operand, not a declared name: `return threadIdx;`.
inline constexpr std::string_view operand_words[] = {
    "return", "throw", "co_return", "co_yield", "co_await", "case", "sizeof", "alignof", "typeid", "else",
    "do",     "new",   "delete",    "goto",     "not",      "compl", "and",   "or",      "bitand", "bitor",
    "xor",    "operator", "default", "noexcept", "true",    "false", "nullptr", "this",  "decltype"};

inline bool operand_word(std::string_view s) {
    return std::find(std::begin(operand_words), std::end(operand_words), s) != std::end(operand_words);
}

class code_view {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    explicit code_view(const token_stream& stream) : tokens_(stream.tokens) {
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (tokens_[i].directive == 0) code_.push_back(i);
        }
        match_.assign(code_.size(), none);
        parent_.assign(code_.size(), none);
        std::vector<std::size_t> open;
        for (std::size_t c = 0; c < code_.size(); ++c) {
            parent_[c] = open.empty() ? none : open.back();
            const std::string_view s = spelling(c);
            if (s == "(" || s == "[" || s == "{") {
                open.push_back(c);
            } else if ((s == ")" || s == "]" || s == "}") && !open.empty()) {
                const char want = s == ")" ? '(' : s == "]" ? '[' : '{';
                if (spelling(open.back())[0] != want) continue;  // unbalanced: left unmatched
                match_[open.back()] = c;
                match_[c] = open.back();
                open.pop_back();
            }
        }
    }

    std::size_t size() const { return code_.size(); }
    // Where code token c lies in the token stream.
    std::size_t index(std::size_t c) const { return code_[c]; }
    // As a view, so that comparisons with literals test the length first.
    std::string_view spelling(std::size_t c) const { return tokens_[code_[c]].spelling; }
    bool identifier(std::size_t c) const { return tokens_[code_[c]].kind == token_kind::identifier; }
    // The bracket that matches the one at c, or none.
    std::size_t match(std::size_t c) const { return match_[c]; }
    // The innermost bracket open around c, or none.
    std::size_t parent(std::size_t c) const { return parent_[c]; }

private:
    const std::vector<token>& tokens_;
    std::vector<std::size_t> code_;
    std::vector<std::size_t> match_;
    std::vector<std::size_t> parent_;
};

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_CODE_VIEW_HPP
