#include "lexer.hpp"

#include <algorithm>

namespace vokcuemu {
namespace rewrite {

namespace {

// Translation phase 2 removes backslash-newline pairs before anything is tokenized, so the
// scanner below reads the text through them: every position it holds is a character that is not
// the start of a line splice. GCC and Clang also accept blanks between the backslash and the
// newline.
class scanner {
public:
    explicit scanner(std::string_view text) : text_(text) {}

    std::size_t size() const { return text_.size(); }
    char at(std::size_t p) const { return p < text_.size() ? text_[p] : '\0'; }

    std::size_t skip_splices(std::size_t p) const {
        while (p < text_.size() && text_[p] == '\\') {
            std::size_t q = p + 1;
            while (q < text_.size() && (text_[q] == ' ' || text_[q] == '\t')) ++q;
            if (q < text_.size() && text_[q] == '\n') {
                p = q + 1;
            } else if (q + 1 < text_.size() && text_[q] == '\r' && text_[q + 1] == '\n') {
                p = q + 2;
            } else {
                break;
            }
        }
        return p;
    }

    // The position of the logical character after the one at p.
    std::size_t next(std::size_t p) const { return p < text_.size() ? skip_splices(p + 1) : p; }

    // The logical characters of [begin, end).
    std::string spell(std::size_t begin, std::size_t end) const {
        const std::string_view whole = text_.substr(begin, end - begin);
        if (whole.find('\\') == std::string_view::npos) return std::string(whole);
        std::string s;
        for (std::size_t p = begin; p < end; p = next(p)) s += text_[p];
        return s;
    }

    std::string_view raw() const { return text_; }

private:
    std::string_view text_;
};

bool is_identifier_start(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_identifier_start(c) || is_digit(c); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Longest first, so that the first match is the longest (maximal munch). <<< and >>> are not C++
// tokens; lexing them as one token is what lets the rewrite find launches, and code that is not a
// launch never depends on how they are split.
constexpr std::string_view punctuators[] = {
    "<<<", ">>>", "<<=", ">>=", "<=>", "->*", "...", "::", "->", "++", "--", "<<", ">>", "<=", ">=", "==",
    "!=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "##", ".*", "{", "}", "[", "]", "(",
    ")", ";", ":", "?", ".", "+", "-", "*", "/", "%", "^", "&", "|"};
constexpr std::string_view single_punctuators = "~!=<>,#";

bool is_string_prefix(std::string_view id) { return id == "u8" || id == "u" || id == "U" || id == "L"; }

bool is_raw_prefix(std::string_view id) {
    return id == "R" || id == "u8R" || id == "uR" || id == "UR" || id == "LR";
}

class lexer {
public:
    explicit lexer(std::string_view text) : s_(text) {}

    token_stream run() {
        out_.tokens.reserve(s_.size() / 4);
        std::size_t p = s_.skip_splices(0);
        bool line_start = true;
        while (p < s_.size()) {
            const char c = s_.at(p);
            if (c == '\n') {
                end_directive();
                line_start = true;
                p = s_.next(p);
                continue;
            }
            if (is_blank(c)) {
                p = s_.next(p);
                continue;
            }
            const std::size_t q = s_.next(p);
            if (c == '/' && s_.at(q) == '/') {
                p = q;
                while (p < s_.size() && s_.at(p) != '\n') p = s_.next(p);
                continue;
            }
            if (c == '/' && s_.at(q) == '*') {
                p = skip_block_comment(s_.next(q));
                continue;
            }
            if (c == '#' && line_start && current_ < 0) {
                directive d{directive_kind::other, out_.tokens.size(), 0, 0};
                out_.directives.push_back(d);
                current_ = static_cast<int>(out_.directives.size()) - 1;
            }
            line_start = false;
            p = lex_token(p);
        }
        end_directive();
        return std::move(out_);
    }

private:
    std::size_t skip_block_comment(std::size_t p) const {
        while (p < s_.size()) {
            if (s_.at(p) == '*') {
                const std::size_t q = s_.next(p);
                if (s_.at(q) == '/') return s_.next(q);
            }
            p = s_.next(p);
        }
        return p;
    }

    void end_directive() {
        if (current_ < 0) return;
        directive& d = out_.directives[static_cast<std::size_t>(current_)];
        d.last = out_.tokens.size();
        if (d.kind == directive_kind::define) {
            // The body starts after the macro's name and, for a function-like macro, after the
            // parameter list that follows the name without a space.
            std::size_t b = d.first + 3;
            if (b < d.last && out_.tokens[b].spelling == "(" && out_.tokens[b].begin == out_.tokens[b - 1].end) {
                int depth = 0;
                for (; b < d.last; ++b) {
                    if (out_.tokens[b].spelling == "(") ++depth;
                    if (out_.tokens[b].spelling == ")" && --depth == 0) break;
                }
                ++b;
            }
            d.body = std::min(b, d.last);
        } else {
            d.body = d.last;
        }
        current_ = -1;
    }

    // Whether only spaces and tabs stand in [from, to).
    bool blanks_only(std::size_t from, std::size_t to) const {
        for (std::size_t p = from; p < to; p = s_.next(p)) {
            if (s_.at(p) != ' ' && s_.at(p) != '\t') return false;
        }
        return true;
    }

    // Tokens since the directive's '#', or -1 outside directives.
    long directive_position() const {
        if (current_ < 0) return -1;
        return static_cast<long>(out_.tokens.size() - out_.directives[static_cast<std::size_t>(current_)].first);
    }

    void push(token_kind kind, std::size_t begin, std::size_t end) {
        token t{kind, begin, end, s_.spell(begin, end), current_ + 1};
        // `<< <` and `>> >` (as Visual Studio formats a launch) are the launch's brackets, as nvcc
        // reads them: neither is C++ anywhere else that a launch could be mistaken for.
        if (kind == token_kind::punctuator && (t.spelling == "<" || t.spelling == ">") && !out_.tokens.empty()) {
            token& last = out_.tokens.back();
            if (last.directive == t.directive && last.spelling == (t.spelling == "<" ? "<<" : ">>") &&
                blanks_only(last.end, begin)) {
                last.end = end;
                last.spelling = t.spelling == "<" ? "<<<" : ">>>";
                return;
            }
        }
        if (directive_position() == 1 && kind == token_kind::identifier) {
            directive& d = out_.directives[static_cast<std::size_t>(current_)];
            if (t.spelling == "define") d.kind = directive_kind::define;
            if (t.spelling == "include" || t.spelling == "include_next" || t.spelling == "import") {
                d.kind = directive_kind::include;
            }
        }
        out_.tokens.push_back(std::move(t));
    }

    std::size_t lex_token(std::size_t p) {
        const std::size_t begin = p;
        const char c = s_.at(p);
        if (c == '<' && directive_position() == 2 &&
            out_.directives[static_cast<std::size_t>(current_)].kind == directive_kind::include) {
            while (p < s_.size() && s_.at(p) != '>' && s_.at(p) != '\n') p = s_.next(p);
            if (s_.at(p) == '>') p = s_.next(p);
            push(token_kind::header_name, begin, p);
            return p;
        }
        if (is_identifier_start(c)) {
            std::string id;
            while (p < s_.size() && is_identifier_char(s_.at(p))) {
                id += s_.at(p);
                p = s_.next(p);
            }
            if (s_.at(p) == '"' && is_raw_prefix(id)) return lex_raw_string(begin, p);
            if ((s_.at(p) == '"' || s_.at(p) == '\'') && is_string_prefix(id)) return lex_quoted(begin, p);
            push(token_kind::identifier, begin, p);
            return p;
        }
        if (is_digit(c) || (c == '.' && is_digit(s_.at(s_.next(p))))) return lex_number(begin);
        if (c == '"' || c == '\'') return lex_quoted(begin, p);
        const std::string_view ahead = s_.raw().substr(p, 3);
        const bool spliced = ahead.find('\\') != std::string_view::npos;
        for (std::string_view punct : punctuators) {
            if (punct[0] != c) continue;
            if (!spliced) {
                // No line splice can interrupt the punctuator: compare the text directly.
                if (ahead.substr(0, punct.size()) == punct) {
                    push(token_kind::punctuator, begin, p + punct.size());
                    return p + punct.size();
                }
                continue;
            }
            std::size_t q = p;
            std::size_t k = 0;
            while (k < punct.size() && q < s_.size() && s_.at(q) == punct[k]) {
                q = s_.next(q);
                ++k;
            }
            if (k == punct.size()) {
                push(token_kind::punctuator, begin, q);
                return q;
            }
        }
        const std::size_t q = s_.next(p);
        const bool punct = single_punctuators.find(c) != std::string_view::npos;
        push(punct ? token_kind::punctuator : token_kind::other, begin, q);
        return q;
    }

    // pp-number: digits, identifier characters, '.', exponent signs and digit separators.
    std::size_t lex_number(std::size_t begin) {
        std::size_t p = begin;
        while (p < s_.size()) {
            const char c = s_.at(p);
            const std::size_t q = s_.next(p);
            if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && (s_.at(q) == '+' || s_.at(q) == '-')) {
                p = s_.next(q);
            } else if (c == '\'' && is_identifier_char(s_.at(q))) {
                p = s_.next(q);
            } else if (is_identifier_char(c) || c == '.') {
                p = q;
            } else {
                break;
            }
        }
        push(token_kind::number, begin, p);
        return p;
    }

    // A string or character literal whose quote is at p; an unterminated one ends at its line.
    std::size_t lex_quoted(std::size_t begin, std::size_t p) {
        const char quote = s_.at(p);
        p = s_.next(p);
        while (p < s_.size()) {
            const char c = s_.at(p);
            if (c == '\n') break;
            if (c == '\\') {
                p = s_.next(p);
                if (p < s_.size() && s_.at(p) != '\n') p = s_.next(p);
                continue;
            }
            p = s_.next(p);
            if (c == quote) break;
        }
        p = lex_suffix(p);
        push(quote == '"' ? token_kind::string : token_kind::character, begin, p);
        return p;
    }

    // R"delimiter( ... )delimiter": the body is raw text, splices included.
    std::size_t lex_raw_string(std::size_t begin, std::size_t quote) {
        const std::string_view raw = s_.raw();
        // A delimiter is up to 16 characters other than blanks, parentheses and backslash; a quote
        // is one of them (R""(...)"" is delimited by a quote).
        std::size_t open = quote + 1;
        while (open < raw.size() && open - quote <= 17 && raw[open] != '(' && raw[open] != ')' &&
               raw[open] != '\\' && raw[open] != ' ' && raw[open] != '\t' && raw[open] != '\v' &&
               raw[open] != '\f' && raw[open] != '\r' && raw[open] != '\n') {
            ++open;
        }
        if (open >= raw.size() || raw[open] != '(') return lex_quoted(begin, quote);  // not a raw string
        std::string closing = ")";
        closing.append(raw.substr(quote + 1, open - quote - 1));
        closing += '"';
        const std::size_t found = raw.find(closing, open + 1);
        std::size_t p = found == std::string_view::npos ? raw.size() : found + closing.size();
        p = lex_suffix(s_.skip_splices(p));
        push(token_kind::string, begin, p);
        return p;
    }

    // A user-defined literal suffix belongs to its literal.
    std::size_t lex_suffix(std::size_t p) const {
        while (p < s_.size() && is_identifier_char(s_.at(p))) p = s_.next(p);
        return p;
    }

    scanner s_;
    token_stream out_;
    int current_ = -1;  // index of the directive being read, or -1
};

}  // namespace

token_stream tokenize(std::string_view text) { return lexer(text).run(); }

}  // namespace rewrite
}  // namespace vokcuemu
