#include "builtin_names.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace vokcuemu {
namespace rewrite {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
// How far a look around an expansion goes, in tokens: declarations are short.
constexpr std::size_t reach = 256;

class finder {
public:
    explicit finder(const code_view& code) : code_(code) {}

    std::vector<restored_name> run() {
        std::vector<restored_name> out;
        for (std::size_t c = 0; c + 9 < code_.size(); ++c) {
            const char* name = expansion(c);
            if (name == nullptr) continue;
            std::vector<std::size_t>& scopes = name[0] == 't' ? thread_scopes_ : block_scopes_;
            while (!scopes.empty() && scopes.back() < c) scopes.pop_back();
            const std::size_t last = c + 9;
            std::size_t end = none;
            if (restored(c, last, end, scopes)) {
                if (end != none) scopes.push_back(end);
                out.push_back(restored_name{code_.index(c), code_.index(last), name});
            }
            c = last;
        }
        return out;
    }

private:
    std::string_view sp(std::size_t c) const { return code_.spelling(c); }
    bool identifier(std::size_t c) const { return code_.identifier(c); }
    std::string_view after(std::size_t c) const { return c + 1 < code_.size() ? std::string_view(sp(c + 1)) : ""; }

    // The built-in that the ten tokens from c spell, ( :: vokcuemu :: detail :: thread_idx ( ) ),
    // or null.
    const char* expansion(std::size_t c) const {
        static constexpr std::string_view shape[] = {"(", "::", "vokcuemu", "::", "detail", "::", "", "(", ")", ")"};
        for (std::size_t k = 0; k < 10; ++k) {
            if (k != 6 && sp(c + k) != shape[k]) return nullptr;
        }
        if (sp(c + 6) == "thread_idx") return "threadIdx";
        if (sp(c + 6) == "block_idx") return "blockIdx";
        return nullptr;
    }

    // A token that may end the type of a declaration: a name, a type word, a template's '>'.
    bool type_end(std::size_t c) const {
        const std::string_view s = sp(c);
        if (identifier(c)) return !operand_word(s);
        if (s == ">" || s == ">>") return true;
        // decltype(e) name
        return s == ")" && code_.match(c) != none && code_.match(c) > 0 && sp(code_.match(c) - 1) == "decltype";
    }

    // Whether the expansion [c, last] is to be restored; `end` gets the last token of the scope
    // its declaration opens, if it is one that shadows.
    bool restored(std::size_t c, std::size_t last, std::size_t& end, const std::vector<std::size_t>& scopes) const {
        if (c == 0) return false;
        const std::string_view p = sp(c - 1);
        if (p == "." || p == "->") return true;
        if (p == "::") return c >= 2 && type_end(c - 2);
        const std::string_view n = after(last);
        if (declared(c, n)) {
            end = scope_end(c);
            return end != none || !scopes.empty();
        }
        if (!scopes.empty()) return true;
        const std::size_t enclosing = code_.parent(c);
        if (p == "," && enclosing != none && enclosing > 0 && sp(enclosing - 1) == "__builtin_offsetof") return true;
        // A member initialiser, `: blockIdx(b)` or `, threadIdx{t}`: the built-ins cannot be called.
        return (p == ":" || p == ",") && (n == "(" || n == "{");
    }

    // Whether the expansion at c is the name of a declaration.
    bool declared(std::size_t c, std::string_view n) const {
        static constexpr std::string_view follows[] = {";", ",", "=", ")", "[", "{", "(", ":"};
        if (std::find(std::begin(follows), std::end(follows), n) == std::end(follows)) return false;
        std::size_t p = c - 1;
        const std::string_view s = sp(p);
        if (s == ",") return declarator_list(p);
        // Declarator operators and qualifiers: const uint3& threadIdx, T* const blockIdx.
        for (std::size_t k = 0; k < 16 && p > 0; ++k) {
            const std::string_view t = sp(p);
            if (t != "*" && t != "&" && t != "&&" && t != "const" && t != "volatile" && t != "__restrict__" &&
                t != "__restrict") {
                break;
            }
            --p;
        }
        if (!type_end(p)) return false;
        if (p == c - 1 || p == 0) return true;
        // After '*' or '&', a type needs a place where a declaration may start before it, which
        // an operand of a product or a bitwise and does not have (x = a * threadIdx).
        const std::string_view before = sp(p - 1);
        if (identifier(p - 1)) return !operand_word(before);
        static constexpr std::string_view starts[] = {";", "{", "}", "(", ",", ":", "::", "<", ">", ">>", ")"};
        return std::find(std::begin(starts), std::end(starts), before) != std::end(starts);
    }

    // `int blockIdx, threadIdx;`: the comma at `comma` separates the declarators of a declaration
    // whose statement begins with a type and a name, not the operands of a comma expression or
    // the elements of an initialiser list.
    bool declarator_list(std::size_t comma) const {
        std::size_t k = comma;
        for (std::size_t steps = 0; k > 0 && steps < reach; ++steps) {
            --k;
            const std::string_view s = sp(k);
            if (s == ";" || s == "}" || s == "{") break;
            if (s == ")" || s == "]") {
                if (code_.match(k) == none) return false;
                k = code_.match(k);
            } else if (s == "(" || s == "[") {
                return false;
            } else if (s == ":" && k > 0 && (sp(k - 1) == "public" || sp(k - 1) == "private" || sp(k - 1) == "protected")) {
                break;
            }
        }
        const std::size_t first = k + 1;
        if (first + 1 >= comma || !identifier(first) || operand_word(sp(first))) return false;
        // The type may be qualified (ns::T) or a template's (std::array<int, 3>): what follows it
        // is a name, a declarator operator or another type word.
        std::size_t j = first + 1;
        while (j < comma && (sp(j) == "::" || (identifier(j - 1) && sp(j - 1) != "operator" && j + 1 < comma && sp(j) == "<"))) {
            if (sp(j) == "::") {
                j += 2;
                continue;
            }
            std::size_t depth = 0;
            for (; j < comma; ++j) {
                if (sp(j) == "<") ++depth;
                if (sp(j) == ">" && --depth == 0) break;
            }
            ++j;
        }
        if (j >= comma) return false;
        const std::string_view second = sp(j);
        return identifier(j) || second == "*" || second == "&" || second == "&&" || second == "(";
    }

    // The last token of the scope of the declaration at c: its block, class or namespace; the
    // body of the function whose parameter it is, or the parameter list of a declaration; the
    // block around a for, if, while or switch whose condition declares it. None at file scope.
    std::size_t scope_end(std::size_t c) const {
        const std::size_t enclosing = code_.parent(c);
        if (enclosing == none) return none;
        if (sp(enclosing) == "{") return code_.match(enclosing) == none ? code_.size() - 1 : code_.match(enclosing);
        if (sp(enclosing) != "(" || code_.match(enclosing) == none) return none;
        const std::size_t rparen = code_.match(enclosing);
        if (enclosing > 0) {
            const std::string_view word = sp(enclosing - 1);
            if (word == "for" || word == "if" || word == "while" || word == "switch") {
                const std::size_t outer = code_.parent(enclosing);
                return outer != none && code_.match(outer) != none ? code_.match(outer) : rparen;
            }
        }
        // A parameter: the body follows the parameter list, perhaps after qualifiers, a trailing
        // return type, or member initialisers (whose braces follow a name).
        bool initialisers = false;
        for (std::size_t k = rparen + 1, steps = 0; k < code_.size() && steps < reach; ++k, ++steps) {
            const std::string_view s = sp(k);
            if (s == "{") {
                if (!initialisers || sp(k - 1) == ")" || sp(k - 1) == "}") return code_.match(k) == none ? rparen : code_.match(k);
                if (code_.match(k) == none) return rparen;
                k = code_.match(k);
            } else if (s == "(" || s == "[") {
                if (code_.match(k) == none) return rparen;
                k = code_.match(k);
            } else if (s == ":") {
                initialisers = true;
            } else if (s == ";" || s == "=" || s == "}" || s == ")" || s == "]") {
                return rparen;
            }
        }
        return rparen;
    }

    const code_view& code_;
    std::vector<std::size_t> thread_scopes_;  // ends of the scopes of declared threadIdx, innermost last
    std::vector<std::size_t> block_scopes_;
};

}  // namespace

std::vector<restored_name> builtin_names(const code_view& code) { return finder(code).run(); }

}  // namespace rewrite
}  // namespace vokcuemu
