#include "rewrite.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtin_names.hpp"
#include "kernel_uses.hpp"
#include "lexer.hpp"
#include "ptx.hpp"

namespace vokcuemu {
namespace rewrite {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
// Launches written inside one another's configuration or arguments, at most: each level is a
// call of the output's writer.
constexpr std::size_t max_nesting = 200;

constexpr std::string_view keywords[] = {
    "alignas",   "alignof",      "and",          "and_eq",      "asm",         "auto",          "bitand",
    "bitor",     "bool",         "break",        "case",        "catch",       "char",          "char8_t",
    "char16_t",  "char32_t",     "class",        "compl",       "concept",     "const",         "consteval",
    "constexpr", "constinit",    "const_cast",   "continue",    "co_await",    "co_return",     "co_yield",
    "decltype",  "default",      "delete",       "do",          "double",      "dynamic_cast",  "else",
    "enum",      "explicit",     "export",       "extern",      "false",       "float",         "for",
    "friend",    "goto",         "if",           "inline",      "int",         "long",          "mutable",
    "namespace", "new",          "noexcept",     "not",         "not_eq",      "nullptr",       "operator",
    "or",        "or_eq",        "private",      "protected",   "public",      "register",      "reinterpret_cast",
    "requires",  "return",       "short",        "signed",      "sizeof",      "static",        "static_assert",
    "static_cast", "struct",     "switch",       "template",    "this",        "thread_local",  "throw",
    "true",      "try",          "typedef",      "typeid",      "typename",    "union",         "unsigned",
    "using",     "virtual",      "void",         "volatile",    "wchar_t",     "while",         "xor",
    "xor_eq"};

bool is_keyword(std::string_view s) {
    return std::find(std::begin(keywords), std::end(keywords), s) != std::end(keywords);
}

bool is_cast(std::string_view s) {
    return s == "static_cast" || s == "reinterpret_cast" || s == "const_cast" || s == "dynamic_cast";
}

bool is_opener(std::string_view s) { return s == "(" || s == "[" || s == "{"; }
bool is_closer(std::string_view s) { return s == ")" || s == "]" || s == "}"; }
bool is_closing_angle(std::string_view s) { return s == ">" || s == ">>" || s == ">>>"; }

char partner(char closer) { return closer == ')' ? '(' : closer == ']' ? '[' : '{'; }

// One change to the text: a launch to rewrite (span), or an error to report (insertion at begin).
struct edit {
    std::size_t begin;
    std::size_t end;
    std::size_t first;    // tokens of a launch: first and last of the kernel, <<<, >>>, ( and )
    std::size_t kernel_last;
    std::size_t open;
    std::size_t close;
    std::size_t lparen;
    std::size_t rparen;
    bool block;           // the launch lies in block scope, where its callable may capture
    bool zeros;           // some argument is a literal 0 or NULL, which the callable may take as a pointer
    std::string message;  // set for an error
    std::string replacement;  // set for a change of a few tokens: the text that replaces them
    bool before_launch = false;  // an error about the launch that starts at the same place
};

class rewriter {
public:
    rewriter(std::string_view text, input kind, token_lines lines)
        : text_(text), kind_(kind), stream_(tokenize(text)), tokens_(stream_.tokens),
          budget_(64 * tokens_.size() + (std::size_t{1} << 20)) {
        next_code_.assign(tokens_.size(), none);
        for (std::size_t i = tokens_.size(); i-- > 1;) {
            next_code_[i - 1] = context(i) == 0 ? i : next_code_[i];
        }
        prev_code_.assign(tokens_.size(), none);
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            prev_code_[i] = context(i - 1) == 0 ? i - 1 : prev_code_[i - 1];
        }
        mark_block_scopes();
        if (kind == input::preprocessed && lines == token_lines::uncounted) mark_uncounted_lines();
    }

    std::string run() {
        if (kind_ == input::preprocessed) {
            const code_view code(stream_);
            for (const restored_name& r : builtin_names(code)) {
                replace(r.first, r.last, r.name);
                restored_.emplace(r.first, r);
            }
            // Before the launches, so that an error comes before the launch at the same place.
            for (const kernel_use_error& e : kernel_uses(stream_, code, block_)) {
                const std::size_t before = edits_.size();
                fail_with(e.token, e.message);
                if (edits_.size() > before) edits_.back().before_launch = true;
            }
        }
        std::size_t declaration_end = 0;  // one past the last dynamic shared array rewritten
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const std::string& s = spelling(i);
            if (tokens_[i].kind != token_kind::identifier && s != "<<<") continue;
            if (s == "<<<" && launches_allowed(i)) find_launch(i);
            if (context(i) != 0 || i < declaration_end) continue;
            if (s == "extern" || s == "__shared__") {
                const std::size_t end = find_dynamic_shared(i);
                if (end != none) {
                    declaration_end = end;
                } else if (s == "__shared__" && kind_ == input::preprocessed) {
                    // The preprocessor left the qualifier for the rewrite to find, so it is
                    // spelled here as the runtime's header defines it.
                    shared_qualifier(i);
                }
            }
            if (s == "reinterpret_cast" && !namespace_shared_.empty()) find_shared_cast(i);
            if (s == "__global__" && kind_ == input::preprocessed) find_kernel_definition(i);
            const std::string_view word = s;  // compared by length first
            if (word == "__launch_bounds__" && kind_ == input::preprocessed) drop_launch_bounds(i);
            if (word == "__device__" || word == "__constant__" || word == "__managed__") {
                // The preprocessor left the qualifier for the rewrite, which drops it as the
                // runtime's header defines it.
                if (kind_ == input::preprocessed) replace(i, i, " ");
                find_device_variable(i);
            }
            if (s == "cudaLaunchKernel" || s == "cudaLaunchCooperativeKernel") drop_address_cast(i);
            if ((s == "asm" || s == "__asm__" || s == "__asm") && block_[i] != 0) find_asm(i);
            if (budget_ == 0 && !gave_up_ && context(i) == 0) fail(i, "");
        }
        // Where the budget ran out in the last directives, the error goes before them.
        for (std::size_t j = tokens_.size(); budget_ == 0 && !gave_up_ && j-- > 0;) {
            if (context(j) == 0) fail(j, "");
        }
        declare_bound_fallbacks();
        std::stable_sort(edits_.begin(), edits_.end(),
                         [](const edit& a, const edit& b) { return a.begin < b.begin; });
        emit(0, text_.size());
        return std::move(out_);
    }

private:
    // ----------------------------------------------------------------------------------------
    // Token navigation. A launch lies within one context: ordinary code, or one #define body.
    // Walking back never leaves the context; walking forward in ordinary code steps over the
    // lines of directives (an argument list may contain #if lines).
    // ----------------------------------------------------------------------------------------
    const std::string& spelling(std::size_t i) const { return tokens_[i].spelling; }
    int context(std::size_t i) const { return tokens_[i].directive; }

    std::size_t context_begin(std::size_t i) const {
        return context(i) == 0 ? 0 : stream_.directives[static_cast<std::size_t>(context(i) - 1)].body;
    }

    bool launches_allowed(std::size_t i) const {
        if (context(i) != 0) {
            const directive& d = stream_.directives[static_cast<std::size_t>(context(i) - 1)];
            if (d.kind != directive_kind::define || i < d.body) return false;
        }
        const std::size_t p = prev(i);
        return p == none || spelling(p) != "operator";  // operator<<< <T>, a template specialisation
    }

    std::size_t prev(std::size_t i) const {
        if (i == 0 || i <= context_begin(i) || context(i - 1) != context(i)) return none;
        return i - 1;
    }

    std::size_t next_adjacent(std::size_t i) const {
        return i + 1 < tokens_.size() && context(i + 1) == context(i) ? i + 1 : none;
    }

    std::size_t next(std::size_t i) const {
        if (context(i) != 0) return next_adjacent(i);
        return next_code_[i];
    }

    // Walking back in ordinary code over the lines of directives: the line markers that a
    // preprocessor sets between the tokens of a macro's expansion and the code around it (a
    // function's `{` after a test macro's parameter list, say).
    std::size_t prev_code(std::size_t i) const { return context(i) != 0 ? prev(i) : prev_code_[i]; }

    bool is_name(std::size_t i) const {
        return tokens_[i].kind == token_kind::identifier && !is_keyword(spelling(i));
    }

    // ----------------------------------------------------------------------------------------
    // Matching brackets.
    // ----------------------------------------------------------------------------------------

    // The opener that matches the closer at i, walking back.
    std::size_t match_back(std::size_t i) const {
        std::vector<char> open{partner(spelling(i)[0])};
        for (std::size_t u = prev(i); u != none; u = prev(u)) {
            if (!spend()) return none;
            const std::string& s = spelling(u);
            if (is_closer(s)) {
                open.push_back(partner(s[0]));
            } else if (is_opener(s)) {
                if (s[0] != open.back()) return none;
                open.pop_back();
                if (open.empty()) return u;
            }
        }
        return none;
    }

    // The '<' that opens the template arguments closed at i (by '>', '>>' or '>>>').
    std::size_t match_angle_back(std::size_t i) const {
        std::size_t depth = spelling(i).size();
        for (std::size_t u = prev(i); u != none; u = prev(u)) {
            if (!spend()) return none;
            const std::string& s = spelling(u);
            if (is_closing_angle(s)) {
                depth += s.size();
            } else if (s == "<") {
                if (--depth == 0) return u;
            } else if (is_closer(s)) {
                u = match_back(u);
                if (u == none) return none;
            } else if (is_opener(s) || s == ";") {
                return none;
            }
        }
        return none;
    }

    // Walks forward from `from` (an opener, or <<<) to where the brackets it opens are closed
    // and, for <<<, to the >>> outside all of them. A ';' outside braces ends the search.
    std::size_t match_forward(std::size_t from, bool to_chevron) const {
        std::vector<char> open;
        if (!to_chevron) open.push_back(spelling(from)[0]);
        std::size_t braces = 0;
        for (std::size_t j = next(from); j != none; j = next(j)) {
            if (!spend()) return none;
            const std::string& s = spelling(j);
            if (to_chevron && open.empty() && s == ">>>") return j;
            if (is_opener(s)) {
                open.push_back(s[0]);
                if (s[0] == '{') ++braces;
            } else if (is_closer(s)) {
                if (open.empty() || open.back() != partner(s[0])) return none;
                if (s[0] == '}') --braces;
                open.pop_back();
                if (!to_chevron && open.empty()) return j;
            } else if (s == ";" && braces == 0) {
                return none;
            }
        }
        return none;
    }

    // ----------------------------------------------------------------------------------------
    // The kernel: the postfix expression that ends at i, walking back. A primary expression (an
    // id-expression such as ::a::b<T, N> or ns::template k<int>, names joined with ##, or a
    // parenthesised expression such as (*fp) or (c ? k1 : k2)) followed by subscripts
    // (table[i]), calls (pick(n)) and member accesses (ops.k, p->table[1]).
    // ----------------------------------------------------------------------------------------
    std::size_t kernel_start(std::size_t i) const {
        for (;;) {
            if (!spend()) return none;
            std::size_t start = none;
            if (spelling(i) == "]") {
                const std::size_t open = match_back(i);
                if (open == none || prev(open) == none) return none;
                i = prev(open);
                continue;
            }
            if (spelling(i) == ")") {
                const std::size_t open = match_back(i);
                if (open == none) return none;
                const std::size_t callee = prev(open);
                if (callee != none && (is_name(callee) || is_closing_angle(spelling(callee)))) {
                    i = callee;
                    continue;
                }
                start = open;
            } else {
                start = id_start(i);
                if (start == none) return none;
            }
            std::size_t p = prev(start);
            if (p != none && spelling(p) == "template") p = prev(p);
            if (p == none || (spelling(p) != "." && spelling(p) != "->") || prev(p) == none) return start;
            i = prev(p);
        }
    }

    // Whether the kernel [first, last] is an id-expression, perhaps in parentheses: a name that
    // may denote an overload set or a template whose arguments the call deduces.
    bool plain_kernel(std::size_t first, std::size_t last) const {
        while (spelling(first) == "(" && spelling(last) == ")" && match_back(last) == first) {
            first = next_adjacent(first);
            last = prev(last);
            if (first == none || last == none || first > last) return false;
        }
        return (is_name(last) || is_closing_angle(spelling(last))) && id_start(last) == first;
    }

    // The first token of the id-expression that ends at i. A qualified name is walked back one
    // scope at a time; where the scope before a '::' is no id-expression, the '::' starts it.
    std::size_t id_start(std::size_t i) const {
        std::size_t global = none;  // the '::' that starts the name if the scope before it does not
        for (;;) {
            if (!spend()) return none;
            if (is_closing_angle(spelling(i))) {
                const std::size_t less = match_angle_back(i);
                if (less == none) return global;
                i = prev(less);
                if (i == none || !(is_name(i) || is_cast(spelling(i)))) return global;
                if (is_cast(spelling(i))) return i;
            } else if (spelling(i) == "this") {
                return i;
            } else if (!is_name(i)) {
                return global;
            }
            for (std::size_t paste = prev(i); paste != none && spelling(paste) == "##"; paste = prev(i)) {
                const std::size_t left = prev(paste);
                if (left == none ||
                    (tokens_[left].kind != token_kind::identifier && tokens_[left].kind != token_kind::number)) {
                    break;
                }
                i = left;
            }
            std::size_t p = prev(i);
            if (p != none && spelling(p) == "template") p = prev(p);
            if (p == none || spelling(p) != "::") return i;
            const std::size_t scope = prev(p);
            if (scope == none || !(is_name(scope) || is_closing_angle(spelling(scope)))) return p;
            global = p;
            i = scope;
        }
    }

    // ----------------------------------------------------------------------------------------
    // Finding a launch around the <<< at i.
    // ----------------------------------------------------------------------------------------
    void find_launch(std::size_t open) {
        const std::size_t kernel_last = prev(open);
        const std::size_t first = kernel_last == none ? none : kernel_start(kernel_last);
        if (first == none) return fail(open, "kernel launch without a kernel before '<<<'");
        const std::size_t close = chevron_close(open);
        if (close == none) return fail(open, "kernel launch: '<<<' without a matching '>>>'");
        const std::size_t lparen = next_adjacent(close);
        if (lparen == none || spelling(lparen) != "(") {
            return fail(open, "kernel launch without an argument list after '>>>'");
        }
        const std::size_t rparen = match_forward(lparen, false);
        if (rparen == none) return fail(open, "kernel launch: unbalanced brackets in its arguments");
        const bool block = context(open) != 0 || block_[open] != 0;
        const std::size_t config = next(open);
        if (config == close) return fail(open, "kernel launch without a configuration between '<<<' and '>>>'");
        // A plain kernel is spelled once more, on the launch's line, for the callable's return type.
        const bool spelled = !plain_kernel(first, kernel_last) || !kernel_spelling(first, kernel_last).empty();
        const bool zeros = spelled && mark_zero_arguments(lparen, rparen);
        edits_.push_back(edit{tokens_[first].begin, tokens_[rparen].end, first, kernel_last, open, close, lparen,
                              rparen, block, zeros, std::string(), std::string()});
    }

    // Arguments that are a null pointer constant as written (an integer literal 0, NULL or
    // __null, alone between the argument list's commas, perhaps in parentheses) are marked for the launch, which passes
    // them as the kernel's parameter needs. A comma inside what may be a template argument list
    // is not taken for one of the launch's, so in doubt nothing is marked.
    bool mark_zero_arguments(std::size_t lparen, std::size_t rparen) {
        std::vector<std::size_t> zeros;
        std::size_t depth = 0;
        std::size_t angles = 0;
        std::size_t start = lparen;  // the token before the current argument: '(' or a ','
        // The walk steps over line markers (NULL comes out of the preprocessor between two).
        std::size_t before = lparen;
        for (std::size_t j = next(lparen); j != none && j != rparen; before = j, j = next(j)) {
            if (!spend()) return false;
            const std::string& s = spelling(j);
            if (depth == 0 && angles == 0 && before == start && s == "(") {
                // (0) and ((NULL)) are null pointer constants too, for nvcc as for GCC.
                std::size_t inner = j;
                std::size_t opens = 0;
                for (; inner != none && spelling(inner) == "("; inner = next(inner)) ++opens;
                std::size_t last = inner != none && null_constant(inner) ? inner : none;
                for (std::size_t k = 0; k < opens && last != none; ++k) {
                    last = next(last);
                    if (last != none && spelling(last) != ")") last = none;
                }
                const std::size_t after = last == none ? none : next(last);
                if (after != none && (after == rparen || spelling(after) == ",")) {
                    zeros.push_back(inner);
                    j = last;
                    continue;
                }
            }
            if (is_opener(s)) {
                ++depth;
            } else if (is_closer(s)) {
                if (depth > 0) --depth;
            } else if (depth == 0 && s == "<") {
                if (is_name(before) || spelling(before) == "template") ++angles;
            } else if (depth == 0 && is_closing_angle(s)) {
                angles -= std::min(angles, s.size());
            } else if (depth == 0 && angles == 0 && s == ",") {
                start = j;
                continue;
            }
            const std::size_t after = next(j);
            if (depth == 0 && angles == 0 && before == start && after != none &&
                (after == rparen || spelling(after) == ",") && null_constant(j)) {
                zeros.push_back(j);
            }
        }
        for (const std::size_t z : zeros) {
            replace(z, z, "::vokcuemu::detail::literal_zero(" + spelling(z) + ")");
        }
        return !zeros.empty();
    }

    // The tokens of the kernel [first, last] joined by spaces, without the line markers between
    // them; empty when one of them holds a newline (a raw string in a template's arguments).
    std::string kernel_spelling(std::size_t first, std::size_t last) const {
        std::string out;
        for (std::size_t j = first; j <= last; ++j) {
            if (context(j) != context(first)) continue;
            if (spelling(j).find('\n') != std::string::npos) return std::string();
            if (!out.empty()) out += ' ';
            out += spelling(j);
        }
        return out;
    }

    bool null_constant(std::size_t i) const {
        const std::string& s = spelling(i);
        if (tokens_[i].kind == token_kind::identifier) return s == "NULL" || s == "__null";
        if (tokens_[i].kind != token_kind::number || s.empty() || s[0] != '0') return false;
        std::size_t k = 1;
        if (k < s.size() && (s[k] == 'x' || s[k] == 'X' || s[k] == 'b' || s[k] == 'B')) ++k;
        for (; k < s.size() && (s[k] == '0' || s[k] == '\''); ++k) {
        }
        for (; k < s.size(); ++k) {
            const char c = s[k];
            if (c != 'u' && c != 'U' && c != 'l' && c != 'L' && c != 'z' && c != 'Z') return false;
        }
        return true;
    }

    // The >>> that closes the configuration opened at `open`. A >>> may also close three
    // template argument lists (tag<box<box<int>>>::size): where a '<' after a name left such
    // lists open, a >>> that no argument list follows, or that another >>> with an argument list
    // follows, closes them.
    std::size_t chevron_close(std::size_t open) const {
        std::vector<char> brackets;
        std::vector<std::size_t> outer_angles;  // the angles of the enclosing levels
        std::size_t angles = 0;                 // '<' after a name not yet closed, at this level
        std::size_t braces = 0;
        for (std::size_t j = next(open); j != none; j = next(j)) {
            if (!spend()) return none;
            const std::string& s = spelling(j);
            if (s == ">>>" && brackets.empty()) {
                const std::size_t after = next_adjacent(j);
                const bool arguments = after != none && spelling(after) == "(";
                if (angles == 0 || (arguments && (angles < 3 || !later_chevron(j)))) return j;
                angles -= std::min<std::size_t>(angles, 3);
            } else if (s == "<") {
                const std::size_t p = prev(j);
                if (p != none && (is_name(p) || spelling(p) == "template")) ++angles;
            } else if (is_closing_angle(s)) {
                angles -= std::min(angles, s.size());
            } else if (is_opener(s)) {
                brackets.push_back(s[0]);
                outer_angles.push_back(angles);
                angles = 0;
                if (s[0] == '{') ++braces;
            } else if (is_closer(s)) {
                if (brackets.empty() || brackets.back() != partner(s[0])) return none;
                if (s[0] == '}') --braces;
                brackets.pop_back();
                angles = outer_angles.back();
                outer_angles.pop_back();
            } else if (s == ";" && braces == 0) {
                return none;
            }
        }
        return none;
    }

    // Whether a >>> followed by '(' comes after the >>> at j, outside brackets and before the
    // statement ends.
    bool later_chevron(std::size_t j) const {
        std::size_t depth = 0;
        for (std::size_t k = next(j); k != none; k = next(k)) {
            if (!spend()) return false;
            const std::string& s = spelling(k);
            if (is_opener(s)) {
                ++depth;
            } else if (is_closer(s)) {
                if (depth == 0) return false;
                --depth;
            } else if (s == ";" && depth == 0) {
                return false;
            } else if (s == ">>>" && depth == 0) {
                const std::size_t after = next_adjacent(k);
                if (after != none && spelling(after) == "(") return true;
            }
        }
        return false;
    }

    // Which tokens of ordinary code lie in block scope (a function or lambda body), in one pass.
    // A brace opens a body when it follows a ')' or a lambda's ']', perhaps after specifiers and
    // a trailing return type; any brace inside a body is in block scope too.
    // Which lie at namespace scope too: outside every brace but those of namespaces and linkage
    // specifications.
    void mark_block_scopes() {
        block_.assign(tokens_.size(), 0);
        namespace_scope_.assign(tokens_.size(), 0);
        enum : char { class_brace, body_brace, namespace_brace };
        std::vector<char> braces;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (context(i) != 0) continue;
            const bool inside = !braces.empty() && braces.back() == body_brace;
            block_[i] = inside;
            namespace_scope_[i] = braces.empty() || braces.back() == namespace_brace;
            const std::string& s = spelling(i);
            if (s.size() != 1) continue;
            if (s[0] == '{') {
                braces.push_back(inside || opens_body(i) ? body_brace : opens_namespace(i) ? namespace_brace : class_brace);
            } else if (s[0] == '}' && !braces.empty()) {
                braces.pop_back();
            }
        }
    }

    // namespace a::b {, namespace {, inline namespace v1 {, extern "C" {
    bool opens_namespace(std::size_t brace) const {
        std::size_t p = prev_code(brace);
        if (p != none && tokens_[p].kind == token_kind::string) {
            p = prev_code(p);
            return p != none && spelling(p) == "extern";
        }
        for (std::size_t steps = 0; p != none && steps < 64 && (is_name(p) || spelling(p) == "::"); ++steps) p = prev_code(p);
        return p != none && spelling(p) == "namespace";
    }

    bool opens_body(std::size_t brace) const {
        for (std::size_t p = prev_code(brace); p != none; p = prev_code(p)) {
            const std::string& s = spelling(p);
            if (s == ")" || s == "]") return true;
            if (s == "struct" || s == "class" || s == "union" || s == "enum" || s == "namespace") return false;
            const bool specifier = tokens_[p].kind == token_kind::identifier || s == "::" || s == "&" ||
                                   s == "&&" || s == "*" || s == "->" || s == "<" || is_closing_angle(s);
            if (!specifier) return false;
        }
        return false;
    }

    // `extern __shared__ T name[];` (the qualifiers in any order), the dynamic shared memory of a
    // kernel, becomes a pointer to the block's dynamic shared memory: `T* const name = ...;`.
    // Alignment specifiers are dropped (the memory is aligned to 256); the newlines inside the
    // declaration follow it. Returns one past the declaration, or none when the tokens from
    // `start` are not one.
    std::size_t find_dynamic_shared(std::size_t start) {
        bool is_extern = false;
        bool is_shared = false;
        std::vector<std::size_t> type;
        std::size_t j = start;
        for (; j != none; j = next(j)) {
            if (!spend()) return none;
            const std::string& t = spelling(j);
            if (t == ";" || t == "[" || t == "{" || t == "(" || t == "=" || t == ",") break;
            if (t == "__align__" || t == "alignas" || t == "__attribute__") {
                const std::size_t paren = next(j);
                if (paren == none || spelling(paren) != "(") return none;
                j = match_forward(paren, false);
                if (j == none) return none;
                continue;
            }
            if (tokens_[j].kind == token_kind::string) return none;  // extern "C"
            if (t == "extern") {
                is_extern = true;
            } else if (t == "__shared__") {
                is_shared = true;
            } else if (t != "__device__") {
                type.push_back(j);
            }
        }
        if (!is_extern || !is_shared || j == none || spelling(j) != "[" || type.size() < 2) return none;
        const std::size_t close = next(j);
        const std::size_t semi = close == none ? none : next(close);
        if (close == none || spelling(close) != "]" || semi == none || spelling(semi) != ";") return none;
        const std::size_t name = type.back();
        if (!is_name(name)) return none;
        type.pop_back();
        std::string t;
        for (const std::size_t k : type) {
            if (!t.empty()) t += ' ';
            t += spelling(k);
        }
        // At namespace scope a pointer would be set once, before any kernel runs: there the name
        // is an object that finds the running block's memory at each use.
        std::string r;
        if (block_[start] != 0) {
            r = t + "* const " + spelling(name) + " = static_cast<" + t + "*>(::vokcuemu::detail::dynamic_shared());";
        } else {
            r = "static ::vokcuemu::detail::dynamic_shared_array<" + t + "> " + spelling(name) + ";";
            namespace_shared_.emplace(spelling(name), t);
        }
        // A macro of a system header (__align__, say) comes out of the preprocessor between line
        // markers of its own: the declaration becomes its first run of tokens, and the later runs
        // go, the markers staying where they are.
        std::size_t run = start;
        bool first = true;
        for (std::size_t k = start; k <= semi; ++k) {
            if (context(k) != 0) continue;
            if (k == semi || context(k + 1) != 0) {
                replace(run, k, first ? r : std::string(" "));
                first = false;
                std::size_t n = k + 1;
                while (n <= semi && context(n) != 0) ++n;
                run = n;
            }
        }
        return semi + 1;
    }

    // cudaLaunchKernel((void*)k, ...) and its cooperative twin, as programs write them: without
    // the cast, the call takes the kernel with its type, so a template's instance (k<float>),
    // which no definition registers, runs too. A pointer that already is an address takes the
    // runtime's form as before. The cast is `(void*)`, `(const void*)`, or reinterpret_cast or
    // static_cast to one of them.
    void drop_address_cast(std::size_t call) {
        const std::size_t lparen = next(call);
        if (lparen == none || spelling(lparen) != "(") return;
        std::size_t j = next(lparen);
        if (j == none) return;
        const auto void_pointer = [&](std::size_t k, const char* end) -> std::size_t {
            if (k != none && spelling(k) == "const") k = next(k);
            if (k == none || spelling(k) != "void") return none;
            k = next(k);
            if (k == none || spelling(k) != "*") return none;
            k = next(k);
            return k != none && spelling(k) == end ? k : none;
        };
        if (spelling(j) == "(") {
            const std::size_t close = void_pointer(next(j), ")");
            if (close != none) replace(j, close, " ");
        } else if (spelling(j) == "reinterpret_cast" || spelling(j) == "static_cast") {
            const std::size_t less = next(j);
            if (less == none || spelling(less) != "<") return;
            const std::size_t greater = void_pointer(next(less), ">");
            const std::size_t open = greater == none ? none : next(greater);
            if (open == none || spelling(open) != "(") return;
            const std::size_t close = match_forward(open, false);
            if (close == none) return;
            replace(j, open, "(");
        }
    }

    // A `__global__` that the preprocessor left for the rewrite: the qualifier itself means
    // nothing to the host compiler. After the definition of a kernel that is not a template, a
    // registration of its parameter types follows on the same line, so that the calls that take
    // a kernel by address alone (cudaLaunchKernel((void*)k, ...), graph kernel nodes,
    // cuLaunchKernel) can run it. A kernel with __launch_bounds__ (templates too) registers its
    // bound from its body, and a declaration of its bounds_query overload follows it (see
    // launch.hpp).
    void find_kernel_definition(std::size_t at) {
        replace(at, at, " ");
        if (block_[at] != 0) return;
        std::size_t header = none;  // the '<' of the template's parameters
        for (std::size_t p = prev(at); p != none; p = prev(p)) {
            if (!spend()) return;
            const std::string& t = spelling(p);
            if (t == ";" || t == "}" || t == "{") break;
            if (t == "friend" || t == "typedef" || t == "using") return;
            if (t == "template") {
                header = next(p);
                if (header == none || spelling(header) != "<") return;  // an explicit instantiation
            }
        }
        // The kernel's name: the identifier before the first '(' that is not an attribute's.
        std::size_t lparen = none;
        std::vector<std::string> bounds;  // the arguments of __launch_bounds__
        for (std::size_t j = next(at); j != none; j = next(j)) {
            if (!spend()) return;
            const std::string& t = spelling(j);
            if (t == ";" || t == "{" || t == "=" || t == "}" || t == "<") return;
            if (t == "__attribute__" || t == "__declspec" || t == "alignas" || t == "decltype" ||
                t == "__launch_bounds__" || t == "__align__") {
                const std::size_t paren = next(j);
                if (paren == none || spelling(paren) != "(") return;
                const std::size_t close = match_forward(paren, false);
                if (close == none) return;
                if (t == "__launch_bounds__") bounds = split_list(paren, close, false);
                j = close;
                continue;
            }
            if (t == "(") {
                lparen = j;
                break;
            }
        }
        if (lparen == none) return;
        const std::size_t name = prev(lparen);
        if (name == none || !is_name(name)) return;
        std::size_t first = name;  // of a qualified name, ns::k
        while (first != none) {
            const std::size_t colons = prev(first);
            if (colons == none || spelling(colons) != "::") break;
            const std::size_t outer = prev(colons);
            if (outer == none || !is_name(outer)) break;
            first = outer;
        }
        const std::size_t rparen = match_forward(lparen, false);
        if (rparen == none) return;
        // The parameters as written (the built-ins' names restored), and without their defaults.
        std::vector<std::string> parameters = split_list(lparen, rparen, false);
        std::vector<std::string> plain_parameters = split_list(lparen, rparen, true);
        if (parameters.size() == 1 && parameters[0] == "void") parameters.clear();  // k(void)
        if (plain_parameters.size() == 1 && plain_parameters[0] == "void") plain_parameters.clear();
        const bool defaults = parameters != plain_parameters;
        // The bound, where the kernel's scope can declare its overload beside it.
        std::string bound;
        std::string sibling;
        std::vector<std::string> template_names;
        // Facts the kernel registers from its body, which every instance of a template runs.
        const bool registers = first == name && namespace_scope_[at] != 0 &&
                               (header == none || template_parameters(header, template_names, sibling));
        const bool bounded = registers && !bounds.empty() && bounds.size() <= 3;
        if (bounded) {
            bound = "<(" + bounds[0] + "), (" + (bounds.size() > 1 ? bounds[1] : std::string("0")) + ")>";
            // A template even for a plain kernel: never defined, it would otherwise be a function
            // that GCC warns about when the kernel has internal linkage.
            if (header == none) sibling += " template <class...>";
            sibling += " [[maybe_unused]] ::vokcuemu::detail::launch_bounds" + bound + " vokcuemu_bounds_of_" + spelling(name) +
                       "(::vokcuemu::detail::bounds_query" + (plain_parameters.empty() ? "" : ", " + join(plain_parameters)) +
                       ");";
            bounded_names_.insert(spelling(name));
        }
        std::size_t brace = none;
        for (std::size_t j = next(rparen); j != none; j = next(j)) {
            if (!spend()) return;
            const std::string& t = spelling(j);
            if (t == ";" && bounded) return replace(j, j, ";" + sibling);  // a declaration
            if (t == ";" || t == "=" || t == "}" || t == ",") return;
            if (t == "{") {
                brace = j;
                break;
            }
        }
        if (brace == none) return;
        std::size_t depth = 0;
        std::size_t close = none;
        std::vector<std::pair<std::size_t, std::string>> shared;  // each static __shared__ declaration: its ';', its bytes
        for (std::size_t j = brace; j != none; j = next(j)) {
            if (!spend()) return;
            if (spelling(j) == "{") {
                ++depth;
            } else if (spelling(j) == "}" && --depth == 0) {
                close = j;
                break;
            } else if (spelling(j) == "__shared__") {
                std::size_t semi = none;
                std::string bytes = static_shared_bytes(j, semi);
                if (!bytes.empty()) shared.emplace_back(semi, std::move(bytes));
            }
        }
        if (close == none) return;
        std::string qualified;
        for (std::size_t j = first; j <= name; ++j) qualified += spelling(j);
        const std::string type = "void (*)(" + join(plain_parameters) + ")";
        std::string instance = "static_cast<" + type + ">(&" + qualified;
        if (header != none) instance += "<" + join(template_names) + ">";
        instance += ")";
        std::string after = "}";
        if (bounded) {
            replace(brace, brace, "{ static_cast<void>(::vokcuemu::detail::kernel_bounds" + bound + "::template of<" + instance + ">);");
            after += sibling;
        }
        // Each declaration of static shared memory registers its bytes where its sizes are in scope.
        for (std::size_t k = 0; registers && k < shared.size(); ++k) {
            replace(shared[k].first, shared[k].first,
                    "; static_cast<void>(::vokcuemu::detail::kernel_shared<0" + shared[k].second + ", " + std::to_string(k) +
                        ">::template of<" + instance + ">);");
        }
        if (header == none) {
            // Default arguments cannot appear in a pointer's type, so such a kernel is named alone.
            const std::string pointer = defaults ? "&" + qualified : "static_cast<" + type + ">(&" + qualified + ")";
            after += " [[maybe_unused]] static const bool vokcuemu_kernel_" + spelling(name) + "_" + std::to_string(kernels_++) +
                     " = (::vokcuemu::register_kernel(" + pointer + "), true);";
        }
        if (after.size() > 1) replace(close, close, after);
    }

    // ` + sizeof(T[n])` for each array or variable of the __shared__ declaration at `at` in a
    // kernel's body; empty for the dynamic shared memory (extern) and what cannot be read.
    std::string static_shared_bytes(std::size_t at, std::size_t& semi) const {
        std::size_t start = at;
        for (std::size_t p = prev_code(at); p != none; p = prev_code(p)) {
            if (!spend()) return std::string();
            const std::string& t = spelling(p);
            if (t == ";" || t == "{" || t == "}") break;
            if (t == "extern") return std::string();
            start = p;
        }
        // The declaration's tokens but its qualifiers and attributes, up to its ';'.
        std::vector<std::size_t> d;
        std::size_t j = start;
        for (; j != none && spelling(j) != ";"; j = next(j)) {
            if (!spend()) return std::string();
            const std::string& t = spelling(j);
            if (t == "__attribute__" || t == "alignas" || t == "__align__") {
                const std::size_t paren = next(j);
                if (paren == none || spelling(paren) != "(") return std::string();
                j = match_forward(paren, false);
                if (j == none) return std::string();
                continue;
            }
            if (t == "=" || t == "{" || t == "(" || t == "}") return std::string();
            if (t != "__shared__" && t != "static" && t != "volatile" && t != "__device__") d.push_back(j);
        }
        if (j == none) return std::string();
        semi = j;
        // The type runs to the first declarator's name: the name before the first '[' or ','.
        std::size_t k = 0;
        while (k < d.size() && spelling(d[k]) != "[" && spelling(d[k]) != ",") ++k;
        if (k < 2 || !is_name(d[k - 1])) return std::string();
        std::string type;
        for (std::size_t t = 0; t + 1 < k; ++t) type += spelling(d[t]) + " ";
        std::string out;
        std::string dims;
        for (std::size_t t = k; t <= d.size(); ++t) {
            if (t == d.size() || spelling(d[t]) == ",") {
                out += " + sizeof(" + type + dims + ")";
                dims.clear();
                if (t + 1 < d.size() && !is_name(d[t + 1])) return std::string();
                ++t;  // the next declarator's name
            } else {
                dims += spelling(d[t]);
            }
        }
        return out;
    }

    // __launch_bounds__(...), left by the preprocessor for the kernel's definition to read, goes.
    void drop_launch_bounds(std::size_t at) {
        const std::size_t paren = next(at);
        const std::size_t close = paren == none || spelling(paren) != "(" ? none : match_forward(paren, false);
        if (close != none) replace(at, close, " ");
    }

    // The elements of the list between the brackets at `open` and `close`, split at the commas
    // outside nested brackets and template arguments, each as its tokens joined by spaces (the
    // built-ins' names restored); without their default values (from '=' on) when `plain`.
    std::vector<std::string> split_list(std::size_t open, std::size_t close, bool plain) const {
        std::vector<std::string> items;
        std::string item;
        std::size_t depth = 0;
        std::size_t angles = 0;
        bool dropping = false;
        for (std::size_t j = next(open); j != none && j != close; j = next(j)) {
            if (!spend()) return items;
            const std::string& t = spelling(j);
            if (is_opener(t)) ++depth;
            if (is_closer(t) && depth > 0) --depth;
            if (depth == 0 && t == "<" && prev(j) != none && is_name(prev(j))) ++angles;
            if (depth == 0 && is_closing_angle(t)) angles -= std::min(angles, t.size());
            if (depth == 0 && angles == 0 && t == ",") {
                items.push_back(item);
                item.clear();
                dropping = false;
                continue;
            }
            if (plain && depth == 0 && angles == 0 && t == "=") dropping = true;
            if (dropping) continue;
            if (!item.empty()) item += ' ';
            const auto restored = restored_.find(j);
            if (restored != restored_.end()) {
                item += restored->second.name;
                j = restored->second.last;
                continue;
            }
            item += t;
        }
        if (!item.empty() || !items.empty()) items.push_back(item);
        return items;
    }

    // The items joined as their tokens are, by " , ".
    static std::string join(const std::vector<std::string>& items) {
        std::string out;
        for (std::size_t k = 0; k < items.size(); ++k) out += (k == 0 ? "" : " , ") + items[k];
        return out;
    }

    // The template header at `less` as a declaration of the bounds_query overload repeats it
    // (`template <...>`, without default arguments), and the names of its parameters, as the
    // kernel's instance is named (a pack with its ...). False when a parameter has no name.
    bool template_parameters(std::size_t less, std::vector<std::string>& names, std::string& header) const {
        std::size_t depth = 0;
        std::size_t close = none;
        for (std::size_t j = less; j != none; j = next(j)) {
            if (!spend()) return false;
            const std::string& t = spelling(j);
            if (is_opener(t)) {
                j = match_forward(j, false);
                if (j == none) return false;
                continue;
            }
            if (t == "<") ++depth;
            if (is_closing_angle(t)) {
                if (t.size() != 1 && depth <= 1) return false;
                depth -= std::min(depth, t.size());
                if (depth == 0) {
                    close = j;
                    break;
                }
            }
            if (t == ";" || t == "{" || t == "}") return false;
        }
        if (close == none) return false;
        const std::vector<std::string> items = split_list(less, close, true);
        if (items.empty()) return false;  // an explicit specialisation
        for (const std::string& item : items) {
            const std::size_t end = item.find_last_not_of(' ');
            std::size_t start = end;
            while (start != std::string::npos && start > 0 && item[start - 1] != ' ') --start;
            if (end == std::string::npos) return false;
            const std::string last = item.substr(start, end - start + 1);
            if (last.empty() || !(std::isalpha(static_cast<unsigned char>(last[0])) != 0 || last[0] == '_') ||
                last == "class" || last == "typename" || is_keyword(last)) {
                return false;
            }
            names.push_back(item.find("...") != std::string::npos ? last + "..." : last);
        }
        header = "template <" + join(items) + ">";
        return true;
    }

    // A __device__, __constant__ or __managed__ variable defined at namespace scope: after its
    // declaration, on the same line, a registration of each of its declarators follows, so that
    // the symbol calls take these variables, and no other, for device symbols.
    void find_device_variable(std::size_t at) {
        if (block_[at] != 0 || namespace_scope_[at] == 0) return;
        for (std::size_t p = prev(at); p != none; p = prev(p)) {
            if (!spend()) return;
            const std::string& t = spelling(p);
            if (t == ";" || t == "{" || t == "}") break;
            // Declarations only, templates, and a qualifier already met in this declaration.
            if (t == "extern" || t == "template" || t == "typedef" || t == "friend" || t == "using" || t == "__global__" ||
                t == "__device__" || t == "__constant__" || t == "__managed__") {
                return;
            }
        }
        std::vector<std::size_t> names;
        std::size_t name = none;  // the last name of the declarator being read
        std::size_t semi = none;
        for (std::size_t j = next(at); j != none; j = next(j)) {
            if (!spend()) return;
            const std::string& t = spelling(j);
            if (t == "__attribute__" || t == "alignas" || t == "__declspec" || t == "decltype") {
                const std::size_t paren = next(j);
                if (paren == none || spelling(paren) != "(") return;
                j = match_forward(paren, false);
                if (j == none) return;
            } else if (t == "<" && name != none) {
                // Template arguments of the type.
                std::size_t depth = 0;
                for (; j != none; j = next(j)) {
                    if (!spend()) return;
                    const std::string& a = spelling(j);
                    if (a == "<") ++depth;
                    if (is_closing_angle(a)) {
                        if (a.size() >= depth) break;
                        depth -= a.size();
                    }
                    if (a == ";" || a == "{" || a == "}") return;
                }
                if (j == none) return;
                name = none;
            } else if (t == "(") {
                // A function, or a variable initialised as if called (which reads alike): not taken.
                // A pointer declarator, (*name)(...), names the variable inside the parentheses.
                const std::size_t star = next(j);
                const std::size_t inner = star == none ? none : next(star);
                const std::size_t close = inner == none ? none : next(inner);
                if (star == none || spelling(star) != "*" || inner == none || !is_name(inner) || close == none ||
                    spelling(close) != ")") {
                    return;
                }
                name = inner;
                j = close;
                const std::size_t after = next(j);
                if (after != none && (spelling(after) == "(" || spelling(after) == "[")) {
                    j = match_forward(after, false);
                    if (j == none) return;
                }
            } else if (t == "=" || t == "[" || t == "{" || t == "," || t == ";") {
                if (name != none && (prev(name) == none || spelling(prev(name)) != "::")) names.push_back(name);
                name = none;
                if (t == ";") {
                    semi = j;
                    break;
                }
                if (t == "[" || t == "{") {
                    j = match_forward(j, false);
                    if (j == none) return;
                } else if (t == "=") {
                    // The initialiser, to the next declarator or the end.
                    for (std::size_t k = next(j); k != none; k = next(k)) {
                        if (!spend()) return;
                        const std::string& u = spelling(k);
                        if (u == "," || u == ";") {
                            j = prev(k);
                            break;
                        }
                        if (is_opener(u)) {
                            k = match_forward(k, false);
                            if (k == none) return;
                        }
                        j = k;
                    }
                }
            } else if (is_name(j)) {
                name = j;
            } else if (t == "}" || t == ")" || t == "]") {
                return;
            }
        }
        if (semi == none || names.empty()) return;
        std::string r = ";";
        for (const std::size_t n : names) {
            const std::string& v = spelling(n);
            r += " [[maybe_unused]] static const bool vokcuemu_symbol_" + v + "_" + std::to_string(symbols_++) +
                 " = (::vokcuemu::detail::register_symbol(__builtin_addressof(" + v + "), sizeof(" + v + ")), true);";
        }
        replace(semi, semi, r);
    }

    // reinterpret_cast<U>(name) of a namespace-scope dynamic shared array: a cast of that kind
    // cannot convert the object that stands for it, so its address is taken first.
    void find_shared_cast(std::size_t cast) {
        const std::size_t less = next_adjacent(cast);
        if (less == none || spelling(less) != "<") return;
        std::size_t depth = 0;
        std::size_t j = less;
        for (; j != none; j = next_adjacent(j)) {
            if (!spend()) return;
            const std::string& s = spelling(j);
            if (s == "<") {
                ++depth;
            } else if (is_closing_angle(s)) {
                if (s.size() > depth) return;
                depth -= s.size();
                if (depth == 0) break;
            } else if (s == ";" || s == "{" || s == "}") {
                return;
            }
        }
        const std::size_t lparen = j == none ? none : next_adjacent(j);
        if (lparen == none || spelling(lparen) != "(") return;
        const std::size_t rparen = match_forward(lparen, false);
        if (rparen == none) return;
        const std::size_t name = prev(rparen);
        if (name == none || name == lparen || namespace_shared_.count(spelling(name)) == 0) return;
        const std::size_t first = next_adjacent(lparen);
        if (id_start(name) != first) return;
        std::string r = "::vokcuemu::detail::shared_address(";
        r.append(text_.substr(tokens_[first].begin, tokens_[name].end - tokens_[first].begin));
        r += ')';
        replace(first, name, r);
    }

    // ----------------------------------------------------------------------------------------
    // Inline PTX: an asm statement in a function body whose template (adjacent plain string
    // literals) reads as PTX becomes the C++ that does what it does, or an error at its line.
    // Any other asm statement (the host's own assembly) stays as written.
    // ----------------------------------------------------------------------------------------
    void find_asm(std::size_t at) {
        std::size_t j = next(at);
        while (j != none && (spelling(j) == "volatile" || spelling(j) == "__volatile__" || spelling(j) == "__volatile" ||
                             spelling(j) == "inline" || spelling(j) == "__inline" || spelling(j) == "__inline__" ||
                             spelling(j) == "goto")) {
            j = next(j);
        }
        if (j == none || spelling(j) != "(") return;
        const std::size_t rparen = match_forward(j, false);
        if (rparen == none) return;
        std::string text;
        std::size_t u = next(j);
        for (; u != rparen && tokens_[u].kind == token_kind::string; u = next(u)) {
            if (!decode_string(spelling(u), text)) return;
        }
        if (u == next(j) || !is_ptx(text)) return;
        std::vector<asm_operand> operands;
        int section = 0;
        while (u != rparen) {
            if (!spend()) return;
            const std::string& s = spelling(u);
            if (s == ":" || s == "::") {
                section += static_cast<int>(s.size());
                u = next(u);
                continue;
            }
            if (section >= 3 || (s == "," && section > 0)) {
                u = next(u);
                continue;
            }
            std::string constraint;
            if (section == 0 || tokens_[u].kind != token_kind::string || !decode_string(s, constraint)) {
                return fail_with(at, s == "[" ? "inline PTX: named operands ([name] \"r\"(x)) are not emulated by the host backend"
                                              : "inline PTX: the asm statement's operands cannot be read");
            }
            const std::size_t open = next(u);
            const std::size_t close = open == none || spelling(open) != "(" ? none : match_forward(open, false);
            if (close == none || close > rparen) return fail_with(at, "inline PTX: the asm statement's operands cannot be read");
            std::string expression;
            for (std::size_t k = next(open); k != close; k = next(k)) {
                if (spelling(k).find('\n') != std::string::npos) {
                    return fail_with(at, "inline PTX: the asm statement's operands cannot be read");
                }
                expression += spelling(k);
                expression += ' ';
            }
            operands.push_back(asm_operand{constraint, section == 1, expression});
            u = next(close);
        }
        const ptx_translation t = translate_ptx(text, operands);
        if (!t.error.empty()) return fail_with(at, t.error);
        replace(at, rparen, t.code);
    }

    // Appends the characters of the plain string literal `s` (escapes decoded) to `out`.
    static bool decode_string(const std::string& s, std::string& out) {
        if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            if (s[i] != '\\') {
                out += s[i];
                continue;
            }
            if (++i + 1 >= s.size()) return false;
            const char c = s[i];
            static const std::string_view simple = "n\nt\tr\ra\av\vf\fb\b\\\\\"\"''??";
            const std::size_t k = simple.find(c);
            if (k != std::string_view::npos && k % 2 == 0) {
                out += simple[k + 1];
            } else if (c >= '0' && c <= '7') {
                unsigned v = 0;
                for (int n = 0; n < 3 && i + 1 < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i) v = v * 8 + unsigned(s[i] - '0');
                --i;
                out += static_cast<char>(v & 0xffu);
            } else if (c == 'x') {
                unsigned v = 0;
                while (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) != 0) {
                    const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s[++i])));
                    v = (v * 16 + unsigned(h <= '9' ? h - '0' : h - 'a' + 10)) & 0xffu;
                }
                out += static_cast<char>(v);
            } else {
                return false;
            }
        }
        return true;
    }

    // An error whose text comes from the user's code: only printable characters that cannot end
    // the string of the pragma that reports it.
    void fail_with(std::size_t at, const std::string& message) {
        if (budget_ == 0) return fail(at, "");
        std::string clean;
        for (const char c : message) clean += (c >= ' ' && c <= '~' && c != '"' && c != '\\') ? c : '?';
        const std::size_t begin = tokens_[at].begin;
        edits_.push_back(edit{begin, begin, none, none, at, none, none, none, false, false, clean, std::string()});
    }

    // `__shared__` becomes thread_local. Attributes written right after the qualifier
    // (`__shared__ alignas(16) float t[64];`, as nvcc takes them) would then stand among the
    // declaration's specifiers, where C++ allows none: thread_local goes after them.
    void shared_qualifier(std::size_t at) {
        std::size_t last = at;
        for (std::size_t j = next(at); j != none;) {
            const std::size_t n = next(j);
            if (n == none) break;
            const bool attribute = (spelling(j) == "alignas" && spelling(n) == "(") || (spelling(j) == "[" && spelling(n) == "[");
            if (!attribute) break;
            const std::size_t close = match_forward(spelling(j) == "alignas" ? n : j, false);
            if (close == none) break;
            last = close;
            j = next(close);
        }
        if (last == at) {
            replace(at, at, "thread_local");
        } else {
            replace(at, at, " ");
            replace(last, last, spelling(last) + " thread_local");
        }
    }

    // Replaces the tokens [first, last] of ordinary code by `text`, keeping their newlines.
    void replace(std::size_t first, std::size_t last, std::string text) {
        const std::size_t begin = tokens_[first].begin;
        const std::size_t end = tokens_[last].end;
        const std::size_t lines = static_cast<std::size_t>(std::count(
            text_.begin() + static_cast<std::ptrdiff_t>(begin), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        text.append(lines, '\n');
        edits_.push_back(edit{begin, end, none, none, none, none, none, none, false, false, std::string(), std::move(text)});
    }

    void fail(std::size_t open, const char* message) {
        if (budget_ == 0) {
            if (gave_up_) return;
            gave_up_ = true;
            message = "the launch rewrite stops here: this file holds too many launches or declarations left "
                      "open, or nested too deeply, to read";
        }
        const std::size_t at = tokens_[open].begin;
        edits_.push_back(edit{at, at, none, none, open, none, none, none, false, false, message, std::string()});
    }

    // ----------------------------------------------------------------------------------------
    // Output.
    // ----------------------------------------------------------------------------------------

    // Copies [from, to), rewriting the launches that lie inside it.
    void emit(std::size_t from, std::size_t to) {
        std::size_t pos = from;
        auto it = std::lower_bound(edits_.begin(), edits_.end(), from,
                                   [](const edit& e, std::size_t at) { return e.begin < at; });
        for (; it != edits_.end() && it->begin < to; ++it) {
            if (it->begin < pos || it->end > to) continue;  // inside a launch already written, or across
            if (it->before_launch && nesting_ > 0 && it->begin == from) continue;  // written before the launch
            out_.append(text_.substr(pos, it->begin - pos));
            pos = it->begin;
            if (!it->replacement.empty()) {
                out_ += it->replacement;
                pos = it->end;
            } else if (it->message.empty() && nesting_ < max_nesting) {
                ++nesting_;
                emit_launch(*it);
                --nesting_;
                pos = it->end;
            } else if (it->message.empty()) {
                edit deep = *it;
                deep.message = "kernel launch nested too deeply in the configuration or arguments of others";
                emit_error(deep);
            } else {
                emit_error(*it);
            }
        }
        out_.append(text_.substr(pos, to - pos));
    }

    void emit_launch(const edit& e) {
        const token& open = tokens_[e.open];
        const token& close = tokens_[e.close];
        const token& lparen = tokens_[e.lparen];
        const token& rparen = tokens_[e.rparen];
        if (joins_with_scope(e.begin)) out_ += ' ';
        out_ += "::vokcuemu::detail::chevron(";
        emit(open.end, close.begin);
        out_ += ')';
        // Line splices inside the tokens that are dropped keep their newlines.
        for (const token* t : {&open, &close, &lparen, &rparen}) {
            const std::size_t n = static_cast<std::size_t>(
                std::count(text_.begin() + static_cast<std::ptrdiff_t>(t->begin),
                           text_.begin() + static_cast<std::ptrdiff_t>(t->end), '\n'));
            for (std::size_t k = 0; k < n; ++k) out_ += "\\\n";
        }
        emit(tokens_[e.kernel_last].end, open.begin);
        emit(close.end, lparen.begin);
        // A name stays in the callable, so that the call deduces template arguments and picks
        // among overloads, and the kernel is inlined into the thread loop; any other expression
        // is evaluated once, before the launch, into the pointer that every thread calls.
        if (plain_kernel(e.first, e.kernel_last)) {
            // A name that a kernel with __launch_bounds__ bears: the launch asks for the bound of
            // the kernel its call picks.
            const std::string bounded = bounded_kernel(e.first, e.kernel_last) ? kernel_spelling(e.first, e.kernel_last) : "";
            if (!bounded.empty()) {
                out_ += ".run_bounded([](auto&... vokcuemu_a) -> decltype(vokcuemu_bounds_of_" + bounded +
                        "(::vokcuemu::detail::bounds_query{}, vokcuemu_a...)) { return {}; }, ";
                out_ += e.block ? "[&](auto&... vokcuemu_a) " : "[](auto&... vokcuemu_a) ";
            } else {
                out_ += e.block ? ".run([&](auto&... vokcuemu_a) " : ".run([](auto&... vokcuemu_a) ";
            }
            // With its return type spelled, the launch can ask whether the kernel takes a literal
            // zero as written or as a null pointer.
            if (e.zeros) out_ += "-> decltype(" + kernel_spelling(e.first, e.kernel_last) + "(vokcuemu_a...)) ";
            out_ += "{ ";
            emit(tokens_[e.first].begin, tokens_[e.kernel_last].end);
            out_ += "(vokcuemu_a...); }";
        } else if (e.zeros) {
            // The pointer's parameter types say what each literal zero becomes.
            out_ += ".run_through(";
            emit(tokens_[e.first].begin, tokens_[e.kernel_last].end);
        } else {
            out_ += ".run([vokcuemu_k = ";
            emit(tokens_[e.first].begin, tokens_[e.kernel_last].end);
            out_ += "](auto&... vokcuemu_a) { vokcuemu_k(vokcuemu_a...); }";
        }
        bool arguments = false;
        for (std::size_t j = e.lparen + 1; j < e.rparen; ++j) arguments = arguments || context(j) == context(e.lparen);
        if (arguments) out_ += ", ";
        emit(lparen.end, rparen.begin);
        out_ += ')';
    }

    // Whether the kernel [first, last], unqualified (k or k<T>), bears the name of a kernel with
    // __launch_bounds__: the name's overload beside it is found where the kernel is, or else the
    // fallback at the start of the unit.
    bool bounded_kernel(std::size_t first, std::size_t last) const {
        if (bounded_names_.empty() || !is_name(first) || bounded_names_.count(spelling(first)) == 0) return false;
        return first == last || (next_adjacent(first) != none && spelling(next_adjacent(first)) == "<" &&
                                 is_closing_angle(spelling(last)) && match_angle_back(last) == next_adjacent(first));
    }

    // The fallbacks of the bounds_query overloads, at the start of the unit: a launch of a kernel
    // named as a bounded one, where none of those is declared, finds one of these and no bound.
    void declare_bound_fallbacks() {
        std::size_t at = 0;
        while (at < tokens_.size() && context(at) != 0) ++at;
        if (at == tokens_.size() || bounded_names_.empty()) return;
        std::string text;
        for (const std::string& n : bounded_names_) {
            text += "void vokcuemu_bounds_of_" + n + "(...); template <class...> void vokcuemu_bounds_of_" + n +
                    "(...); template <auto...> void vokcuemu_bounds_of_" + n + "(...); ";
        }
        const std::size_t begin = tokens_[at].begin;
        edits_.insert(edits_.begin(), edit{begin, begin, none, none, none, none, none, none, false, false, std::string(), text});
    }

    // A launch that cannot be read stays as written, preceded by an error at its line. In a
    // source the error is a _Pragma, which works in #define bodies too; a preprocessed unit is
    // compiled without a preprocessor, so there it is a #pragma line between two line markers
    // that give it, and the text after it, the launch's own place.
    void emit_error(const edit& e) {
        if (kind_ == input::source || context(e.open) != 0) {
            out_ += " _Pragma(\"GCC error \\\"";
            out_ += e.message;
            out_ += "\\\"\") ";
            return;
        }
        std::string marker = "# " + std::to_string(line_of(e.begin));
        const std::string file = file_of(e.begin);
        if (!file.empty()) marker += " " + file;
        const std::size_t line_start = text_.rfind('\n', e.begin == 0 ? 0 : e.begin - 1);
        const std::size_t column = line_start == std::string_view::npos ? e.begin : e.begin - line_start - 1;
        out_ += "\n" + marker + "\n#pragma GCC error \"" + e.message + "\"\n" + marker + "\n";
        out_.append(column, ' ');
    }

    // Some preprocessors do not count the newlines inside a token (a raw string over several
    // lines) when they place the lines after it, so each following line is given fewer lines
    // than it has: after the line where such tokens end, a line marker gives the next line the
    // number that preprocessor meant.
    void mark_uncounted_lines() {
        std::size_t pending = none;  // where the line after the last token over lines starts
        std::size_t line = 0;        // the line the preprocessor gave that token
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const token& t = tokens_[i];
            if (context(i) != 0 || t.kind != token_kind::string) continue;
            if (text_.substr(t.begin, t.end - t.begin).find('\n') == std::string_view::npos) continue;
            if (pending == none || t.begin >= pending) {
                if (pending != none) resync(pending, line + 1);
                line = line_of(t.begin);
            }
            const std::size_t eol = text_.find('\n', t.end);
            pending = eol == std::string_view::npos ? text_.size() : eol + 1;
        }
        if (pending != none) resync(pending, line + 1);
    }

    void resync(std::size_t at, std::size_t line) {
        std::string marker = "# " + std::to_string(line);
        const std::string file = file_of(at);
        if (!file.empty()) marker += " " + file;
        marker += '\n';
        resyncs_.push_back(anchor{at, line});
        edits_.push_back(edit{at, at, none, none, none, none, none, none, false, false, std::string(), marker});
    }

    // The line marker (# N "file" or #line N "file") that governs the text at `at`, or none.
    std::size_t marker_before(std::size_t at) const {
        const std::vector<directive>& ds = stream_.directives;
        auto it = std::upper_bound(ds.begin(), ds.end(), at,
                                   [this](std::size_t a, const directive& d) { return a < tokens_[d.first].begin; });
        while (it != ds.begin()) {
            --it;
            const std::size_t n = it->first + 1;
            if (n < it->last && tokens_[n].kind == token_kind::number) return static_cast<std::size_t>(it - ds.begin());
            if (n + 1 < it->last && spelling(n) == "line" && tokens_[n + 1].kind == token_kind::number) {
                return static_cast<std::size_t>(it - ds.begin());
            }
        }
        return none;
    }

    std::size_t line_of(std::size_t at) const {
        const std::size_t m = marker_before(at);
        auto r = std::upper_bound(resyncs_.begin(), resyncs_.end(), at,
                                  [](std::size_t a, const anchor& x) { return a < x.at; });
        if (r != resyncs_.begin() && (m == none || std::prev(r)->at > tokens_[stream_.directives[m].first].begin)) {
            --r;
            return r->line + static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(r->at),
                                                                 text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        }
        if (m == none) {
            return 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        }
        const directive& d = stream_.directives[m];
        const std::size_t number = spelling(d.first + 1) == "line" ? d.first + 2 : d.first + 1;
        const std::size_t from = tokens_[d.last - 1].end;
        const std::size_t lines = static_cast<std::size_t>(std::count(
            text_.begin() + static_cast<std::ptrdiff_t>(from), text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        return std::strtoul(spelling(number).c_str(), nullptr, 10) + lines - 1;
    }

    // The quoted file name of the marker that governs `at`, or empty.
    std::string file_of(std::size_t at) const {
        for (;;) {
            const std::size_t m = marker_before(at);
            if (m == none) return std::string();
            const directive& d = stream_.directives[m];
            const std::size_t number = spelling(d.first + 1) == "line" ? d.first + 2 : d.first + 1;
            if (number + 1 < d.last && tokens_[number + 1].kind == token_kind::string) return spelling(number + 1);
            const std::size_t begin = tokens_[d.first].begin;
            if (begin == 0) return std::string();
            at = begin - 1;
        }
    }

    // Whether the leading :: of the rewrite would fuse with the text before it (label:, a name).
    bool joins_with_scope(std::size_t at) const {
        while (at >= 2 && text_[at - 1] == '\n' && text_[at - 2] == '\\') at -= 2;
        if (at == 0) return false;
        const char c = text_[at - 1];
        const unsigned char u = static_cast<unsigned char>(c);
        return c == ':' || c == '<' || c == '_' || c == '$' || u >= 0x80 || (c >= '0' && c <= '9') ||
               (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // Each walk over the tokens spends from a budget proportional to the text, so that input built
    // to make the walks quadratic (thousands of launches left open, or nested in one another)
    // ends with an error at the launch where the budget ran out.
    bool spend() const {
        if (budget_ == 0) return false;
        --budget_;
        return true;
    }

    std::string_view text_;
    input kind_;
    token_stream stream_;
    const std::vector<token>& tokens_;
    std::vector<char> block_;  // per token: whether it lies in block scope
    std::vector<char> namespace_scope_;  // per token: whether it lies at namespace scope
    std::size_t kernels_ = 0;  // kernel registrations written
    std::size_t symbols_ = 0;  // symbol registrations written
    std::unordered_set<std::string> bounded_names_;  // names of kernels with __launch_bounds__
    struct anchor {
        std::size_t at;    // where a line marker of the rewrite puts the text that follows
        std::size_t line;  // on this line
    };
    std::vector<anchor> resyncs_;
    std::unordered_map<std::string, std::string> namespace_shared_;  // name -> element type
    std::unordered_map<std::size_t, restored_name> restored_;        // first token -> built-in named back
    std::vector<edit> edits_;
    std::string out_;
    std::vector<std::size_t> next_code_;  // per token: the next token of ordinary code
    std::vector<std::size_t> prev_code_;  // per token: the last token of ordinary code before it
    mutable std::size_t budget_;
    bool gave_up_ = false;
    std::size_t nesting_ = 0;  // launches being written, one inside another's configuration or arguments
};

}  // namespace

std::string rewrite_launches(std::string_view text, input kind, token_lines lines) {
    return rewriter(text, kind, lines).run();
}

std::string translate(std::string_view source, std::string_view path) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (source.substr(0, bom.size()) == bom) source.remove_prefix(bom.size());
    std::string out = "#include <cuda_runtime.h>\n#line 1 \"";
    for (const char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += "\"\n";
    const std::string rewritten = rewrite_launches(source);
    if (rewritten.find("namespace vp = ::vokcuemu::ptx;") != std::string::npos) {
        out.insert(out.find('\n') + 1, "#include <vokcuemu/detail/ptx.hpp>\n");
    }
    out += rewritten;
    return out;
}

}  // namespace rewrite
}  // namespace vokcuemu
