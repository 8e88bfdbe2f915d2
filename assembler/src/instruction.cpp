// The instruction set: one row per mnemonic, opcode = row number.
#include "ostrel.h"

#include "instruction_table.h"

#include <strings.h>

namespace {

void write_operand(operand kind, std::FILE* input, code_object* obj)
{
    switch (kind) {
    case operand::none:
        break;
    case operand::byte:
        write_byte(obj, static_cast<std::uint8_t>(get_numeric_argument(input)));
        break;
    case operand::word:
        write_short(obj, static_cast<std::int16_t>(get_numeric_argument(input)));
        break;
    case operand::dword:
        write_long(obj, get_numeric_argument(input));
        break;
    case operand::label16:
        write_abs_short(obj, static_cast<std::int32_t>(read_label(obj, input)), 0);
        break;
    case operand::label24:
        write_abs_3byte(obj, static_cast<std::int32_t>(read_label(obj, input)), 0);
        break;
    }
}

}  // namespace

int find_instruction(const char* mnemonic)
{
    for (std::size_t i = 0; i < std::size(instruction_table); ++i)
        if (strcasecmp(mnemonic, instruction_table[i].mnemonic) == 0)
            return static_cast<int>(i);
    return -1;
}

int evaluate_instruction(const char* instruction, std::FILE* input, code_object* obj)
{
    int opcode = find_instruction(instruction);
    if (opcode < 0) {
        error("Invalid instruction: %s", instruction);
        return 0;
    }
    const instruction_def& def = instruction_table[opcode];
    write_byte(obj, static_cast<std::uint8_t>(opcode));
    for (operand kind : def.operands)
        write_operand(kind, input, obj);
    return 1;
}
