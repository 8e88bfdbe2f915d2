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

constexpr int num_opcodes = static_cast<int>(std::size(instruction_table));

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

std::uint32_t instruction_length(int opcode)
{
    std::uint32_t n = 1;
    for (operand k : instruction_table[opcode].operands)
        n += operand_width(k);
    return n;
}

bool is_label_operand(operand k) { return k == operand::label16 || k == operand::label24; }

bool has_label_operand(int opcode) { return is_label_operand(instruction_table[opcode].operands[0]); }

std::uint32_t get16(const std::uint8_t* p, byte_order o)
{
    return o == byte_order::big ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t get32(const std::uint8_t* p, byte_order o)
{
    return o == byte_order::big ? get16(p, o) << 16 | get16(p + 2, o) : get16(p + 2, o) << 16 | get16(p, o);
}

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
    if (op >= num_opcodes || instruction_length(op) > end - pos)
        return false;
    it = item{};
    it.kind = item_kind::instruction;
    it.offset = pos;
    it.opcode = op;
    it.length = instruction_length(op);
    std::uint32_t p = pos + 1;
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
            it.values[k++] = static_cast<std::int32_t>(get32(&b[p], o));
            break;
        case operand::label16:
            it.values[0] = get16(&b[p], o);
            break;
        case operand::label24:
            it.values[0] = get16(&b[p], o);
            it.values[1] = b[p + 2];
            break;
        }
        p += operand_width(kind);
    }
    return true;
}

// Bytes [pos, end) as instructions where they decode, else .char; label
// instructions only when `labels` allows them.
void decode_run(const bytes& b, std::uint32_t pos, std::uint32_t end, byte_order o, bool labels,
                std::vector<item>& out)
{
    while (pos < end) {
        item it;
        if (decode_instruction(b, pos, end, o, it) && (labels || !has_label_operand(it.opcode))) {
            pos += it.length;
            out.push_back(std::move(it));
            continue;
        }
        it = data_item(pos, b[pos]);
        if (b[pos] < num_opcodes && instruction_length(b[pos]) > end - pos && end == b.size())
            it.comment = std::string(instruction_table[b[pos]].mnemonic) + " cut by the segment's end";
        out.push_back(std::move(it));
        ++pos;
    }
}

// The writer's padding: up to three zero bytes at the end that are items of
// their own.
void mark_padding(std::vector<item>& items)
{
    int marked = 0;
    for (auto it = items.rbegin(); it != items.rend() && marked < 3; ++it, ++marked) {
        const bool zero = it->length == 1 && it->values[0] == 0 &&
                          (it->kind == item_kind::data || (it->kind == item_kind::instruction && it->opcode == 0));
        if (!zero)
            break;
        *it = data_item(it->offset, 0);
        it->kind = item_kind::padding;
    }
}

std::uint32_t padding_of(const std::vector<item>& items)
{
    std::uint32_t n = 0;
    for (const item& it : items)
        n += it.kind == item_kind::padding;
    return n;
}

// Neighbours that fit in one segment were never cut apart by the assembler,
// and no segment outgrows the target.
void check_segmentation(const program& prog, const std::vector<std::uint32_t>& sizes, reporter& report,
                        decoded_program& dec)
{
    auto warn = [&](const std::string& where, const std::string& text) {
        report.warning(where, "%s", text.c_str());
        dec.warnings.push_back(text);
    };
    char text[256];
    for (std::size_t j = 0; j < sizes.size(); ++j) {
        if (sizes[j] > prog.max_size) {
            std::snprintf(text, sizeof text, "segment %zu holds %u bytes, more than the target's %u", j, sizes[j],
                          prog.max_size);
            warn(prog.segments[j].origin, text);
        }
        if (j > 0 && std::uint64_t(sizes[j - 1]) + sizes[j] <= prog.max_size) {
            std::snprintf(text, sizeof text,
                          "segments %zu and %zu hold %llu bytes together and would fit in one of %u: assembler "
                          "would not have cut them apart",
                          j - 1, j, static_cast<unsigned long long>(std::uint64_t(sizes[j - 1]) + sizes[j]),
                          prog.max_size);
            warn(prog.segments[j].origin, text);
        }
    }
}

// ---- raw, native, Palm OS and calculator segments -------------------------

void decode_binary(const program& prog, reporter& report, decoded_program& dec)
{
    const std::size_t nseg = prog.segments.size();
    std::vector<std::vector<item>> items(nseg);
    std::vector<std::vector<bool>> boundary(nseg);
    for (std::size_t s = 0; s < nseg; ++s) {
        const bytes& b = prog.segments[s].bytes;
        decode_run(b, 0, static_cast<std::uint32_t>(b.size()), prog.order, true, items[s]);
        mark_padding(items[s]);
        boundary[s].assign(b.size() + 1, false);
        boundary[s][b.size()] = true;
        for (const item& it : items[s])
            boundary[s][it.offset] = true;
    }
    // Every target that is an instruction boundary gets a label.
    std::vector<std::set<std::uint32_t>> labels(nseg);
    for (std::size_t s = 0; s < nseg; ++s) {
        for (item& it : items[s]) {
            if (it.kind != item_kind::instruction || !has_label_operand(it.opcode))
                continue;
            const bool far = instruction_table[it.opcode].operands[0] == operand::label24;
            const auto target_seg = far ? static_cast<std::uint32_t>(it.values[1]) : static_cast<std::uint32_t>(s);
            const auto target = static_cast<std::uint32_t>(it.values[0]);
            char text[96];
            if (target_seg >= nseg) {
                std::snprintf(text, sizeof text, "segment %u, offset 0x%04x: there is no segment %u", target_seg,
                              target, target_seg);
                it.comment = text;
            } else if (target >= boundary[target_seg].size() || !boundary[target_seg][target]) {
                std::snprintf(text, sizeof text, "segment %u, offset 0x%04x: no instruction starts there", target_seg,
                              target);
                it.comment = text;
            } else {
                it.name = label_name(target_seg, target);
                if (far) {
                    std::snprintf(text, sizeof text, "segment %u, offset 0x%04x", target_seg, target);
                    it.comment = text;
                }
                labels[target_seg].insert(target);
            }
        }
    }
    std::vector<std::uint32_t> sizes;
    for (std::size_t s = 0; s < nseg; ++s) {
        decoded_segment seg;
        auto next = labels[s].begin();
        for (item& it : items[s]) {
            for (; next != labels[s].end() && *next <= it.offset; ++next) {
                item def;
                def.kind = item_kind::label;
                def.offset = *next;
                def.name = label_name(static_cast<std::uint32_t>(s), *next);
                seg.items.push_back(std::move(def));
            }
            seg.items.push_back(std::move(it));
        }
        for (; next != labels[s].end(); ++next) {
            item def;
            def.kind = item_kind::label;
            def.offset = *next;
            def.name = label_name(static_cast<std::uint32_t>(s), *next);
            seg.items.push_back(std::move(def));
        }
        const auto size = static_cast<std::uint32_t>(prog.segments[s].bytes.size());
        if (s + 1 < nseg) {
            item split;
            split.kind = item_kind::split;
            split.offset = size;
            seg.items.push_back(split);
        }
        sizes.push_back(size);
        dec.segments.push_back(std::move(seg));
    }
    if (prog.format == input_format::raw) {
        if (!sizes.empty() && sizes[0] > prog.max_size) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%u bytes are more than one raw segment of at most %u: the segment boundaries cannot be "
                          "restored",
                          sizes[0], prog.max_size);
            report.warning(prog.segments[0].origin, "%s", text);
            dec.warnings.push_back(text);
        }
        return;
    }
    check_segmentation(prog, sizes, report, dec);
}

// ---- text dump ------------------------------------------------------------

struct dump_builder {
    const program& prog;
    reporter& report;
    decoded_program& dec;

    void warn(const std::string& text)
    {
        report.warning(prog.files.empty() ? std::string("input") : prog.files[0], "%s", text.c_str());
        dec.warnings.push_back(text);
    }

    void build()
    {
        const std::size_t nseg = prog.segments.size();
        // Which record defines each identifier last, and the flags and word
        // that its link or abs24link fields show.
        std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> last_def;
        std::map<std::uint32_t, int> flags_of;
        std::map<std::uint32_t, std::uint32_t> word_of;
        std::set<std::uint32_t> seen;
        std::uint32_t next_new = 0;
        bool numbered = true;
        for (std::size_t s = 0; s < nseg; ++s) {
            const segment_image& seg = prog.segments[s];
            for (std::size_t k = 0; k < seg.records.size(); ++k) {
                const dump_record& r = seg.records[k];
                if (seen.insert(r.identifier).second && r.identifier != next_new++)
                    numbered = false;
                if (r.type == 0 || r.type == 1)
                    last_def[r.identifier] = {s, k};
                if (r.type == 2 && r.offset <= seg.bytes.size() && seg.bytes.size() - r.offset >= 4) {
                    flags_of[r.identifier] = seg.bytes[r.offset];
                    word_of[r.identifier] = get16(&seg.bytes[r.offset + 2], prog.order);
                }
                if (r.type == 7 && r.offset <= seg.bytes.size() && seg.bytes.size() - r.offset >= 3)
                    word_of[r.identifier] = get16(&seg.bytes[r.offset], prog.order);
            }
        }
        if (!numbered)
            warn("the identifier numbers are not in order of first use: assembler would number them otherwise");

        std::vector<std::uint32_t> sizes;
        for (std::size_t s = 0; s < nseg; ++s) {
            const segment_image& seg = prog.segments[s];
            const auto n = static_cast<std::uint32_t>(seg.bytes.size());
            sizes.push_back(n);
            // Records at offsets up to `cut` were made before this segment
            // was cut from the one before.
            const std::uint32_t prev = s > 0 ? sizes[s - 1] : 0;
            const bool was_cut = s > 0 && prev <= prog.max_size;
            const std::uint32_t cut = was_cut ? prog.max_size - prev : 0;
            const bool last = s + 1 == nseg;
            const std::uint32_t split_at = last ? seg.last_split : n;
            char text[200];
            if (!last && seg.last_split != n) {
                std::snprintf(text, sizeof text, "segment %zu: last split at %u, but it was cut at %u", s,
                              seg.last_split, n);
                warn(text);
            }
            if (last && seg.last_split > n) {
                std::snprintf(text, sizeof text, "segment %zu: last split at %u, beyond its %u bytes", s,
                              seg.last_split, n);
                warn(text);
            }
            if (last && was_cut && seg.last_split != 0 && seg.last_split <= cut) {
                std::snprintf(text, sizeof text,
                              "segment %zu: last split at %u, before the cut from segment %zu at %u: cannot be "
                              "restored",
                              s, seg.last_split, s - 1, cut);
                warn(text);
            }
            decoded_segment out;
            std::uint32_t pos = 0;
            // Before the end of a segment that was cut stand the labels defined
            // at its very end, so its .split comes last.
            bool split_done = !last || split_at == 0 || split_at > n;
            auto place_split = [&] {
                if (!split_done && pos >= split_at) {
                    item it;
                    it.kind = item_kind::split;
                    it.offset = split_at;
                    out.items.push_back(it);
                    split_done = true;
                }
            };
            auto fill = [&](std::uint32_t end) {
                if (end <= pos)
                    return;
                // Runs stop at the split point, where a .split must stand.
                if (!split_done && split_at >= pos && split_at <= end) {
                    decode_run(seg.bytes, pos, split_at, prog.order, false, out.items);
                    pos = split_at;
                    place_split();
                }
                decode_run(seg.bytes, pos, end, prog.order, false, out.items);
                pos = end;
            };
            for (std::size_t k = 0; k < seg.records.size(); ++k) {
                const dump_record& r = seg.records[k];
                const std::uint32_t off = r.offset;
                const bool final_def = last_def.count(r.identifier) && last_def[r.identifier] == std::make_pair(s, k);
                item it;
                it.name = id_name(r.identifier);
                std::snprintf(text, sizeof text, "%s @%d: %u",
                              r.type >= 0 ? reloc_word(r.type) : "", static_cast<std::int32_t>(off), r.identifier);
                it.comment = text;
                if (final_def && flags_of.count(r.identifier))
                    it.flags = flags_of[r.identifier];
                const char* fault = nullptr;
                switch (r.type) {
                case 0:
                    if (off < pos || off > n) {
                        fault = "lies outside the bytes not yet placed";
                        break;
                    }
                    fill(off);
                    place_split();
                    it.kind = item_kind::label;
                    it.offset = off;
                    out.items.push_back(std::move(it));
                    break;
                case 1: {
                    place_split();
                    it.kind = item_kind::extern_;
                    it.offset = pos;
                    it.extern_offset = static_cast<std::int32_t>(off);
                    if (was_cut) {
                        // The record is lowered by the cut when made before it.
                        std::uint32_t bound = n;
                        for (std::size_t m = k + 1; m < seg.records.size(); ++m) {
                            const int t = seg.records[m].type;
                            if (t == 0 || t == 2) {
                                bound = seg.records[m].offset;
                                break;
                            }
                            if (t == 5 || t == 7) {
                                bound = seg.records[m].offset - 1;
                                break;
                            }
                        }
                        const bool early_ok = pos <= cut;
                        const bool late_ok = cut + 1 <= bound && cut + 1 <= n;
                        bool early = early_ok;
                        if (final_def && word_of.count(r.identifier)) {
                            const std::uint32_t word = word_of[r.identifier];
                            if (early_ok && ((off + prev) & 0xFFFF) == word)
                                early = true;
                            else if (late_ok && (off & 0xFFFF) == word)
                                early = false;
                        } else if (!early_ok) {
                            early = false;
                        }
                        if (!early && !late_ok && !early_ok) {
                            fault = "cannot be placed before or after the cut";
                            break;
                        }
                        if (early) {
                            it.extern_offset = static_cast<std::int32_t>(off + prev);
                        } else {
                            fill(cut + 1);
                            place_split();
                            it.offset = pos;
                        }
                    }
                    out.items.push_back(std::move(it));
                    break;
                }
                case 2:
                    if (off < pos || off > n || n - off < 4) {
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
                                  seg.bytes[off + 1], static_cast<unsigned>(get16(&seg.bytes[off + 2], prog.order)));
                    it.comment += text;
                    it.kind = item_kind::link;
                    it.offset = off;
                    it.length = 4;
                    out.items.push_back(std::move(it));
                    pos = off + 4;
                    break;
                case 5:
                case 7: {
                    const std::uint32_t width = r.type == 7 ? 3 : 2;
                    const int op_a = r.type == 7 ? 6 : 39, op_b = r.type == 7 ? 47 : 40;
                    if (off < pos + 1 || off > n || n - off < width ||
                        (seg.bytes[off - 1] != op_a && seg.bytes[off - 1] != op_b)) {
                        fault = r.type == 7 ? "is not the field of a call or ldlbl"
                                            : "is not the field of a jmp or bra";
                        break;
                    }
                    fill(off - 1);
                    place_split();
                    item ins;
                    decode_instruction(seg.bytes, off - 1, n, prog.order, ins);
                    ins.name = it.name;
                    ins.comment = it.comment;
                    if (r.type == 7)
                        std::snprintf(text, sizeof text, ": segment %u, offset 0x%04x",
                                      static_cast<unsigned>(ins.values[1]), static_cast<unsigned>(ins.values[0]));
                    else
                        std::snprintf(text, sizeof text, ": offset 0x%04x", static_cast<unsigned>(ins.values[0]));
                    ins.comment += text;
                    out.items.push_back(std::move(ins));
                    pos = off + width;
                    break;
                }
                default:
                    fault = "has a type that no statement makes";
                    break;
                }
                if (fault) {
                    std::snprintf(text, sizeof text, "segment %zu: record %s @%d: %u %s: cannot be restored", s,
                                  r.type >= 0 ? reloc_word(r.type) : "", static_cast<std::int32_t>(off),
                                  r.identifier, fault);
                    warn(text);
                }
            }
            fill(n);
            place_split();
            if (!last) {
                item it;
                it.kind = item_kind::split;
                it.offset = n;
                out.items.push_back(it);
            }
            dec.segments.push_back(std::move(out));
        }
        check_segmentation(prog, sizes, report, dec);
    }

    static const char* reloc_word(int type) { return reloc_types[type].word; }
};

}  // namespace

decoded_program decode_program(const program& prog, reporter& report, bool source)
{
    decoded_program dec;
    dec.warnings = prog.warnings;
    if (prog.format == input_format::text)
        dump_builder{prog, report, dec}.build();
    else
        decode_binary(prog, report, dec);
    if (source && (prog.format == input_format::native || prog.format == input_format::text) &&
        prog.order != host_order()) {
        const std::string text = std::string("the file is ") +
                                 (prog.order == byte_order::big ? "big-endian" : "little-endian") +
                                 ": assembler gives it back only on a host of that byte order";
        report.warning(prog.files.empty() ? std::string("input") : prog.files[0], "%s", text.c_str());
        dec.warnings.push_back(text);
    }
    return dec;
}

std::uint32_t padding_bytes(const decoded_segment& seg) { return padding_of(seg.items); }
