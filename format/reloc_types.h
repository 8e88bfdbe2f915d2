// The relocation types: their codes and every fact of each, in one table that
// the emitters, the resolver, the text dump and the disassembler read.
#pragma once

#include "instruction_table.h"

#include <cstdint>
#include <iterator>
#include <string>

// Type codes of relocation_data. `extern` is a keyword here, hence extern_.
namespace reloc {
enum : std::int16_t {
    label = 0,
    extern_ = 1,
    link = 2,
    rel8link = 3,
    rel16link = 4,
    abs16link = 5,
    rel32link = 6,
    abs24link = 7,
};
}

// What each type code means, indexed by the code: read by the emitters, the
// resolver, the text dump and the disassembler.
struct reloc_type_info {
    const char* word;      // as the text dump prints it
    std::uint8_t width;    // bytes of the reserved field; 0 for definitions
    bool relative;         // the value is a distance from the field
    bool same_segment;     // the identifier must lie in the field's segment
    const char* crossing;  // message when it does not
    bool defines;          // the record places an identifier rather than refers to one
    operand field;         // the operand kind whose instructions make the field; none: a directive does
};

inline constexpr reloc_type_info reloc_types[] = {
    {"label", 0, false, false, nullptr, true, operand::none},
    {"extern", 0, false, false, nullptr, true, operand::none},
    {"link ", 4, false, false, nullptr, false, operand::none},
    {"rel8link ", 1, true, true, "Byte-relative addressing crosses segment boundary.", false, operand::none},
    {"rel16link ", 2, true, true, "Short-relative addressing crosses segment boundary.", false, operand::none},
    {"abs16link ", 2, false, true, "Incomplete addressing crosses segment boundary.", false, operand::label16},
    {"rel32link ", 4, true, true, "Long-relative addressing crosses segment boundary.", false, operand::none},
    {"abs24link ", 3, false, false, nullptr, false, operand::label24},
};
static_assert(std::size(reloc_types) == reloc::abs24link + 1, "a row for every type code");

// Facts of a type code, or null for a code outside the table.
inline constexpr const reloc_type_info* reloc_type(std::int16_t type)
{
    return type >= 0 && type < static_cast<std::int16_t>(std::size(reloc_types)) ? &reloc_types[type] : nullptr;
}

// Whether the instruction `opcode` makes the field of a record of `type`.
inline constexpr bool makes_field(int opcode, std::int16_t type)
{
    const reloc_type_info* info = reloc_type(type);
    return info && info->field != operand::none && opcode >= 0 &&
           opcode < static_cast<int>(std::size(instruction_table)) &&
           instruction_table[opcode].operands[0] == info->field;
}

// The mnemonics that make a field of `type`, as "call or ldlbl".
inline std::string field_makers(std::int16_t type)
{
    std::string names;
    for (int op = 0; op < static_cast<int>(std::size(instruction_table)); ++op) {
        if (!makes_field(op, type))
            continue;
        names += names.empty() ? "" : " or ";
        names += instruction_table[op].mnemonic;
    }
    return names;
}
