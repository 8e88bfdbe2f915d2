#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t past_32_bits = (std::uint64_t{1} << 32) + 7;
constexpr std::uint64_t most_line = (std::uint64_t{1} << 40) - 1;
constexpr std::uint32_t largest_identifier = max_identifiers - 1;

struct written {
    relocation_data rec;
    source_position where;
};

relocation_data make(std::uint8_t type, std::int16_t flags, std::uint32_t identifier, std::uint32_t offset,
                     std::int32_t target)
{
    relocation_data r;
    r.type = type;
    r.flags = flags;
    r.identifier = identifier;
    r.offset = offset;
    r.target_offset = target;
    return r;
}

void expect_same(const relocation_data& got, const relocation_data& want)
{
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.identifier, want.identifier);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.target_offset, want.target_offset);
}

// Every field at both ends of what it may hold, with records that need the
// side list between ones that do not.
const written limits[] = {
    {make(reloc::label, -32768, 0, 0, 0), {1, 1}},
    {make(reloc::label, 32767, largest_identifier, 0xFFFF, 0), {past_32_bits, 0}},
    {make(reloc::extern_, -1, largest_identifier, UINT32_MAX, -1), {past_32_bits, 4000000000u}},
    {make(reloc::link, 0, 7, 0xFFFF, 0), {past_32_bits + 1, 9}},
    {make(reloc::abs24link, 0, largest_identifier, 65297, INT32_MIN), {most_line, UINT32_MAX}},
    {make(reloc::rel8link, 0, 1, 3, 0), {2, 300}},  // a line before the one of the record before
    {make(reloc::extern_, 2, 3, 0, 0), {2, 1}},     // an extern at 0 needs no offset entry
    {make(reloc::rel32link, 0, largest_identifier, 0x10000, INT32_MAX), {most_line, 1}},
    {make(reloc::abs16link, 0, 5, 12, 0), {most_line, 0}},
    // Identifiers at each edge of 1 to 4 bytes, offsets stepping 6 (the
    // longest short step), 7 (the shortest that follows), 0, back, and far.
    {make(reloc::rel16link, 0, 0xFF, 18, 0), {3, 2}},
    {make(reloc::rel16link, 0, 0x100, 25, 0), {3, 3}},
    {make(reloc::link, 0, 0xFFFF, 25, 0), {3, 4}},
    {make(reloc::label, 0, 0x10000, 24, 0), {4, 4}},
    {make(reloc::rel8link, 0, 0xFFFFFF, UINT32_MAX - 2, 0), {4, 5}},
    {make(reloc::abs16link, 0, 0x1000000, 0, 0), {5, 5}},
};

TEST(Records, KeepEveryFieldAtItsLimits)
{
    auto obj = code_object_new();
    for (const written& w : limits)
        write_relocation(obj.get(), w.rec, w.where);
    const segment& seg = *obj->current_seg;
    ASSERT_EQ(seg.num_labels, std::size(limits));
    std::uint32_t i = 0;
    for (const relocation_data rec : records_of(seg)) {
        SCOPED_TRACE("record " + std::to_string(i));
        expect_same(rec, limits[i].rec);
        expect_same(record_at(seg, i), limits[i].rec);
        const source_position at = record_position(seg, i);
        EXPECT_EQ(at.line, limits[i].where.line);
        EXPECT_EQ(at.column, limits[i].where.column);
        ++i;
    }
    EXPECT_EQ(i, std::size(limits));
    // The records with a target offset, and no others, are in the side list
    // of target offsets, and those with flags in the list of flags.
    EXPECT_EQ(seg.extras->wide.size(), 3u);
    EXPECT_EQ(seg.extras->flagged.size(), 4u);
}

// Records of a statement or of nearby ones, naming any of the first 256
// identifiers, take 2 bytes each; one with a larger identifier or a farther
// step takes only what those need.
TEST(Records, NearbyRecordsTakeAFewBytesEach)
{
    auto obj = code_object_new();
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        offset += i % 7;
        write_relocation(obj.get(), make(reloc::rel16link, 0, i % 256, offset, 0), {1, 0});
    }
    const segment& seg = *obj->current_seg;
    EXPECT_EQ(seg.extras->records.size, 2000u);
    write_relocation(obj.get(), make(reloc::rel16link, 0, 0x12345, offset + 300, 0), {1, 0});
    EXPECT_EQ(seg.extras->records.size, 2000u + 1 + 3 + 2);
    offset = 0;
    std::uint32_t i = 0;
    for (const relocation_data rec : records_of(seg)) {
        if (i == 1000)
            break;
        offset += i % 7;
        ASSERT_EQ(rec.offset, offset) << "record " << i;
        ASSERT_EQ(rec.identifier, i % 256) << "record " << i;
        ++i;
    }
    EXPECT_EQ(record_at(seg, 1000).identifier, 0x12345u);
    EXPECT_EQ(record_at(seg, 1000).offset, offset + 300);
}

// Positions on both sides of each edge of the one-byte entry: 3 lines on and
// 4, a line back, columns 31, 32, 63 and 64, and the largest of each.
TEST(Records, PositionsAtTheEdgesOfTheShortEntry)
{
    const source_position positions[] = {{1, 0},  {1, 31}, {4, 31},  {8, 0},          {7, 5},         {7, 32},
                                         {7, 63}, {7, 64}, {10, 31}, {10, UINT32_MAX}, {most_line, 0}, {most_line, 31},
                                         {3, 31}, {6, 0}};
    auto obj = code_object_new();
    for (const source_position& p : positions)
        write_relocation(obj.get(), make(reloc::label, 0, 1, 0, 0), p);
    const segment& seg = *obj->current_seg;
    position_cursor cursor(seg);
    for (std::uint32_t i = 0; i < std::size(positions); ++i) {
        const source_position at = cursor.at(i);
        EXPECT_EQ(at.line, positions[i].line) << "record " << i;
        EXPECT_EQ(at.column, positions[i].column) << "record " << i;
    }
}

// Records a few lines apart at small columns, as most programs have them,
// take a byte each for their positions.
TEST(Records, NearbyPositionsTakeAByteEach)
{
    auto obj = code_object_new();
    line_number line = 1;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        line += i % 4;
        write_relocation(obj.get(), make(reloc::link, 0, i, 0, 0), {line, i % 32});
    }
    const segment& seg = *obj->current_seg;
    EXPECT_EQ(seg.extras->positions.size, 1000u);
    position_cursor cursor(seg);
    line = 1;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        line += i % 4;
        const source_position at = cursor.at(i);
        ASSERT_EQ(at.line, line) << "record " << i;
        ASSERT_EQ(at.column, i % 32) << "record " << i;
    }
}

class RecordSplits : public assembler_test {
protected:
    segment& seg(std::uint32_t i) { return *obj->data.at(i); }

    // A target offset (so an entry in the side list of offsets) at every
    // third record and flags (so one in the list of flags) at every fourth,
    // each record at a line and column of its own.
    static std::int32_t target_of(std::uint32_t made) { return made % 3 == 0 ? -static_cast<std::int32_t>(made) - 1 : 0; }
    static std::int16_t flags_of(std::uint32_t made)
    {
        return made % 4 == 1 ? static_cast<std::int16_t>(made % 2 == 0 ? made : 0 - made) : 0;
    }

    void write_fields(std::uint32_t count)
    {
        for (std::uint32_t k = 0; k < count; ++k, ++made) {
            run.statement.statement_line = past_32_bits + 10 * made;
            write_relocation(obj.get(),
                             make(reloc::abs16link, flags_of(made), made, obj->current_seg->size, target_of(made)),
                             {run.statement.statement_line, made + 1});
            write_byte(run, static_cast<std::uint8_t>(made));
            write_byte(run, static_cast<std::uint8_t>(made >> 8));
        }
    }

    // Segment `seg_index` holds the fields made as `first` on, `count` of them.
    void expect_fields(std::uint32_t seg_index, std::uint32_t first, std::uint32_t count)
    {
        const segment& s = seg(seg_index);
        ASSERT_EQ(s.num_labels, count);
        ASSERT_EQ(s.size, 2 * count);
        position_cursor positions(s);
        // Read in order and one by one, the records are the same.
        auto in_order = records_of(s).begin();
        for (std::uint32_t i = 0; i < count; ++i, ++in_order) {
            const std::uint32_t made_as = first + i;
            const relocation_data rec = record_at(s, i);
            ASSERT_EQ(rec.identifier, made_as) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(rec.offset, 2 * i) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(rec.target_offset, target_of(made_as)) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(rec.flags, flags_of(made_as)) << "segment " << seg_index << " record " << i;
            const relocation_data read = *in_order;
            ASSERT_EQ(read.target_offset, rec.target_offset) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(read.flags, rec.flags) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(positions.at(i).line, past_32_bits + 10 * made_as) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(positions.at(i).column, made_as + 1) << "segment " << seg_index << " record " << i;
            ASSERT_EQ(s.data[2 * i], static_cast<std::uint8_t>(made_as));
            ASSERT_EQ(s.data[2 * i + 1], static_cast<std::uint8_t>(made_as >> 8));
        }
    }

    // Record `made` as write_fields made it, and where it has to be now.
    void expect_field(std::uint32_t seg_index, std::uint32_t index, std::uint32_t made_as, std::uint32_t offset)
    {
        SCOPED_TRACE("segment " + std::to_string(seg_index) + " record " + std::to_string(index));
        const relocation_data want = make(reloc::abs16link, flags_of(made_as), made_as, offset, target_of(made_as));
        expect_same(record_at(seg(seg_index), index), want);
        const source_position at = record_position(seg(seg_index), index);
        EXPECT_EQ(at.line, past_32_bits + 10 * made_as);
        EXPECT_EQ(at.column, made_as + 1);
    }

    std::uint32_t made = 0;
};

// The records after the split point move with their side entries and
// positions; those before it stay. The tail that moved takes more records
// and splits again in the middle of them.
TEST_F(RecordSplits, MoveRecordsSideEntriesAndPositionsTogether)
{
    code_object_segment_size(obj.get(), 40);
    write_fields(5);  // bytes 0..9
    write_splitpoint(run);
    write_fields(16);  // 10..41: the last field's first byte meets the limit
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(seg(0).size, 10u);
    ASSERT_EQ(seg(0).num_labels, 5u);
    ASSERT_EQ(seg(1).num_labels, 16u);
    for (std::uint32_t i = 0; i < 5; ++i)
        expect_field(0, i, i, 2 * i);
    for (std::uint32_t i = 0; i < 16; ++i)
        expect_field(1, i, 5 + i, 2 * i);

    // Five records move (the last of them made the split), three more follow.
    write_splitpoint(run);  // at 32
    write_fields(8);        // 32..47
    ASSERT_EQ(obj->num_segments, 3u);
    ASSERT_EQ(seg(1).num_labels, 16u);
    ASSERT_EQ(seg(2).num_labels, 8u);
    for (std::uint32_t i = 0; i < 16; ++i)
        expect_field(1, i, 5 + i, 2 * i);
    for (std::uint32_t i = 0; i < 8; ++i)
        expect_field(2, i, 21 + i, 2 * i);
    // Read backwards, a cursor starts again.
    position_cursor positions(seg(1));
    for (std::uint32_t i = 16; i-- > 0;)
        EXPECT_EQ(positions.at(i).line, past_32_bits + 10 * (5 + i)) << "record " << i;
    EXPECT_EQ(run.diag.error_count, 0);
}

// Segments whose bytes, records and positions fill pages: at each split the
// tail takes the room, and what stays is whole, twice over.
TEST_F(RecordSplits, LargeSegmentsSplitWhole)
{
    code_object_segment_size(obj.get(), 20000);
    write_fields(3000);  // bytes 0..5999
    write_splitpoint(run);
    write_fields(8000);  // 6000..21999: the field at 20000 splits
    write_splitpoint(run);
    write_fields(5000);  // 16000..25999 of the tail: it splits again at 20000
    ASSERT_EQ(obj->num_segments, 3u);
    expect_fields(0, 0, 3000);
    expect_fields(1, 3000, 8000);
    expect_fields(2, 11000, 5000);
    EXPECT_EQ(run.diag.error_count, 0);
}

// A split point before any record: the tail takes every record and every
// position, pages of them, and the segment that stays keeps its bytes alone.
TEST_F(RecordSplits, TailTakesEveryRecordWhenNoneStay)
{
    code_object_segment_size(obj.get(), 20000);
    for (std::uint32_t i = 0; i < 100; ++i)
        write_byte(run, static_cast<std::uint8_t>(0xA0 + i));
    write_splitpoint(run);
    write_fields(9951);  // 100..20001: the last field's first byte splits
    write_fields(49);    // into the tail, after the room it was handed
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(seg(0).size, 100u);
    EXPECT_EQ(seg(0).num_labels, 0u);
    EXPECT_EQ(record_position(seg(0), 0).line, 0u);
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(seg(0).data[i], static_cast<std::uint8_t>(0xA0 + i));
    expect_fields(1, 0, 10000);
    EXPECT_EQ(run.diag.error_count, 0);
}

}  // namespace
