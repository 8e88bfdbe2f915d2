// Relocation records as segments keep them: 6 bytes each, side lists for
// what does not fit, and a stream of source positions that only messages read.
#include "code_object.h"
#include "diagnostics.h"

#include <algorithm>
#include <cstring>

namespace {

// A line past 2^40 (a source of over a terabyte) is named as 2^40 - 1, so an
// entry takes at most 6 bytes for its line.
constexpr line_number most_line = (line_number{1} << 40) - 1;

std::size_t put_varint(std::uint8_t* to, std::uint64_t value)
{
    std::size_t n = 0;
    for (; value >= 0x80; value >>= 7)
        to[n++] = static_cast<std::uint8_t>(value | 0x80);
    to[n++] = static_cast<std::uint8_t>(value);
    return n;
}

// A varint from [*at, end); past the end or past 64 bits it stops, so that
// no stream can make it read further.
std::uint64_t get_varint(const std::uint8_t* bytes, std::size_t& at, std::size_t end)
{
    std::uint64_t value = 0;
    for (unsigned shift = 0; at < end && shift < 64; shift += 7) {
        const std::uint8_t b = bytes[at++];
        value |= std::uint64_t{b & 0x7Fu} << shift;
        if (b < 0x80)
            break;
    }
    return value;
}

// Differences of either sign, small ones in few bytes.
std::uint64_t zigzag(line_number from, line_number to)
{
    const auto d = static_cast<std::int64_t>(to - from);
    return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
}

line_number unzigzag(line_number from, std::uint64_t z) { return from + ((z >> 1) ^ (0 - (z & 1))); }

// An entry: most records stand 0 to 3 lines after the one before, at a
// column below 32, and take one byte, 0LLCCCCC. Any other takes 1MCCCCCC:
// the column's low 6 bits, its higher bits as a varint after it when M is
// set, then the line as a zigzag varint of its difference.
constexpr std::uint8_t long_entry = 0x80;
constexpr std::uint8_t more_column = 0x40;

void append_position(position_stream& s, source_position where)
{
    const line_number line = std::min(where.line, most_line);
    std::uint8_t entry[16];
    std::size_t n = 1;
    if (line >= s.last_line && line - s.last_line <= 3 && where.column < 32) {
        entry[0] = static_cast<std::uint8_t>((line - s.last_line) << 5 | where.column);
    } else {
        entry[0] = static_cast<std::uint8_t>(long_entry | (where.column & 0x3F));
        if (where.column >= 0x40) {
            entry[0] |= more_column;
            n += put_varint(entry + n, where.column >> 6);
        }
        n += put_varint(entry + n, zigzag(s.last_line, line));
    }
    if (s.bytes.size() - s.size < n) {
        std::size_t room = s.bytes.size() == 0 ? 16 : s.bytes.size();
        while (room - s.size < n)
            room *= 2;
        s.bytes.resize(room);
    }
    std::memcpy(s.bytes.data() + s.size, entry, n);
    s.size += n;
    s.last_line = line;
}

bool fits_record(const relocation_data& r) { return r.offset <= 0xFFFF && r.target_offset == 0; }

relocation_data unpack(const packed_relocation& p)
{
    relocation_data r;
    r.type = p.type();
    r.identifier = p.identifier();
    r.offset = p.offset;
    return r;
}

// The first entry of a side list for record `index` or a later one.
template <typename Entry>
typename std::vector<Entry>::const_iterator side_at(const std::vector<Entry>& side, std::uint32_t index)
{
    return std::lower_bound(side.begin(), side.end(), index, [](const Entry& e, std::uint32_t i) { return e.index < i; });
}

// The entries of a side list for the records from `first` on, with their
// indices counted from `first`, leave `from` for the end of `to`.
template <typename Entry>
void move_side_entries(std::vector<Entry>& from, std::vector<Entry>& to, std::uint32_t first)
{
    const auto moved = from.begin() + (side_at(from, first) - from.cbegin());
    for (auto e = moved; e != from.end(); ++e)
        e->index -= first;
    to.assign(moved, from.end());
    from.erase(moved, from.end());
}

}  // namespace

relocation_data record_at(const segment& seg, std::uint32_t index)
{
    relocation_data r = unpack(seg.labels[index]);
    const std::vector<wide_relocation>& wide = seg.extras->wide;
    if (const auto w = side_at(wide, index); w != wide.end() && w->index == index) {
        r.offset = w->offset;
        r.target_offset = w->target_offset;
    }
    const std::vector<record_flags>& flagged = seg.extras->flagged;
    if (const auto f = side_at(flagged, index); f != flagged.end() && f->index == index)
        r.flags = f->flags;
    return r;
}

source_position position_cursor::at(std::uint32_t index)
{
    if (!seg_->extras)
        return {};
    const position_stream& s = seg_->extras->positions;
    if (index + 1 < read_)
        *this = position_cursor(*seg_);
    const std::uint8_t* bytes = s.bytes.data();
    while (read_ <= index && byte_ < s.size) {
        const std::uint8_t first = bytes[byte_++];
        if (first < long_entry) {
            line_ += first >> 5;
            column_ = first & 0x1Fu;
        } else {
            std::uint64_t column = first & 0x3Fu;
            if (first & more_column)
                column |= get_varint(bytes, byte_, s.size) << 6;
            column_ = static_cast<std::uint32_t>(column);
            line_ = unzigzag(line_, get_varint(bytes, byte_, s.size));
        }
        ++read_;
    }
    return read_ == index + 1 ? source_position{line_, column_} : source_position{};
}

source_position record_position(const segment& seg, std::uint32_t index) { return position_cursor(seg).at(index); }

void write_relocation(code_object* obj, const relocation_data& relocation, source_position where)
{
    segment* seg = obj->current_seg;
    // The list itself says how much room it has: a split segment gives back
    // the room behind its records while labels_alloc keeps counting it.
    if (seg->num_labels >= seg->labels.size()) {
        if (seg->num_labels >= seg->labels_alloc) {
            if (seg->labels_alloc > UINT32_MAX / 2)
                fatal("Out of memory!");
            seg->labels_alloc = seg->labels_alloc == 0 ? 8 : seg->labels_alloc * 2;
        }
        seg->labels.resize(seg->labels_alloc);
    }
    if (!seg->extras)
        seg->extras = std::make_unique<record_extras>();
    seg->labels[seg->num_labels].set(relocation.type, relocation.identifier,
                                     static_cast<std::uint16_t>(relocation.offset));
    if (!fits_record(relocation))
        seg->extras->wide.push_back({seg->num_labels, relocation.offset, relocation.target_offset});
    if (relocation.flags != 0)
        seg->extras->flagged.push_back({seg->num_labels, relocation.flags});
    append_position(seg->extras->positions, where);
    ++seg->num_labels;
}

void move_records_after_split(segment& from, segment& to, std::uint32_t lowered)
{
    const std::uint32_t first = from.last_reloc_split;
    if (const std::uint32_t moved = from.num_labels - first; moved != 0) {
        for (std::uint32_t i = first; i < from.num_labels; ++i)
            from.labels[i].offset = static_cast<std::uint16_t>(from.labels[i].offset - lowered);
        std::vector<wide_relocation>& wide = from.extras->wide;
        for (auto w = wide.begin() + (side_at(wide, first) - wide.cbegin()); w != wide.end(); ++w)
            w->offset -= lowered;

        // The tail is a new segment: its records, side entries and positions
        // come first, as they were. Room of a page or more goes on with them.
        split_room(from.labels, to.labels, first, moved, 8);
        to.labels_alloc = static_cast<std::uint32_t>(to.labels.size());
        to.num_labels = moved;
        to.extras = std::make_unique<record_extras>();
        move_side_entries(wide, to.extras->wide, first);
        move_side_entries(from.extras->flagged, to.extras->flagged, first);

        position_stream& ps = from.extras->positions;
        position_stream& pt = to.extras->positions;
        const std::size_t bytes = ps.size - ps.split_at;
        split_room(ps.bytes, pt.bytes, ps.split_at, bytes, bytes);
        pt.size = bytes;
        pt.first_base = pt.split_base = ps.split_base;
        pt.last_line = ps.last_line;
        ps.size = ps.split_at;
        ps.last_line = ps.split_base;
        from.num_labels = first;
    }
    // A split segment never receives another record: the room behind the
    // ones it keeps goes back, though labels_alloc still counts it.
    if (from.labels_alloc != 0)
        from.labels.resize(std::max<std::uint32_t>(from.num_labels, 1));
    if (from.extras) {
        from.extras->wide.shrink_to_fit();
        from.extras->flagged.shrink_to_fit();
        position_stream& ps = from.extras->positions;
        ps.bytes.resize(std::max<std::size_t>(ps.size, 1));
    }
}
