/*
 * Turns the text of a GCC-style inline PTX statement into a C++ expression, a lambda called on the
 * spot, that the host can compile. is_ptx() looks only at the first instruction to decide whether
 * a template is PTX; translate_ptx() then runs a one-use translator over the whole text. That
 * translator declares a variable for each operand, rewrites %N as $N, cuts the text at ';', '{'
 * and '}', and turns each instruction into calls. The output grows in three strings, joined at the
 * end. The first failure is kept as the error message, and a result carries either code or an
 * error.
 */
#include "ptx.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vokcuemu {
namespace rewrite {

namespace {

// Opcodes of PTX; a template whose first instruction is one of these with a dotted modifier is
// read as PTX.
constexpr std::string_view ptx_opcodes[] = {
    "abs",     "activemask", "add",    "addc",    "and",      "atom",    "bar",     "barrier", "bfe",    "bfi",
    "bfind",   "bra",     "brev",       "call",       "clz",    "cos",     "cp",       "cvt",     "cvta",    "div",     "dp2a",   "dp4a",
    "elect",   "ex2",        "fence",  "fma",     "isspacep", "ld",      "ldmatrix", "ldu",    "lg2",    "lop3",
    "mad",     "mad24",      "madc",   "match",   "max",      "mbarrier", "membar", "min",     "mma",    "mov",
    "mul",     "mul24",      "nanosleep", "neg",  "not",      "or",      "popc",    "prefetch", "prmt",  "rcp",
    "red",     "redux",      "rem",    "rsqrt",   "sad",      "selp",    "set",     "setp",    "shf",    "shfl",
    "shl",     "shr",        "sin",    "slct",    "sqrt",     "st",      "stmatrix", "sub",    "subc",   "suld",
    "sust",    "tanh",       "testp",  "tex",     "tld4",     "txq",     "vote",    "wmma",    "xor"};

// The modifiers that may follow `fence` in PTX (RISC-V has fence.i and fence.tso).
constexpr std::string_view fence_modifiers[] = {"sc", "acq_rel", "acquire", "release", "proxy", "mbarrier_init",
                                                "op_restrict", "cta", "gpu", "sys", "cluster"};

// Matches the whole string exactly; the array bound N is deduced, so a list can grow without a
// count to update.
template <std::size_t N>
bool among(const std::string_view (&list)[N], std::string_view s) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Accepts '.' and ':' so that a dotted opcode, with a modifier such as shared::cta, is read as a
// single token. The cast to unsigned char is needed because the <cctype> functions are undefined
// for negative char values.
bool opcode_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == ':';
}

// Keeps empty parts, and an empty input gives one empty part, so the result has at least one
// element. Code that reads parts_[0] or starts at parts_.begin() + 1 relies on this.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : s) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The text after the last separator is a part too: "mov.b32" split at '.' gives "mov" and
    // "b32".
    parts.push_back(part);
    return parts;
}

std::string trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])) != 0) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])) != 0) --e;
    return s.substr(b, e - b);
}

// The template without its comments.
std::string strip_comments(std::string_view t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '/') {
            while (i < t.size() && t[i] != '\n') ++i;
            // The inner loop stops on the newline, or at the end, and the for loop then steps over
            // it, so the line break is written here by hand.
            out += '\n';
        } else if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            const std::size_t end = t.find("*/", i + 2);
            // end + 1 is the closing '/', which the loop's own ++i passes. An unclosed comment
            // swallows the rest of the text.
            i = end == std::string_view::npos ? t.size() : end + 1;
            // A space takes the comment's place so that the words on both sides of it do not run
            // together.
            out += ' ';
        } else {
            out += t[i];
        }
    }
    return out;
}

// One PTX type and the C++ type that stands for it. The b types share the unsigned C++ types, so
// code that must tell them apart looks at the first letter of the name. A pred has 1 bit, so a
// test such as bits < 16 shuts it out as well.
struct ptx_type {
    std::string_view name;
    std::string_view cpp;
    unsigned bits;
    bool is_signed;
    bool is_float;
};

// Registers hold pointers into this table, which lives as long as the program, so the pointers
// stay valid.
constexpr ptx_type types[] = {
    {"u8", "std::uint8_t", 8, false, false},     {"u16", "std::uint16_t", 16, false, false},
    {"u32", "std::uint32_t", 32, false, false},  {"u64", "std::uint64_t", 64, false, false},
    {"s8", "std::int8_t", 8, true, false},       {"s16", "std::int16_t", 16, true, false},
    {"s32", "std::int32_t", 32, true, false},    {"s64", "std::int64_t", 64, true, false},
    {"b8", "std::uint8_t", 8, false, false},     {"b16", "std::uint16_t", 16, false, false},
    {"b32", "std::uint32_t", 32, false, false},  {"b64", "std::uint64_t", 64, false, false},
    {"f32", "float", 32, false, true},           {"f64", "double", 64, false, true},
    {"pred", "bool", 1, false, false}};

// Returns null for a name that is no type; modifiers() and last_type() use that to tell types from
// other parts of an opcode.
const ptx_type* find_type(std::string_view name) {
    for (const ptx_type& t : types) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Special registers: the expression that reads each.
struct special {
    // The name without its '%': the template's %%laneid has become %laneid by the time value()
    // looks it up, and value() drops the remaining '%'.
    std::string_view name;
    std::string_view expression;
    std::string_view cpp;
};
constexpr special specials[] = {
    {"laneid", "vp::laneid()", "std::uint32_t"},
    {"warpid", "vp::warpid()", "std::uint32_t"},
    {"nwarpid", "vp::nwarpid()", "std::uint32_t"},
    {"smid", "vp::smid()", "std::uint32_t"},
    {"nsmid", "vp::nsmid()", "std::uint32_t"},
    {"gridid", "std::uint64_t{1}", "std::uint64_t"},
    {"clock", "static_cast<std::uint32_t>(vp::clock64())", "std::uint32_t"},
    {"clock_hi", "static_cast<std::uint32_t>(vp::clock64() >> 32)", "std::uint32_t"},
    {"clock64", "vp::clock64()", "std::uint64_t"},
    {"globaltimer", "vp::globaltimer()", "std::uint64_t"},
    {"globaltimer_lo", "static_cast<std::uint32_t>(vp::globaltimer())", "std::uint32_t"},
    {"globaltimer_hi", "static_cast<std::uint32_t>(vp::globaltimer() >> 32)", "std::uint32_t"},
    {"lanemask_eq", "vp::lanemask_eq()", "std::uint32_t"},
    {"lanemask_lt", "vp::lanemask_lt()", "std::uint32_t"},
    {"lanemask_le", "vp::lanemask_le()", "std::uint32_t"},
    {"lanemask_gt", "vp::lanemask_gt()", "std::uint32_t"},
    {"lanemask_ge", "vp::lanemask_ge()", "std::uint32_t"},
    {"tid.x", "vp::tid().x", "std::uint32_t"},
    {"tid.y", "vp::tid().y", "std::uint32_t"},
    {"tid.z", "vp::tid().z", "std::uint32_t"},
    {"ntid.x", "vp::ntid().x", "std::uint32_t"},
    {"ntid.y", "vp::ntid().y", "std::uint32_t"},
    {"ntid.z", "vp::ntid().z", "std::uint32_t"},
    {"ctaid.x", "vp::ctaid().x", "std::uint32_t"},
    {"ctaid.y", "vp::ctaid().y", "std::uint32_t"},
    {"ctaid.z", "vp::ctaid().z", "std::uint32_t"},
    {"nctaid.x", "vp::nctaid().x", "std::uint32_t"},
    {"nctaid.y", "vp::nctaid().y", "std::uint32_t"},
    {"nctaid.z", "vp::nctaid().z", "std::uint32_t"}};

// A register of the statement: an operand (%N) or a local .reg.
struct reg {
    std::string cpp;   // the variable
    // The declared type. Instructions read the register as their own type, so this one mainly
    // decides predicate or value, and whether the register is wide enough for an address.
    const ptx_type* type;
    // False for input operands, which are declared const in the generated code.
    bool writable;
    // False for a pure output ("=r"). This follows from the constraint alone: an earlier
    // instruction that wrote the operand does not make it readable.
    bool readable;
};

// Any other character becomes '?', so the quoted name cannot contain a quote or a line break.
std::string refusal(const std::string& opcode) {
    std::string name;
    for (const char c : opcode) name += opcode_char(c) || c == '%' ? c : '?';
    return "inline PTX '" + name + "' is not emulated by the host backend; build with the cuda backend or write it in CUDA C++";
}

// Translates one statement. Its strings, scopes and counters are not reset, so an object serves
// for a single call of run(). It holds a reference to the operand list, which must outlive it.
class translator {
public:
    explicit translator(const std::vector<asm_operand>& operands) : operands_(operands) {}

    // Returns the finished expression with an empty error, or no code with the first error.
    // Operands are declared first, because instructions find operand N at index N of
    // operand_regs_.
    ptx_translation run(std::string_view text) {
        if (!declare_operands()) return {std::string(), error_};
        const std::string body = substitute(text);
        if (!error_.empty()) return {std::string(), error_};
        // The outermost scope, for .reg lines that stand outside any braces; declare() writes to
        // scopes_.back() and needs one to exist.
        scopes_.emplace_back();
        std::size_t depth = 0;
        std::string statement;
        std::size_t vector_braces = 0;  // braces of a vector operand {a, b} being read
        for (const char c : body) {
            // A '{' after some text belongs to a vector operand, while a '{' at the start of a
            // statement opens a block. In "mov.b64 {$0,$1}, $2;" the text "mov.b64 " is already
            // there, so the brace is counted here and then appended below.
            if (c == '{' && !trim(statement).empty()) {
                ++vector_braces;
            } else if (c == '}' && vector_braces > 0) {
                --vector_braces;
                // The closing brace is appended here and the loop goes on, because the counter may
                // now be 0 and the test below would take the '}' for the end of a block.
                statement += c;
                continue;
            }
            // Inside a vector operand even ';' is plain text, so a vector brace left open runs on
            // to the end and is reported there as an unfinished instruction.
            if (vector_braces > 0 || (c != ';' && c != '{' && c != '}')) {
                statement += c;
                continue;
            }
            {
                // Also runs for '}', so the last instruction of a block may leave out its ';'.
                // Empty statements, as in ";;", are skipped.
                if (!trim(statement).empty() && !instruction(trim(statement))) return {std::string(), error_};
                statement.clear();
                if (c == '{') {
                    ++depth;
                    scopes_.emplace_back();
                    // The C++ block mirrors the PTX block, so variables declared in it end where
                    // the names in the popped scope do.
                    code_ += "{ ";
                } else if (c == '}') {
                    // Tested before the pop, which keeps the outermost scope in place.
                    if (depth == 0) return stopped("inline PTX: '}' without a matching '{'");
                    --depth;
                    scopes_.pop_back();
                    code_ += "} ";
                }
            }
        }
        // Unlike text before a '}', text left at the very end must have had its ';'.
        if (!trim(statement).empty()) {
            return stopped("inline PTX: the instruction '" + trim(statement).substr(0, 40) + "' does not end with ';'");
        }
        if (depth != 0) return stopped("inline PTX: '{' without a matching '}'");
        // The lambda makes the result one expression and keeps its names out of the surrounding
        // code. vokcuemu_cc is the carry flag; it starts at 0 and is shared by all instructions of
        // this statement only.
        std::string out = "[&]() { namespace vp = ::vokcuemu::ptx; [[maybe_unused]] unsigned vokcuemu_cc = 0u; ";
        // The order matters: operands are read, the instructions run, and outputs are written back
        // last. For "add.u32 %0, %1, 1;" with "=r"(x) and "r"(y), the prologue binds vokcuemu_o0
        // to x and copies y into vokcuemu_1, the code sets vokcuemu_0 through
        // vp::add<std::uint32_t>, and the epilogue stores vokcuemu_0 through vokcuemu_o0.
        out += prologue_ + code_ + epilogue_ + "}()";
        return {out, std::string()};
    }

private:
    // Lets run() return a failure in one step; if an error was already recorded, that earlier one
    // is returned.
    ptx_translation stopped(const std::string& message) {
        fail(message);
        return {std::string(), error_};
    }

    // Messages spell operands as the template does (%N).
    bool fail(const std::string& message) {
        // The first message wins. Translation often goes on for a few steps with empty strings
        // after a failure, and later complaints would only be consequences. The result is always
        // false, so callers can write "return fail(...)".
        if (!error_.empty()) return false;
        error_ = message;
        for (std::size_t i = 0; i + 1 < error_.size(); ++i) {
            // Undoes the marking of substitute(): "$3" in a message reads "%3" again.
            if (error_[i] == '$' && std::isdigit(static_cast<unsigned char>(error_[i + 1])) != 0) error_[i] = '%';
        }
        return false;
    }

    // Each operand becomes a variable of its register's type.
    bool declare_operands() {
        // The position in the list is the operand's number, so exactly one reg must be pushed per
        // operand, in order.
        for (std::size_t i = 0; i < operands_.size(); ++i) {
            const asm_operand& o = operands_[i];
            std::string c;
            bool plus = false;
            for (const char ch : o.constraint) {
                if (ch == '+') plus = true;
                // "=&r" becomes "r". The early-clobber mark needs no code, since each output has a
                // variable of its own and inputs are copied before the first instruction.
                if (ch != '=' && ch != '+' && ch != '&') c += ch;
            }
            // The remaining text must be exactly one of these letters. A matching constraint such
            // as "0" or a list such as "ri" finds no type and is refused, and n counts for inputs
            // only.
            const ptx_type* t = c == "r"   ? find_type("u32")
                                : c == "l" ? find_type("u64")
                                : c == "h" ? find_type("u16")
                                : c == "f" ? find_type("f32")
                                : c == "d" ? find_type("f64")
                                : c == "n" && !o.output ? find_type("s64")
                                           : nullptr;
            if (t == nullptr) {
                return fail("inline PTX: the operand constraint \"" + o.constraint +
                            "\" is not emulated by the host backend (r, l, h, f, d and n are)");
            }
            const std::string v = "vokcuemu_" + std::to_string(i);
            const std::string type(t->cpp);
            if (o.output) {
                const std::string lvalue = "vokcuemu_o" + std::to_string(i);
                // The reference evaluates the output expression once, although a "+" operand is
                // both read and written through it.
                prologue_ += "auto& " + lvalue + " = (" + o.expression + "); " + type + " " + v;
                // A "+" operand starts with the current value of the lvalue; a pure output starts
                // at zero.
                prologue_ += plus ? " = vp::get<" + type + ">(" + lvalue + "); " : "{}; ";
                // Stores the result after all instructions have run, so a value that is
                // overwritten midway does not reach the caller's variable.
                epilogue_ += "vp::set(" + lvalue + ", " + v + "); ";
            } else {
                prologue_ += "[[maybe_unused]] const " + type + " " + v + " = vp::get<" + type + ">(" + o.expression + "); ";
            }
            // An input can be read but not written, "=" can be written but not read, and "+"
            // allows both.
            operand_regs_.push_back(reg{v, t, o.output, !o.output || plus});
        }
        return true;
    }

    // The template with GCC's escapes replaced: %% by %, and %N by $N.
    std::string substitute(std::string_view text) {
        // Comments go first, so a '%' or '$' inside one has no effect.
        const std::string t = strip_comments(text);
        std::string out;
        for (std::size_t i = 0; i < t.size(); ++i) {
            // '$' is the mark this function itself puts before operand numbers; one from the
            // template could not be told apart from it.
            if (t[i] == '$') {
                fail("inline PTX: a '$' in the template is not emulated by the host backend");
                return out;
            }
            if (t[i] != '%') {
                out += t[i];
                continue;
            }
            if (i + 1 < t.size() && t[i + 1] == '%') {
                out += '%';
                // Steps over the second '%', which would otherwise start an escape of its own:
                // "%%laneid" gives "%laneid".
                ++i;
            } else if (i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])) != 0) {
                std::size_t j = i + 1;
                std::size_t n = 0;
                // Takes all digits, so %12 is operand 12 and not operand 1 followed by a 2.
                // Reading stops once n reaches 1000, which bounds n at 9999 and rules out overflow
                // on a long run of digits.
                while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])) != 0 && n < 1000) {
                    n = n * 10 + static_cast<std::size_t>(t[j] - '0');
                    ++j;
                }
                if (n >= operands_.size()) {
                    fail("inline PTX: operand %" + std::to_string(n) + " does not exist (the statement has " +
                         std::to_string(operands_.size()) + ")");
                    return out;
                }
                out += '$' + std::to_string(n);
                // j is the first character after the number, and the loop's ++i moves there.
                i = j - 1;
            } else {
                // Letter forms such as %c0 end up here.
                fail("inline PTX: '%' must be followed by '%' or an operand number");
                return out;
            }
        }
        return out;
    }

    // Returns null when the name is no register, and the caller decides what that means: value()
    // goes on to special registers and literals, destination() and address() fail. The pointer
    // into a scope is valid until that scope is popped.
    const reg* find_reg(const std::string& name) const {
        // $N is operand N (substitute() checked N); a '$' elsewhere came after a name (L%2).
        if (name.size() > 1 && name[0] == '$' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
            return &operand_regs_[std::stoul(name.substr(1))];
        }
        // Searches from the innermost block outwards, so a register declared in an inner block
        // hides one of the same name outside.
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            const auto it = s->find(name);
            if (it != s->end()) return &it->second;
        }
        return nullptr;
    }

    // ---------------------------------------------------------------------------------------------
    // Operands.
    // ---------------------------------------------------------------------------------------------

    // The C++ expression of the source operand `op` read as a `type`.
    std::string value(const std::string& op, const ptx_type& type) {
        const std::string cpp(type.cpp);
        // Registers come before special registers because a local may be written %%r1 in the
        // template and so begins with '%' here as well.
        if (const reg* r = find_reg(op)) {
            if (!r->readable) {
                fail("inline PTX reads the output operand " + std::string("%") + op.substr(1) +
                     ", which is not an input (use \"+\" in its constraint)");
                return std::string();
            }
            // Predicates and values do not mix in either direction. A predicate is a C++ bool and
            // is used by its bare name, without vp::get.
            if (r->type->name == "pred" || type.name == "pred") {
                if (r->type->name != type.name) fail("inline PTX: '" + op + "' is no predicate register, or is one where a value is read");
                return r->cpp;
            }
            // The read uses the type of the instruction, not that of the register: a .b32
            // instruction on an .f32 register yields vp::get<std::uint32_t> of a float variable.
            return "vp::get<" + cpp + ">(" + r->cpp + ")";
        }
        // The recursion strips one '!' and resolves the rest, so guards such as @!%p1 and negated
        // predicate operands share this path.
        if (type.name == "pred" && op.size() > 1 && op[0] == '!') return "!(" + value(op.substr(1), type) + ")";
        if (!op.empty() && op[0] == '%') {
            for (const special& s : specials) {
                if (op.substr(1) == s.name) return "vp::get<" + cpp + ">(" + std::string(s.expression) + ")";
            }
            fail("inline PTX: the special register '" + op + "' is not emulated by the host backend");
            return std::string();
        }
        return literal(op, type);
    }

    // Reads an immediate: a bit pattern, then an integer, then a decimal floating-point number.
    // The bit patterns must come first, since their leading 0 would otherwise select octal.
    std::string literal(const std::string& op, const ptx_type& type) {
        const std::string cpp(type.cpp);
        // True when exactly count characters follow position from and all are hexadecimal digits.
        auto hex_digits = [&](std::size_t from, std::size_t count) {
            if (op.size() != from + count) return false;
            for (std::size_t i = from; i < op.size(); ++i) {
                if (std::isxdigit(static_cast<unsigned char>(op[i])) == 0) return false;
            }
            return true;
        };
        // 0f and eight digits give the bits of a float: 0f3F800000 becomes
        // vp::bits<float>(0x3F800000u), which is 1.0.
        if ((op.rfind("0f", 0) == 0 || op.rfind("0F", 0) == 0) && hex_digits(2, 8)) {
            return "vp::get<" + cpp + ">(vp::bits<float>(0x" + op.substr(2) + "u))";
        }
        // The same for a double, with 0d and sixteen digits.
        if ((op.rfind("0d", 0) == 0 || op.rfind("0D", 0) == 0) && hex_digits(2, 16)) {
            return "vp::get<" + cpp + ">(vp::bits<double>(0x" + op.substr(2) + "ull))";
        }
        std::string digits = op;
        const bool negative = !digits.empty() && digits[0] == '-';
        if (negative) digits.erase(0, 1);
        // The unsigned suffix is dropped; the type of the instruction decides how the number is
        // read.
        if (!digits.empty() && (digits.back() == 'U' || digits.back() == 'u')) digits.pop_back();
        int base = 10;
        std::size_t from = 0;
        // A prefix counts only if a digit follows it. 0x1F is 31, 0b101 is 5 and 017 is 15, while
        // a lone 0 stays decimal.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            from = 2;
        } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
            base = 2;
            from = 2;
        } else if (digits.size() > 1 && digits[0] == '0') {
            base = 8;
            from = 1;
        }
        std::uint64_t v = 0;
        bool ok = from < digits.size();
        for (std::size_t i = from; ok && i < digits.size(); ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
            // 99 stands for any character that is no digit, and it fails the test against every
            // base used here.
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
            ok = d < base;
            v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        }
        if (ok) {
            // Two's complement on the unsigned value: for -1, v goes from 1 to 0xffffffffffffffff.
            // The cast to std::int64_t in the generated text turns that back into -1 before
            // vp::get converts it, which matters for a floating-point type.
            if (negative) v = ~v + 1u;
            char buffer[32];
            // The longest result is 2 + 16 + 3 characters and the terminator, 22 in all, which
            // fits the buffer.
            std::snprintf(buffer, sizeof buffer, "0x%llxull", static_cast<unsigned long long>(v));
            const std::string word = std::string("std::uint64_t{") + buffer + "}";
            return "vp::get<" + cpp + ">(" + (negative ? "static_cast<std::int64_t>(" + word + ")" : word) + ")";
        }
        // A decimal floating-point literal.
        bool number = !digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0])) != 0;
        for (const char c : digits) {
            number = number && (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == 'e' || c == 'E' ||
                                c == '+' || c == '-');
        }
        // The original text, sign included, serves as the C++ literal.
        if (number && type.is_float) return "vp::get<" + cpp + ">(" + op + ")";
        fail("inline PTX: the operand '" + op.substr(0, 40) + "' of '" + opcode_ + "' cannot be read");
        return std::string();
    }

    // The register that the destination operand `op` names.
    std::string destination(const std::string& op, bool predicate = false) {
        const reg* r = find_reg(op);
        if (r == nullptr || !r->writable) {
            fail("inline PTX: '" + opcode_ + "' writes '" + op.substr(0, 40) +
                 "', which is neither an output operand nor a register of the statement");
            return std::string();
        }
        if ((r->type->name == "pred") != predicate) {
            fail("inline PTX: '" + opcode_ + "' writes '" + op + "', a register of the wrong kind");
            return std::string();
        }
        return r->cpp;
    }

    void assign(const std::string& dest, const std::string& expression) {
        const std::string d = destination(dest);
        // The expression was built before this call, so testing error_ here also catches a failure
        // in one of the source operands; then nothing is added.
        if (error_.empty()) body_ += "vp::set(" + d + ", " + expression + "); ";
    }

    // The address expression of a memory operand [reg], [reg+imm] or [reg-imm].
    std::string address(const std::string& op) {
        if (op.size() < 3 || op.front() != '[' || op.back() != ']') {
            fail("inline PTX: '" + opcode_ + "' takes a memory operand [address], not '" + op.substr(0, 40) + "'");
            return std::string();
        }
        std::string inside = trim(op.substr(1, op.size() - 2));
        std::string offset;
        // The search starts at 1, past the first character of the register name.
        const std::size_t sign = inside.find_first_of("+-", 1);
        if (sign != std::string::npos) {
            // A '+' is dropped but a '-' stays with the number: [$1+8] gives the offset "8", and
            // [$1-8] gives "-8", which literal() turns into a negative constant for the addition.
            offset = trim(inside.substr(sign + (inside[sign] == '+' ? 1 : 0)));
            inside = trim(inside.substr(0, sign));
        }
        const reg* r = find_reg(inside);
        // Only a register can be a base, so a symbol or a plain number as address fails here too.
        if (r == nullptr || r->type->bits != 64) {
            fail("inline PTX: the address '" + inside.substr(0, 40) + "' of '" + opcode_ +
                 "' is not a 64-bit register (a 32-bit shared-window address is not emulated by the host backend)");
            return std::string();
        }
        // Going through value() adds the check that the register may be read.
        std::string a = value(inside, *find_type("u64"));
        if (!offset.empty()) a = "vp::add<std::uint64_t>(" + a + ", " + literal(offset, *find_type("u64")) + ")";
        return a;
    }

    // Splits {a, b} into its trimmed elements; with a count of 1 the operand is returned as it
    // stands, without braces. After an error the list may be empty or of another length, so
    // callers check error_ before they index it.
    std::vector<std::string> vector_operand(const std::string& op, std::size_t count) {
        std::vector<std::string> parts;
        if (count == 1) {
            parts.push_back(op);
            return parts;
        }
        if (op.size() < 2 || op.front() != '{' || op.back() != '}') {
            fail("inline PTX: '" + opcode_ + "' takes a vector operand {a, b, ...}");
            return parts;
        }
        for (const std::string& p : split(op.substr(1, op.size() - 2), ',')) parts.push_back(trim(p));
        if (parts.size() != count) fail("inline PTX: the vector operand of '" + opcode_ + "' has the wrong number of elements");
        return parts;
    }

    // ---------------------------------------------------------------------------------------------
    // Statements.
    // ---------------------------------------------------------------------------------------------
    bool instruction(const std::string& statement) {
        std::string s = statement;
        std::string guard;
        if (s[0] == '@') {
            // The guard runs up to the first white space: "@!%p1 mov.b32 ..." gives "!%p1".
            std::size_t e = 1;
            while (e < s.size() && std::isspace(static_cast<unsigned char>(s[e])) == 0) ++e;
            guard = s.substr(1, e - 1);
            s = trim(s.substr(e));
        }
        std::size_t e = 0;
        while (e < s.size() && (opcode_char(s[e]) || (e == 0 && s[e] == '.'))) ++e;
        opcode_ = s.substr(0, e);
        operands_text_.clear();
        std::string current;
        int depth = 0;
        // Only commas outside brackets and braces separate operands, so "{$0,$1}, [$2]" gives two
        // operands and not three.
        for (const char c : s.substr(e)) {
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            if (c == ',' && depth == 0) {
                operands_text_.push_back(trim(current));
                current.clear();
            } else {
                current += c;
            }
        }
        // No text at all means no operands, as for trap. After a trailing comma an empty operand
        // is counted, so it shows up in the checks and is not silently dropped.
        if (!trim(current).empty() || !operands_text_.empty()) operands_text_.push_back(trim(current));
        // A declaration goes straight to code_, because its variable must stay visible to the
        // statements that follow it in the block.
        if (opcode_ == ".reg") return declare(trim(s.substr(e)));
        // The instruction is collected in body_ and not in code_, so that a guard can be wrapped
        // around all of it, even when it expands to several C++ statements.
        body_.clear();
        if (!translate_instruction()) return false;
        if (!guard.empty()) {
            const std::string p = value(guard, *find_type("pred"));
            if (!error_.empty()) return false;
            code_ += "if (" + p + ") { " + body_ + "} ";
        } else {
            code_ += body_;
        }
        return error_.empty();
    }

    // .reg .type name, name<N>, ...
    bool declare(const std::string& rest) {
        std::size_t e = 0;
        while (e < rest.size() && std::isspace(static_cast<unsigned char>(rest[e])) == 0) ++e;
        const std::string type_name = rest.substr(0, e);
        const ptx_type* t = type_name.size() > 1 && type_name[0] == '.' ? find_type(type_name.substr(1)) : nullptr;
        if (t == nullptr) return fail("inline PTX: the register type '" + type_name.substr(0, 20) + "' is not emulated by the host backend");
        for (const std::string& item : split(rest.substr(e), ',')) {
            std::string name = trim(item);
            // 0 stands for a plain name with no <N>.
            std::size_t count = 0;
            const std::size_t less = name.find('<');
            if (less != std::string::npos) {
                if (name.back() != '>') return fail("inline PTX: the register declaration '" + name.substr(0, 40) + "' cannot be read");
                const std::string n = name.substr(less + 1, name.size() - less - 2);
                // Four digits at most limit one item to 9999 registers and keep std::stoul from
                // throwing.
                if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) {
                    return fail("inline PTX: the register declaration '" + name.substr(0, 40) + "' cannot be read");
                }
                count = std::stoul(n);
                name = trim(name.substr(0, less));
            }
            // A name cannot begin with '$', so it cannot be mistaken for an operand in find_reg().
            if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) != 0 || name[0] == '_' || name[0] == '%')) {
                return fail("inline PTX: the register name '" + name.substr(0, 40) + "' cannot be read");
            }
            for (const char c : name) {
                // '$' may occur further on, because a template name such as L%2 has become L$2.
                if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '%' || c == '$')) {
                    return fail("inline PTX: the register name '" + name.substr(0, 40) + "' cannot be read");
                }
            }
            for (std::size_t k = 0; k < std::max<std::size_t>(count, 1); ++k) {
                const std::string full = count == 0 ? name : name + std::to_string(k);
                // The counter keeps the variables distinct where the replacement below makes names
                // alike, as with %r and _r, or where an inner block reuses a name. If %p1 is the
                // third register declared, it becomes vokcuemu_r2__p1.
                std::string cpp = "vokcuemu_r" + std::to_string(locals_++) + "_";
                for (const char c : full) cpp += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                // Registers start at zero in the generated code.
                code_ += "[[maybe_unused]] " + std::string(t->cpp) + " " + cpp + "{}; ";
                scopes_.back()[full] = reg{cpp, t, true, true};
            }
        }
        return true;
    }

    // Branches call this before they index operands_text_, so the count doubles as the bounds
    // check. It includes the destination.
    bool operand_count(std::size_t n) {
        if (operands_text_.size() == n) return true;
        return fail("inline PTX: '" + opcode_ + "' takes " + std::to_string(n) + " operands, not " +
                    std::to_string(operands_text_.size()));
    }

    bool refuse() { return fail(refusal(opcode_)); }

    // Splits the opcode into its base, its type (the last part, or the last two for cvt) and its
    // other modifiers, and requires the modifiers to be among `allowed`.
    bool modifiers(std::initializer_list<std::string_view> allowed) {
        // Starts after the base. Type names pass wherever they stand, so callers for which their
        // number or position matters test parts_ themselves.
        for (std::size_t i = 1; i < parts_.size(); ++i) {
            if (find_type(parts_[i]) != nullptr) continue;
            if (std::find(allowed.begin(), allowed.end(), parts_[i]) == allowed.end()) return refuse();
        }
        return true;
    }
    bool has(std::string_view m) const { return std::find(parts_.begin() + 1, parts_.end(), m) != parts_.end(); }

    // Null when the opcode has no modifier or does not end in a type, as with membar.gl; it must
    // be tested before it is dereferenced.
    const ptx_type* last_type() const {
        return parts_.size() > 1 ? find_type(parts_.back()) : nullptr;
    }

    // Picks the translation by the opcode's base. The branches follow one pattern: check type,
    // modifiers and operand count, then build the call and hand it to assign(), which adds it to
    // body_. Anything not recognised is refused, so a modifier with no translation is not dropped
    // unnoticed.
    bool translate_instruction() {
        parts_ = split(opcode_, '.');
        const std::string& base = parts_[0];
        const ptx_type* t = last_type();
        const std::string T = t == nullptr ? std::string() : std::string(t->cpp);
        const ptx_type& u32 = *find_type("u32");
        // Valid only for an index that operand_count() has vouched for.
        auto v = [&](std::size_t i, const ptx_type& type) { return value(operands_text_[i], type); };
        // Includes the b types. Tests on name[0] narrow it where an instruction takes only b
        // types, or only signed and unsigned ones.
        auto integer = [&]() { return t != nullptr && !t->is_float && t->name != "pred" && t->bits >= 16; };
        // Builds f(...) from operands from up to, but not including, to, all read as the
        // instruction's type. t must not be null here.
        auto call = [&](const std::string& f, std::size_t from, std::size_t to) {
            std::string c = f + "(";
            for (std::size_t i = from; i < to; ++i) c += (i == from ? "" : ", ") + v(i, *t);
            return c + ")";
        };

        if (base == "mov") {
            if (t == nullptr || t->name == "pred" || !modifiers({}) || !operand_count(2)) return refuse_unless_failed();
            // Looking at the first character is enough, since operands are trimmed; braces on
            // either side mean packing or unpacking.
            if (operands_text_[0][0] == '{' || operands_text_[1][0] == '{') return move_vector(*t);
            assign(operands_text_[0], v(1, *t));
        } else if (base == "cvta") {
            // Global addresses are generic ones on the host.
            if (t == nullptr || t->bits != 64 || !(opcode_ == "cvta.to.global.u64" || opcode_ == "cvta.global.u64") ||
                !operand_count(2)) {
                return refuse_unless_failed();
            }
            assign(operands_text_[0], v(1, *t));
        } else if (base == "add" || base == "sub" || base == "addc" || base == "subc") {
            if (t == nullptr || t->name == "pred" || t->bits < 16 || !operand_count(3)) return refuse_unless_failed();
            // addc and subc consume the carry flag, and .cc produces it; the two are independent,
            // so addc.cc does both.
            const bool carry_in = base == "addc" || base == "subc";
            const bool carry_out = has("cc");
            if (t->is_float) {
                // Floating-point addition has no carry, and .rn is the only rounding mode
                // accepted.
                if (carry_in || !modifiers({"rn"})) return refuse_unless_failed();
                assign(operands_text_[0], call("vp::" + base, 1, 3));
            } else if (carry_in || carry_out) {
                if (t->bits < 32 || !modifiers({"cc"})) return refuse_unless_failed();
                const std::string f = base[0] == 'a' ? "vp::add_carry<" : "vp::sub_borrow<";
                // A 64-bit sum in two halves works through the shared flag: add.cc.u32 passes
                // false and true, so it ignores the old carry and stores a new one; the addc.u32
                // after it passes true and false, so it adds that carry and leaves the flag alone.
                assign(operands_text_[0], f + T + ">(" + v(1, *t) + ", " + v(2, *t) + ", " + (carry_in ? "true" : "false") +
                                              ", vokcuemu_cc, " + (carry_out ? "true" : "false") + ")");
            } else {
                if (!modifiers({})) return false;
                assign(operands_text_[0], call("vp::" + base + "<" + T + ">", 1, 3));
            }
        } else if (base == "mul" || base == "mad" || base == "madc") {
            // The operand count includes the destination: d, a, b for mul, and one addend more for
            // mad and madc.
            const std::size_t n = base == "mul" ? 3 : 4;
            if (t == nullptr || t->name == "pred" || t->bits < 16 || !operand_count(n)) return refuse_unless_failed();
            if (t->is_float) {
                // A floating-point mad must spell out .rn, as fma must further down; a mul may
                // leave it out.
                if (base == "madc" || !modifiers({"rn"}) || (base == "mad" && !has("rn"))) return refuse_unless_failed();
                // No template argument is given; C++ deduces the type from the vp::get calls
                // around the operands.
                assign(operands_text_[0], call(base == "mul" ? "vp::mul_lo" : "vp::mad_lo", 1, n));
                return error_.empty();
            }
            // An integer product has twice the bits of its factors, so the opcode must say which
            // part is wanted; without hi, lo or wide it is refused.
            const std::string half = has("hi") ? "hi" : has("lo") ? "lo" : has("wide") ? "wide" : "";
            const bool carry_in = base == "madc";
            const bool carry_out = has("cc");
            if (half.empty() || !modifiers({"hi", "lo", "wide", "cc"}) || ((carry_in || carry_out) && (half == "wide" || t->bits < 32))) {
                return refuse_unless_failed();
            }
            const std::string product = "vp::mul_" + half + "<" + T + ">(" + v(1, *t) + ", " + v(2, *t) + ")";
            if (half == "wide") {
                const ptx_type* w = nullptr;
                // Looks for the type with twice the bits and the same signedness, s32 to s64 for
                // example. A 64-bit type has none and is refused.
                for (const ptx_type& x : types) {
                    if (!x.is_float && x.name[0] != 'b' && x.is_signed == t->is_signed && x.bits == 2 * t->bits) w = &x;
                }
                if (w == nullptr) return refuse();
                // The addend is already wide, so it is read as the wide type while both factors
                // keep the narrow one.
                assign(operands_text_[0], base == "mul" ? product
                                                        : "vp::mad_wide<" + T + ">(" + v(1, *t) + ", " + v(2, *t) + ", " + v(3, *w) + ")");
            } else if (base == "mul") {
                assign(operands_text_[0], product);
            } else if (carry_in || carry_out) {
                // The carry covers the final addition only: the chosen half of the product is
                // computed first and enters as the first summand.
                assign(operands_text_[0], "vp::add_carry<" + T + ">(" + product + ", " + v(3, *t) + ", " +
                                              (carry_in ? "true" : "false") + ", vokcuemu_cc, " + (carry_out ? "true" : "false") + ")");
            } else {
                assign(operands_text_[0], "vp::add<" + T + ">(" + product + ", " + v(3, *t) + ")");
            }
        } else if (base == "fma") {
            if (t == nullptr || !t->is_float || !modifiers({"rn"}) || !has("rn") || !operand_count(4)) return refuse_unless_failed();
            assign(operands_text_[0], call("vp::mad_lo", 1, 4));
        } else if (base == "and" || base == "or" || base == "xor" || base == "not") {
            const std::size_t n = base == "not" ? 2 : 3;
            if (t == nullptr || t->is_float || t->bits < 16 || !modifiers({}) || !operand_count(n)) {
                // A pred has 1 bit and so lands in this failure branch; its logic is translated
                // separately with bool operators.
                if (t != nullptr && t->name == "pred" && modifiers({}) && operand_count(n)) return predicate_logic(base, n);
                return refuse_unless_failed();
            }
            const std::string op = base == "and" ? " & " : base == "or" ? " | " : " ^ ";
            // For 16-bit types the C++ operators work in int, and the cast brings the result back:
            // ~0x00ff is -256 as an int and 0xff00 after the cast.
            assign(operands_text_[0], base == "not" ? "static_cast<" + T + ">(~" + v(1, *t) + ")"
                                                    : "static_cast<" + T + ">(" + v(1, *t) + op + v(2, *t) + ")");
        } else if (base == "shl" || base == "shr") {
            if (!integer() || !modifiers({}) || !operand_count(3)) return refuse_unless_failed();
            // The shift count is read as u32 whatever the width of the shifted value.
            assign(operands_text_[0], "vp::" + base + "<" + T + ">(" + v(1, *t) + ", " + v(2, u32) + ")");
        } else if (base == "min" || base == "max") {
            if (!integer() || !modifiers({}) || !operand_count(3)) return refuse_unless_failed();
            assign(operands_text_[0], call("vp::" + base + "<" + T + ">", 1, 3));
        } else if (base == "neg" || base == "abs") {
            // Negation and absolute value need a sign, so the u and b types are refused.
            if (t == nullptr || t->name == "pred" || (!t->is_float && !t->is_signed) || t->bits < 16 || !modifiers({}) ||
                !operand_count(2)) {
                return refuse_unless_failed();
            }
            assign(operands_text_[0], call("vp::" + base + "<" + T + ">", 1, 2));
        } else if (base == "bfe") {
            // Refuses the b types because the field is extended by sign for s types and with zeros
            // for u types; bfi, which only moves bits, takes nothing but b types.
            if (!integer() || t->bits < 32 || t->name[0] == 'b' || !modifiers({}) || !operand_count(4)) return refuse_unless_failed();
            assign(operands_text_[0], "vp::bfe<" + T + ">(" + v(1, *t) + ", " + v(2, u32) + ", " + v(3, u32) + ")");
        } else if (base == "bfi") {
            if (!integer() || t->bits < 32 || t->name[0] != 'b' || !modifiers({}) || !operand_count(5)) return refuse_unless_failed();
            assign(operands_text_[0],
                   "vp::bfi<" + T + ">(" + v(1, *t) + ", " + v(2, *t) + ", " + v(3, u32) + ", " + v(4, u32) + ")");
        } else if (base == "prmt") {
            // The whole opcode must match, so the prmt forms with a mode suffix are refused.
            if (opcode_ != "prmt.b32" || !operand_count(4)) return refuse_unless_failed();
            assign(operands_text_[0], "vp::prmt(" + v(1, u32) + ", " + v(2, u32) + ", " + v(3, u32) + ")");
        } else if (base == "brev" || base == "popc" || base == "clz") {
            if (!integer() || t->bits < 32 || t->name[0] != 'b' || !modifiers({}) || !operand_count(2)) return refuse_unless_failed();
            assign(operands_text_[0], call("vp::" + base + "<" + T + ">", 1, 2));
        } else if (base == "bfind") {
            if (!integer() || t->bits < 32 || t->name[0] == 'b' || !modifiers({"shiftamt"}) || !operand_count(2)) {
                return refuse_unless_failed();
            }
            assign(operands_text_[0], "vp::bfind<" + T + ">(" + v(1, *t) + ", " + (has("shiftamt") ? "true" : "false") + ")");
        } else if (base == "shf") {
            // Direction, mode and type are tested by position, because modifiers() would accept
            // them in any order.
            if (parts_.size() != 4 || parts_[3] != "b32" || (parts_[1] != "l" && parts_[1] != "r") ||
                (parts_[2] != "wrap" && parts_[2] != "clamp") || !operand_count(4)) {
                return refuse_unless_failed();
            }
            assign(operands_text_[0], "vp::shf(" + v(1, u32) + ", " + v(2, u32) + ", " + v(3, u32) + ", " +
                                          (parts_[1] == "l" ? "true" : "false") + ", " + (parts_[2] == "wrap" ? "true" : "false") + ")");
        } else if (base == "membar" || base == "fence") {
            static const std::map<std::string, std::string> fences = {
                {"membar.cta", "__threadfence_block"},     {"membar.gl", "__threadfence"},
                {"membar.sys", "__threadfence_system"},    {"fence.cta", "__threadfence_block"},
                {"fence.gpu", "__threadfence"},            {"fence.sys", "__threadfence_system"},
                {"fence.sc.cta", "__threadfence_block"},   {"fence.sc.gpu", "__threadfence"},
                {"fence.sc.sys", "__threadfence_system"},  {"fence.acq_rel.cta", "__threadfence_block"},
                {"fence.acq_rel.gpu", "__threadfence"},    {"fence.acq_rel.sys", "__threadfence_system"}};
            // The lookup takes the full opcode, so only the combinations listed are accepted;
            // fence.proxy forms, for instance, are refused.
            const auto it = fences.find(opcode_);
            if (it == fences.end() || !operand_count(0)) return refuse_unless_failed();
            body_ += it->second + "(); ";
        } else if (base == "bar" || base == "barrier") {
            if (opcode_ == "bar.warp.sync") {
                if (!operand_count(1)) return false;
                body_ += "__syncwarp(" + v(0, u32) + "); ";
                return error_.empty();
            }
            if (!(opcode_ == "bar.sync" || opcode_ == "barrier.sync" || opcode_ == "bar.sync.aligned" ||
                  opcode_ == "barrier.sync.aligned" || opcode_ == "bar") ||
                operands_text_.empty()) {
                return refuse();
            }
            // With more than two operands this call cannot succeed; it serves to record the
            // message and return false.
            if (operands_text_.size() > 2) return operand_count(2);
            // Compares the text of the operand, so only a literal 0 without a thread count becomes
            // __syncthreads(). A barrier number held in a register goes through vp::bar_sync.
            if (operands_text_.size() == 1 && operands_text_[0] == "0") {
                body_ += "__syncthreads(); ";
            } else {
                // Barrier 0 for the whole block, checked as it runs: other barriers and counts stop the launch.
                body_ += "vp::bar_sync(" + v(0, u32) + ", " + (operands_text_.size() == 2 ? v(1, u32) : "vp::block_threads()") + "); ";
            }
        } else if (base == "atom" || base == "red") {
            return atomic(base == "atom");
        } else if (base == "ld" || base == "st") {
            return memory(base == "ld");
        } else if (base == "cvt") {
            return convert();
        } else if (base == "setp") {
            return compare();
        } else if (base == "selp") {
            // The predicate is the last operand: selp d, a, b, p yields p ? a : b.
            if (t == nullptr || t->name == "pred" || t->bits < 16 || !modifiers({}) || !operand_count(4)) return refuse_unless_failed();
            assign(operands_text_[0], "(" + v(3, *find_type("pred")) + " ? " + v(1, *t) + " : " + v(2, *t) + ")");
        } else if (base == "vote") {
            // A ballot returns a mask of lanes for a value register, while the other votes answer
            // yes or no into a predicate; the two need different kinds of destination.
            const bool ballot = opcode_ == "vote.sync.ballot.b32";
            const std::string f = ballot                               ? "__ballot_sync"
                                  : opcode_ == "vote.sync.all.pred"   ? "__all_sync"
                                  : opcode_ == "vote.sync.any.pred"   ? "__any_sync"
                                  : opcode_ == "vote.sync.uni.pred"   ? "__uni_sync"
                                                                      : "";
            if (f.empty() || !operand_count(3)) return refuse_unless_failed();
            // The arguments change places: PTX names the predicate first and the member mask
            // second, the function takes the mask first.
            const std::string call_text = f + "(" + v(2, u32) + ", " + v(1, *find_type("pred")) + ")";
            if (ballot) {
                assign(operands_text_[0], call_text);
            } else {
                const std::string d = destination(operands_text_[0], true);
                if (error_.empty()) body_ += d + " = " + call_text + " != 0; ";
            }
        } else if (base == "shfl") {
            if (parts_.size() != 4 || parts_[1] != "sync" || parts_[3] != "b32" ||
                !(parts_[2] == "up" || parts_[2] == "down" || parts_[2] == "bfly" || parts_[2] == "idx") || !operand_count(5)) {
                return refuse_unless_failed();
            }
            // d|p: p tells whether the source lane lay in range.
            const std::size_t bar = operands_text_[0].find('|');
            // Without '|' the helper receives nullptr; otherwise it receives the address of the
            // predicate's variable, so it can set that as well as return the value.
            const std::string in_range = bar == std::string::npos ? "nullptr" : "&" + destination(trim(operands_text_[0].substr(bar + 1)), true);
            // The modifier is pasted in as the enumerator's name, so the four modes accepted above
            // must exist in vp::shfl_mode.
            assign(trim(operands_text_[0].substr(0, bar)), "vp::shfl_sync(vp::shfl_mode::" + parts_[2] + ", " + v(1, u32) + ", " +
                                                               v(2, u32) + ", " + v(3, u32) + ", " + v(4, u32) + ", " + in_range + ")");
        } else if (opcode_ == "trap") {
            body_ += "__trap(); ";
        } else if (opcode_ == "nanosleep.u32") {
            if (!operand_count(1)) return false;
            body_ += "__nanosleep(" + v(0, u32) + "); ";
        } else {
            return refuse();
        }
        return error_.empty();
    }

    // mov.b64 d, {a, b} packs its elements, the first in the low bits; mov.b64 {a, b}, d unpacks.
    bool move_vector(const ptx_type& t) {
        const bool pack = operands_text_[1][0] == '{';
        const std::string& list = operands_text_[pack ? 1 : 0];
        // One more element than there are commas; the other operand does not count.
        const std::size_t count = static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
        // Only b types split, into parts of at least 8 bits: b64 gives two b32 or four b16, b32
        // gives two b16 or four b8, and b16 only two b8.
        const ptx_type* e = (count == 2 || count == 4) && t.name[0] == 'b' && t.bits / count >= 8
                                ? find_type("b" + std::to_string(t.bits / count))
                                : nullptr;
        if (e == nullptr) return fail("inline PTX: the vector operand of '" + opcode_ + "' does not split its type into 2 or 4 parts");
        const std::vector<std::string> parts = vector_operand(list, count);
        if (!error_.empty()) return false;
        const std::string T(t.cpp);
        if (pack) {
            std::string x = "static_cast<" + T + ">(0u";
            for (std::size_t i = 0; i < count; ++i) {
                // The inner cast widens the element before the shift, since moving a 32-bit value
                // by 32 bits would be undefined. For b64 and {a, b} the shifts are 0 and 32.
                x += " | static_cast<" + T + ">(static_cast<" + T + ">(" + value(parts[i], *e) + ") << " + std::to_string(i * e->bits) + ")";
            }
            assign(operands_text_[0], x + ")");
        } else {
            const std::string whole = value(operands_text_[1], t);
            for (std::size_t i = 0; i < count; ++i) {
                // Each element shifts the whole value down and the cast keeps its low bits:
                // 0x1122334455667788 as two b32 gives 0x55667788, then 0x11223344.
                assign(parts[i], "static_cast<" + std::string(e->cpp) + ">(" + whole + " >> " + std::to_string(i * e->bits) + ")");
            }
        }
        return error_.empty();
    }

    // For chains of checks in which some record a message of their own, such as operand_count(),
    // and others do not. The more exact message stays; the result is false in both cases.
    bool refuse_unless_failed() { return error_.empty() ? refuse() : false; }

    // n is 2 for not and 3 for the rest. Exclusive or of two bools is written as !=, so "xor.pred
    // p, q, !r" assigns ((q) != (!(r))).
    bool predicate_logic(const std::string& base, std::size_t n) {
        const ptx_type& p = *find_type("pred");
        const std::string d = destination(operands_text_[0], true);
        const std::string a = value(operands_text_[1], p);
        const std::string op = base == "and" ? " && " : base == "or" ? " || " : " != ";
        const std::string e = n == 2 ? "!(" + a + ")" : "((" + a + ")" + op + "(" + value(operands_text_[2], p) + "))";
        if (error_.empty()) body_ += d + " = " + e + "; ";
        return error_.empty();
    }

    bool compare() {
        const ptx_type* t = last_type();
        // Exactly three parts, as in setp.lt.s32, so the forms that combine the result with
        // another predicate, such as setp.lt.and.s32, are refused.
        if (t == nullptr || t->name == "pred" || t->bits < 16 || parts_.size() != 3 || !operand_count(3)) return refuse_unless_failed();
        // lo, ls, hi and hs use the same operators as lt, le, gt and ge. Signedness comes from the
        // type the operands are read as: bits 0xffffffff are below 1 as s32 but not as u32.
        static const std::map<std::string, std::string> ops = {{"eq", "=="}, {"ne", "!="}, {"lt", "<"}, {"le", "<="},
                                                               {"gt", ">"},  {"ge", ">="}, {"lo", "<"}, {"ls", "<="},
                                                               {"hi", ">"},  {"hs", ">="}};
        const auto it = ops.find(parts_[1]);
        // The second half shuts lo, ls, hi and hs out for floating-point types.
        if (it == ops.end() || (t->is_float && parts_[1].size() == 2 && (parts_[1][0] == 'h' || parts_[1][1] == 'o' || parts_[1] == "ls"))) {
            return refuse();
        }
        if (operands_text_[0].find('|') != std::string::npos) {
            return fail("inline PTX: '" + opcode_ + "' with two predicate destinations (p|q) is not emulated by the host backend");
        }
        const std::string d = destination(operands_text_[0], true);
        const std::string a = value(operands_text_[1], *t);
        const std::string b = value(operands_text_[2], *t);
        // An ordered comparison: ne of a NaN is false, as every other.
        const std::string e = t->is_float && parts_[1] == "ne" ? "(" + a + " < " + b + " || " + a + " > " + b + ")"
                                                               : "(" + a + " " + it->second + " " + b + ")";
        if (error_.empty()) body_ += d + " = " + e + "; ";
        return error_.empty();
    }

    // atom and red: the emulator's atomic functions, which are sequentially consistent, so any
    // of PTX's orders and scopes holds.
    bool atomic(bool fetch) {
        static const std::map<std::string, std::string> functions = {
            {"add", "atomicAdd"}, {"min", "atomicMin"}, {"max", "atomicMax"}, {"and", "atomicAnd"}, {"or", "atomicOr"},
            {"xor", "atomicXor"}, {"exch", "atomicExch"}, {"cas", "atomicCAS"}, {"inc", "atomicInc"}, {"dec", "atomicDec"}};
        // The pointer types of the CUDA atomics are built from these names and not from
        // ptx_type::cpp, because std::uint64_t may be unsigned long, a type distinct from unsigned
        // long long even at the same size.
        static const std::map<std::string, std::string> c_types = {
            {"u32", "unsigned int"}, {"s32", "int"},   {"u64", "unsigned long long"}, {"s64", "long long"},
            {"b32", "unsigned int"}, {"b64", "unsigned long long"}, {"f32", "float"}, {"f64", "double"}};
        // The operation and type pairs the emulator's atomics take, as PTX allows them.
        static const std::string_view pairs[] = {"add.u32", "add.s32", "add.u64", "add.f32", "add.f64", "min.u32", "min.s32",
                                                 "min.u64", "min.s64", "max.u32", "max.s32", "max.u64", "max.s64", "and.b32",
                                                 "and.b64", "or.b32",  "or.b64",  "xor.b32", "xor.b64", "exch.b32", "exch.b64",
                                                 "cas.b32", "cas.b64", "inc.u32", "dec.u32"};
        const ptx_type* t = last_type();
        std::string op;
        // Skips the base and the final type. If two operations were named, the last would be
        // taken, and modifiers() would then refuse the other, as only op is on its list.
        for (std::size_t i = 1; i + 1 < parts_.size(); ++i) {
            if (functions.count(parts_[i]) != 0) op = parts_[i];
        }
        if (t == nullptr || op.empty() || (!fetch && op == "cas") || !among(pairs, op + "." + std::string(t->name)) ||
            !modifiers({"relaxed", "acquire", "release", "acq_rel", "cta", "gpu", "sys", "global", "shared", op})) {
            return refuse_unless_failed();
        }
        // atom.add takes d, [a], b; atom.cas adds one more value; red has no destination, which
        // leaves two.
        const std::size_t n = (fetch ? 3 : 2) + (op == "cas" ? 1 : 0);
        if (!operand_count(n)) return false;
        const std::string C = c_types.at(std::string(t->name));
        const std::size_t first = fetch ? 1 : 0;
        // The address is an integer expression, and vp::get turns it into a pointer to the element
        // type.
        std::string call = "::" + functions.at(op) + "(vp::get<" + C + "*>(" + address(operands_text_[first]) + ")";
        for (std::size_t i = first + 1; i < n; ++i) call += ", vp::get<" + C + ">(" + value(operands_text_[i], *t) + ")";
        call += ")";
        if (fetch) {
            // The atomic function returns the value from before the update, which is what atom
            // delivers; red discards it.
            assign(operands_text_[0], call);
        } else if (error_.empty()) {
            body_ += "static_cast<void>(" + call + "); ";
        }
        return error_.empty();
    }

    // Translates ld and st, with one vp::load or vp::store per element. State space, scope and
    // cache modifiers are checked but leave no trace in the call; only the ordering ones and v2 or
    // v4 change it.
    bool memory(bool load) {
        const ptx_type* t = last_type();
        std::size_t count = has("v2") ? 2 : has("v4") ? 4 : 1;
        if (t == nullptr || t->name == "pred" || !operand_count(2)) return refuse_unless_failed();
        if (load ? !modifiers({"global", "shared", "local", "nc", "volatile", "relaxed", "acquire", "weak", "cta", "gpu", "sys",
                               "ca", "cg", "cs", "lu", "cv", "v2", "v4"})
                 : !modifiers({"global", "shared", "local", "volatile", "relaxed", "release", "weak", "cta", "gpu", "sys", "wb",
                               "cg", "cs", "wt", "v2", "v4"})) {
            return false;
        }
        const bool ordered = has("volatile") || has("relaxed") || has("acquire") || has("release");
        // Ordered accesses exist here only for a single element.
        if (ordered && count != 1) return refuse();
        // The lists above admit acquire for loads only and release for stores only, so the two
        // cannot both apply. Volatile is treated as relaxed.
        const std::string order = has("acquire")   ? "vp::order::acquire"
                                  : has("release") ? "vp::order::release"
                                  : ordered        ? "vp::order::relaxed"
                                                   : "vp::order::plain";
        const std::string addr = address(operands_text_[load ? 1 : 0]);
        const std::vector<std::string> regs = vector_operand(operands_text_[load ? 0 : 1], count);
        if (!error_.empty()) return false;
        const std::string T(t->cpp);
        for (std::size_t i = 0; i < count; ++i) {
            // Elements lie one after another: for v4.u32 the offsets are 0, 4, 8 and 12 bytes.
            const std::string at = i == 0 ? addr : "vp::add<std::uint64_t>(" + addr + ", " + std::to_string(i * t->bits / 8) + "u)";
            if (load) {
                assign(regs[i], "vp::load<" + T + ">(" + at + ", " + order + ")");
            } else {
                const std::string x = value(regs[i], *t);
                body_ += "vp::store<" + T + ">(" + at + ", " + x + ", " + order + "); ";
            }
        }
        return error_.empty();
    }

    bool convert() {
        if (parts_.size() < 3 || !operand_count(2)) return refuse_unless_failed();
        // The destination type comes before the source type: cvt.rzi.s32.f32 turns an f32 into an
        // s32.
        const ptx_type* d = find_type(parts_[parts_.size() - 2]);
        const ptx_type* a = find_type(parts_.back());
        if (d == nullptr || a == nullptr || d->name == "pred" || a->name == "pred" || d->name[0] == 'b' || a->name[0] == 'b') {
            return refuse();
        }
        std::string mode;
        bool sat = false;
        // Covers the parts between the base and the two types. One rounding mode at most is taken;
        // a second one or any other modifier, such as ftz, is refused.
        for (std::size_t i = 1; i + 2 < parts_.size(); ++i) {
            if (parts_[i] == "sat") {
                sat = true;
            } else if (mode.empty() && (parts_[i] == "rn" || parts_[i] == "rz" || parts_[i] == "rm" || parts_[i] == "rp" ||
                                        parts_[i] == "rni" || parts_[i] == "rzi" || parts_[i] == "rmi" || parts_[i] == "rpi")) {
                mode = parts_[i];
            } else {
                return refuse();
            }
        }
        // The three-letter modes (rni, rzi, rmi, rpi) round to a whole number, the two-letter ones
        // to the precision of the destination.
        const bool integral_mode = mode.size() == 3;
        // The second letter decides in both families. The suffixes follow the CUDA functions,
        // where m (towards minus infinity) is _rd and p (towards plus infinity) is _ru.
        const std::string suffix = mode.empty() ? "" : mode[1] == 'n' ? "_rn" : mode[1] == 'z' ? "_rz" : mode[1] == 'm' ? "_rd" : "_ru";
        const std::string x = value(operands_text_[1], *a);
        std::string e;
        // The type's name inside the CUDA conversion functions; types below 32 bits use int or
        // uint.
        auto name = [](const ptx_type& t) {
            return t.is_float ? (t.bits == 32 ? "float" : "double")
                              : t.bits == 64 ? (t.is_signed ? "ll" : "ull") : (t.is_signed ? "int" : "uint");
        };
        if (!d->is_float && !a->is_float) {
            if (!mode.empty() || sat) return refuse();
            // The source is read with its own signedness first, so s16 to s64 extends the sign and
            // u16 to u64 fills with zeros.
            e = "static_cast<" + std::string(d->cpp) + ">(" + x + ")";
        } else if (!d->is_float) {
            // Float to integer: the conversion saturates, and NaN gives 0, as the GPU's does.
            if (!integral_mode || d->bits < 32) return refuse();
            // cvt.rzi.s32.f32 becomes ::__float2int_rz(x). A sat modifier needs nothing extra
            // here, because the function saturates anyway.
            e = std::string("::__") + name(*a) + "2" + name(*d) + suffix + "(" + x + ")";
        } else if (!a->is_float) {
            // A rounding mode is required unless the conversion is exact. An integer of up to 32
            // bits fits the 53-bit significand of a double, so that case may go without.
            if (sat || integral_mode || (mode.empty() && !(d->bits == 64 && a->bits <= 32))) return refuse();
            if (d->bits == 64 && a->bits <= 32) {
                e = "static_cast<double>(" + x + ")";
            } else {
                // cvt.rn.f32.u16 goes through uint and becomes ::__uint2float_rn(x).
                const std::string from = a->bits < 32 ? (a->is_signed ? "int" : "uint") : name(*a);
                e = "::__" + from + "2" + name(*d) + suffix + "(" + x + ")";
            }
        } else if (d->bits == a->bits) {
            // Between equal floating-point types the only conversion taken is rounding to a whole
            // number, so one of the three-letter modes must be present.
            if (sat || !integral_mode) return refuse();
            const std::string m = mode == "rni" ? "nearest" : mode == "rzi" ? "zero" : mode == "rmi" ? "down" : "up";
            e = "vp::round_integral(" + x + ", vp::integral::" + m + ")";
        } else if (d->bits == 64) {
            // Widening f32 to f64 is exact and takes no mode; narrowing, in the last branch,
            // requires a two-letter one.
            if (sat || !mode.empty()) return refuse();
            e = "static_cast<double>(" + x + ")";
        } else {
            if (sat || mode.empty() || integral_mode) return refuse();
            e = "::__double2float" + suffix + "(" + x + ")";
        }
        assign(operands_text_[0], e);
        return error_.empty();
    }

    const std::vector<asm_operand>& operands_;
    // Indexed by operand number.
    std::vector<reg> operand_regs_;
    // One map per open block, the innermost last; the keys are names as they stand after
    // substitute().
    std::vector<std::map<std::string, reg>> scopes_;
    std::string prologue_;
    std::string epilogue_;
    // The finished text of all statements so far, declarations and braces included.
    std::string code_;
    // The text of the current instruction alone, before its guard is added.
    std::string body_;
    // Empty as long as all went well; once set it is not replaced, and run() returns no code.
    std::string error_;
    // The current opcode with all its modifiers, also quoted in messages.
    std::string opcode_;
    std::vector<std::string> parts_;
    std::vector<std::string> operands_text_;
    // Counts across all scopes and does not go back when a block closes.
    std::size_t locals_ = 0;
};

}  // namespace

// Decides from the first instruction alone and works on the raw template, where operands are still
// %N. It accepts more than the translator can handle, so a PTX opcode without a translation gets
// run()'s error message.
bool is_ptx(std::string_view text) {
    const std::string t = strip_comments(text);
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])) != 0) ++i;
    };
    skip_space();
    // Steps over one opening brace, as templates often wrap their body in a block.
    if (i < t.size() && t[i] == '{') {
        ++i;
        skip_space();
    }
    if (t.compare(i, 4, ".reg") == 0) return true;
    // Steps over a guard such as @%1 to reach the opcode.
    if (i < t.size() && t[i] == '@') {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])) == 0) ++i;
        skip_space();
    }
    std::size_t e = i;
    while (e < t.size() && opcode_char(t[e])) ++e;
    const std::string opcode = t.substr(i, e - i);
    // These two have no modifier to recognise them by, so the word must stand alone: followed by
    // ';', white space or the end.
    if (opcode == "trap" || opcode == "brkpt") return e == t.size() || t[e] == ';' || std::isspace(static_cast<unsigned char>(t[e])) != 0;
    const std::size_t dot = opcode.find('.');
    // Other instruction sets share words such as add and mov, so a dot with something after it is
    // required: "mov.b32" passes, "mov eax" does not.
    if (dot == std::string::npos || dot + 1 == opcode.size() || !among(ptx_opcodes, opcode.substr(0, dot))) return false;
    if (opcode.compare(0, dot, "fence") == 0) {
        // Looks at the first modifier only: fence.acq_rel.gpu is judged by acq_rel, and fence.i is
        // turned down.
        const std::size_t next = opcode.find('.', dot + 1);
        return among(fence_modifiers, opcode.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1));
    }
    return true;
}

// A fresh translator for each call, so no scope, carry flag or error passes from one statement to
// the next.
ptx_translation translate_ptx(std::string_view text, const std::vector<asm_operand>& operands) {
    return translator(operands).run(text);
}

}  // namespace rewrite
}  // namespace vokcuemu
