// The instruction set: one row per mnemonic, opcode = row number.
#include "run.h"

#include "label.h"
#include "notes.h"

#include "instruction_table.h"
#include "safe_text.h"

#include <algorithm>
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

// Width in bytes of a number operand, 0 for none or a label.
constexpr std::uint8_t number_width(operand kind)
{
    return kind == operand::byte ? 1 : kind == operand::word ? 2 : kind == operand::dword ? 4 : 0;
}

struct mnemonic_slot {
    std::uint64_t key = 0;  // 0: empty (no mnemonic packs to 0)
    int opcode = -1;
    // Rows whose operands are numbers, as the plain reader takes them: how
    // many (0 to 2; two are both bytes), the first one's width and the
    // values that fit it without a warning.
    bool numbers = false;
    std::uint8_t count = 0;
    std::uint8_t width = 0;
    std::int32_t low = 0;
    std::int32_t high = 0;
};

constexpr mnemonic_slot make_slot(std::uint64_t key, int opcode, const operand (&operands)[2])
{
    mnemonic_slot slot{key, opcode};
    const operand kind = operands[0];
    const bool number = kind == operand::byte || kind == operand::word || kind == operand::dword;
    const bool two_bytes = kind == operand::byte && operands[1] == operand::byte;
    slot.numbers = (operands[1] == operand::none && (kind == operand::none || number)) || two_bytes;
    slot.count = static_cast<std::uint8_t>(two_bytes ? 2 : number ? 1 : 0);
    slot.width = number_width(kind);
    const int bits = kind == operand::byte ? 8 : kind == operand::word ? 16 : 32;
    slot.low = bits == 32 ? INT32_MIN : -(std::int32_t(1) << (bits - 1));
    slot.high = bits == 32 ? INT32_MAX : (std::int32_t(1) << bits) - 1;
    return slot;
}

constexpr auto make_table()
{
    std::array<mnemonic_slot, (1u << table_bits)> table{};
    for (std::size_t i = 0; i < std::size(instruction_table); ++i) {
        const instruction_def& def = instruction_table[i];
        const std::uint64_t key = pack_lower(def.mnemonic, length_of(def.mnemonic));
        table[slot_of(key, multiplier)] = make_slot(key, static_cast<int>(i), def.operands);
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
// its line feed, which must be in the block; and the blanks after each
// statement or comment, up to the end of the block if they go on to it, as
// get_token would skip them before the next token. Anything else (labels,
// directives, other comments, other bytes, a token near the block's end, a
// segment without room) is refused before any of it is taken, and left to
// assemble_instruction.

namespace {

// What a byte can be in a plain statement: bit 0 a blank (space, tab,
// carriage return, line feed), bit 1 the start of a number ('-' or a digit).
constexpr std::array<std::uint8_t, 256> make_byte_kinds()
{
    std::array<std::uint8_t, 256> kind{};
    kind[' '] = kind['\t'] = kind['\r'] = kind['\n'] = 1;
    kind['-'] = 2;
    for (unsigned c = '0'; c <= '9'; ++c)
        kind[c] = 2;
    return kind;
}

constexpr auto byte_kinds = make_byte_kinds();

inline bool is_blank(char c) { return (byte_kinds[static_cast<unsigned char>(c)] & 1) != 0; }
inline bool number_start(char c) { return (byte_kinds[static_cast<unsigned char>(c)] & 2) != 0; }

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

// Statements of plain form from the bytes [pos, end) of the block, their
// bytes stored in [out, out_end), the room of the current segment. Between
// statements pos is after the blanks, at a token or the end of the block.
// Each reading function takes a cursor of its own and leaves it where it
// stopped; statement() commits it only once the whole statement is read
// and stored. Lines are not counted here: the caller counts the line feeds
// of what was taken once, after the loop, many bytes at a time.
class plain_reader {
public:
    plain_reader(const target_settings& target, const char* pos, const char* end, std::uint8_t* out,
                 std::uint8_t* out_end)
        : pos(pos), out(out), big_(target.target_endianness == ENDIAN_BIG), end_(end),
          out_end_(out_end)
    {
    }

    // The blanks at pos taken, up to the end of the block if they go on to it.
    [[gnu::always_inline]] void take_blanks() { blanks(pos); }

    // One statement at pos, assembled, or a line comment taken, with the
    // blanks after either; false, with nothing taken, when there is neither.
    [[gnu::always_inline]] bool statement()
    {
        const char* q = pos;
        std::uint64_t key = 0;
        const mnemonic_slot* slot = nullptr;
        if (!mnemonic(q, key) || (slot = find_key(key)) == nullptr) [[unlikely]] {
            const char* after = comment_end(pos, end_);
            if (!after)
                return false;
            pos = after;
            take_blanks();
            return true;
        }
        if (!slot->numbers || !number_operands(q, *slot)) [[unlikely]]
            return false;
        last_opcode = slot->opcode;
        last_keyword = pos;
        pos = q;
        return true;
    }

    const char* pos;
    std::uint8_t* out;
    int last_opcode = -1;  // of the last statement assembled, -1 before any
    const char* last_keyword = nullptr;  // where its keyword is

private:
    // Up to the first byte that is not a blank, or the end of the block.
    [[gnu::always_inline]] void blanks(const char*& q) const
    {
        while (q != end_ && is_blank(*q))
            ++q;
    }

    // At a non-blank byte where a statement would begin: the end of the
    // comment there to the end of the line (';', '#' or "//"), after its
    // line feed; null when there is none or its line feed is not in the
    // block. Out of line: only what is not a plain statement comes here.
    [[gnu::noinline]] static const char* comment_end(const char* q, const char* end)
    {
        if (q == end || !(*q == ';' || *q == '#' || (*q == '/' && end - q >= 2 && q[1] == '/')))
            return nullptr;
        const auto* feed = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
        return feed ? feed + 1 : nullptr;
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
        // n may be 0 only at a control byte, which is no blank either.
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
        if (!is_blank(q[n]))
            return false;
        key = (bytes | ones * 0x20) & ((std::uint64_t(1) << (8 * n)) - 1);
        q += n;
        return true;
    }

    // The operands of a row whose operands are numbers (one, two or none),
    // q at the blank after its mnemonic, and its bytes; false, with nothing
    // taken, when they are not of plain form or do not fit. q ends after
    // the blanks that follow the statement.
    //
    // The branches go on what the source has after the mnemonic (a number
    // or not), which is known a few bytes on, and not on the row, known
    // only after the look-up: in statements of many kinds in no order
    // either is missed about every other statement, and a miss costs less
    // the sooner it is found. A row without operands followed by a number
    // is taken alone; the number stops the next statement.
    //
    // Where the next statement starts is always a sum of what was read,
    // never a choice between two places (say, on whether the blanks reach
    // the end of the block): a choice would make each statement wait for
    // the loads that decide it, and in a run of statements whose branches
    // are all foreseen, that wait is most of the time a statement takes.
    [[gnu::always_inline]] bool number_operands(const char*& q, const mnemonic_slot& slot)
    {
        // Most statements have room for all the bytes they may store (up
        // to six); near the end of the room, or in a segment that has just
        // been cut, each stores exactly its own.
        if (out_end_ - out < 6) [[unlikely]]
            return operands_in<true>(q, slot);
        return operands_in<false>(q, slot);
    }

    template <bool Tight>
    [[gnu::always_inline]] bool operands_in(const char*& q, const mnemonic_slot& slot)
    {
        // q and the end of each number are blanks already seen.
        const char* r = q + 1;
        blanks(r);
        if (r == end_ || !number_start(*r) || slot.count == 0) {
            if (slot.count != 0 || (Tight && out == out_end_))
                return false;
            *out++ = static_cast<std::uint8_t>(slot.opcode);
            q = r;
            return true;
        }
        std::int32_t value = 0;
        if (!integer(r, value) || value < slot.low || value > slot.high)
            return false;
        const auto bits = static_cast<std::uint32_t>(value);
        const std::uint32_t width = slot.width;
        // The operand's bytes in the target's order, the first one lowest.
        const std::uint32_t in_order =
            big_ ? static_cast<std::uint32_t>(std::uint64_t{__builtin_bswap32(bits)} >> (32 - 8 * width)) : bits;
        std::int32_t second = 0;
        if (slot.count == 2) {
            blanks(++r);
            if (r == end_ || !integer(r, second) || !operand_fits(second, 8))
                return false;
        }
        const std::uint32_t length = 1 + width + (slot.count >> 1);
        if constexpr (Tight) {
            if (out_end_ - out < static_cast<std::ptrdiff_t>(length))
                return false;
            for (std::uint32_t i = 0; i < width; ++i)
                out[1 + i] = static_cast<std::uint8_t>(in_order >> (8 * i));
        } else {
            store_in_order(out + 1, in_order);  // all four bytes, `width` of them kept
        }
        out[0] = static_cast<std::uint8_t>(slot.opcode);
        if (slot.count == 2)
            out[2] = static_cast<std::uint8_t>(second);
        out += length;
        blanks(++r);
        q = r;
        return true;
    }

    // The four bytes of `bits` at `to`, the lowest first.
    static void store_in_order(std::uint8_t* to, std::uint32_t bits)
    {
        if constexpr (std::endian::native == std::endian::big)
            bits = __builtin_bswap32(bits);
        std::memcpy(to, &bits, sizeof bits);
    }

    // At a non-blank byte: the integer operand there, with integer_value's
    // reading of it (digits taken modulo 2^32).
    [[gnu::always_inline]] bool integer(const char*& q, std::int32_t& value) const
    {
        // The sign is read from the same eight bytes as the digits, so that
        // where the number ends waits for one load only.
        if (end_ - q < 8)
            return false;
        const std::uint64_t bytes = load8(q);
        const std::uint64_t negative = (bytes & 0xFF) == '-';
        const std::uint64_t others = ~digits_of(bytes) & highs & ~(negative << 7);
        const unsigned end = others == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(others)) / 8;
        const unsigned n = end - static_cast<unsigned>(negative);
        if (n == 0)
            return false;
        const char* stop = q + end;
        std::uint32_t v = digits_value(bytes >> (8 * negative), n);
        if (end == 8) {
            for (; stop != end_ && *stop >= '0' && *stop <= '9'; ++stop)
                v = v * 10u + static_cast<std::uint32_t>(*stop - '0');
            if (stop == end_)
                return false;
        }
        if (!is_blank(*stop))  // stop is in the block: below q + 8 unless the loop ran
            return false;
        // Negated without a branch: the sign is as hard to foresee as the row.
        const auto minus = static_cast<std::uint32_t>(negative);
        value = static_cast<std::int32_t>((v ^ (0u - minus)) + minus);
        q = stop;
        return true;
    }

    const bool big_;
    const char* const end_;
    std::uint8_t* const out_end_;
};

// Bit 7 set in each byte of `word` that is a line feed, and in no other.
constexpr std::uint64_t feeds_of(std::uint64_t word)
{
    const std::uint64_t x = word ^ ones * '\n';
    return ~(((x & ~highs) + ~highs) | x) & highs;
}

// Line feeds in [from, to), the block going on to `end`. A long stretch is
// counted in pieces of at most 255 bytes into a byte, which the compiler
// does 16 bytes or more at a time; a short one, as between the directives of
// a source with few statements between them, eight bytes at a time with no
// loop of a length of its own for the last few.
line_number line_feeds(const char* from, const char* to, const char* end)
{
    line_number feeds = 0;
    if (to - from >= 256) {
        while (from != to) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(to - from), 255);
            std::uint8_t piece = 0;
            for (std::size_t i = 0; i < n; ++i)
                piece = static_cast<std::uint8_t>(piece + (from[i] == '\n'));
            feeds += piece;
            from += n;
        }
        return feeds;
    }
    // The flags of a word, one in each byte, summed into its top byte.
    const auto count = [](std::uint64_t flags) { return ((flags >> 7) * ones) >> 56; };
    for (; to - from >= 8; from += 8)
        feeds += count(feeds_of(load8(from)));
    if (from != to && end - from >= 8) {
        const std::uint64_t before_to = (std::uint64_t(1) << (8 * (to - from))) - 1;
        feeds += count(feeds_of(load8(from)) & before_to);
    } else {
        for (; from != to; ++from)
            feeds += *from == '\n';
    }
    return feeds;
}

}  // namespace

// Out of line: inlined into the driver's loop, the reader's cursor and
// output were kept in memory for want of registers.
[[gnu::noinline]] void assemble_plain_instructions(assembly_run& run)
{
    const unread_bytes block = unread_block(run.tok);
    const segment_room room = free_room(run.obj.get());
    plain_reader reader(run.target, block.pos, block.end, room.begin, room.end);
    reader.take_blanks();
    const char* const first = reader.pos;
    while (reader.statement()) {
    }
    // Blanks alone are left to get_token, which skips them anyway: most
    // calls that take nothing come before a label or a directive.
    if (reader.pos == first)
        return;
    take_room(run.obj.get(), static_cast<std::uint32_t>(reader.out - room.begin));
    mark_read(run.tok, static_cast<std::size_t>(reader.pos - block.pos));
    const line_number first_line = run.tok.lineno;
    if (reader.last_opcode >= 0) {
        run.tok.lineno += line_feeds(block.pos, reader.last_keyword, block.end);
        run.statement.statement_line = run.tok.lineno;
        run.statement.statement_keyword = instruction_table[reader.last_opcode].mnemonic;
        run.tok.lineno += line_feeds(reader.last_keyword, reader.pos, block.end);
    } else {
        run.tok.lineno += line_feeds(block.pos, reader.pos, block.end);
    }
    if (run.tok.lineno != first_line)
        mark_line_start(run.tok, static_cast<const char*>(memrchr(block.pos, '\n', reader.pos - block.pos)) + 1);
}
