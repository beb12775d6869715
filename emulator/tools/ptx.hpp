// Inline PTX for the host backend: the launch rewrite hands each asm statement whose template reads
// as PTX to translate_ptx, which turns it into C++ over the helpers of <vokcuemu/detail/ptx.hpp>,
// or refuses it with a message that names the instruction.
#ifndef VOKCUEMU_TOOLS_PTX_HPP
#define VOKCUEMU_TOOLS_PTX_HPP

#include <string>
#include <string_view>
#include <vector>

namespace vokcuemu {
namespace rewrite {

// One operand of an asm statement: its constraint as written ("=r", "+l", "f", "n"), whether it
// lies among the outputs, and its C++ expression.
struct asm_operand {
    std::string constraint;
    bool output;
    std::string expression;
};

// Whether the template (the asm string with its escapes decoded) reads as PTX: its first
// instruction, after an optional '{' and local register declarations, is a known PTX opcode
// with its dotted modifiers (mov.u32, bar.sync), or one of the few PTX opcodes that take none
// (membar needs one; brkpt, trap do not). x86 and Arm templates never start that way.
bool is_ptx(std::string_view text);

struct ptx_translation {
    std::string code;   // a C++ expression that does what the statement does, when error is empty
    std::string error;  // why the statement is refused
};

ptx_translation translate_ptx(std::string_view text, const std::vector<asm_operand>& operands);

}  // namespace rewrite
}  // namespace vokcuemu

#endif  // VOKCUEMU_TOOLS_PTX_HPP
