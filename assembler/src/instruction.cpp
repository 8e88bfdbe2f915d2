// The instruction set: one row per mnemonic, opcode = row number.
#include "ostrel.h"

#include "instruction_table.h"

#include <array>
#include <cstdint>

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

namespace {

// A mnemonic of at most 8 characters, lower-cased and packed into one word,
// so that a look-up is a binary search over 48 numbers instead of 48 string
// comparisons.
constexpr std::uint64_t pack_lower(const char* text, std::size_t n)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + ('a' - 'A'));
        key |= std::uint64_t(c) << (8 * i);
    }
    return key;
}

constexpr std::size_t length_of(const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

// Keys hash without collision into a small table, so a look-up is one
// multiply and one comparison.
constexpr unsigned table_bits = 7;

constexpr unsigned slot_of(std::uint64_t key, std::uint64_t multiplier)
{
    return static_cast<unsigned>((key * multiplier) >> (64 - table_bits));
}

constexpr bool collision_free(std::uint64_t multiplier)
{
    std::array<bool, (1u << table_bits)> used{};
    for (const auto& def : instruction_table) {
        const unsigned slot = slot_of(pack_lower(def.mnemonic, length_of(def.mnemonic)), multiplier);
        if (used[slot])
            return false;
        used[slot] = true;
    }
    return true;
}

// Found by trying multipliers in turn; checked here, so a change to the
// table that makes two mnemonics collide stops the build.
constexpr std::uint64_t multiplier = 0x3b53fe8aca190ba0u;
static_assert(collision_free(multiplier), "pick another multiplier for the mnemonic table");

struct mnemonic_slot {
    std::uint64_t key = 0;  // 0: empty (no mnemonic packs to 0)
    int opcode = -1;
};

constexpr auto make_table()
{
    std::array<mnemonic_slot, (1u << table_bits)> table{};
    for (std::size_t i = 0; i < std::size(instruction_table); ++i) {
        const char* m = instruction_table[i].mnemonic;
        const std::uint64_t key = pack_lower(m, length_of(m));
        table[slot_of(key, multiplier)] = {key, static_cast<int>(i)};
    }
    return table;
}

constexpr auto mnemonic_table = make_table();
constexpr std::size_t longest_mnemonic = 8;

}  // namespace

int find_instruction(const char* mnemonic)
{
    // Packs the bytes little-endian, as pack_lower does.
    std::uint64_t word = 0;
    std::size_t n = 0;
    for (; mnemonic[n] != '\0'; ++n) {
        if (n == longest_mnemonic)
            return -1;
        word |= std::uint64_t(static_cast<unsigned char>(mnemonic[n])) << (8 * n);
    }
    if (n == 0)
        return -1;
    // Lower-case the ASCII capitals of all eight bytes at once.
    const std::uint64_t low7 = word & 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t above_z = low7 + 0x2525252525252525u;   // bit 7 set where > 'Z'
    const std::uint64_t from_a = low7 + 0x3F3F3F3F3F3F3F3Fu;    // bit 7 set where >= 'A'
    const std::uint64_t upper = from_a & ~above_z & ~word & 0x8080808080808080u;
    const std::uint64_t key = word | (upper >> 2);
    const mnemonic_slot& slot = mnemonic_table[slot_of(key, multiplier)];
    return slot.key == key ? slot.opcode : -1;
}

namespace {

// Off the path of statements that work.
[[gnu::cold, gnu::noinline]] int invalid_instruction(const char* instruction, std::FILE* input)
{
    error("Invalid instruction: %s", instruction);
    statement_note(instruction, input);
    return 0;
}

}  // namespace

int evaluate_instruction(const char* instruction, std::FILE* input, code_object* obj)
{
    int opcode = find_instruction(instruction);
    if (opcode < 0)
        return invalid_instruction(instruction, input);
    const instruction_def& def = instruction_table[opcode];
    statement_keyword = def.mnemonic;
    write_byte(obj, static_cast<std::uint8_t>(opcode));
    for (operand kind : def.operands)
        write_operand(kind, input, obj);
    return 1;
}
