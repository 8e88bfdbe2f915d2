// Statements: dispatch on the first token, instructions and directives.
#pragma once

#include "diagnostics.h"
#include "line_number.h"

#include <cstdint>

struct assembly_run;

// Line and keyword (as the tables spell it) of the statement being read;
// line 0 and null before the first statement.
struct statement_info {
    line_number statement_line = 0;
    const char* statement_keyword = nullptr;
    source_place statement_place;  // of its first token
    // Of the identifier its last field or definition names; the records keep it.
    std::uint32_t field_column = 0;
};

int assemble_instruction(assembly_run& run);
// Assembles the instruction statements of plain form that come next in the
// block being read, in place, and stops before the first one that is not:
// that one is for assemble_instruction.
void assemble_plain_instructions(assembly_run& run);
std::int32_t get_numeric_argument(assembly_run& run);
void eat_argument(assembly_run& run);
// Value of an integer token's text: optional '-', then decimal digits,
// taken modulo 2^32 and read as two's complement.
std::int32_t integer_value(const char* text);

int evaluate_instruction(assembly_run& run, const char* instruction);
// Whether `value` fits an operand of `bits` (8 or 16) bits, signed or not.
constexpr bool operand_fits(std::int32_t value, int bits)
{
    return value >= -(std::int32_t(1) << (bits - 1)) && value < (std::int32_t(1) << bits);
}
// Warns, at the current line, when the number read for `keyword` does not
// fit its operand of `bits` bits; the caller still writes the low bits.
void warn_unless_fits(assembly_run& run, std::int32_t value, int bits, const char* keyword);
int evaluate_directive(assembly_run& run, const char* directive);
