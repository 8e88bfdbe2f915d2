// Statement dispatch, the code object with its segments, and the emitters
// that write bytes and record relocations while statements are read.
#include "ostrel.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// ---- statements -----------------------------------------------------------

std::uint32_t statement_line = 0;
const char* statement_keyword = nullptr;

// A token as notes show it: quoted, other bytes than printable ASCII as
// \xNN, and cut when it is long.
std::string quoted_token(const char* text)
{
    // The token's text ends at its first NUL byte, so an empty one is that byte.
    if (text[0] == '\0')
        return "a NUL byte";
    constexpr std::size_t longest = 64;
    static const char hex[] = "0123456789abcdef";
    std::string shown = "\"";
    std::size_t n = 0;
    for (; text[n] != '\0' && n < longest; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        }
    }
    shown += text[n] != '\0' ? "...\"" : "\"";
    return shown;
}

namespace {

// Reads the token after a statement that stopped the source pass, to see
// what the writer meant; whatever that read finds is not reported.
int peek_token(std::FILE* input)
{
    const bool failed_before = std::ferror(input) != 0;
    messages_muted = true;
    const int kind = get_token(input);
    messages_muted = false;
    if (!failed_before && std::ferror(input))
        std::clearerr(input);
    return kind;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// "0x1F" reads as the integer 0 and the identifier x1F.
void hex_hint(const char* word)
{
    if (word[0] != 'x' && word[0] != 'X')
        return;
    std::uint64_t value = 0;
    std::size_t n = 1;
    for (; is_hex_digit(word[n]); ++n)
        value = value * 16 + static_cast<unsigned>(word[n] <= '9' ? word[n] - '0' : (word[n] | 0x20) - 'a' + 10);
    if (n == 1 || word[n] != '\0')
        return;
    if (n <= 9)
        note("numbers are decimal: for 0%s write %llu", word, static_cast<unsigned long long>(value));
    else
        note("numbers are decimal, and 0%s does not fit in 32 bits", word);
}

// After a word that does not begin a statement: which word, and a hint when
// the following token shows another assembler's habit.
void statement_note(const char* word, std::FILE* input)
{
    note("found %s where a statement must begin with a mnemonic or a directive", quoted_token(word).c_str());
    hex_hint(word);
    const std::string found = word;
    const int next = peek_token(input);
    if (next == TOKEN_GROUPING && token_string()[0] == ':' && found.size() <= 64)
        note("labels are defined with .export, flags and one ignored word: .export %s 0 x", found.c_str());
    else if (found == "0" && next == TOKEN_IDENTIFIER)
        hex_hint(token_string());
}

}  // namespace

int assemble_instruction(std::FILE* input_file, code_object* obj)
{
    int kind = get_token(input_file);
    if (kind == TOKEN_NONE) {
        statement_line = 0;
        return 1;
    }
    statement_line = static_cast<std::uint32_t>(lineno);
    const char* text = token_string();
    if (kind == TOKEN_IDENTIFIER) {
        if (text[0] == '.')
            return evaluate_directive(text, input_file, obj);
        const int ok = evaluate_instruction(text, input_file, obj);
        if (!ok)
            statement_note(text, input_file);
        return ok;
    }
    error("Parse error.");
    statement_note(text, input_file);
    return 0;
}

std::int32_t integer_value(const char* text)
{
    bool negative = *text == '-';
    if (negative)
        ++text;
    std::uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<std::uint32_t>(*text - '0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::int32_t get_numeric_argument(std::FILE* input)
{
    const int kind = get_token(input);
    if (kind == TOKEN_INTEGER)
        return integer_value(token_string());
    error("Numeric argument expected.");
    operand_note(kind);
    return 0;
}

void operand_note(int kind)
{
    // A missing operand takes the next statement's first word.
    const std::string found =
        kind == TOKEN_NONE ? std::string("the end of the input") : quoted_token(token_string());
    if (statement_keyword)
        note("operand of %s at line %u; found %s instead", statement_keyword, statement_line, found.c_str());
    else
        note("found %s instead", found.c_str());
}

void eat_argument(std::FILE* input) { get_token(input); }

// ---- code object and segments ---------------------------------------------

std::unique_ptr<segment> segment_new()
{
    auto seg = std::make_unique<segment>();
    seg->alloc = 64;
    seg->data.resize(seg->alloc);
    return seg;
}

std::unique_ptr<segment> segment_new_from(const segment&) { return segment_new(); }

void segment_delete(std::unique_ptr<segment>) {}

std::unique_ptr<code_object> code_object_new()
{
    auto obj = std::make_unique<code_object>();
    obj->data.push_back(segment_new());
    obj->num_segments = 1;
    obj->current_seg = obj->data.back().get();
    return obj;
}

void code_object_segment_size(code_object* obj, std::int32_t max_size)
{
    obj->max_seg_size = static_cast<std::uint32_t>(max_size);
}

void code_object_delete(std::unique_ptr<code_object> obj)
{
    for (auto& seg : obj->data)
        segment_delete(std::move(seg));
}

namespace {

inline void grow_bytes(segment* seg)
{
    seg->alloc *= 2;
    seg->data.resize(seg->alloc);
}

}  // namespace

void write_byte(code_object* obj, std::uint8_t byte)
{
    segment* seg = obj->current_seg;
    if (seg->size >= seg->alloc)
        grow_bytes(seg);
    if (seg->size >= obj->max_seg_size) {
        split_current_seg(obj);
        seg = obj->current_seg;
        if (seg->size >= seg->alloc)
            grow_bytes(seg);
    }
    seg->data[seg->size++] = byte;
}

void write_relocation(code_object* obj, const relocation_data& relocation)
{
    segment* seg = obj->current_seg;
    if (seg->num_labels >= seg->labels_alloc) {
        seg->labels_alloc = seg->labels_alloc == 0 ? 8 : seg->labels_alloc * 2;
        seg->labels.resize(seg->labels_alloc);
    }
    seg->labels[seg->num_labels++] = relocation;
}

void write_splitpoint(code_object* obj)
{
    segment* seg = obj->current_seg;
    seg->last_splitpoint = seg->size;
    seg->last_reloc_split = seg->num_labels;
    seg->splitpoint_line = statement_line;
}

void segment_size_note(const code_object* obj, const segment& seg)
{
    if (seg.last_splitpoint == 0)
        note("this target's segments hold at most %u bytes; this one has had no split point since it began at line %u",
             obj->max_seg_size, seg.start_line);
    else
        note("this target's segments hold at most %u bytes; the last split point is at line %u", obj->max_seg_size,
             seg.splitpoint_line);
}

void split_current_seg(code_object* obj)
{
    segment* x = obj->current_seg;
    obj->data.push_back(segment_new_from(*x));
    ++obj->num_segments;
    segment* y = obj->data.back().get();
    x->tail_segment = obj->num_segments - 1;
    obj->current_seg = y;
    y->start_line = x->last_splitpoint != 0 ? x->splitpoint_line : statement_line;

    const std::uint32_t total = x->size;
    y->size = total - x->last_splitpoint;
    if (y->size >= obj->max_seg_size) {
        // The split points cannot help; cut at the maximum so writing can go
        // on to the end of the statement, which then stops the assembly.
        if (x->last_splitpoint == 0)
            error("Segment too big and has no split points.");
        else
            error("Segment too big and split points are too far apart.");
        segment_size_note(obj, *x);
        x->last_splitpoint = obj->max_seg_size;
        y->size = total - obj->max_seg_size;
    }

    // The tail starts small: most cuts move only a few bytes.
    y->alloc = 8;
    while (y->alloc < y->size)
        y->alloc *= 2;
    y->data.resize(y->alloc);
    if (y->size != 0)
        std::memcpy(y->data.data(), x->data.data() + x->last_splitpoint, y->size);
    x->size -= y->size;

    for (std::uint32_t i = x->last_reloc_split; i < x->num_labels; ++i) {
        relocation_data moved = x->labels[i];
        moved.offset -= x->size;
        write_relocation(obj, moved);
    }
    x->num_labels = x->last_reloc_split;
}

// ---- emitters -------------------------------------------------------------

namespace {

// The record goes first, so a split caused by one of the reserved bytes finds
// it after the split point and moves it with them.
void write_field(code_object* obj, std::int16_t type, std::int32_t label, std::int32_t dest_off,
                 std::int32_t width = -1)
{
    relocation_data r;
    r.type = type;
    r.identifier = static_cast<std::uint32_t>(label);
    r.offset = obj->current_seg->size;
    r.target_offset = dest_off;
    r.line = statement_line;
    write_relocation(obj, r);
    if (width < 0)
        width = reloc_types[type].width;
    for (std::int32_t i = 0; i < width; ++i)
        write_byte(obj, 0);
}

}  // namespace

void write_label(code_object* obj, std::int32_t label, std::int16_t flags)
{
    relocation_data r;
    r.type = reloc::label;
    r.flags = flags;
    r.identifier = static_cast<std::uint32_t>(label);
    r.offset = obj->current_seg->size;
    r.line = statement_line;
    write_relocation(obj, r);
}

void write_extern(code_object* obj, std::int32_t label, std::int32_t flags, std::int32_t offset)
{
    relocation_data r;
    r.type = reloc::extern_;
    r.flags = static_cast<std::int16_t>(flags);
    r.identifier = static_cast<std::uint32_t>(label);
    r.offset = static_cast<std::uint32_t>(offset);
    r.target_offset = offset;
    r.line = statement_line;
    write_relocation(obj, r);
}

void write_reference(code_object* obj, std::int32_t label, std::int32_t dest_off)
{
    write_alignment(obj, reference_alignment, 0, 0);
    write_field(obj, reloc::link, label, dest_off, reference_size);
}

void write_rel_byte(code_object* obj, std::int32_t label, std::int32_t dest_off)
{
    write_field(obj, reloc::rel8link, label, dest_off);
}

void write_rel_short(code_object* obj, std::int32_t label, std::int32_t dest_off)
{
    write_field(obj, reloc::rel16link, label, dest_off);
}

void write_abs_short(code_object* obj, std::int32_t label, std::int32_t dest_off)
{
    write_field(obj, reloc::abs16link, label, dest_off);
}

void write_rel_long(code_object* obj, std::int32_t label, std::int32_t dest_off)
{
    write_field(obj, reloc::rel32link, label, dest_off);
}

void write_abs_3byte(code_object* obj, std::int32_t label, std::int32_t dest_off)
{
    write_field(obj, reloc::abs24link, label, dest_off);
}

void write_alignment(code_object* obj, std::int32_t alignment, std::int32_t pad_char, std::int32_t offset)
{
    // Below 1 the padding could never end; above the segment limit it ends
    // only if it fits in the current segment.
    if (alignment < 1) {
        error("Invalid alignment %i.", alignment);
        return;
    }
    const auto a = static_cast<std::uint32_t>(alignment);
    const auto off = static_cast<std::uint32_t>(offset);
    if (a > obj->max_seg_size) {
        // Try each size the segment can still reach: no closed form from the
        // wrapped size - off sees the stop where it comes back round to 0.
        std::uint64_t end = obj->current_seg->size;
        while (end <= obj->max_seg_size && (static_cast<std::uint32_t>(end) - off) % a != 0)
            ++end;
        if (end > obj->max_seg_size) {
            error("Invalid alignment %i.", alignment);
            return;
        }
    }
    const auto pad = static_cast<std::uint8_t>(pad_char);
    while ((obj->current_seg->size - off) % a != 0)
        write_byte(obj, pad);
}

void write_data(code_object* obj, const void* data, std::uint32_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < length; ++i)
        write_byte(obj, bytes[i]);
}

void write_short(code_object* obj, std::int16_t data)
{
    std::int16_t v = htots(data);
    write_data(obj, &v, sizeof v);
}

void write_long(code_object* obj, std::int32_t data)
{
    std::int32_t v = htotl(data);
    write_data(obj, &v, sizeof v);
}
