#include "fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Segments : public assembler_test {
protected:
    // Writes `n` bytes numbered on from the last ones, so that every byte of
    // the stream can be told apart after it has moved.
    void write_run(std::uint32_t n)
    {
        // The counter keeps its full width and only the stored byte wraps at 256. Bytes from other
        // writers do not advance it, so numbering continues across a field.
        for (std::uint32_t i = 0; i < n; ++i)
            write_byte(run, static_cast<std::uint8_t>(written++));
    }

    // The stream bytes [from, from + n) as write_run numbered them.
    static bytes stream(std::uint32_t from, std::uint32_t n)
    {
        bytes b;
        for (std::uint32_t i = 0; i < n; ++i)
            b.push_back(static_cast<std::uint8_t>(from + i));
        return b;
    }

    // Looks the segment up through obj on each call, so it follows a replaced code object and
    // throws for a segment that does not exist yet. That is why num_segments is asserted before
    // higher segments are read.
    segment& seg(std::uint32_t i) { return *obj->data.at(i); }

    // Leaves out the spare capacity behind size, which the tests check separately through alloc.
    static bytes contents(const segment& s) { return bytes(s.data.begin(), s.data.begin() + s.size); }

    // Number of the next byte that write_run produces, and so also the count of those written
    // since the last reset.
    std::uint32_t written = 0;
};

// Leaves flags as relocation_data initialises them; expect_record does not compare them either, so
// a test that cares about flags checks them itself.
relocation_data record(std::int16_t type, std::uint32_t identifier, std::uint32_t offset, std::int32_t target = 0)
{
    relocation_data r;
    r.type = type;
    r.identifier = identifier;
    r.offset = offset;
    r.target_offset = target;
    return r;
}

void expect_record(const relocation_data& r, std::int16_t type, std::uint32_t identifier, std::uint32_t offset,
                   std::int32_t target)
{
    EXPECT_EQ(r.type, type);
    EXPECT_EQ(r.identifier, identifier);
    EXPECT_EQ(r.offset, offset);
    EXPECT_EQ(r.target_offset, target);
}

// What a full 32-byte segment without a split point reports, from line 7 of
// the fixture.
constexpr const char* no_split_point_message =
    "Line 7: Segment too big and has no split points.\n"
    "  note: this target's segments hold at most 32 bytes; this one has had no split point since it began at "
    "line 1\n";

TEST_F(Segments, NewCodeObjectHasOneEmptySegment)
{
    EXPECT_EQ(obj->num_segments, 1u);
    ASSERT_EQ(obj->data.size(), 1u);
    EXPECT_EQ(obj->current_seg, &seg(0));
    EXPECT_EQ(obj->max_seg_size, 32768u);
    EXPECT_EQ(obj->ident_num, 0u);
    EXPECT_EQ(obj->ident_alloc, 0u);
    EXPECT_EQ(seg(0).size, 0u);
    EXPECT_EQ(seg(0).alloc, 64u);
    EXPECT_EQ(seg(0).last_splitpoint, 0u);
    EXPECT_EQ(seg(0).last_reloc_split, 0u);
    EXPECT_EQ(seg(0).num_labels, 0u);
    EXPECT_EQ(seg(0).labels_alloc, 0u);
    // UINT32_MAX stands for no continuation. A split replaces it with the number of the segment
    // that takes the tail.
    EXPECT_EQ(seg(0).tail_segment, UINT32_MAX);
    code_object_segment_size(obj.get(), 65000);
    EXPECT_EQ(obj->max_seg_size, 65000u);
}

TEST_F(Segments, ByteBufferDoublesWhenFull)
{
    // Exactly 64 bytes fit without growth. The 65th doubles the buffer to 128 and the 129th to
    // 256, and the earlier bytes have to survive both moves.
    write_run(64);
    EXPECT_EQ(seg(0).alloc, 64u);
    write_run(1);
    EXPECT_EQ(seg(0).alloc, 128u);
    write_run(64);
    EXPECT_EQ(seg(0).alloc, 256u);
    EXPECT_EQ(contents(seg(0)), stream(0, 129));
    EXPECT_EQ(obj->num_segments, 1u);
}

TEST_F(Segments, SplitMovesTheTailAndItsRecords)
{
    code_object_segment_size(obj.get(), 32);
    write_run(5);
    write_label(run, 0, 0);  // before the split point: stays
    write_run(5);
    write_splitpoint(run);  // replaced by the next one
    write_run(10);
    write_splitpoint(run);
    write_run(5);
    write_label(run, 1, 2);
    write_extern(run, 2, 1, 300);
    write_run(5);
    // The field ends exactly at the limit of 32, which does not split yet. The next byte moves
    // 20..31, 12 bytes, and the run of 8 brings the new segment to 20.
    write_rel_short(run, 3, 0);  // bytes 30 and 31
    ASSERT_EQ(seg(0).size, 32u);
    ASSERT_EQ(obj->num_segments, 1u);
    write_run(8);  // the first of these is the 33rd byte

    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(obj->current_seg, &seg(1));
    EXPECT_EQ(run.diag.error_count, 0);

    const segment& x = seg(0);
    EXPECT_EQ(x.size, 20u);
    EXPECT_EQ(x.tail_segment, 1u);
    EXPECT_EQ(x.last_splitpoint, 20u);
    // Counts the records ahead of the split point: only the label at 5 stays, and the three
    // written later move.
    EXPECT_EQ(x.last_reloc_split, 1u);
    EXPECT_EQ(contents(x), stream(0, 20));
    ASSERT_EQ(x.num_labels, 1u);
    EXPECT_EQ(x.labels_alloc, 8u);
    expect_record(record_at(x, 0), reloc::label, 0, 5, 0);

    const segment& y = seg(1);
    EXPECT_EQ(y.size, 20u);
    EXPECT_EQ(y.alloc, 32u);  // 16 for the 12-byte tail, doubled by the 17th byte
    EXPECT_EQ(y.tail_segment, UINT32_MAX);
    EXPECT_EQ(y.last_splitpoint, 0u);
    EXPECT_EQ(y.last_reloc_split, 0u);
    // The moved bytes are 20..29 of the stream, then the two zeros of the field, then the stream
    // again from 30.
    bytes expected = stream(20, 10);
    expected.insert(expected.end(), {0, 0});
    const bytes after = stream(30, 8);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(contents(y), expected);
    ASSERT_EQ(y.num_labels, 3u);
    // Offsets are lowered by the 20 bytes left behind: 25 becomes 5 and 30 becomes 10. The
    // extern's offset goes from 300 to 280 while its target_offset keeps 300.
    expect_record(record_at(y, 0), reloc::label, 1, 5, 0);
    EXPECT_EQ(record_at(y, 0).flags, 2);
    expect_record(record_at(y, 1), reloc::extern_, 2, 280, 300);  // externs are lowered too
    expect_record(record_at(y, 2), reloc::rel16link, 3, 10, 0);
}

TEST_F(Segments, NewSegmentCapacityIsTheTailRoundedUpByDoubling)
{
    struct row {
        std::uint32_t tail;
        std::uint32_t alloc;
    };
    // The capacity starts at 8 and doubles until the tail fits, so 8 stays at 8 while 9 needs 16
    // and 33 needs 64. An empty tail still gets 8.
    for (const row r : {row{0, 8}, row{5, 8}, row{8, 8}, row{9, 16}, row{16, 16}, row{17, 32}, row{33, 64}}) {
        SCOPED_TRACE("tail " + std::to_string(r.tail));
        obj = code_object_new();
        written = 0;
        code_object_segment_size(obj.get(), 100);
        write_run(50 - r.tail);
        write_splitpoint(run);
        write_run(r.tail);
        // Called directly, because 50 bytes are well below the limit of 100 and no write would
        // cause the split.
        split_current_seg(run);
        ASSERT_EQ(obj->num_segments, 2u);
        EXPECT_EQ(seg(1).alloc, r.alloc);
        EXPECT_EQ(seg(1).data.size(), r.alloc);
        EXPECT_EQ(contents(seg(1)), stream(50 - r.tail, r.tail));
        EXPECT_EQ(seg(0).size, 50 - r.tail);
        EXPECT_EQ(run.diag.error_count, 0);
    }
}

// Where a whole segment is small, a tail gets room for one at once.
TEST_F(Segments, WhereSegmentsAreSmallATailHasRoomForAWholeOne)
{
    for (const std::uint32_t largest : {16u, 32u, 64u})
        for (const std::uint32_t tail : {1u, 6u}) {
            SCOPED_TRACE("segments of " + std::to_string(largest) + ", tail " + std::to_string(tail));
            obj = code_object_new();
            written = 0;
            code_object_segment_size(obj.get(), largest);
            write_run(largest - 10);
            write_splitpoint(run);
            write_run(10 + tail);
            ASSERT_EQ(obj->num_segments, 2u);
            EXPECT_EQ(seg(1).alloc, largest);
            EXPECT_EQ(contents(seg(1)), stream(largest - 10, 10 + tail));
        }
}

TEST_F(Segments, TailThatFillsTheNewBufferGrowsItForTheNextByte)
{
    code_object_segment_size(obj.get(), 128);
    write_run(120);
    write_splitpoint(run);
    write_run(9);
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(seg(1).size, 9u);
    EXPECT_EQ(seg(1).alloc, 16u);
    EXPECT_EQ(contents(seg(1)), stream(120, 9));
}

TEST_F(Segments, SplitPointAtTheLimitMovesAnEmptyTail)
{
    code_object_segment_size(obj.get(), 128);
    write_run(128);
    write_splitpoint(run);
    write_label(run, 0, 0);
    write_run(1);
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(run.diag.error_count, 0);
    EXPECT_EQ(seg(0).size, 128u);
    EXPECT_EQ(seg(0).num_labels, 0u);
    EXPECT_EQ(contents(seg(1)), stream(128, 1));
    EXPECT_EQ(seg(1).alloc, 8u);
    ASSERT_EQ(seg(1).num_labels, 1u);
    expect_record(record_at(seg(1), 0), reloc::label, 0, 0, 0);
}

// A split point at offset 0 is no split point.
TEST_F(Segments, FullSegmentWithoutSplitPointIsCutAtTheMaximum)
{
    for (bool split_at_start : {false, true}) {
        SCOPED_TRACE(split_at_start ? "split point at 0" : "no split point");
        obj = code_object_new();
        written = 0;
        run.diag.error_count = 0;
        code_object_segment_size(obj.get(), 32);
        if (split_at_start)
            write_splitpoint(run);
        write_run(32);
        EXPECT_EQ(obj->num_segments, 1u);  // full, but nothing more to write yet
        ::testing::internal::CaptureStderr();
        write_run(1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  no_split_point_message);
        EXPECT_EQ(run.diag.error_count, 1);
        ASSERT_EQ(obj->num_segments, 2u);
        EXPECT_EQ(seg(0).size, 32u);
        // The forced cut is recorded as if a split point had been there, so last_splitpoint equals
        // the segment's size just as after an ordinary split.
        EXPECT_EQ(seg(0).last_splitpoint, 32u);
        EXPECT_EQ(seg(0).tail_segment, 1u);
        EXPECT_EQ(contents(seg(0)), stream(0, 32));
        EXPECT_EQ(contents(seg(1)), stream(32, 1));
    }
}

TEST_F(Segments, SegmentsChainWhenWritingGoesOn)
{
    code_object_segment_size(obj.get(), 32);
    ::testing::internal::CaptureStderr();
    // The 33rd, 65th and 97th bytes each force a cut, which gives three errors and leaves 100 - 96
    // = 4 bytes in the last segment. The output is captured only to keep it out of the test log.
    write_run(100);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.diag.error_count, 3);
    ASSERT_EQ(obj->num_segments, 4u);
    const std::uint32_t sizes[] = {32, 32, 32, 4};
    const std::uint32_t tails[] = {1, 2, 3, UINT32_MAX};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(contents(seg(i)), stream(32 * i, sizes[i])) << "segment " << i;
        EXPECT_EQ(seg(i).tail_segment, tails[i]) << "segment " << i;
    }
    EXPECT_EQ(obj->current_seg, &seg(3));
}

TEST_F(Segments, LoweredMaximumFindsSplitPointsTooFarApart)
{
    write_run(10);
    write_splitpoint(run);
    write_run(30);
    code_object_segment_size(obj.get(), 16);
    ::testing::internal::CaptureStderr();
    // The segment already holds 40 bytes when the limit drops to 16; the check happens at this
    // next write, not when the limit is set.
    write_run(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Line 7: Segment too big and split points are too far apart.\n"
              "  note: this target's segments hold at most 16 bytes; the last split point is at line 5\n");
    EXPECT_EQ(run.diag.error_count, 1);
    ASSERT_EQ(obj->num_segments, 2u);
    // The cut falls at the maximum and not at the split point at 10. The other 24 bytes move
    // together, and the new one makes 25.
    EXPECT_EQ(seg(0).size, 16u);
    EXPECT_EQ(seg(0).last_splitpoint, 16u);
    EXPECT_EQ(contents(seg(0)), stream(0, 16));
    EXPECT_EQ(contents(seg(1)), stream(16, 25));
}

TEST_F(Segments, ValueStraddlingTheLimitMovesWhole)
{
    code_object_segment_size(obj.get(), 32);
    write_run(20);
    write_splitpoint(run);
    write_run(10);
    // Needs bytes 30..33, two of them beyond the limit. The split comes before the first byte is
    // stored, so the value follows the 10 moved bytes in one piece.
    write_long(run, 0x01020304);  // big-endian target
    ASSERT_EQ(obj->num_segments, 2u);
    EXPECT_EQ(seg(0).size, 20u);
    bytes expected = stream(20, 10);
    expected.insert(expected.end(), {1, 2, 3, 4});
    EXPECT_EQ(contents(seg(1)), expected);
}

// Each multi-byte writer, started at every distance from the limit: a value
// that fits stays, one that meets the limit moves whole with the tail, and a
// field's record moves with its bytes.
TEST_F(Segments, ValuesAtEveryDistanceFromTheLimitSplitWhole)
{
    struct writer {
        const char* name;
        void (*write)(assembly_run&);
        bytes value;
        bool record;
    };
    // Static because the lambda that uses it has to convert to a plain function pointer and
    // therefore cannot capture anything.
    static const std::uint8_t five[] = {9, 8, 7, 6, 5};
    const writer writers[] = {
        {"write_short", [](assembly_run& r) { write_short(r, 0x0102); }, {1, 2}, false},
        {"write_long", [](assembly_run& r) { write_long(r, 0x01020304); }, {1, 2, 3, 4}, false},
        {"write_data", [](assembly_run& r) { write_data(r, five, 5); }, {9, 8, 7, 6, 5}, false},
        {"write_rel_short", [](assembly_run& r) { write_rel_short(r, 3, 0); }, {0, 0}, true},
        {"write_abs_3byte", [](assembly_run& r) { write_abs_3byte(r, 3, 0); }, {0, 0, 0}, true},
        {"write_rel_long", [](assembly_run& r) { write_rel_long(r, 3, 0); }, {0, 0, 0, 0}, true},
    };
    for (const writer& w : writers) {
        const auto width = static_cast<std::uint32_t>(w.value.size());
        // Includes both ends: with no room the segment is already full, and with room equal to the
        // width the value ends exactly at 32. For write_long with room 3, 29 bytes come first, so
        // the value would end at 33 and moves.
        for (std::uint32_t room = 0; room <= width; ++room) {
            SCOPED_TRACE(std::string(w.name) + " with room for " + std::to_string(room) + " bytes");
            obj = code_object_new();
            written = 0;
            code_object_segment_size(obj.get(), 32);
            write_run(20);
            write_splitpoint(run);
            write_run(12 - room);
            w.write(run);
            // Stays 0 through the whole loop without a reset, since each case has a split point at
            // 20 to use.
            EXPECT_EQ(run.diag.error_count, 0);
            if (room == width) {
                ASSERT_EQ(obj->num_segments, 1u);
                bytes expected = stream(0, 32 - room);
                expected.insert(expected.end(), w.value.begin(), w.value.end());
                EXPECT_EQ(contents(seg(0)), expected);
                EXPECT_EQ(seg(0).num_labels, w.record ? 1u : 0u);
                continue;
            }
            ASSERT_EQ(obj->num_segments, 2u);
            EXPECT_EQ(contents(seg(0)), stream(0, 20));
            EXPECT_EQ(seg(0).num_labels, 0u);
            bytes expected = stream(20, 12 - room);
            expected.insert(expected.end(), w.value.begin(), w.value.end());
            EXPECT_EQ(contents(seg(1)), expected);
            ASSERT_EQ(seg(1).num_labels, w.record ? 1u : 0u);
            if (w.record) {
                // The field starts behind the 12 - room bytes that moved with it, so its record
                // has to hold the offset in the new segment, not the old 32 - room.
                EXPECT_EQ(record_at(seg(1), 0).offset, 12 - room);
            }
        }
    }
}

// Without a split point a value that meets the limit is cut where the limit
// falls, as single bytes are.
TEST_F(Segments, ValueMeetingTheLimitWithoutSplitPointIsCutAtTheLimit)
{
    code_object_segment_size(obj.get(), 32);
    write_run(30);
    ::testing::internal::CaptureStderr();
    write_long(run, 0x01020304);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              no_split_point_message);
    EXPECT_EQ(run.diag.error_count, 1);
    ASSERT_EQ(obj->num_segments, 2u);
    // Two bytes of the value still fit behind the first 30 and the other two open the next
    // segment. The value counts as one error, not one for each byte.
    bytes first = stream(0, 30);
    first.insert(first.end(), {1, 2});
    EXPECT_EQ(contents(seg(0)), first);
    EXPECT_EQ(contents(seg(1)), bytes({3, 4}));
}

TEST_F(Segments, RelocationListDoublesFromEight)
{
    for (std::uint32_t i = 0; i < 17; ++i) {
        write_relocation(obj.get(), record(reloc::abs16link, i, 2 * i, -static_cast<std::int32_t>(i)), {});
        // The list is allocated at the first record and doubles at the 9th and the 17th; i is the
        // number of records before this one.
        const std::uint32_t expected_alloc = i < 8 ? 8 : i < 16 ? 16 : 32;
        ASSERT_EQ(seg(0).labels_alloc, expected_alloc) << "after record " << i + 1;
        ASSERT_EQ(seg(0).num_labels, i + 1);
    }
    // Read back after the last growth, so the records must have survived both doublings. The
    // negative targets check that the sign is kept.
    for (std::uint32_t i = 0; i < 17; ++i)
        expect_record(record_at(seg(0), i), reloc::abs16link, i, 2 * i, -static_cast<std::int32_t>(i));
    // write_relocation adds a record only; the bytes of a field come from the writers.
    EXPECT_EQ(seg(0).size, 0u);
}

}  // namespace
