/*
 * Checks the functions that append to a code object's current segment: link fields, references,
 * labels, externs, alignment padding and raw data. Each fixture test brings the segment to a
 * chosen size, calls a writer and compares the size, the bytes and the relocation records with
 * worked-out values. The table-driven tests put a new code object into the run for each row, while
 * the error count and byte order belong to the run and carry over between rows. The last test
 * needs no run and writes records straight to its own object.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

class Emitters : public assembler_test {
protected:
    // Puts the segment at `size` with stale non-zero bytes behind its end, so
    // that reserved bytes read as zero only if they were written.
    void start_at(std::uint32_t size)
    {
        // Writing 8 bytes more than asked is what leaves 0xAA behind the end. The segment must be
        // empty beforehand, and size + 8 has to stay within its limit: 20 + 8 = 28 fits the limit
        // of 32 used below.
        for (std::uint32_t i = 0; i < size + 8; ++i)
            write_byte(run, 0xAA);
        obj->current_seg->size = size;
    }

    // Looked up afresh on each call, because a split or a new code object changes which segment is
    // current.
    segment& cur() { return *obj->current_seg; }

    // Copies from the storage and ignores the segment's size, so it can also read past the end;
    // from + n must stay inside the storage.
    bytes at(std::uint32_t from, std::uint32_t n) { return bytes(cur().data.begin() + from, cur().data.begin() + from + n); }

};

struct field_emitter {
    const char* name;
    // Takes the identifier first, then the target offset.
    void (*emit)(assembly_run&, std::int32_t, std::int32_t);
    std::int16_t type;
    std::uint32_t width;
};

const field_emitter field_emitters[] = {
    {"write_rel_byte", write_rel_byte, reloc::rel8link, 1},   {"write_rel_short", write_rel_short, reloc::rel16link, 2},
    {"write_abs_short", write_abs_short, reloc::abs16link, 2}, {"write_rel_long", write_rel_long, reloc::rel32link, 4},
    {"write_abs_3byte", write_abs_3byte, reloc::abs24link, 3},
};

TEST_F(Emitters, FieldEmittersRecordThenReserveZeroBytes)
{
    for (const field_emitter& f : field_emitters) {
        SCOPED_TRACE(f.name);
        // obj refers to the run's own pointer, so this also replaces the object that the emitters
        // write to.
        obj = code_object_new();
        start_at(10);
        f.emit(run, 3, -5);
        EXPECT_EQ(cur().size, 10 + f.width);
        EXPECT_EQ(at(10, f.width), bytes(f.width, 0));
        // The stale byte right after the field survives, so no more than width bytes were written.
        EXPECT_EQ(cur().data[10 + f.width], 0xAA);
        ASSERT_EQ(cur().num_labels, 1u);
        const relocation_data r = record_at(cur(), 0);
        EXPECT_EQ(r.type, f.type);
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.identifier, 3u);
        // The record points at the first byte of the field, not at the size after it.
        EXPECT_EQ(r.offset, 10u);
        EXPECT_EQ(r.target_offset, -5);
        // The fixture sets the tokenizer's line to 7 and the statement's to 5, so the two cannot
        // be confused.
        EXPECT_EQ(record_position(cur(), 0).line, 5u);  // the statement's, for messages
    }
}

TEST_F(Emitters, ReferenceIsAlignedBeforeItIsRecorded)
{
    // From 7, one padding byte leads to 8; from 8 none is needed. Four reference bytes then end at
    // 12 in both cases.
    for (std::uint32_t start : {7u, 8u}) {
        SCOPED_TRACE("size " + std::to_string(start));
        obj = code_object_new();
        start_at(start);
        write_reference(run, 4, 6);
        EXPECT_EQ(cur().size, 12u);
        EXPECT_EQ(at(start, 12 - start), bytes(12 - start, 0));
        ASSERT_EQ(cur().num_labels, 1u);
        const relocation_data r = record_at(cur(), 0);
        EXPECT_EQ(r.type, reloc::link);
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.identifier, 4u);
        EXPECT_EQ(r.offset, 8u);
        EXPECT_EQ(r.target_offset, 6);
    }
}

TEST_F(Emitters, LabelAndExternWriteNoBytes)
{
    start_at(5);
    write_label(run, 1, -3);
    // The value 0x12345 does not fit the 16-bit flags, while 300 is found in both offset fields;
    // the -1 in the next call reads back as UINT32_MAX in the unsigned one.
    write_extern(run, 2, 0x12345, 300);
    write_extern(run, 3, -1, -1);
    EXPECT_EQ(cur().size, 5u);
    EXPECT_EQ(cur().data[5], 0xAA);
    ASSERT_EQ(cur().num_labels, 3u);
    const relocation_data r[] = {record_at(cur(), 0), record_at(cur(), 1), record_at(cur(), 2)};
    EXPECT_EQ(r[0].type, reloc::label);
    EXPECT_EQ(r[0].flags, -3);
    EXPECT_EQ(r[0].identifier, 1u);
    EXPECT_EQ(r[0].offset, 5u);
    EXPECT_EQ(r[0].target_offset, 0);
    EXPECT_EQ(record_position(cur(), 0).line, 5u);
    EXPECT_EQ(r[1].type, reloc::extern_);
    EXPECT_EQ(r[1].flags, 0x2345);  // low 16 bits
    EXPECT_EQ(r[1].identifier, 2u);
    EXPECT_EQ(r[1].offset, 300u);
    EXPECT_EQ(r[1].target_offset, 300);
    EXPECT_EQ(r[2].flags, -1);
    EXPECT_EQ(r[2].offset, UINT32_MAX);
    EXPECT_EQ(r[2].target_offset, -1);
}

TEST_F(Emitters, FieldRecordMovesWithItsBytesWhenTheyMeetASplit)
{
    code_object_segment_size(obj.get(), 32);
    start_at(20);
    write_splitpoint(run);
    // Setting the size directly leaves room for just one byte below the limit of 32, so a two-byte
    // field cannot fit.
    obj->current_seg->size = 31;
    write_rel_short(run, 9, 0);  // bytes 31 and 32
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(obj->data[0]->size, 20u);
    EXPECT_EQ(obj->data[0]->num_labels, 0u);
    // The 11 bytes from 20 to 30 move to the new segment and the field adds 2, giving 13; the
    // record's offset becomes 31 - 20 = 11.
    EXPECT_EQ(cur().size, 13u);
    EXPECT_EQ(at(11, 2), bytes(2, 0));
    ASSERT_EQ(cur().num_labels, 1u);
    EXPECT_EQ(record_at(cur(), 0).offset, 11u);
    EXPECT_EQ(record_at(cur(), 0).type, reloc::rel16link);
}

TEST_F(Emitters, AlignmentPadsUntilSizeMinusOffsetIsAMultiple)
{
    struct row {
        // The pad value is wider than a byte and only its low 8 bits are written: 0x1FF pads with
        // 0xFF.
        std::int32_t alignment, pad, offset;
        std::uint32_t max, start, end;
    };
    // The subtraction is unsigned and 32 bits wide. With alignment 40 and offset 30, padding from
    // 4 stops at 14, since 14 - 30 wraps to 4294967280, which is 40 * 107374182.
    const row rows[] = {
        {4, 0, 1, 32768, 6, 9},     {4, 0, 1, 32768, 9, 9},     {3, 0, 1, 32768, 0, 0},  // 0 - 1 wraps to a multiple of 3
        {2, 0, 0, 32768, 7, 8},     {1, 0, 0, 32768, 5, 5},     {5, 0, -2, 32768, 4, 8},
        {16, 0x1FF, 0, 32768, 3, 16},
        // Above the segment limit, but the padding ends inside the segment;
        // in the last row because size - offset comes round to 0 at 12.
        {64, 0, 4, 32, 4, 4},       {40, 0x11, 30, 32, 4, 14},  {40, 0, -8, 32, 4, 32},
        {40, 0, 12, 32, 4, 12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("alignment " + std::to_string(r.alignment) + " offset " + std::to_string(r.offset) +
                     " at " + std::to_string(r.start));
        obj = code_object_new();
        code_object_segment_size(obj.get(), static_cast<std::int32_t>(r.max));
        start_at(r.start);
        write_alignment(run, r.alignment, r.pad, r.offset);
        EXPECT_EQ(cur().size, r.end);
        EXPECT_EQ(at(r.start, r.end - r.start), bytes(r.end - r.start, static_cast<std::uint8_t>(r.pad)));
        EXPECT_EQ(obj->num_segments, 1u);
        EXPECT_EQ(run.diag.error_count, 0);
    }
}

TEST_F(Emitters, AlignmentCountsFromTheStartOfTheNewSegment)
{
    code_object_segment_size(obj.get(), 32);
    start_at(20);
    write_splitpoint(run);
    obj->current_seg->size = 30;
    write_alignment(run, 12, 0, 0);
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(obj->data[0]->size, 20u);
    // At size 32 the padding is still unfinished, as 32 is no multiple of 12. The next byte forces
    // the split: 12 bytes move over, it becomes the 13th, and padding runs on to 24 instead of
    // stopping at 12.
    EXPECT_EQ(cur().size, 24u);
    EXPECT_EQ(run.diag.error_count, 0);
}

TEST_F(Emitters, InvalidAlignmentIsReportedAndAppendsNothing)
{
    struct row {
        std::int32_t alignment, offset;
        std::uint32_t max;
    };
    const row rows[] = {
        {0, 0, 32768}, {-1, 0, 32768}, {-8, 3, 32768},
        {64, 0, 32},   // would pad to 64
        {40, 2, 32},   // would pad to 42
    };
    for (const row& r : rows) {
        SCOPED_TRACE("alignment " + std::to_string(r.alignment) + " offset " + std::to_string(r.offset));
        obj = code_object_new();
        // The count lives in the run, so a new code object does not clear it.
        run.diag.error_count = 0;
        code_object_segment_size(obj.get(), static_cast<std::int32_t>(r.max));
        start_at(4);
        ::testing::internal::CaptureStderr();
        write_alignment(run, r.alignment, 0, r.offset);
        // The message carries the tokenizer's line, 7, unlike relocation records, which carry the
        // statement's.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Line 7: Invalid alignment " + std::to_string(r.alignment) + ".\n");
        EXPECT_EQ(run.diag.error_count, 1);
        // A refused alignment leaves no partial padding behind.
        EXPECT_EQ(cur().size, 4u);
        EXPECT_EQ(obj->num_segments, 1u);
    }
}

TEST_F(Emitters, DataWritersFollowTheTargetOrder)
{
    struct row {
        std::int32_t order;
        bool is_long;
        std::int32_t value;
        bytes expected;
    };
    const row rows[] = {
        {ENDIAN_BIG, false, -2, {0xFF, 0xFE}},
        {ENDIAN_LITTLE, false, -2, {0xFE, 0xFF}},
        {ENDIAN_BIG, false, 0x1234, {0x12, 0x34}},
        {ENDIAN_LITTLE, false, 0x1234, {0x34, 0x12}},
        {ENDIAN_BIG, true, 1, {0, 0, 0, 1}},
        {ENDIAN_LITTLE, true, 1, {1, 0, 0, 0}},
        {ENDIAN_BIG, true, 0x01020304, {1, 2, 3, 4}},
        {ENDIAN_LITTLE, true, 0x01020304, {4, 3, 2, 1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE((r.is_long ? "write_long " : "write_short ") + std::to_string(r.value) +
                     (r.order == ENDIAN_BIG ? " big" : " little"));
        obj = code_object_new();
        run.target.target_endianness = r.order;
        start_at(1);  // odd: the data writers do not align
        if (r.is_long)
            write_long(run, r.value);
        else
            write_short(run, static_cast<std::int16_t>(r.value));
        EXPECT_EQ(cur().size, 1 + r.expected.size());
        EXPECT_EQ(at(1, static_cast<std::uint32_t>(r.expected.size())), r.expected);
        // Plain values need no linking, so they leave no record.
        EXPECT_EQ(cur().num_labels, 0u);
    }
}

TEST_F(Emitters, WriteDataAppendsBytesUnchanged)
{
    const std::uint8_t data[] = {9, 0, 0xFF, 0x80, 7};
    // Little-endian order is set to show that raw data is not swapped.
    run.target.target_endianness = ENDIAN_LITTLE;
    start_at(3);
    write_data(run, data, sizeof data);
    // A length of zero appends nothing, so the size stays at 3 + 5 = 8.
    write_data(run, data, 0);
    EXPECT_EQ(cur().size, 8u);
    EXPECT_EQ(at(3, 5), bytes(std::begin(data), std::end(data)));
}

}  // namespace

// A record's position keeps 40 bits of its line; a longer source's lines
// stop at the last of them. A line may also come before the one of the record
// before it.
TEST(RelocationRecord, LinesKeepFortyBits)
{
    constexpr std::uint64_t most = (std::uint64_t{1} << 40) - 1;
    // 4294967296 is the first line that needs more than 32 bits, and the closing 3 steps back from
    // the largest value.
    const std::uint64_t lines[] = {1, 4294967296, most - 1, most, most + 1, UINT64_MAX, 3};
    const std::uint64_t kept[] = {1, 4294967296, most - 1, most, most, most, 3};
    auto obj = code_object_new();
    for (const std::uint64_t line : lines)
        write_relocation(obj.get(), {}, {line, 0});
    // The cursor is made after all records are written and is then asked for them in rising order.
    position_cursor positions(*obj->current_seg);
    for (std::uint32_t i = 0; i < std::size(kept); ++i)
        EXPECT_EQ(positions.at(i).line, kept[i]) << "record " << i;
}
