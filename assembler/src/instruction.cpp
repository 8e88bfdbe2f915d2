// The instruction set: one row per mnemonic, opcode = row number.
#include "run.h"

#include "label.h"
#include "notes.h"

#include "instruction_table.h"
#include "safe_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

void write_operand(assembly_run& run, operand kind)
{
    switch (kind) {
    case operand::none:
        break;
    case operand::byte: {
        const std::int32_t value = get_numeric_argument(run);
        warn_unless_fits(run, value, 8, run.statement.statement_keyword);
        write_byte(run, static_cast<std::uint8_t>(value));
        break;
    }
    case operand::word: {
        const std::int32_t value = get_numeric_argument(run);
        warn_unless_fits(run, value, 16, run.statement.statement_keyword);
        write_short(run, static_cast<std::int16_t>(value));
        break;
    }
    case operand::dword:
        write_long(run, get_numeric_argument(run));
        break;
    case operand::label16:
        write_abs_short(run, static_cast<std::int32_t>(read_label(run)), 0);
        break;
    case operand::label24:
        write_abs_3byte(run, static_cast<std::int32_t>(read_label(run)), 0);
        break;
    }
}

}  // namespace

void warn_unless_fits(assembly_run& run, std::int32_t value, int bits, const char* keyword)
{
    if (operand_fits(value, bits))
        return;
    const std::int32_t low = -(std::int32_t(1) << (bits - 1));
    const std::int32_t high = (std::int32_t(1) << bits) - 1;
    line_warning(run, token_place(run), "%d does not fit the %s operand of %s (%d to %d); %u is written.", value,
                 bits == 8 ? "byte" : "16-bit", keyword, low, high,
                 static_cast<unsigned>(static_cast<std::uint32_t>(value) & static_cast<std::uint32_t>(high)));
}

namespace {

// A mnemonic of at most 8 characters, lower-cased and packed into one word,
// so that a look-up is one hash of a number instead of 48 string comparisons.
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

// The form of an instruction's operands, as one number to switch on.
constexpr unsigned form(operand first, operand second)
{
    return static_cast<unsigned>(first) * 8 + static_cast<unsigned>(second);
}

struct mnemonic_slot {
    std::uint64_t key = 0;  // 0: empty (no mnemonic packs to 0)
    int opcode = -1;
    unsigned form = 0;      // of the row's operands
};

constexpr auto make_table()
{
    std::array<mnemonic_slot, (1u << table_bits)> table{};
    for (std::size_t i = 0; i < std::size(instruction_table); ++i) {
        const instruction_def& def = instruction_table[i];
        const std::uint64_t key = pack_lower(def.mnemonic, length_of(def.mnemonic));
        table[slot_of(key, multiplier)] = {key, static_cast<int>(i), form(def.operands[0], def.operands[1])};
    }
    return table;
}

constexpr auto mnemonic_table = make_table();
constexpr std::size_t longest_mnemonic = 8;

// The slot of a mnemonic packed little-endian and lower-cased as pack_lower
// does, or null. `key` is not 0.
const mnemonic_slot* find_key(std::uint64_t key)
{
    const mnemonic_slot& slot = mnemonic_table[slot_of(key, multiplier)];
    return slot.key == key ? &slot : nullptr;
}

// Lower-cases the ASCII capitals of all eight bytes at once.
constexpr std::uint64_t lower_case(std::uint64_t word)
{
    const std::uint64_t low7 = word & 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t above_z = low7 + 0x2525252525252525u;   // bit 7 set where > 'Z'
    const std::uint64_t from_a = low7 + 0x3F3F3F3F3F3F3F3Fu;    // bit 7 set where >= 'A'
    const std::uint64_t upper = from_a & ~above_z & ~word & 0x8080808080808080u;
    return word | (upper >> 2);
}

}  // namespace

int find_instruction(const char* mnemonic)
{
    std::uint64_t word = 0;
    std::size_t n = 0;
    for (; mnemonic[n] != '\0'; ++n) {
        if (n == longest_mnemonic)
            return -1;
        word |= std::uint64_t(static_cast<unsigned char>(mnemonic[n])) << (8 * n);
    }
    if (n == 0)
        return -1;
    const mnemonic_slot* slot = find_key(lower_case(word));
    return slot ? slot->opcode : -1;
}

namespace {

// Off the path of statements that work.
[[gnu::cold, gnu::noinline]] int invalid_instruction(assembly_run& run, const char* instruction)
{
    error(run, "Invalid instruction: %s", ostrel::printable(instruction).c_str());
    statement_note(run, instruction);
    return 0;
}

}  // namespace

int evaluate_instruction(assembly_run& run, const char* instruction)
{
    int opcode = find_instruction(instruction);
    if (opcode < 0)
        return invalid_instruction(run, instruction);
    const instruction_def& def = instruction_table[opcode];
    run.statement.statement_keyword = def.mnemonic;
    write_byte(run, static_cast<std::uint8_t>(opcode));
    for (operand kind : def.operands)
        write_operand(run, kind);
    return 1;
}

// ---- statements of plain form, read in place ------------------------------
//
// A statement of plain form is a known mnemonic, then its number operands,
// each an optional '-' and decimal digits, with a blank (space, tab, line
// feed, carriage return) after every token, all inside the block the
// tokenizer holds. get_token would read these same tokens from these same
// bytes, count the same line feeds and read no further block; such a
// statement raises no message, and bytes that fit the room the segment has
// cause no growth and no split. So reading and writing it here leaves the
// same bytes and state as the general path. A line comment where a
// statement would begin is taken too, as get_token skips it: up to and with
// its line feed, which must be in the block. Anything else (labels,
// directives, other comments, other bytes, a token near the block's end, a
// segment without room) is refused before any of it is taken, and left to
// assemble_instruction.

namespace {

// Blanks: 1 for a space, tab or carriage return, 3 for a line feed (bit 1:
// a line ends), 0 for every other byte.
constexpr std::array<std::uint8_t, 256> make_blanks()
{
    std::array<std::uint8_t, 256> kind{};
    kind[' '] = kind['\t'] = kind['\r'] = 1;
    kind['\n'] = 3;
    return kind;
}

constexpr auto blank_kinds = make_blanks();

inline unsigned blank_kind(char c) { return blank_kinds[static_cast<unsigned char>(c)]; }
inline bool is_blank(char c) { return blank_kind(c) != 0; }

// The eight bytes at p, the first one lowest, as pack_lower packs them.
inline std::uint64_t load8(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// Bit 7 set in the first byte of `word` below '!' (white space and control
// bytes), and maybe in later bytes; none when there is none.
constexpr std::uint64_t below_bang(std::uint64_t word) { return (word - ones * '!') & ~word & highs; }

// Bit 7 set in each byte of `word` that is a decimal digit.
constexpr std::uint64_t digits_of(std::uint64_t word)
{
    const std::uint64_t low7 = word & ~highs;  // no sum below carries into the next byte
    return (low7 + ones * (0x80 - '0')) & ~(low7 + ones * (0x7F - '9')) & ~word & highs;
}

// Value of the first n (1 to 8) decimal digits, the first one lowest in `bytes`.
inline std::uint32_t digits_value(std::uint64_t bytes, unsigned n)
{
    // Shifted up, so the missing digits read as leading zeros; then the
    // digits are paired, the pairs paired and so on.
    std::uint64_t x = (bytes & ones * 0x0F) << (8 * (8 - n));
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
    return static_cast<std::uint32_t>((x * 10000 + (x >> 32)) & 0xFFFFFFFFu);
}

// Bytes of a number operand.
constexpr std::uint32_t number_width(operand kind)
{
    return kind == operand::byte ? 1 : kind == operand::word ? 2 : kind == operand::dword ? 4 : 0;
}

// The operand's bytes as write_operand writes them.
template <operand Kind>
void put_operand(const target_settings& target, std::int32_t value, std::uint8_t* to)
{
    if constexpr (Kind == operand::byte) {
        *to = static_cast<std::uint8_t>(value);
    } else if constexpr (Kind == operand::word) {
        const std::int16_t v = htots(target, static_cast<std::int16_t>(value));
        std::memcpy(to, &v, sizeof v);
    } else if constexpr (Kind == operand::dword) {
        const std::int32_t v = htotl(target, value);
        std::memcpy(to, &v, sizeof v);
    }
}

// Statements of plain form from the bytes [pos, end) of the block, their
// bytes stored in [out, out_end), the room of the current segment. Each
// reading function takes a cursor and a line count of its own and leaves
// them where it stopped; statement() commits them only once the whole
// statement is read and stored.
class plain_reader {
public:
    plain_reader(const target_settings& target, const char* pos, const char* end, line_number line,
                 std::uint8_t* out, std::uint8_t* out_end)
        : pos(pos), line(line), out(out), target_(target), end_(end), out_end_(out_end)
    {
    }

    // One statement at pos, assembled, or a line comment taken; false,
    // with nothing taken or written, when there is neither.
    [[gnu::always_inline]] bool statement()
    {
        const char* q = pos;
        line_number at = line;
        std::uint64_t key = 0;
        if (!blanks(q, at))
            return false;
        const char* const first = q;
        const mnemonic_slot* slot = nullptr;
        if (!mnemonic(q, key) || (slot = find_key(key)) == nullptr) [[unlikely]]
            return line_comment(first, at);
        const line_number keyword_line = at;
        const auto opcode = static_cast<std::uint8_t>(slot->opcode);
        using enum operand;
        bool done = false;
        // One jump per statement on the form of its operands; label
        // operands and any other form are left to the general path.
        switch (slot->form) {
        case form(none, none):
            done = operands<none, none>(q, at, opcode);
            break;
        case form(byte, none):
            done = operands<byte, none>(q, at, opcode);
            break;
        case form(byte, byte):
            done = operands<byte, byte>(q, at, opcode);
            break;
        case form(word, none):
            done = operands<word, none>(q, at, opcode);
            break;
        case form(dword, none):
            done = operands<dword, none>(q, at, opcode);
            break;
        default:
            break;
        }
        if (!done)
            return false;
        pos = q;
        line = at;
        last_opcode = slot->opcode;
        last_line = keyword_line;
        return true;
    }

    const char* pos;
    line_number line;
    std::uint8_t* out;
    int last_opcode = -1;  // of the last statement assembled, -1 before any
    line_number last_line = 0;  // of its keyword

private:
    // False when the blanks run to the end of the block.
    [[gnu::always_inline]] bool blanks(const char*& q, line_number& at) const
    {
        for (; q != end_; ++q) {
            const unsigned kind = blank_kind(*q);
            if (kind == 0)
                return true;
            at += kind >> 1;
        }
        return false;
    }

    // At a non-blank byte q of line `at`, where a statement would begin: a
    // comment to the end of the line (';', '#' or "//"), taken with its
    // line feed, so that the loop goes on after it; false, with nothing
    // taken, when there is none or its line feed is not in the block. Out of
    // line: only what is not a plain statement comes here.
    [[gnu::noinline]] bool line_comment(const char* q, line_number at)
    {
        if (!(*q == ';' || *q == '#' || (*q == '/' && end_ - q >= 2 && q[1] == '/')))
            return false;
        const auto* feed = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end_ - q)));
        if (!feed)
            return false;
        pos = feed + 1;
        line = at + 1;
        return true;
    }

    // At a non-blank byte: the mnemonic there, as find_key wants it. It
    // must end at a blank within the eight bytes at q. Every byte before
    // that blank is at least '!', and of those bytes, b | 0x20 is a letter
    // or a digit only where b is one, and then its lower case: so when
    // find_key finds the key, the bytes are letters and digits, one
    // identifier to get_token as well.
    [[gnu::always_inline]] bool mnemonic(const char*& q, std::uint64_t& key) const
    {
        if (end_ - q < 8)
            return false;
        const std::uint64_t bytes = load8(q);
        const std::uint64_t stop = below_bang(bytes);
        if (stop == 0)
            return false;
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
        if (n == 0 || !is_blank(q[n]))
            return false;
        key = (bytes | ones * 0x20) & ((std::uint64_t(1) << (8 * n)) - 1);
        q += n;
        return true;
    }

    // At a non-blank byte: the integer operand there, with integer_value's
    // reading of it (digits taken modulo 2^32).
    [[gnu::always_inline]] bool integer(const char*& q, std::int32_t& value) const
    {
        const bool negative = *q == '-';
        const char* digits = q + negative;
        if (end_ - digits < 8)
            return false;
        const std::uint64_t bytes = load8(digits);
        const std::uint64_t others = ~digits_of(bytes) & highs;
        const unsigned n = others == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(others)) / 8;
        if (n == 0)
            return false;
        const char* stop = digits + n;
        std::uint32_t v = digits_value(bytes, n);
        if (n == 8) {
            for (; stop != end_ && *stop >= '0' && *stop <= '9'; ++stop)
                v = v * 10u + static_cast<std::uint32_t>(*stop - '0');
        }
        if (stop == end_ || !is_blank(*stop))
            return false;
        value = static_cast<std::int32_t>(negative ? 0u - v : v);
        q = stop;
        return true;
    }

    // A number that does not fit its operand is left to the general path,
    // which warns about it.
    template <operand Kind>
    [[gnu::always_inline]] bool operand_at(const char*& q, line_number& at, std::int32_t& value) const
    {
        if constexpr (Kind == operand::none)
            return true;
        if (!blanks(q, at) || !integer(q, value))
            return false;
        if constexpr (Kind == operand::byte)
            return operand_fits(value, 8);
        if constexpr (Kind == operand::word)
            return operand_fits(value, 16);
        return true;
    }

    // The operands at q of an instruction whose operands are First and
    // Second (numbers or none), and then its bytes; false, with nothing
    // stored, when they are not of plain form or do not fit.
    template <operand First, operand Second>
    [[gnu::always_inline]] bool operands(const char*& q, line_number& at, std::uint8_t opcode)
    {
        constexpr std::uint32_t length = 1 + number_width(First) + number_width(Second);
        std::int32_t first = 0;
        std::int32_t second = 0;
        if (!operand_at<First>(q, at, first) || !operand_at<Second>(q, at, second) || out_end_ - out < length)
            return false;
        out[0] = opcode;
        put_operand<First>(target_, first, out + 1);
        put_operand<Second>(target_, second, out + 1 + number_width(First));
        out += length;
        return true;
    }

    const target_settings& target_;
    const char* const end_;
    std::uint8_t* const out_end_;
};

}  // namespace

void assemble_plain_instructions(assembly_run& run)
{
    const unread_bytes block = unread_block(run.tok);
    const segment_room room = free_room(run.obj.get());
    plain_reader reader(run.target, block.pos, block.end, run.tok.lineno, room.begin, room.end);
    while (reader.statement()) {
    }
    take_room(run.obj.get(), static_cast<std::uint32_t>(reader.out - room.begin));
    mark_read(run.tok, static_cast<std::size_t>(reader.pos - block.pos));
    if (reader.line != run.tok.lineno)
        mark_line_start(run.tok, static_cast<const char*>(memrchr(block.pos, '\n', reader.pos - block.pos)) + 1);
    run.tok.lineno = reader.line;
    if (reader.last_opcode >= 0) {
        run.statement.statement_line = reader.last_line;
        run.statement.statement_keyword = instruction_table[reader.last_opcode].mnemonic;
    }
}
