// The 48 instructions of the bytecode. The opcode is the row's index, so rows
// must stay in opcode order.
#pragma once

#include <cstdint>
#include <iterator>

// Kind of one operand field, which also fixes its width. The two label kinds tie an instruction to
// a relocation type: makes_field compares them with the field column of reloc_types.
enum class operand : std::uint8_t {
    // Must stay first, with value 0: operands left out of a row's braces are zero-initialized and
    // so become none.
    none,
    byte,     // low 8 bits of a number
    word,     // low 16 bits, target byte order
    dword,    // 32 bits, target byte order
    label16,  // 2-byte abs16link field
    label24,  // 3-byte abs24link field
};

struct instruction_def {
    const char* mnemonic;
    // Filled from the front. {operand::byte} gives byte, none; an empty {} gives none, none.
    // makes_field tests operands[0] alone, so a label kind in the second slot would not be matched
    // with its relocation type.
    operand operands[2];
};

// Inserting or removing a row in the middle renumbers every opcode after it, so bytecode already
// written would decode as other instructions. The label rows also supply the names field_makers
// joins: for abs24link it finds rows 6 and 47 and returns "call or ldlbl", for abs16link rows 39
// and 40 and "jmp or bra".
inline constexpr instruction_def instruction_table[] = {
    {"halt", {}},                                    // 0
    {"nop", {}},                                     // 1
    {"disc", {}},                                    // 2
    {"dup", {}},                                     // 3
    {"alloca", {}},                                  // 4
    {"ret", {}},                                     // 5
    {"call", {operand::label24}},                    // 6
    {"sta", {}},                                     // 7
    {"mva", {operand::byte}},                        // 8
    {"link", {operand::byte}},                       // 9
    {"ccall", {operand::word}},                      // 10
    {"ldr", {operand::byte}},                        // 11
    {"ldr2", {operand::byte, operand::byte}},        // 12
    {"str", {operand::byte}},                        // 13
    {"mov", {operand::byte, operand::byte}},         // 14
    {"ldib", {operand::byte}},                       // 15
    {"ldiw", {operand::word}},                       // 16
    {"ldil", {operand::dword}},                      // 17
    {"ldiz", {}},                                    // 18
    {"ldio", {}},                                    // 19
    {"add", {}},                                     // 20
    {"sub", {}},                                     // 21
    {"mul", {}},                                     // 22
    {"div", {}},                                     // 23
    {"mod", {}},                                     // 24
    {"asl", {}},                                     // 25
    {"asr", {}},                                     // 26
    {"and", {}},                                     // 27
    {"or", {}},                                      // 28
    {"xor", {}},                                     // 29
    {"neg", {}},                                     // 30
    {"incr", {operand::byte}},                       // 31
    {"decr", {operand::byte}},                       // 32
    {"bool", {}},                                    // 33
    {"bool2", {}},                                   // 34
    {"not", {}},                                     // 35
    {"teq", {}},                                     // 36
    {"tlt", {}},                                     // 37
    {"tgt", {}},                                     // 38
    {"jmp", {operand::label16}},                     // 39
    {"bra", {operand::label16}},                     // 40
    {"derefb", {}},                                  // 41
    {"derefw", {}},                                  // 42
    {"derefl", {}},                                  // 43
    {"pokeb", {}},                                   // 44
    {"pokew", {}},                                   // 45
    {"pokel", {}},                                   // 46
    {"ldlbl", {operand::label24}},                   // 47
};

// Stops the build when a row is lost or added without changing the count here. Two swapped rows
// still pass, since only the number of rows is compared, not their order.
static_assert(std::size(instruction_table) == 48);

// Opcode of a mnemonic in any letter case, or -1.
int find_instruction(const char* mnemonic);
