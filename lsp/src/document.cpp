/*
 * Splits assembler source text into tokens and statements, and translates between byte offsets,
 * line and column positions, tokens and statements. The constructor does the building in a fixed
 * order: line starts and unit checkpoints in one pass, then scan() for the tokens, then group(),
 * which needs them. Lookups search these sorted tables by halves instead of walking the text from
 * its start. Inside, places are byte offsets; the chosen encoding matters only where a position's
 * character count is read or produced.
 */
#include "document.h"

#include <algorithm>
#include <iterator>

namespace ostrel::lsp {

namespace {

// Bytes between two stored unit counts. A smaller step costs more memory, a larger one makes
// units_before() walk further; it now walks at most 256 bytes.
constexpr std::size_t checkpoint_step = 256;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// UTF-16 units of one UTF-8 byte: a lead byte starts one unit, a four-byte
// lead two, a continuation byte none. The protocol's JSON carries only valid
// UTF-8, so counting byte by byte is exact.
unsigned units_of(unsigned char c) { return (c & 0xc0) == 0x80 ? 0 : c >= 0xf0 ? 2 : 1; }

// Only the word is folded to lower case, so the keyword must already be lower case. Both must end
// together: "cha" or "chars" does not match "char".
bool same_word(std::string_view word, const char* keyword)
{
    std::size_t i = 0;
    for (; i < word.size() && keyword[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(keyword[i]))
            return false;
    }
    return i == word.size() && !keyword[i];
}

}  // namespace

// The last two numbers drive the parsing: how many tokens follow the keyword, and which of them,
// counted from 0, is a label, or -1 for none. A wrong count shifts the start of the statements
// behind it. The row's index is what group() stores as the statement's code.
const directive_def directive_table[10] = {
    {".char", "number", "Appends the low 8 bits of the number.", 1, -1},
    {".short", "number", "Aligns to 2, then appends the low 16 bits of the number in the target's byte order.", 1, -1},
    {".long", "number", "Aligns to 2, then appends the 32-bit number in the target's byte order.", 1, -1},
    {".even", "", "Aligns to 2 with zero bytes.", 0, -1},
    {".align", "alignment", "Appends zero bytes until the segment's size is a multiple of the alignment.", 1, -1},
    {".align_off", "alignment, offset",
     "Appends zero bytes until the segment's size less the offset is a multiple of the alignment.", 2, -1},
    {".export", "label, flags, any word",
     "Defines the label here, with flags (their low 16 bits); the last word is read and ignored.", 3, 0},
    {".extern", "label, flags, offset, any word",
     "Declares a label outside the program, at the offset in segment 0, with flags; the last word is ignored.", 4, 0},
    {".link", "label", "Aligns to 2 and reserves a link field: the label's flags, segment and offset.", 1, 0},
    {".split", "", "Marks a point where the segment may be cut when it grows too large.", 0, -1},
};

// Counts one byte for the instruction itself and then its operands: a word and a label24 give 1 +
// 2 + 3 = 6. Unused operand slots add nothing.
std::uint32_t instruction_length(const instruction_def& def)
{
    std::uint32_t length = 1;
    for (operand kind : def.operands)
        length += kind == operand::byte      ? 1
                  : kind == operand::word    ? 2
                  : kind == operand::dword   ? 4
                  : kind == operand::label16 ? 2
                  : kind == operand::label24 ? 3
                                             : 0;
    return length;
}

const char* operand_name(operand kind)
{
    switch (kind) {
    case operand::none:
        return "none";
    case operand::byte:
        return "byte";
    case operand::word:
        return "word";
    case operand::dword:
        return "dword";
    case operand::label16:
        return "label (16-bit offset)";
    case operand::label24:
        return "label (offset and segment)";
    }
    return "?";
}

document::document(std::string text, position_encoding encoding) : text_(std::move(text)), encoding_(encoding)
{
    // The first line exists even in an empty text, so line_starts_ is never empty and
    // position_of() finds a line for any offset.
    line_starts_.push_back(0);
    checkpoints_.reserve(text_.size() / checkpoint_step + 1);
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        // Stored before the byte at i is counted: checkpoints_[k] holds the units in front of byte
        // k * 256.
        if (i % checkpoint_step == 0)
            checkpoints_.push_back(units);
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        units += units_of(c);
        // A newline as the last byte still opens a line, an empty one that starts at the text's
        // end.
        if (c == '\n')
            line_starts_.push_back(i + 1);
    }
    scan();
    group();
}

// The assembler's tokenizer, without its values: the same words in the same
// places, comments skipped the same way.
void document::scan()
{
    const std::size_t n = text_.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    std::uint32_t line = 0;
    std::size_t i = 0;
    // Takes the newline along with the rest of the line, so the line number has to be raised here;
    // the white space branch never sees that newline.
    auto skip_line = [&] {
        while (i < n && at(i) != '\n')
            ++i;
        if (i < n) {
            ++i;
            ++line;
        }
    };
    while (i < n) {
        const unsigned char c = at(i);
        const std::size_t start = i;
        if (is_letter(c) || c == '_' || c == '.') {
            // A dot is accepted only as the first character: "a.b" becomes the two tokens "a" and
            // ".b".
            ++i;
            while (i < n && (is_letter(at(i)) || is_digit(at(i)) || at(i) == '_'))
                ++i;
        } else if (is_digit(c) || c == '-') {
            // A minus sign counts as a digit anywhere, so "3-4" is one token, and so is a lone
            // "-".
            while (i < n && (is_digit(at(i)) || at(i) == '-'))
                ++i;
        } else if (c == '#' || c == ';') {
            skip_line();
            continue;
        } else if (c == '/') {
            // A slash that opens no comment is dropped without a token, and scanning resumes at
            // the character behind it.
            ++i;
            if (i < n && at(i) == '/') {
                skip_line();
            } else if (i < n && at(i) == '*') {
                ++i;
                bool star = false;
                for (; i < n; ++i) {
                    if (at(i) == '\n')
                        ++line;
                    if (star && at(i) == '/') {
                        ++i;
                        break;
                    }
                    star = at(i) == '*';
                }
            }
            continue;
        } else if (is_space(c)) {
            if (c == '\n')
                ++line;
            ++i;
            continue;
        } else {
            // Runs to the next white space whatever comes between, so "(a;b" is one token and its
            // semicolon starts no comment.
            while (i < n && !is_space(at(i)))
                ++i;
        }
        // No token contains a newline, so the current line is also the one the token started on.
        tokens_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start), line});
    }
}

token_kind document::kind_of(const token& t) const
{
    // The first character alone decides, by the same tests in the same order as in scan().
    // Changing one without the other would give tokens a kind that does not fit how they were cut.
    const unsigned char c = static_cast<unsigned char>(text_[t.offset]);
    if (is_letter(c) || c == '_' || c == '.')
        return token_kind::identifier;
    if (is_digit(c) || c == '-')
        return token_kind::integer;
    return token_kind::grouping;
}

// A statement reads as many tokens as its keyword takes, whatever they are
// and on whichever line, as the assembler does.
void document::group()
{
    const auto count = static_cast<std::uint32_t>(tokens_.size());
    // Each statement takes at least its first token, so the loop always advances. A word found in
    // neither table forms a statement of one token and keeps the default kind.
    for (std::uint32_t k = 0; k < count;) {
        statement s;
        s.first_token = k;
        const token& t = tokens_[k];
        const std::string_view word = token_text(t);
        std::uint32_t operands = 0;
        if (kind_of(t) == token_kind::identifier && word.front() == '.') {
            for (std::size_t d = 0; d < std::size(directive_table); ++d)
                if (same_word(word, directive_table[d].name)) {
                    s.kind = statement_kind::directive;
                    s.code = static_cast<std::int16_t>(d);
                    operands = directive_table[d].operands;
                }
        } else if (kind_of(t) == token_kind::identifier) {
            for (std::size_t op = 0; op < std::size(instruction_table); ++op)
                if (same_word(word, instruction_table[op].mnemonic)) {
                    s.kind = statement_kind::instruction;
                    s.code = static_cast<std::int16_t>(op);
                    for (operand kind : instruction_table[op].operands)
                        operands += kind != operand::none;
                }
        }
        // Cut to the tokens that are left: with 10 tokens, a keyword at k = 8 that takes 3
        // operands gets 1 + min(3, 1) = 2.
        s.tokens = 1 + std::min(operands, count - k - 1);
        statements_.push_back(s);
        k += s.tokens;
    }
}

// Gives the token standing where a label belongs, or null if the statement takes no label, was cut
// short before it, or has something other than an identifier there. For instructions only the
// first operand is considered.
const token* document::label_token(const statement& s) const
{
    int operand_index = -1;
    if (s.kind == statement_kind::directive) {
        operand_index = directive_table[s.code].label_operand;
    } else if (s.kind == statement_kind::instruction) {
        const operand kind = instruction_table[s.code].operands[0];
        if (kind == operand::label16 || kind == operand::label24)
            operand_index = 0;
    }
    // s.tokens includes the keyword, hence the + 1: an ".export" at the very end has 1 token, and
    // 0 + 1 >= 1 gives null.
    if (operand_index < 0 || static_cast<std::uint32_t>(operand_index) + 1 >= s.tokens)
        return nullptr;
    const token& t = tokens_[s.first_token + 1 + operand_index];
    return kind_of(t) == token_kind::identifier ? &t : nullptr;
}

// A label as first operand marks .export and .extern as definitions; .link has one there too but
// only refers to it, so it is excluded by name.
bool document::is_definition(const statement& s) const
{
    return s.kind == statement_kind::directive && directive_table[s.code].label_operand == 0 &&
           std::string_view(directive_table[s.code].name) != ".link";
}

std::uint64_t document::units_before(std::size_t offset) const
{
    if (offset == 0)
        return 0;
    // The - 1 keeps the index inside the table at the end of the text: 512 bytes have checkpoints
    // 0 and 1, and offset 512 uses 511 / 256 = 1, then walks the last 256 bytes.
    const std::size_t k = std::min((offset - 1) / checkpoint_step, checkpoints_.size() - 1);
    std::uint64_t units = checkpoints_[k];
    for (std::size_t i = k * checkpoint_step; i < offset; ++i)
        units += units_of(static_cast<unsigned char>(text_[i]));
    return units;
}

// The offset where the line's own text stops, in front of "\n" or "\r\n". A carriage return that
// ends the text without a newline stays part of the line.
std::size_t document::line_end(std::uint32_t line) const
{
    std::size_t end = line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text_.size();
    if (end > line_starts_[line] && text_[end - 1] == '\r' && end < text_.size())
        --end;
    return end;
}

// A line past the last gives no offset, while a character past the line's end is pulled back to
// that end.
std::optional<std::size_t> document::offset_of(position p) const
{
    if (p.line >= line_starts_.size())
        return std::nullopt;
    const std::size_t begin = line_starts_[p.line], end = line_end(p.line);
    if (encoding_ == position_encoding::utf8) {
        std::size_t at = std::min(begin + p.character, end);
        // Inside a character: its first byte.
        while (at > begin && (static_cast<unsigned char>(text_[at]) & 0xc0) == 0x80)
            --at;
        return at;
    }
    // Counted from the start of the text, as the checkpoints are, so the two compare directly:
    // character 20 of a line with 1000 units before it gives 1020.
    const std::uint64_t target = units_before(begin) + p.character;
    // The last checkpoint at or before the target, then byte by byte.
    const std::size_t first = begin / checkpoint_step, last = (end + checkpoint_step - 1) / checkpoint_step;
    std::size_t k = first;
    // Searches only checkpoints within the line, so even a very long line needs few steps. Their
    // counts never decrease, which the halving relies on.
    for (std::size_t lo = first + 1, hi = std::min(last, checkpoints_.size()); lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (checkpoints_[mid] <= target)
            k = mid, lo = mid + 1;
        else
            hi = mid;
    }
    // Checkpoint number first can lie in front of the line, so the walk must not start before
    // begin.
    std::size_t at = std::max(begin, k * checkpoint_step);
    std::uint64_t units = units_before(at);
    while (at < end) {
        const unsigned char c = static_cast<unsigned char>(text_[at]);
        const unsigned u = units_of(c);
        // Continuation bytes are passed even when the target is reached, so the walk ends at the
        // start of a character. A target between the two units of a four-byte character stops
        // before it: after "a", target 2 fails on 1 + 2 > 2 and gives offset 1.
        if (u != 0 && units + u > target)
            break;
        units += u;
        ++at;
    }
    // Stopped on a continuation byte: back to the character's start.
    while (at > begin && at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xc0) == 0x80)
        --at;
    return at;
}

position document::position_of(std::size_t offset) const
{
    offset = std::min(offset, text_.size());
    const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    const auto line = static_cast<std::uint32_t>(after - line_starts_.begin() - 1);
    const std::size_t begin = line_starts_[line];
    const std::uint64_t column =
        encoding_ == position_encoding::utf8 ? offset - begin : units_before(offset) - units_before(begin);
    return {line, static_cast<std::uint32_t>(column)};
}

// Takes line and column counted from 1, the column in bytes, and returns a position in the
// document's encoding. Column 0 is treated as 1, and a line past the last gives the end of the
// text.
position document::from_line_column(std::uint64_t line, std::uint32_t column) const
{
    if (line == 0)
        return {};
    if (line > line_starts_.size())
        return position_of(text_.size());
    const std::size_t begin = line_starts_[line - 1];
    const std::size_t end = line < line_starts_.size() ? line_starts_[line] : text_.size();
    return position_of(std::min<std::size_t>(begin + (column > 0 ? column - 1 : 0), end));
}

// Picks the last token that starts at or before the offset. Where two tokens touch, the later one
// wins: in "a.b", offset 1 gives ".b".
const token* document::token_at(std::size_t offset) const
{
    auto it = std::upper_bound(tokens_.begin(), tokens_.end(), offset,
                               [](std::size_t at, const token& t) { return at < t.offset; });
    if (it == tokens_.begin())
        return nullptr;
    --it;
    // The end of a token counts as on it, where an editor's cursor stands
    // after typing the word.
    return offset <= it->offset + it->length ? &*it : nullptr;
}

// The index is that of a token, not a byte offset. Statements follow each other without gaps, so
// null means that the index is past the last token.
const statement* document::statement_of(std::size_t index) const
{
    auto it = std::upper_bound(statements_.begin(), statements_.end(), index,
                               [](std::size_t at, const statement& s) { return at < s.first_token; });
    if (it == statements_.begin())
        return nullptr;
    --it;
    return index < it->first_token + it->tokens ? &*it : nullptr;
}

}  // namespace ostrel::lsp
