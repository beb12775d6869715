#include "kernel_uses.hpp"

#include <string_view>
#include <unordered_set>

#include "code_view.hpp"

namespace vokcuemu {
namespace rewrite {

namespace {

constexpr std::size_t none = code_view::none;
// How far a look around a name goes, in tokens.
constexpr std::size_t reach = 64;

class checker {
public:
    checker(const token_stream& stream, const code_view& code, const std::vector<char>& block)
        : stream_(stream), code_(code), block_(block) {
        mark_system_headers();
    }

    std::vector<kernel_use_error> run() {
        for (std::size_t c = 0; c < code_.size(); ++c) collect(c);
        std::vector<kernel_use_error> errors;
        for (std::size_t c = 0; c < code_.size(); ++c) {
            if (sp(c) == "<<<") {
                const std::size_t name = launched_name(c);
                if (name != none && judged(word(name)) && functions_.count(word(name)) != 0 && kernels_.count(word(name)) == 0) {
                    errors.push_back({code_.index(name), "'" + word(name) + "' is not a __global__ function: a host or __device__ "
                                                          "function cannot be launched with <<<...>>>"});
                }
            } else if (code_.identifier(c) && system_[c] == 0 && block_[code_.index(c)] != 0 && kernels_.count(word(c)) != 0 &&
                       functions_.count(word(c)) == 0 && system_functions_.count(word(c)) == 0 && judged(word(c)) && called(c)) {
                errors.push_back({code_.index(c), "a __global__ function call must be configured: launch it as " + word(c) +
                                                      "<<<grid, block>>>(...)"});
            }
        }
        return errors;
    }

private:
    std::string_view sp(std::size_t c) const { return code_.spelling(c); }
    std::string word(std::size_t c) const { return std::string(code_.spelling(c)); }

    bool judged(const std::string& name) const { return objects_.count(name) == 0; }

    // Whether the token at c may end the type of a declaration before a name.
    bool type_end(std::size_t c) const {
        const std::string_view s = sp(c);
        if (code_.identifier(c)) return !operand_word(s);
        return s == "*" || s == "&" || s == "&&" || s == ">" || s == ">>";
    }

    // The names declared: kernels, other functions (of the user's files, and of system headers
    // apart), and objects of the user's files (variables, parameters), each by its last identifier.
    void collect(std::size_t c) {
        if (sp(c) == "__global__") {
            const std::size_t name = declared_function(c);
            if (name != none) kernels_.insert(word(name));
            return;
        }
        if (!code_.identifier(c) || c == 0 || c + 1 >= code_.size()) return;
        std::size_t p = c - 1;
        // void S::f(...): the scope's names stand before the declared one.
        while (sp(p) == "::" && p >= 2 && code_.identifier(p - 1)) p -= 2;
        if (!type_end(p) || sp(p) == "__global__") return;
        const std::string_view n = sp(c + 1);
        if (n == "(") {
            if (block_[code_.index(c)] == 0 && !kernel_declaration(c)) (system_[c] != 0 ? system_functions_ : functions_).insert(word(c));
        } else if (system_[c] != 0) {
            return;
        } else if (n == "=" || n == ";" || n == "," || n == ")" || n == "{" || n == "[") {
            objects_.insert(word(c));
        }
    }

    // The name that a __global__ at c declares: the identifier before the parameter list.
    std::size_t declared_function(std::size_t c) const {
        for (std::size_t k = c + 1, steps = 0; k < code_.size() && steps < reach; ++k, ++steps) {
            const std::string_view s = sp(k);
            if (s == ";" || s == "{" || s == "=" || s == "}") return none;
            if (s != "(") continue;
            if (k > 0 && (sp(k - 1) == "__attribute__" || sp(k - 1) == "__launch_bounds__" || sp(k - 1) == "alignas" ||
                          sp(k - 1) == "__declspec")) {
                if (code_.match(k) == none) return none;
                k = code_.match(k);
                continue;
            }
            std::size_t name = k - 1;
            if (sp(name) == ">" || sp(name) == ">>") name = angle_open(name);  // an explicit specialisation
            return name != none && name > 0 && code_.identifier(name) ? name : none;
        }
        return none;
    }

    // Whether the function declaration whose name is at c says __global__.
    bool kernel_declaration(std::size_t c) const {
        for (std::size_t k = c, steps = 0; k-- > 0 && steps < reach; ++steps) {
            const std::string_view s = sp(k);
            if (s == ";" || s == "{" || s == "}") return false;
            if (s == "__global__") return true;
        }
        return false;
    }

    // The name before the template arguments closed at c (by '>' or '>>'), or none.
    std::size_t angle_open(std::size_t c) const {
        std::size_t depth = 0;
        for (std::size_t k = c + 1, steps = 0; k-- > 0 && steps < reach; ++steps) {
            const std::string_view s = sp(k);
            if (s == ">" || s == ">>") {
                depth += s.size();
            } else if (s == "<") {
                if (--depth == 0) return k > 0 && code_.identifier(k - 1) ? k - 1 : none;
            } else if (s == ";" || s == "{" || s == "}") {
                return none;
            } else if ((s == ")" || s == "]") && code_.match(k) != none) {
                k = code_.match(k);
            }
        }
        return none;
    }

    // The name of the kernel launched at the <<< at c, when it is one (ns::k, k<T>), not a member.
    std::size_t launched_name(std::size_t c) const {
        if (c == 0) return none;
        std::size_t name = c - 1;
        if (sp(name) == ">" || sp(name) == ">>") name = angle_open(name);
        if (name == none || !code_.identifier(name) || operand_word(sp(name))) return none;
        if (name > 0 && (sp(name - 1) == "." || sp(name - 1) == "->")) return none;
        return name;
    }

    // Whether the name at c is called, k(...) or k<T>(...), in an evaluated expression, rather
    // than declared, taken by address or named in decltype or sizeof.
    bool called(std::size_t c) const {
        std::size_t k = c + 1;
        if (k < code_.size() && sp(k) == "<") {
            std::size_t depth = 0;
            for (std::size_t steps = 0; k < code_.size() && steps < reach; ++k, ++steps) {
                const std::string_view s = sp(k);
                if (s == "<") ++depth;
                if (s == ">" || s == ">>") {
                    if (s.size() > depth) return false;
                    depth -= s.size();
                    if (depth == 0) break;
                }
                if (s == ";" || s == "{" || s == "}") return false;
            }
            ++k;
        }
        if (k >= code_.size() || sp(k) != "(") return false;
        // Only an unqualified name (or ::k) surely names the kernel: ns::k may be another function.
        std::size_t p = c;
        if (p > 0 && sp(p - 1) == "::") {
            if (p >= 2 && (code_.identifier(p - 2) || sp(p - 2) == ">")) return false;
            --p;
        }
        if (p == 0) return false;
        const std::string_view before = sp(p - 1);
        if (before == "." || before == "->" || before == "&" || type_end(p - 1)) return false;
        if (before == "(" && p >= 2) {
            const std::string_view word = sp(p - 2);
            if (word == "decltype" || word == "sizeof" || word == "noexcept" || word == "alignof" || word == "typeid") {
                return false;
            }
        }
        return true;
    }

    // Which code tokens come from a system header: a line marker's flag 3 says so.
    void mark_system_headers() {
        system_.assign(code_.size(), 0);
        std::size_t d = 0;
        char system = 0;
        const std::vector<directive>& ds = stream_.directives;
        for (std::size_t c = 0; c < code_.size(); ++c) {
            for (; d < ds.size() && ds[d].first < code_.index(c); ++d) {
                const directive& line = ds[d];
                const std::size_t number = line.first + 1;
                if (number >= line.last || stream_.tokens[number].kind != token_kind::number) continue;
                system = 0;
                for (std::size_t f = number + 2; f < line.last; ++f) system |= stream_.tokens[f].spelling == "3";
            }
            system_[c] = system;
        }
    }

    const token_stream& stream_;
    const code_view& code_;
    const std::vector<char>& block_;
    std::vector<char> system_;
    std::unordered_set<std::string> kernels_;
    std::unordered_set<std::string> functions_;
    std::unordered_set<std::string> system_functions_;
    std::unordered_set<std::string> objects_;
};

}  // namespace

std::vector<kernel_use_error> kernel_uses(const token_stream& stream, const code_view& code, const std::vector<char>& block) {
    return checker(stream, code, block).run();
}

}  // namespace rewrite
}  // namespace vokcuemu
