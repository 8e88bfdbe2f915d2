// Segments to items: instructions from the assembler's own table, .char for
// what decodes as none, generated labels where label fields point, and for a
// text dump the relocation records in their places.
#include "disassembler.h"

#include "instruction_table.h"
#include "output_layout.h"
#include "reloc_types.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using bytes = std::vector<std::uint8_t>;

// The table is indexed by the opcode byte itself, so a byte value at or above this count is no
// opcode and comes out as .char.
constexpr int num_opcodes = static_cast<int>(std::size(instruction_table));

// Widths follow the encoding: label24 is a 16-bit offset followed by one segment byte, hence 3.
// The return after the switch serves values outside the enumerators.
std::uint32_t operand_width(operand k)
{
    switch (k) {
    case operand::none:
        return 0;
    case operand::byte:
        return 1;
    case operand::word:
    case operand::label16:
        return 2;
    case operand::label24:
        return 3;
    case operand::dword:
        return 4;
    }
    return 0;
}

// One opcode byte plus its operands, so an entry whose single operand is label24 is 1 + 3 = 4
// bytes long. The opcode must already be known to lie below num_opcodes, as the table is read
// without a check.
std::uint32_t instruction_length(int opcode)
{
    std::uint32_t n = 1;
    for (operand k : instruction_table[opcode].operands)
        n += operand_width(k);
    return n;
}

bool is_label_operand(operand k) { return k == operand::label16 || k == operand::label24; }

// Looks at the first operand alone, so callers take a label's target from the fixed slots
// values[0] and values[1] that decode_instruction fills.
bool has_label_operand(int opcode) { return is_label_operand(instruction_table[opcode].operands[0]); }

// The bytes 12 34 give 0x1234 when big-endian and 0x3412 when little-endian. The caller makes sure
// that both bytes exist.
std::uint32_t get16(const std::uint8_t* p, byte_order o)
{
    return o == byte_order::big ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t get32(const std::uint8_t* p, byte_order o)
{
    // The byte order applies twice: inside each half through get16, and to which half is the high
    // one.
    return o == byte_order::big ? get16(p, o) << 16 | get16(p + 2, o) : get16(p + 2, o) << 16 | get16(p, o);
}

// Built from the position alone, so a definition and every reference to it arrive at the same text
// with no table between them. Segment 2, offset 0x1f gives s2_001f; four digits are a minimum, and
// larger offsets simply widen.
std::string label_name(std::uint32_t seg, std::uint32_t off)
{
    char text[32];
    std::snprintf(text, sizeof text, "s%u_%04x", seg, off);
    return text;
}

std::string id_name(std::uint32_t id) { return "id" + std::to_string(id); }

item data_item(std::uint32_t offset, std::uint8_t value)
{
    item it;
    it.kind = item_kind::data;
    it.offset = offset;
    it.length = 1;
    it.values[0] = value;
    return it;
}

// The instruction at `pos`, or false when none fits before `end`.
bool decode_instruction(const bytes& b, std::uint32_t pos, std::uint32_t end, byte_order o, item& it)
{
    const int op = b[pos];
    // The opcode is checked first because instruction_length indexes the table with it. Callers
    // keep pos below end, so the unsigned difference cannot wrap.
    if (op >= num_opcodes || instruction_length(op) > end - pos)
        return false;
    // Whatever the caller's item held is dropped here, but on a false return it is left untouched.
    it = item{};
    it.kind = item_kind::instruction;
    it.offset = pos;
    it.opcode = op;
    it.length = instruction_length(op);
    std::uint32_t p = pos + 1;
    // Counts the values of plain operands. Label operands don't use it: they write to fixed slots,
    // offset in values[0] and segment in values[1].
    int k = 0;
    for (operand kind : instruction_table[op].operands) {
        switch (kind) {
        case operand::none:
            break;
        case operand::byte:
            it.values[k++] = b[p];
            break;
        case operand::word:
            it.values[k++] = get16(&b[p], o);
            break;
        case operand::dword:
            // A dword is sign-extended, so FF FF FF FF becomes -1, while bytes and words stay
            // unsigned in the 64-bit value.
            it.values[k++] = static_cast<std::int32_t>(get32(&b[p], o));
            break;
        case operand::label16:
            it.values[0] = get16(&b[p], o);
            break;
        case operand::label24:
            it.values[0] = get16(&b[p], o);
            // The segment number is a single byte after the offset in either byte order.
            it.values[1] = b[p + 2];
            break;
        }
        p += operand_width(kind);
    }
    return true;
}

// Bytes [pos, end) as instructions where they decode, else .char; label
// instructions only when `labels` allows them. Each item goes to `emit`.
template <class Emit>
void decode_run(const bytes& b, std::uint32_t pos, std::uint32_t end, byte_order o, bool labels, Emit&& emit)
{
    // Each round consumes at least one byte. When a byte becomes .char, decoding resumes at the
    // very next byte, so the operand bytes of a refused instruction are themselves tried as
    // opcodes.
    while (pos < end) {
        item it;
        if (decode_instruction(b, pos, end, o, it) && (labels || !has_label_operand(it.opcode))) {
            // Must come before emit, which is handed the item to move from.
            pos += it.length;
            emit(std::move(it));
            continue;
        }
        it = data_item(pos, b[pos]);
        // The remark is made only when the run reaches the real end of the segment. A run may also
        // stop at a record or a split point, and an instruction that does not fit there was not
        // cut by the segment's end. The test against num_opcodes guards the table lookups after
        // it.
        if (b[pos] < num_opcodes && instruction_length(b[pos]) > end - pos && end == b.size())
            it.comment = std::string(instruction_table[b[pos]].mnemonic) + " cut by the segment's end";
        emit(std::move(it));
        ++pos;
    }
}

// A zero byte may have been decoded either as .char or as the instruction with opcode 0, so both
// forms count, provided that the item covers just that byte.
bool is_zero_byte_item(const item& it)
{
    return it.length == 1 && it.values[0] == 0 &&
           (it.kind == item_kind::data || (it.kind == item_kind::instruction && it.opcode == 0));
}

std::string grouped(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    // A comma goes before a digit when the number of digits still to come, itself included, is a
    // multiple of three: for 249990 that happens at i = 3, giving 249,990.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string more_like_it(std::size_t more, const char* what)
{
    return "... and " + grouped(more) + " more " + what + " like it";
}

bool repeat_counter::count(const std::string& kind, const std::string& where)
{
    // A handful of kinds at most: a plain search is enough.
    for (entry& e : kinds_)
        if (e.kind == kind)
            return ++e.seen <= shown;
    // The first message of a kind fixes the place that the closing count is reported at. Later
    // places are not kept.
    kinds_.push_back({kind, where, 1});
    return true;
}

std::vector<repeat_counter::cut> repeat_counter::cuts() const
{
    // With 10 shown, a kind seen 25 times yields a cut of 15, and one seen exactly 10 times yields
    // none.
    std::vector<cut> out;
    for (const entry& e : kinds_)
        if (e.seen > shown)
            out.push_back({e.where, e.seen - shown});
    return out;
}

// ---- the decoder ----------------------------------------------------------

void decoder::warn(const char* kind, const std::string& where, const std::string& text)
{
    // The quiet test comes first so that messages from a repeated decoding are not even counted.
    if (quiet_ || !repeats_.count(kind, where))
        return;
    // Passed through "%s" so that a percent sign in the text is not read as a format.
    report_.warning(where, "%s", text.c_str());
    warnings_.push_back(text);
}

// Closes one round of checks: each kind that overflowed gets a single line with its remaining
// count, and the counter starts afresh so that a later round shows its first messages again.
void decoder::end_repeats()
{
    if (quiet_)
        return;
    for (const repeat_counter::cut& c : repeats_.cuts()) {
        const std::string text = more_like_it(c.more);
        report_.warning(c.where, "%s", text.c_str());
        warnings_.push_back(text);
    }
    repeats_ = repeat_counter();
}

// Neighbours that fit in one segment were never cut apart by the assembler,
// and no segment outgrows the target.
void decoder::check_segmentation()
{
    char text[256];
    const std::size_t nseg = prog_.segments.size();
    for (std::size_t j = 0; j < nseg; ++j) {
        const auto size = static_cast<std::uint32_t>(prog_.segments[j].bytes.size());
        if (size > prog_.max_size) {
            std::snprintf(text, sizeof text, "segment %zu holds %u bytes, more than the target's %u", j, size,
                          prog_.max_size);
            warn("too big", origin(prog_, j), text);
        }
        if (j == 0)
            continue;
        // Widened to 64 bits so that the sum cannot wrap before it is compared. With a maximum of
        // 65300, neighbours of 65000 and 200 bytes make 65200 and are reported; 65000 and 400 are
        // not.
        const std::uint64_t both = prog_.segments[j - 1].bytes.size() + std::uint64_t(size);
        if (both <= prog_.max_size) {
            std::snprintf(text, sizeof text,
                          "segments %zu and %zu hold %llu bytes together and would fit in one of %u: assembler "
                          "would not have cut them apart",
                          j - 1, j, static_cast<unsigned long long>(both), prog_.max_size);
            warn("would fit", origin(prog_, j), text);
        }
    }
    end_repeats();
}

// ---- raw, native, Palm OS and calculator segments -------------------------

// Finds where instructions start, which label fields point at one and the
// writer's padding, keeping a bit per byte rather than the items.
void decoder::prepare_binary()
{
    const std::size_t nseg = prog_.segments.size();
    first_bit_.resize(nseg);
    std::size_t bits = 0;
    for (std::size_t s = 0; s < nseg; ++s) {
        first_bit_[s] = bits;
        // Each segment gets one bit more than it has bytes, for the offset just past its end.
        // Segments of 4 and 6 bytes start at bits 0 and 5, and 12 bits are needed in all.
        bits += prog_.segments[s].bytes.size() + 1;
    }
    boundary_.assign(bits, false);
    labels_.assign(bits, false);
    padding_.assign(nseg, 0);
    struct target {
        std::uint32_t seg, offset;
    };
    std::vector<target> targets;
    for (std::size_t s = 0; s < nseg; ++s) {
        const bytes& b = prog_.segments[s].bytes;
        // The end counts as a boundary, so a label field may point just behind the last item.
        boundary_[first_bit_[s] + b.size()] = true;
        // The padding: up to three one-byte zero items at the very end.
        std::uint32_t trailing = 0;
        // Label instructions are allowed here, and binary_segment decodes with the same arguments.
        // The two must stay alike, or the bits would no longer match the items being printed.
        decode_run(b, 0, static_cast<std::uint32_t>(b.size()), prog_.order, true, [&](item&& it) {
            boundary_[first_bit_[s] + it.offset] = true;
            // Any other item resets the count, so what remains after the run is the length of the
            // zero row that ends the segment.
            trailing = is_zero_byte_item(it) ? trailing + 1 : 0;
            if (it.kind == item_kind::instruction && has_label_operand(it.opcode)) {
                // A label24 field names its segment, while a label16 field means the segment it
                // stands in.
                const bool far = instruction_table[it.opcode].operands[0] == operand::label24;
                targets.push_back({far ? static_cast<std::uint32_t>(it.values[1]) : static_cast<std::uint32_t>(s),
                                   static_cast<std::uint32_t>(it.values[0])});
            }
        });
        padding_[s] = std::min<std::uint32_t>(trailing, 3);
    }
    // Targets wait until every segment is decoded, since a far label can point into a later one
    // whose boundaries were not known yet. The range tests must precede the bit lookup: an offset
    // beyond its segment would otherwise read the bits of the next. A target that fails gets no
    // label, and binary_segment prints a remark at the field instead.
    for (const target& t : targets)
        if (t.seg < nseg && t.offset <= prog_.segments[t.seg].bytes.size() && boundary_[first_bit_[t.seg] + t.offset])
            labels_[first_bit_[t.seg] + t.offset] = true;

    if (prog_.format != input_format::raw) {
        check_segmentation();
        return;
    }
    // Raw input carries no segment boundaries to compare, so the one test left is whether it is
    // larger than a single segment may be.
    if (nseg != 0 && prog_.segments[0].bytes.size() > prog_.max_size) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%zu bytes are more than one raw segment of at most %u: the segment boundaries cannot be "
                      "restored",
                      prog_.segments[0].bytes.size(), prog_.max_size);
        report_.warning(origin(prog_, 0), "%s", text);
        warnings_.push_back(text);
    }
}

// Decodes the segment again and adds what prepare_binary found: labels, padding and the final
// .split. It relies on those bit rows being filled and changes nothing in the decoder.
void decoder::binary_segment(std::size_t s, const std::function<void(const item&)>& each) const
{
    const std::size_t nseg = prog_.segments.size();
    const bytes& b = prog_.segments[s].bytes;
    const auto size = static_cast<std::uint32_t>(b.size());
    // Padding was counted in one-byte items of this same segment, so it cannot exceed the size.
    // With 12 bytes and a padding of 2, the items at 10 and 11 become padding.
    const std::uint32_t pad_from = size - padding_[s];
    auto define = [&](std::uint32_t offset) {
        item def;
        def.kind = item_kind::label;
        def.offset = offset;
        def.name = label_name(static_cast<std::uint32_t>(s), offset);
        each(def);
    };
    decode_run(b, 0, size, prog_.order, true, [&](item&& it) {
        // Labels stand only where items start, so each comes right before its item.
        if (labels_[first_bit_[s] + it.offset])
            define(it.offset);
        if (it.offset >= pad_from) {
            // The item is rebuilt from scratch because the zero byte may have been decoded as an
            // instruction, whose opcode would otherwise remain in it.
            it = data_item(it.offset, 0);
            it.kind = item_kind::padding;
        } else if (it.kind == item_kind::instruction && has_label_operand(it.opcode)) {
            const bool far = instruction_table[it.opcode].operands[0] == operand::label24;
            const auto target_seg = far ? static_cast<std::uint32_t>(it.values[1]) : static_cast<std::uint32_t>(s);
            const auto target = static_cast<std::uint32_t>(it.values[0]);
            char text[96];
            // Tested before the segment is looked up. In this case and the next the name stays
            // empty, and the comment carries the numbers from the field.
            if (target_seg >= nseg) {
                std::snprintf(text, sizeof text, "segment %u, offset 0x%04x: there is no segment %u", target_seg,
                              target, target_seg);
                it.comment = text;
            } else if (target > prog_.segments[target_seg].bytes.size() ||
                       !boundary_[first_bit_[target_seg] + target]) {
                std::snprintf(text, sizeof text, "segment %u, offset 0x%04x: no instruction starts there", target_seg,
                              target);
                it.comment = text;
            } else {
                // This branch repeats the conditions under which prepare_binary set the label bit,
                // so the name used here has a definition.
                it.name = label_name(target_seg, target);
                if (far) {
                    std::snprintf(text, sizeof text, "segment %u, offset 0x%04x", target_seg, target);
                    it.comment = text;
                }
            }
        }
        each(it);
    });
    // No item starts at the end offset, so a label there is not met by the run above and must be
    // defined separately, ahead of the .split.
    if (labels_[first_bit_[s] + size])
        define(size);
    if (s + 1 < nseg) {
        item split;
        split.kind = item_kind::split;
        split.offset = size;
        each(split);
    }
}

// ---- text dump ------------------------------------------------------------

namespace {

// The type is used as a table index, so callers test for the negative type of a record without a
// word first.
const char* reloc_word(int type) { return reloc_types[type].word; }

}  // namespace

// Which record defines each identifier last, and the flags and word that
// its link or abs24link fields show.
void decoder::prepare_text()
{
    std::set<std::uint32_t> seen;
    std::uint32_t next_new = 0;
    bool numbered = true;
    for (std::size_t s = 0; s < prog_.segments.size(); ++s) {
        const segment_image& seg = prog_.segments[s];
        for (std::size_t k = 0; k < seg.records.size(); ++k) {
            const dump_record& r = seg.records[k];
            // The number advances only when an identifier is new, as the right side is skipped for
            // one already seen. The order 0, 1, 0, 2 passes; 0, 2 fails because 1 was expected.
            if (seen.insert(r.identifier).second && r.identifier != next_new++)
                numbered = false;
            const reloc_type_info* info = reloc_type(static_cast<std::int16_t>(r.type));
            // Later records overwrite earlier ones, which leaves the last definition in dump
            // order.
            if (info && info->defines)
                last_def_[r.identifier] = {s, k};
            // The offset is compared with the size before subtracting, so the unsigned difference
            // cannot wrap. A field that does not fit is passed over here and reported by
            // text_segment.
            if (r.type == reloc::link && r.offset <= seg.bytes.size() && seg.bytes.size() - r.offset >= 4) {
                flags_of_[r.identifier] = seg.bytes[r.offset];
                // The link field is a flags byte, a segment byte and then the 16-bit offset, hence
                // the 2. An abs24link field starts with its offset.
                word_of_[r.identifier] = get16(&seg.bytes[r.offset + 2], prog_.order);
            }
            if (r.type == reloc::abs24link && r.offset <= seg.bytes.size() && seg.bytes.size() - r.offset >= 3)
                word_of_[r.identifier] = get16(&seg.bytes[r.offset], prog_.order);
        }
    }
    if (!numbered)
        warn("numbering", where(),
             "the identifier numbers are not in order of first use: assembler would number them otherwise");
    // Every warning comes now, before any output, since the source shows them first.
    for (std::size_t s = 0; s < prog_.segments.size(); ++s)
        text_segment(s, [](const item&) {});
    // This also ends the round of repeats for the record warnings found just above, because it
    // finishes with end_repeats.
    check_segmentation();
}

std::string decoder::where() const { return prog_.files.empty() ? std::string("input") : prog_.files[0]; }

// Walks the records in dump order while pos marks the first byte that has no item yet. The bytes
// before a record's place are decoded by fill, then the record gives its own item. A record that
// cannot be placed leaves pos alone, so its bytes come out with a later fill.
void decoder::text_segment(std::size_t s, const std::function<void(const item&)>& each)
{
    const std::size_t nseg = prog_.segments.size();
    const segment_image& seg = prog_.segments[s];
    const auto n = static_cast<std::uint32_t>(seg.bytes.size());
    // Records at offsets up to `cut` were made before this segment was cut
    // from the one before.
    const auto prev = s > 0 ? static_cast<std::uint32_t>(prog_.segments[s - 1].bytes.size()) : 0;
    // A previous segment larger than the maximum is not treated as a cut, which also keeps the
    // subtraction below from wrapping. With a maximum of 100 and 90 bytes in the previous segment,
    // cut is 10.
    const bool was_cut = s > 0 && prev <= prog_.max_size;
    const std::uint32_t cut = was_cut ? prog_.max_size - prev : 0;
    const bool last = s + 1 == nseg;
    const std::uint32_t split_at = last ? seg.last_split : n;
    char text[200];
    if (!last && seg.last_split != n) {
        std::snprintf(text, sizeof text, "segment %zu: last split at %u, but it was cut at %u", s, seg.last_split, n);
        warn("split not cut", where(), text);
    }
    if (last && seg.last_split > n) {
        std::snprintf(text, sizeof text, "segment %zu: last split at %u, beyond its %u bytes", s, seg.last_split, n);
        warn("split beyond", where(), text);
    }
    if (last && was_cut && seg.last_split != 0 && seg.last_split <= cut) {
        std::snprintf(text, sizeof text,
                      "segment %zu: last split at %u, before the cut from segment %zu at %u: cannot be restored", s,
                      seg.last_split, s - 1, cut);
        warn("split before cut", where(), text);
    }
    // The offset below which an extern placed after the cut must stand: the
    // field or label of the next record that has one. Found backwards in one
    // pass, so that a run of externs costs no more than its length.
    std::vector<std::uint32_t> bound(seg.records.size());
    std::uint32_t next_bound = n;
    for (std::size_t k = seg.records.size(); k-- > 0;) {
        // Stored before the record itself is looked at, so the bound comes from later records
        // alone. An extern followed by a label field at offset 8 gets 7, where that instruction's
        // opcode stands.
        bound[k] = next_bound;
        const dump_record& r = seg.records[k];
        const reloc_type_info* info = reloc_type(static_cast<std::int16_t>(r.type));
        if (r.type == reloc::label || r.type == reloc::link)
            next_bound = r.offset;
        else if (info && info->field != operand::none)
            next_bound = r.offset - 1;  // the opcode before the field
    }
    std::uint32_t pos = 0;
    auto emit = [&](item&& it) { each(it); };
    // Before the end of a segment that was cut stand the labels defined at
    // its very end, so its .split comes last.
    bool split_done = !last || split_at == 0 || split_at > n;
    auto place_split = [&] {
        // Tests for having reached the point rather than standing on it, and places the split
        // once.
        if (!split_done && pos >= split_at) {
            item it;
            it.kind = item_kind::split;
            it.offset = split_at;
            each(it);
            split_done = true;
        }
    };
    auto fill = [&](std::uint32_t end) {
        if (end <= pos)
            return;
        // Runs stop at the split point, where a .split must stand.
        if (!split_done && split_at >= pos && split_at <= end) {
            decode_run(seg.bytes, pos, split_at, prog_.order, false, emit);
            pos = split_at;
            place_split();
        }
        // Label instructions are refused here: in a dump they come from the abs16link and
        // abs24link records, which supply the name.
        decode_run(seg.bytes, pos, end, prog_.order, false, emit);
        pos = end;
    };
    for (std::size_t k = 0; k < seg.records.size(); ++k) {
        const dump_record& r = seg.records[k];
        const std::uint32_t off = r.offset;
        const auto def = last_def_.find(r.identifier);
        // Flags belong to the last definition of an identifier, so earlier records for it keep 0.
        const bool final_def = def != last_def_.end() && def->second == std::make_pair(s, k);
        item it;
        it.name = id_name(r.identifier);
        // The offset is shown signed, since an extern record lowered by a cut may have gone below
        // zero.
        std::snprintf(text, sizeof text, "%s @%d: %u", r.type >= 0 ? reloc_word(r.type) : "",
                      static_cast<std::int32_t>(off), r.identifier);
        it.comment = text;
        const auto flags = flags_of_.find(r.identifier);
        if (final_def && flags != flags_of_.end())
            it.flags = flags->second;
        const char* fault = nullptr;
        // Declared outside the switch because fault may point at its characters until the warning
        // is printed.
        std::string not_made;
        switch (r.type) {
        case reloc::label:
            if (off < pos || off > n) {
                fault = "lies outside the bytes not yet placed";
                break;
            }
            fill(off);
            // In the last segment a split at this same offset goes before the label, and it is
            // still due when fill had nothing to do.
            place_split();
            it.kind = item_kind::label;
            it.offset = off;
            each(it);
            break;
        case reloc::extern_: {
            place_split();
            it.kind = item_kind::extern_;
            it.offset = pos;
            it.extern_offset = static_cast<std::int32_t>(off);
            if (was_cut) {
                // The record is lowered by the cut when made before it.
                const bool early_ok = pos <= cut;
                // Placing the extern after the cut means decoding through byte cut, so that must
                // neither run into the next record's field nor past the segment.
                const bool late_ok = cut + 1 <= bound[k] && cut + 1 <= n;
                bool early = early_ok;
                const auto word = word_of_.find(r.identifier);
                // When both places are possible, the word shown by a link or abs24link field
                // decides. With 90 bytes before and a record offset of 10, a word of 100 means
                // before the cut and a word of 10 after it. If neither matches, the early place is
                // kept when it is possible.
                if (final_def && word != word_of_.end()) {
                    if (early_ok && ((off + prev) & 0xFFFF) == word->second)
                        early = true;
                    else if (late_ok && (off & 0xFFFF) == word->second)
                        early = false;
                } else if (!early_ok) {
                    early = false;
                }
                if (!early && !late_ok && !early_ok) {
                    fault = "cannot be placed before or after the cut";
                    break;
                }
                if (early) {
                    // Undoes the lowering. An offset of 40 lowered by 90 stands in the record as
                    // -50, wrapped to unsigned, and adding 90 wraps back to 40.
                    it.extern_offset = static_cast<std::int32_t>(off + prev);
                } else {
                    // Moves pos past the cut, so that the extern statement comes after the bytes
                    // that caused it.
                    fill(cut + 1);
                    place_split();
                    it.offset = pos;
                }
            }
            each(it);
            break;
        }
        case reloc::link:
            if (off < pos || off > n || n - off < reloc_types[reloc::link].width) {
                fault = "lies outside the bytes not yet placed";
                break;
            }
            {
                // .link aligns to 2 from the start of the segment it is made in.
                const std::uint32_t made_at = was_cut && off <= cut ? off + prev : off;
                if (made_at % 2 != 0) {
                    fault = "stands at an odd offset, where .link would align first";
                    break;
                }
            }
            fill(off);
            place_split();
            std::snprintf(text, sizeof text, ": flags %u, segment %u, offset 0x%04x", seg.bytes[off],
                          seg.bytes[off + 1], static_cast<unsigned>(get16(&seg.bytes[off + 2], prog_.order)));
            it.comment += text;
            it.kind = item_kind::link;
            it.offset = off;
            it.length = 4;
            each(it);
            pos = off + 4;
            break;
        case reloc::abs16link:
        case reloc::abs24link: {
            const std::uint32_t width = reloc_types[r.type].width;
            // The record points at the field, so its opcode is one byte earlier and must not have
            // been placed yet. The range tests come first because makes_field is given that byte.
            if (off < pos + 1 || off > n || n - off < width ||
                !makes_field(seg.bytes[off - 1], static_cast<std::int16_t>(r.type))) {
                not_made = "is not the field of a " + field_makers(static_cast<std::int16_t>(r.type));
                fault = not_made.c_str();
                break;
            }
            fill(off - 1);
            place_split();
            item ins;
            // Decoded directly rather than through fill, which would turn a label instruction into
            // .char. The name then comes from the record, not from the offset in the field.
            decode_instruction(seg.bytes, off - 1, n, prog_.order, ins);
            ins.name = it.name;
            ins.comment = it.comment;
            if (r.type == reloc::abs24link)
                std::snprintf(text, sizeof text, ": segment %u, offset 0x%04x", static_cast<unsigned>(ins.values[1]),
                              static_cast<unsigned>(ins.values[0]));
            else
                std::snprintf(text, sizeof text, ": offset 0x%04x", static_cast<unsigned>(ins.values[0]));
            ins.comment += text;
            each(ins);
            pos = off + width;
            break;
        }
        default:
            fault = "has a type that no statement makes";
            break;
        }
        // Reached with a fault, the record has given no item; the warning is its only trace.
        if (fault) {
            std::snprintf(text, sizeof text, "segment %zu: record %s @%d: %u %s: cannot be restored", s,
                          r.type >= 0 ? reloc_word(r.type) : "", static_cast<std::int32_t>(off), r.identifier, fault);
            warn("record", where(), text);
        }
    }
    fill(n);
    // Needed when the last record already ended at the segment's end: fill then returns at once,
    // and a split due there would still be missing.
    place_split();
    if (!last) {
        item it;
        it.kind = item_kind::split;
        it.offset = n;
        each(it);
    }
}

// ---- the whole program ----------------------------------------------------

decoder::decoder(const program& prog, reporter& report, bool source) : prog_(prog), report_(report)
{
    // The reader's warnings come first, and those found while preparing are appended.
    warnings_ = prog.warnings;
    if (prog.format == input_format::text)
        prepare_text();
    else
        prepare_binary();
    // Native and text input are the formats whose byte order must match the host, and this matters
    // only when source is to be printed.
    if (source && (prog.format == input_format::native || prog.format == input_format::text) &&
        prog.order != host_order()) {
        const std::string text = std::string("the file is ") +
                                 (prog.order == byte_order::big ? "big-endian" : "little-endian") +
                                 ": assembler gives it back only on a host of that byte order";
        report.warning(where(), "%s", text.c_str());
        warnings_.push_back(text);
    }
    // Printing decodes again; what it finds was reported above.
    quiet_ = true;
}

// The table is filled for binary formats only, so a text dump reports 0.
std::uint32_t decoder::padding(std::size_t s) const { return s < padding_.size() ? padding_[s] : 0; }

// Printing changes none of the prepared tables, so segments can be asked for in any order and more
// than once. The index must be below the number of segments.
void decoder::segment(std::size_t s, const std::function<void(const item&)>& each)
{
    if (prog_.format == input_format::text)
        text_segment(s, each);
    else
        binary_segment(s, each);
}

// Unlike the printers' use of the decoder, this keeps the items of all segments in memory
// together.
decoded_program decode_program(const program& prog, reporter& report, bool source)
{
    decoder dec(prog, report, source);
    decoded_program out;
    // Already complete at this point, since decoding the segments below adds no warnings.
    out.warnings = dec.warnings();
    for (std::size_t s = 0; s < prog.segments.size(); ++s) {
        decoded_segment seg;
        dec.segment(s, [&](const item& it) { seg.items.push_back(it); });
        out.segments.push_back(std::move(seg));
    }
    return out;
}
