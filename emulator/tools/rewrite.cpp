#include "rewrite.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "lexer.hpp"

namespace vokcuemu {
namespace rewrite {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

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
    std::string message;  // set for an error
    std::string replacement;  // set for a dynamic shared array: the declaration that replaces it
};

class rewriter {
public:
    explicit rewriter(std::string_view text) : text_(text), stream_(tokenize(text)), tokens_(stream_.tokens) {}

    std::string run() {
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (tokens_[i].spelling == "<<<" && launches_allowed(i)) find_launch(i);
            if (tokens_[i].spelling == "extern" && context(i) == 0) find_dynamic_shared(i);
        }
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
        for (std::size_t j = i + 1; j < tokens_.size(); ++j) {
            if (context(j) == 0) return j;
        }
        return none;
    }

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
    // The kernel: the postfix expression that ends at i, walking back. An id-expression
    // (::a::b<T, N>, ns::template k<int>), optionally subscripted (table[i]), or a parenthesised
    // expression ((*fp), (c ? k1 : k2)), optionally called (pick(n)), and names joined with ##.
    // ----------------------------------------------------------------------------------------
    std::size_t kernel_start(std::size_t i) const {
        while (spelling(i) == "]") {
            const std::size_t open = match_back(i);
            if (open == none) return none;
            i = prev(open);
            if (i == none) return none;
        }
        if (spelling(i) == ")") {
            const std::size_t open = match_back(i);
            if (open == none) return none;
            const std::size_t callee = prev(open);
            if (callee != none && (is_name(callee) || is_closing_angle(spelling(callee)))) {
                const std::size_t start = id_start(callee);
                if (start != none) return start;
            }
            return open;
        }
        return id_start(i);
    }

    std::size_t id_start(std::size_t i) const {
        if (is_closing_angle(spelling(i))) {
            const std::size_t less = match_angle_back(i);
            if (less == none) return none;
            i = prev(less);
            if (i == none || !is_name(i)) return none;
        } else if (!is_name(i)) {
            return none;
        }
        for (std::size_t paste = prev(i); paste != none && spelling(paste) == "##"; paste = prev(i)) {
            const std::size_t left = prev(paste);
            if (left == none || (tokens_[left].kind != token_kind::identifier && tokens_[left].kind != token_kind::number)) {
                break;
            }
            i = left;
        }
        std::size_t p = prev(i);
        if (p != none && spelling(p) == "template") p = prev(p);
        if (p == none || spelling(p) != "::") return i;
        const std::size_t scope = prev(p);
        if (scope != none && (is_name(scope) || is_closing_angle(spelling(scope)))) {
            const std::size_t start = id_start(scope);
            if (start != none) return start;
        }
        return p;  // the global scope
    }

    // ----------------------------------------------------------------------------------------
    // Finding a launch around the <<< at i.
    // ----------------------------------------------------------------------------------------
    void find_launch(std::size_t open) {
        const std::size_t kernel_last = prev(open);
        const std::size_t first = kernel_last == none ? none : kernel_start(kernel_last);
        if (first == none) return fail(open, "kernel launch without a kernel before '<<<'");
        const std::size_t close = match_forward(open, true);
        if (close == none) return fail(open, "kernel launch: '<<<' without a matching '>>>'");
        const std::size_t lparen = next_adjacent(close);
        if (lparen == none || spelling(lparen) != "(") {
            return fail(open, "kernel launch without an argument list after '>>>'");
        }
        const std::size_t rparen = match_forward(lparen, false);
        if (rparen == none) return fail(open, "kernel launch: unbalanced brackets in its arguments");
        edits_.push_back(edit{tokens_[first].begin, tokens_[rparen].end, first, kernel_last, open, close, lparen,
                              rparen, std::string(), std::string()});
    }

    // Whether token i of ordinary code lies in a brace that is not a namespace's or an
    // `extern "C" {`'s, that is in a function (a class cannot hold an extern declaration).
    bool in_function(std::size_t i) const {
        std::vector<bool> braces;  // true: a namespace-like brace
        for (std::size_t k = 0; k < i; ++k) {
            if (context(k) != 0) continue;
            const std::string& t = spelling(k);
            if (t == "{") {
                std::size_t p = prev(k);
                while (p != none && (is_name(p) || spelling(p) == "::" || spelling(p) == "inline")) p = prev(p);
                const bool space = p != none && (spelling(p) == "namespace" || (tokens_[p].kind == token_kind::string &&
                                                                                 prev(p) != none && spelling(prev(p)) == "extern"));
                braces.push_back(space);
            } else if (t == "}" && !braces.empty()) {
                braces.pop_back();
            }
        }
        return std::find(braces.begin(), braces.end(), false) != braces.end();
    }

    // `extern __shared__ T name[];`, the dynamic shared memory of a kernel, becomes a pointer to the
    // block's dynamic shared memory: `T* const name = ...;`. Alignment specifiers are dropped (the
    // memory is aligned to 256); newlines inside the declaration are kept as line splices.
    void find_dynamic_shared(std::size_t ext) {
        const std::size_t sh = next_adjacent(ext);
        if (sh == none || spelling(sh) != "__shared__") return;
        std::vector<std::size_t> type;
        std::size_t j = next_adjacent(sh);
        for (; j != none && spelling(j) != ";" && spelling(j) != "["; j = next_adjacent(j)) {
            const std::string& t = spelling(j);
            if (t == "__align__" || t == "alignas" || t == "__attribute__") {
                const std::size_t paren = next_adjacent(j);
                if (paren == none || spelling(paren) != "(") return;
                j = match_forward(paren, false);
                if (j == none) return;
                continue;
            }
            if (t == "__device__") continue;
            type.push_back(j);
        }
        if (j == none || spelling(j) != "[" || type.size() < 2) return;
        const std::size_t close = next_adjacent(j);
        const std::size_t semi = close == none ? none : next_adjacent(close);
        if (close == none || spelling(close) != "]" || semi == none || spelling(semi) != ";") return;
        const std::size_t name = type.back();
        if (!is_name(name)) return;
        type.pop_back();
        std::string t;
        for (const std::size_t k : type) {
            if (!t.empty()) t += ' ';
            t += spelling(k);
        }
        // At namespace scope a pointer would be set once, before any kernel runs: there the name
        // is an object that finds the running block's memory at each use.
        std::string r = in_function(ext) ? t + "* const " + spelling(name) + " = static_cast<" + t +
                                               "*>(::vokcuemu::detail::dynamic_shared());"
                                         : "static ::vokcuemu::detail::dynamic_shared_array<" + t + "> " +
                                               spelling(name) + ";";
        const std::size_t lines = static_cast<std::size_t>(
            std::count(text_.begin() + static_cast<std::ptrdiff_t>(tokens_[ext].begin),
                       text_.begin() + static_cast<std::ptrdiff_t>(tokens_[semi].end), '\n'));
        for (std::size_t k = 0; k < lines; ++k) r += "\\\n";
        edits_.push_back(edit{tokens_[ext].begin, tokens_[semi].end, none, none, none, none, none, none,
                              std::string(), r});
    }

    void fail(std::size_t open, const char* message) {
        const std::size_t at = tokens_[open].begin;
        edits_.push_back(edit{at, at, none, none, open, none, none, none, message, std::string()});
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
            out_.append(text_.substr(pos, it->begin - pos));
            pos = it->begin;
            if (!it->replacement.empty()) {
                out_ += it->replacement;
                pos = it->end;
            } else if (it->message.empty()) {
                emit_launch(*it);
                pos = it->end;
            } else {
                out_ += " _Pragma(\"GCC error \\\"";
                out_ += it->message;
                out_ += "\\\"\") ";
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
        out_ += ".run([&](auto&... vokcuemu_a) { ";
        emit(tokens_[e.first].begin, tokens_[e.kernel_last].end);
        out_ += "(vokcuemu_a...); }";
        bool arguments = false;
        for (std::size_t j = e.lparen + 1; j < e.rparen; ++j) arguments = arguments || context(j) == context(e.lparen);
        if (arguments) out_ += ", ";
        emit(lparen.end, rparen.begin);
        out_ += ')';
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

    std::string_view text_;
    token_stream stream_;
    const std::vector<token>& tokens_;
    std::vector<edit> edits_;
    std::string out_;
};

}  // namespace

std::string rewrite_launches(std::string_view source) { return rewriter(source).run(); }

std::string translate(std::string_view source, std::string_view path) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (source.substr(0, bom.size()) == bom) source.remove_prefix(bom.size());
    std::string out = "#include <cuda_runtime.h>\n#line 1 \"";
    for (const char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += "\"\n";
    out += rewrite_launches(source);
    return out;
}

}  // namespace rewrite
}  // namespace vokcuemu
