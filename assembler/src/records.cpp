// Relocation records as segments keep them: an entry of a few bytes each in
// a stream, side lists for what is seldom there, and a stream of source
// positions that only messages read.
#include "code_object.h"
#include "diagnostics.h"

#include <algorithm>
#include <bit>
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

// Differences of either sign, small ones in few bytes: of lines, and of the
// offsets of records.
std::uint64_t zigzag(line_number from, line_number to)
{
    const auto d = static_cast<std::int64_t>(to - from);
    return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
}

line_number unzigzag(line_number from, std::uint64_t z) { return from + ((z >> 1) ^ (0 - (z & 1))); }

// Room for n more bytes after the `size` of a stream, its room doubling from 16.
void reserve_bytes(grow_array<std::uint8_t>& bytes, std::size_t size, std::size_t n)
{
    if (bytes.size() - size < n) {
        std::size_t room = bytes.size() == 0 ? 16 : bytes.size();
        while (room - size < n)
            room *= 2;
        bytes.resize(room);
    }
}

// An entry: most records stand 0 to 3 lines after the one before, at a
// column below 32, and take one byte, 0LLCCCCC. Any other takes 1MCCCCCC:
// the column's low 6 bits, its higher bits as a varint after it when M is
// set, then the line as a zigzag varint of its difference.
constexpr std::uint8_t long_entry = 0x80;
constexpr std::uint8_t more_column = 0x40;

void append_position(position_stream& s, source_position where)
{
    const line_number line = std::min(where.line, most_line);
    reserve_bytes(s.bytes, s.size, 16);
    std::uint8_t* const entry = s.bytes.data() + s.size;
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
    s.size += n;
    s.last_line = line;
}

// The entry of a record whose offset steps from `last`, at `entry`, which
// has room for the longest entry.
std::size_t encode_record(std::uint8_t* entry, const relocation_data& r, std::uint32_t last)
{
    const std::uint32_t identifier = r.identifier & (max_identifiers - 1);
    const auto length = static_cast<unsigned>(std::bit_width(identifier | 1u) + 7) / 8;
    const std::uint32_t step = r.offset - last;
    const unsigned short_step = step < record_step_follows ? step : record_step_follows;
    entry[0] = static_cast<std::uint8_t>((r.type & 7u) << 5 | (length - 1) << 3 | short_step);
    // All four bytes, the ones past `length` to be written over.
    std::uint32_t word = identifier;
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    std::memcpy(entry + 1, &word, sizeof word);
    std::size_t n = 1 + length;
    // Zigzag: an offset below the one before (an extern's, say) is a small
    // step too. Two offsets are less than 2^32 apart: 5 bytes at most.
    if (short_step == record_step_follows) [[unlikely]]
        n += put_varint(entry + n, zigzag(last, r.offset));
    return n;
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

std::uint32_t record_offset_varint(const std::uint8_t* bytes, std::size_t& at, std::uint32_t last)
{
    // The encoder wrote at most 5 bytes; none is read past them.
    return static_cast<std::uint32_t>(unzigzag(last, get_varint(bytes, at, at + 5)));
}

relocation_data record_at(const segment& seg, std::uint32_t index)
{
    for (auto r = records_of(seg).begin(); r.index() < seg.num_labels; ++r)
        if (r.index() == index)
            return *r;
    return {};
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
    if (seg->num_labels >= seg->labels_alloc) {
        if (seg->labels_alloc > UINT32_MAX / 2)
            fatal("Out of memory!");
        seg->labels_alloc = seg->labels_alloc == 0 ? 8 : seg->labels_alloc * 2;
    }
    if (!seg->extras)
        seg->extras = std::make_unique<record_extras>();
    record_extras& extras = *seg->extras;
    record_stream& records = extras.records;
    reserve_bytes(records.bytes, records.size, longest_record_entry + record_slack);
    records.size += encode_record(records.bytes.data() + records.size, relocation, records.last_offset);
    records.last_offset = relocation.offset;
    if (relocation.target_offset != 0)
        extras.wide.push_back({seg->num_labels, relocation.target_offset});
    if (relocation.flags != 0)
        extras.flagged.push_back({seg->num_labels, relocation.flags});
    append_position(extras.positions, where);
    ++seg->num_labels;
}

void move_records_after_split(segment& from, segment& to, std::uint32_t lowered)
{
    const std::uint32_t first = from.last_reloc_split;
    if (const std::uint32_t moved = from.num_labels - first; moved != 0) {
        // The tail is a new segment: its records, side entries and positions
        // come first, as they were. Offsets step from one record to the
        // next, so lowering the one the first steps from lowers them all.
        // Room of a page or more goes on with them.
        to.extras = std::make_unique<record_extras>();
        record_stream& rs = from.extras->records;
        record_stream& rt = to.extras->records;
        const std::size_t entries = rs.size - rs.split_at;
        split_room(rs.bytes, rt.bytes, rs.split_at, entries, entries + record_slack, record_slack);
        rt.size = entries;
        rt.first_base = rt.split_base = rs.split_base - lowered;
        rt.last_offset = rs.last_offset - lowered;
        rs.size = rs.split_at;
        rs.last_offset = rs.split_base;
        to.labels_alloc = 8;
        while (to.labels_alloc < moved)
            to.labels_alloc *= 2;
        to.num_labels = moved;
        move_side_entries(from.extras->wide, to.extras->wide, first);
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
    if (from.extras) {
        record_stream& rs = from.extras->records;
        rs.bytes.resize(rs.size + record_slack);
        from.extras->wide.shrink_to_fit();
        from.extras->flagged.shrink_to_fit();
        position_stream& ps = from.extras->positions;
        ps.bytes.resize(std::max<std::size_t>(ps.size, 1));
    }
}
