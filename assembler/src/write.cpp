// Statement dispatch, the code object with its segments, and the emitters
// that write bytes and record relocations while statements are read.
#include "run.h"

#include "label.h"
#include "notes.h"

#include <algorithm>
#include <cstring>
#include <utility>

// ---- statements -----------------------------------------------------------

namespace {

// Off the path of statements that work.
[[gnu::cold, gnu::noinline]] int parse_error(assembly_run& run, const char* text)
{
    error(run, "Parse error.");
    statement_note(run, text);
    return 0;
}

}  // namespace

int assemble_instruction(assembly_run& run)
{
    int kind = get_token(run);
    if (kind == TOKEN_NONE) {
        run.statement.statement_line = 0;
        return 1;
    }
    run.statement.statement_line = run.tok.lineno;
    run.statement.statement_place = token_place(run);
    const char* text = token_string(run.tok);
    if (kind == TOKEN_IDENTIFIER) {
        if (text[0] == '.')
            return evaluate_directive(run, text);
        return evaluate_instruction(run, text);
    }
    return parse_error(run, text);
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

std::int32_t get_numeric_argument(assembly_run& run)
{
    const int kind = get_token(run);
    if (kind == TOKEN_INTEGER)
        return integer_value(token_string(run.tok));
    // The fault is the statement's: what stands there instead may be the next one.
    const source_place& at = run.statement.statement_place;
    error_at(run, at.line != 0 ? at : token_place(run), "Numeric argument expected.");
    operand_note(run, kind);
    return 0;
}

void eat_argument(assembly_run& run) { get_token(run); }

// ---- code object and segments ---------------------------------------------

std::unique_ptr<segment> segment_new()
{
    auto seg = std::make_unique<segment>();
    seg->alloc = 64;
    seg->data.resize(seg->alloc);
    return seg;
}

std::unique_ptr<segment> segment_new_from(const segment&) { return segment_new(); }

std::unique_ptr<code_object> code_object_new()
{
    auto obj = std::make_unique<code_object>();
    obj->data.push_back(segment_new());
    obj->num_segments = 1;
    obj->current_seg = obj->data.back().get();
    return obj;
}

// A definition's offset fits the 16-bit word of a link field, and the
// resolver's table, in every target's segments.
constexpr bool segments_fit_records()
{
    for (const target_keyword& k : target_keywords)
        if (k.max_size > 0xFFFF)
            return false;
    return default_max_size <= 0xFFFF;
}
static_assert(segments_fit_records());

// No larger limit either, whoever sets it.
void code_object_segment_size(code_object* obj, std::int32_t max_size)
{
    obj->max_seg_size = std::min(static_cast<std::uint32_t>(max_size), std::uint32_t{0xFFFF});
}

namespace {

[[gnu::noinline]] void grow_bytes(segment* seg, std::uint32_t needed)
{
    std::uint32_t alloc = seg->alloc;
    while (alloc < needed) {
        if (alloc > UINT32_MAX / 2)
            fatal("Out of memory!");
        alloc *= 2;
    }
    seg->alloc = alloc;
    seg->data.resize(alloc);
}

[[gnu::noinline]] void write_byte_slow(assembly_run& run, std::uint8_t byte)
{
    code_object* obj = run.obj.get();
    segment* seg = obj->current_seg;
    if (seg->size >= seg->alloc)
        grow_bytes(seg, seg->size + 1);
    if (seg->size >= obj->max_seg_size) {
        split_current_seg(run);
        seg = obj->current_seg;
        if (seg->size >= seg->alloc)
            grow_bytes(seg, seg->size + 1);
    }
    seg->data[seg->size++] = byte;
}

// A run of bytes: where it fits below the segment limit, one check and one
// copy; a run that meets the limit goes byte by byte, so that it splits
// exactly where single bytes would. `bytes` null writes zeros.
void write_run(assembly_run& run, const std::uint8_t* bytes, std::uint32_t length)
{
    code_object* obj = run.obj.get();
    segment* seg = obj->current_seg;
    if (seg->size <= obj->max_seg_size && obj->max_seg_size - seg->size >= length) [[likely]] {
        if (seg->alloc - seg->size < length)
            grow_bytes(seg, seg->size + length);
        std::uint8_t* to = seg->data.data() + seg->size;
        if (bytes)
            std::memcpy(to, bytes, length);
        else
            std::memset(to, 0, length);
        seg->size += length;
        return;
    }
    for (std::uint32_t i = 0; i < length; ++i)
        write_byte_slow(run, bytes ? bytes[i] : 0);
}

}  // namespace

void write_byte(assembly_run& run, std::uint8_t byte)
{
    code_object* obj = run.obj.get();
    segment* seg = obj->current_seg;
    const std::uint32_t size = seg->size;
    if (size < seg->alloc && size < obj->max_seg_size) [[likely]] {
        seg->data[size] = byte;
        seg->size = size + 1;
        return;
    }
    write_byte_slow(run, byte);
}

void write_splitpoint(assembly_run& run)
{
    segment* seg = run.obj->current_seg;
    seg->last_splitpoint = seg->size;
    seg->last_reloc_split = seg->num_labels;
    if (seg->extras) {
        record_stream& records = seg->extras->records;
        records.split_at = records.size;
        records.split_base = records.last_offset;
        position_stream& positions = seg->extras->positions;
        positions.split_at = positions.size;
        positions.split_base = positions.last_line;
    }
    seg->splitpoint_line = run.statement.statement_line;
}

void split_current_seg(assembly_run& run)
{
    code_object* obj = run.obj.get();
    segment* x = obj->current_seg;
    obj->data.push_back(segment_new_from(*x));
    ++obj->num_segments;
    segment* y = obj->data.back().get();
    x->tail_segment = obj->num_segments - 1;
    obj->current_seg = y;
    y->start_line = x->last_splitpoint != 0 ? x->splitpoint_line : run.statement.statement_line;

    const std::uint32_t total = x->size;
    y->size = total - x->last_splitpoint;
    if (y->size >= obj->max_seg_size) {
        // The split points cannot help; cut at the maximum so writing can go
        // on to the end of the statement, which then stops the assembly.
        if (x->last_splitpoint == 0)
            error_at(run, run.statement.statement_place, "Segment too big and has no split points.");
        else
            error_at(run, run.statement.statement_place, "Segment too big and split points are too far apart.");
        segment_size_note(run, *x);
        x->last_splitpoint = obj->max_seg_size;
        y->size = total - obj->max_seg_size;
    }

    // A small tail starts small, most cuts moving only a few bytes; but
    // where segments are small, with room for a whole one, so that filling
    // it takes no growth.
    const std::size_t least = obj->max_seg_size > 0 && obj->max_seg_size <= 64 ? obj->max_seg_size : 8;
    split_room(x->data, y->data, x->last_splitpoint, y->size, least);
    y->alloc = static_cast<std::uint32_t>(y->data.size());
    x->alloc = static_cast<std::uint32_t>(x->data.size());
    x->size -= y->size;
    move_records_after_split(*x, *y, x->size);
}

// ---- emitters -------------------------------------------------------------

namespace {

// Where the records of the statement being read come from. Columns are not
// counted yet: 0 says so.
// The statement's line, and the column of the identifier the record names.
source_position statement_position(const assembly_run& run)
{
    return {run.statement.statement_line, run.statement.field_column};
}

// The record goes first, so a split caused by one of the reserved bytes finds
// it after the split point and moves it with them.
void write_field(assembly_run& run, std::int16_t type, std::int32_t label, std::int32_t dest_off, int width)
{
    relocation_data r;
    r.type = type;
    r.identifier = static_cast<std::uint32_t>(label);
    r.offset = run.obj->current_seg->size;
    r.target_offset = dest_off;
    write_relocation(run.obj.get(), r, statement_position(run));
    if (width > 0)
        write_run(run, nullptr, static_cast<std::uint32_t>(width));
}

// Known when compiling, so that each emitter's loop is unrolled.
constexpr int field_width(std::int16_t type) { return reloc_types[type].width; }

}  // namespace

void write_label(assembly_run& run, std::int32_t label, std::int16_t flags)
{
    relocation_data r;
    r.type = reloc::label;
    r.flags = flags;
    r.identifier = static_cast<std::uint32_t>(label);
    r.offset = run.obj->current_seg->size;
    write_relocation(run.obj.get(), r, statement_position(run));
}

void write_extern(assembly_run& run, std::int32_t label, std::int32_t flags, std::int32_t offset)
{
    relocation_data r;
    r.type = reloc::extern_;
    r.flags = static_cast<std::int16_t>(flags);
    r.identifier = static_cast<std::uint32_t>(label);
    r.offset = static_cast<std::uint32_t>(offset);
    r.target_offset = offset;
    write_relocation(run.obj.get(), r, statement_position(run));
}

void write_reference(assembly_run& run, std::int32_t label, std::int32_t dest_off)
{
    write_alignment(run, run.target.reference_alignment, 0, 0);
    write_field(run, reloc::link, label, dest_off, run.target.reference_size);
}

void write_rel_byte(assembly_run& run, std::int32_t label, std::int32_t dest_off)
{
    write_field(run, reloc::rel8link, label, dest_off, field_width(reloc::rel8link));
}

void write_rel_short(assembly_run& run, std::int32_t label, std::int32_t dest_off)
{
    write_field(run, reloc::rel16link, label, dest_off, field_width(reloc::rel16link));
}

void write_abs_short(assembly_run& run, std::int32_t label, std::int32_t dest_off)
{
    write_field(run, reloc::abs16link, label, dest_off, field_width(reloc::abs16link));
}

void write_rel_long(assembly_run& run, std::int32_t label, std::int32_t dest_off)
{
    write_field(run, reloc::rel32link, label, dest_off, field_width(reloc::rel32link));
}

void write_abs_3byte(assembly_run& run, std::int32_t label, std::int32_t dest_off)
{
    write_field(run, reloc::abs24link, label, dest_off, field_width(reloc::abs24link));
}

void write_alignment(assembly_run& run, std::int32_t alignment, std::int32_t pad_char, std::int32_t offset)
{
    const code_object* obj = run.obj.get();
    // Below 1 the padding could never end; above the segment limit it ends
    // only if it fits in the current segment.
    if (alignment < 1) {
        error(run, "Invalid alignment %i.", alignment);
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
            error(run, "Invalid alignment %i.", alignment);
            return;
        }
    }
    const auto pad = static_cast<std::uint8_t>(pad_char);
    while ((obj->current_seg->size - off) % a != 0)
        write_byte(run, pad);
}

void write_data(assembly_run& run, const void* data, std::uint32_t length)
{
    if (length != 0)
        write_run(run, static_cast<const std::uint8_t*>(data), length);
}

void write_short(assembly_run& run, std::int16_t data)
{
    std::int16_t v = htots(run.target, data);
    write_data(run, &v, sizeof v);
}

void write_long(assembly_run& run, std::int32_t data)
{
    std::int32_t v = htotl(run.target, data);
    write_data(run, &v, sizeof v);
}
