/*
 * Checks what relocate puts into the fields that the writers left open, by comparing segment
 * bytes, the text on standard error and the error count. A test writes labels, externs and fields
 * through the fixture's run and obj, opens further segments by hand where a reference has to reach
 * across, then calls resolve or resolve_with_notes once and reads the bytes back with at or
 * all_contents. Loops that put a new code object in obj keep the same run, so the target and the
 * error count carry over between rounds unless they are set again. Statement lines are set before
 * a record is written, because notes and listing show the line stored with it.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using emitter = void (*)(assembly_run&, std::int32_t, std::int32_t);

// Differs from the zeros that an unresolved field holds, so a resolver write that strays into the
// padding shows up in a comparison.
constexpr std::uint8_t filler = 0xEE;

// The writers append to obj->current_seg, so open_segment redirects what label_at, fill_to and the
// emitters write afterwards.
class Relocate : public assembler_test {
protected:
    // The same name has to give the same number on repeated calls: the tests call this once for
    // the field and again for the definition, and only the number links the two.
    std::int32_t id(const char* name) { return static_cast<std::int32_t>(lookup_label(obj.get(), name)); }

    // Starts the next segment by hand, as a split would, but without moving
    // anything into it.
    void open_segment()
    {
        // The three members have to change together: the writers use current_seg, while the tests
        // compare num_segments. The segment before it keeps its bytes and records, and nothing is
        // reported.
        obj->data.push_back(segment_new());
        obj->current_seg = obj->data.back().get();
        obj->num_segments = static_cast<std::uint32_t>(obj->data.size());
    }

    // Does nothing when the segment is already that long. The size must not exceed the segment
    // limit: a split would make current_seg a shorter segment and the loop would start filling
    // that one. Tests that go to 65300 raise the limit first.
    void fill_to(std::uint32_t size)
    {
        while (obj->current_seg->size < size)
            write_byte(run, filler);
    }

    // A label is recorded at the current size, so the padding is what places it. If the segment is
    // already longer than the offset, the label lands at the current end instead.
    void label_at(std::uint32_t offset, const char* name, std::int16_t flags = 0)
    {
        fill_to(offset);
        write_label(run, id(name), flags);
    }

    // A wrong segment number throws through data.at, but from + n is not checked, so the range has
    // to lie within the segment's buffer.
    bytes at(std::uint32_t seg, std::uint32_t from, std::uint32_t n) const
    {
        const segment& s = *obj->data.at(seg);
        return bytes(s.data.begin() + from, s.data.begin() + from + n);
    }

    // Cut at size, because data also holds spare capacity that is not part of the output.
    std::vector<bytes> all_contents() const
    {
        std::vector<bytes> out;
        for (const auto& s : obj->data)
            out.emplace_back(s->data.begin(), s->data.begin() + s->size);
        return out;
    }

    // Runs the resolver and returns what it reported, notes included.
    std::string resolve_with_notes()
    {
        ::testing::internal::CaptureStderr();
        // Errors in the program do not change the return value, which stays 1 even in the tests
        // that expect messages. They show in error_count instead.
        EXPECT_EQ(relocate(run), 1);
        return ::testing::internal::GetCapturedStderr();
    }

    // The messages alone; the notes have tests of their own.
    std::string resolve()
    {
        // Goes line by line and drops those that start with the 8 characters of "  note: ".
        // Warnings stay in, which LaterDefinitionWins needs. A last line without a newline ends at
        // all.size().
        std::string all = resolve_with_notes(), messages;
        for (std::size_t at = 0, end; at < all.size(); at = end) {
            end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            if (all.compare(at, 8, "  note: ") != 0)
                messages.append(all, at, end - at);
        }
        return messages;
    }

};

// The 7 is the fixture's token line, not a statement's line. NotesShowLinesPastThirtyTwoBits sets
// run.tok.lineno and gets another number in this place.
std::string lines(std::initializer_list<const char*> messages)
{
    std::string out;
    for (const char* m : messages)
        out += std::string("Line 7: ") + m + "\n";
    return out;
}

TEST_F(Relocate, Rel16FieldGetsTheDistanceFromItsFirstByte)
{
    for (std::int32_t order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        SCOPED_TRACE(order == ENDIAN_BIG ? "big" : "little");
        obj = code_object_new();
        run.target.target_endianness = order;
        label_at(4, "here");
        fill_to(10);
        write_rel_short(run, id("here"), 0);
        fill_to(16);
        std::vector<bytes> expected = all_contents();
        // The label is at 4 and the field at 10, so the distance is 4 - 10 = -6, or 0xFFFA. Only
        // the order of the two bytes depends on the target.
        expected[0][10] = order == ENDIAN_BIG ? 0xFF : 0xFA;
        expected[0][11] = order == ENDIAN_BIG ? 0xFA : 0xFF;
        EXPECT_EQ(resolve(), "");
        EXPECT_EQ(all_contents(), expected);  // nothing else changes
        EXPECT_EQ(run.diag.error_count, 0);
    }
}

TEST_F(Relocate, LinkCarriesFlagsSegmentAndOffset)
{
    for (std::int32_t order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        SCOPED_TRACE(order == ENDIAN_BIG ? "big" : "little");
        obj = code_object_new();
        run.target.target_endianness = order;
        write_reference(run, id("far"), 0);
        open_segment();
        open_segment();
        label_at(0x0123, "far", 5);
        EXPECT_EQ(resolve(), "");
        // The label is in segment 2 at 0x0123 with flags 5. The flags and segment bytes keep their
        // places in both orders; only the offset word is swapped.
        EXPECT_EQ(at(0, 0, 4), order == ENDIAN_BIG ? bytes({5, 2, 0x01, 0x23}) : bytes({5, 2, 0x23, 0x01}));
    }
}

TEST_F(Relocate, Abs24FieldPutsTheSegmentAfterTheWord)
{
    for (std::int32_t order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        SCOPED_TRACE(order == ENDIAN_BIG ? "big" : "little");
        obj = code_object_new();
        run.target.target_endianness = order;
        // One byte of padding puts the field at the odd offset 1, which shows that this writer
        // does not align, and leaves a neighbour to check for stray writes.
        fill_to(1);
        write_abs_3byte(run, id("far"), 0);
        for (int i = 0; i < 3; ++i)
            open_segment();
        label_at(0x0456, "far", 9);
        EXPECT_EQ(resolve(), "");
        // Offset 0x0456 comes first in the target's order, then segment 3. The label's flags, 9,
        // have no place in this field.
        EXPECT_EQ(at(0, 1, 3), order == ENDIAN_BIG ? bytes({0x04, 0x56, 3}) : bytes({0x56, 0x04, 3}));
        EXPECT_EQ(at(0, 0, 1), bytes({filler}));
    }
}

TEST_F(Relocate, EveryFieldTypeAddsItsAddend)
{
    struct row {
        const char* what;
        emitter emit;
        std::uint32_t label, field;
        std::int32_t addend;
        bytes big;
    };
    // Relative rows hold label - field + addend, cut to the field's width: 4 - 20 = -16 is 0xF0,
    // 300 - 2 = 298 = 0x12A leaves 0x2A without a message, and 2 - 8 - 1 = -7 ends in 0xF9.
    // Absolute rows hold label + addend, such as 0x10 + 0x100 = 0x110. The label's flags 0x7F
    // appear in the link row alone.
    const row rows[] = {
        {"rel8 backward", write_rel_byte, 4, 20, 0, {0xF0}},
        {"rel8 forward", write_rel_byte, 200, 2, 0, {0xC6}},
        {"rel8 wraps to 8 bits", write_rel_byte, 300, 2, 0, {0x2A}},
        {"rel16 with addend", write_rel_short, 4, 10, 3, {0xFF, 0xFD}},
        {"rel32 forward", write_rel_long, 40, 8, 0, {0, 0, 0, 0x20}},
        {"rel32 backward with addend", write_rel_long, 2, 8, -1, {0xFF, 0xFF, 0xFF, 0xF9}},
        {"abs16", write_abs_short, 0x345, 4, 0, {0x03, 0x45}},
        {"abs16 with addend", write_abs_short, 0x10, 4, 0x100, {0x01, 0x10}},
        {"link with addend", write_reference, 0x20, 2, 2, {0x7F, 0, 0, 0x22}},
        {"abs24 with addend", write_abs_3byte, 0x30, 5, 1, {0, 0x31, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        obj = code_object_new();
        // Segments only grow at their end, so whichever of label and field has the lower offset
        // has to be written first.
        if (r.label < r.field)
            label_at(r.label, "x", 0x7F);
        fill_to(r.field);
        r.emit(run, id("x"), r.addend);
        if (r.label > r.field)
            label_at(r.label, "x", 0x7F);
        // The label's record comes first when the label does, which makes the field record 1
        // instead of 0. The check catches a writer that pads and so moves the field away from
        // where the bytes are read.
        ASSERT_EQ(record_at(*obj->current_seg, r.label < r.field ? 1 : 0).offset, r.field);
        EXPECT_EQ(resolve(), "");
        EXPECT_EQ(at(0, r.field, static_cast<std::uint32_t>(r.big.size())), r.big);
    }
}

TEST_F(Relocate, ExternalsLieInSegmentZero)
{
    const std::int32_t e = id("ext");
    write_extern(run, e, 1, 300);
    write_reference(run, e, 0);  // 0..3
    write_abs_short(run, e, 0);  // 4..5
    write_abs_3byte(run, e, 0);  // 6..8
    open_segment();
    write_abs_short(run, e, 0);  // 0..1, crosses
    write_reference(run, e, 0);  // 2..5
    EXPECT_EQ(resolve(), lines({"Incomplete addressing crosses segment boundary."}));
    EXPECT_EQ(run.diag.error_count, 1);
    // Offset 300 is 0x012C. From segment 1 the link and abs24 forms could still name segment 0,
    // but the abs16 field has no room for a segment, so it is reported and keeps its zeros.
    EXPECT_EQ(at(0, 0, 9), bytes({1, 0, 0x01, 0x2C, 0x01, 0x2C, 0x01, 0x2C, 0}));
    EXPECT_EQ(at(1, 0, 6), bytes({0, 0, 1, 0, 0x01, 0x2C}));
}

TEST_F(Relocate, SameSegmentFieldsRefuseOtherSegments)
{
    struct row {
        emitter emit;
        std::uint32_t width;
        const char* message;
    };
    const row rows[] = {
        {write_rel_byte, 1, "Byte-relative addressing crosses segment boundary."},
        {write_rel_short, 2, "Short-relative addressing crosses segment boundary."},
        {write_abs_short, 2, "Incomplete addressing crosses segment boundary."},
        {write_rel_long, 4, "Long-relative addressing crosses segment boundary."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        // Tries both directions: a field in segment 1 reaching back to segment 0, and one in
        // segment 0 reaching forward to segment 1.
        for (bool label_first : {true, false}) {
            obj = code_object_new();
            // The count belongs to run and outlives the code object, so without this the second
            // round would see 2.
            run.diag.error_count = 0;
            if (label_first)
                label_at(4, "there");
            else
                r.emit(run, id("there"), 0);
            open_segment();
            if (label_first)
                r.emit(run, id("there"), 0);
            else
                label_at(4, "there");
            EXPECT_EQ(resolve(), lines({r.message}));
            EXPECT_EQ(run.diag.error_count, 1);
            EXPECT_EQ(at(label_first ? 1 : 0, 0, r.width), bytes(r.width, 0));
        }
    }
}

TEST_F(Relocate, UndefinedNamesAreReportedForEveryField)
{
    const std::int32_t u = id("nowhere");
    write_reference(run, u, 0);  // 0..3
    write_reference(run, u, 5);  // 4..7
    write_abs_3byte(run, u, 2);  // 8..10
    write_abs_short(run, u, 0);  // 11..12
    write_rel_byte(run, u, 0);   // 13
    // The first three fields can carry a segment and give one message each. The abs16 and rel8
    // fields cannot, so each also reports a crossing: 3 + 2 * 2 = 7.
    EXPECT_EQ(resolve(), lines({"Undefined external symbol: nowhere", "Undefined external symbol: nowhere",
                                "Undefined external symbol: nowhere", "Undefined external symbol: nowhere",
                                "Incomplete addressing crosses segment boundary.",
                                "Undefined external symbol: nowhere",
                                "Byte-relative addressing crosses segment boundary."}));
    EXPECT_EQ(run.diag.error_count, 7);
    // An undefined name resolves to flags 0, segment byte 0xFF and offset 0 plus the addend, hence
    // the 5 and the 2. The abs16 and rel8 fields stay zero.
    EXPECT_EQ(at(0, 0, 14), bytes({0, 0xFF, 0, 0, 0, 0xFF, 0, 5, 0, 2, 0xFF, 0, 0, 0}));
}

// No statement makes relative fields, so their note names the field's type;
// the field's line and the definition's come from their records.
TEST_F(Relocate, NotesNameTheFieldAndWhereItsIdentifierIs)
{
    run.statement.statement_line = 3;
    label_at(4, "there");
    write_extern(run, id("ext"), 1, 300);
    open_segment();
    run.statement.statement_line = 9;
    write_rel_short(run, id("there"), 0);
    write_rel_long(run, id("ext"), 0);
    EXPECT_EQ(resolve_with_notes(),
              "Line 7: Short-relative addressing crosses segment boundary.\n"
              "  note: the rel16link field for there at line 9 is in segment 1; there is defined at line 3, in "
              "segment 0\n"
              "Line 7: Long-relative addressing crosses segment boundary.\n"
              "  note: the rel32link field for ext at line 9 is in segment 1; ext is declared external at line 3, "
              "which counts as segment 0\n");
}

// Lines past 2^32 reach the notes whole, from the records and the counter.
TEST_F(Relocate, NotesShowLinesPastThirtyTwoBits)
{
    // This is 2^32 + 3, which would show as 3 if it were cut to 32 bits; the field's line, 2^32 +
    // 9, would show as 9.
    run.statement.statement_line = 4294967299u;
    label_at(4, "there");
    open_segment();
    run.statement.statement_line = 4294967305u;
    run.tok.lineno = 6000000000u;
    write_rel_short(run, id("there"), 0);
    EXPECT_EQ(resolve_with_notes(),
              "Line 6000000000: Short-relative addressing crosses segment boundary.\n"
              "  note: the rel16link field for there at line 4294967305 is in segment 1; there is defined at line "
              "4294967299, in segment 0\n");
}

// Every note and warning that names a record's line, for records in the last
// bytes of a segment of 65,300 (the largest a target has), several of them
// in one segment, all at lines past 2^32.
TEST_F(Relocate, NotesAndWarningsAtTheLargestOffsetShowLinesPastThirtyTwoBits)
{
    constexpr std::uint64_t line = std::uint64_t{1} << 32;
    // Has to come before the filling: the default limit of 32768 would split the segment on the
    // way to 65290.
    code_object_segment_size(obj.get(), 65300);
    run.statement.statement_line = line + 1;
    label_at(10, "here");
    run.statement.statement_line = line + 2;
    write_extern(run, id("ext"), 1, 300);
    run.statement.statement_line = line + 3;
    label_at(65290, "twice");
    run.statement.statement_line = line + 4;
    fill_to(65297);
    write_abs_3byte(run, id("nowhere"), 0);  // 65297..65299
    run.statement.statement_line = line + 5;
    // The label lies just past the last byte, at offset 65300. It adds no bytes, so the full
    // segment does not split.
    label_at(65300, "twice", 1);
    ASSERT_EQ(obj->num_segments, 1u);
    open_segment();
    run.statement.statement_line = line + 6;
    write_abs_short(run, id("here"), 0);
    run.statement.statement_line = line + 7;
    write_rel_long(run, id("ext"), 0);
    write_reference(run, id("twice"), 0);  // 6..9
    // The warning comes before the error about nowhere, although the second definition of twice
    // was written after that field: definitions are gathered before fields are resolved.
    EXPECT_EQ(resolve_with_notes(),
              "Warning: line 4294967301: twice is exported here and was exported at line 4294967299; the definition "
              "here is used.\n"
              "Line 7: Undefined external symbol: nowhere\n"
              "  note: the abs24link field for nowhere at line 4294967300 is in segment 0; nowhere is not defined "
              "anywhere (define it with .export or declare it with .extern)\n"
              "Line 7: Incomplete addressing crosses segment boundary.\n"
              "  note: the abs16link field for here at line 4294967302 is in segment 1; here is defined at line "
              "4294967297, in segment 0\n"
              "Line 7: Long-relative addressing crosses segment boundary.\n"
              "  note: the rel32link field for ext at line 4294967303 is in segment 1; ext is declared external at "
              "line 4294967298, which counts as segment 0\n");
    EXPECT_EQ(at(1, 6, 4), bytes({1, 0, 0xFF, 0x14}));  // flags 1, segment 0, offset 65300
}

// The listing's table of identifiers takes each definition's line from the
// position stream: several definitions a segment, in more than one segment.
TEST_F(Relocate, ListingShowsDefinitionLinesPastThirtyTwoBits)
{
    constexpr std::uint64_t line = std::uint64_t{1} << 32;
    code_object_segment_size(obj.get(), 65300);
    run.statement.statement_line = line + 10;
    // An offset of -5 would be reported for a field that refers to it, but no field does, so the
    // resolver stays silent and the listing shows the signed value.
    write_extern(run, id("ext"), 1, -5);
    run.statement.statement_line = line + 20;
    label_at(65300, "end", 2);
    open_segment();
    run.statement.statement_line = line + 30;
    write_reference(run, id("end"), 0);
    label_at(4, "again");
    EXPECT_EQ(resolve_with_notes(), "");
    const std::string name = ::testing::TempDir() + "records_listing.txt";
    ASSERT_EQ(output_listing(run, name.c_str(), "", {}), 1);
    ASSERT_TRUE(commit_outputs(run, false));
    std::ifstream in(name, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(name.c_str());
    // Compares from the first blank line on, leaving out what the listing prints above the table.
    // Numbers follow the order in which id first saw the names, and only end has a field.
    EXPECT_EQ(text.substr(text.find("\n\n") + 2),
              "3 identifiers\n"
              "name  number fields  definition\n"
              "ext        0      0  external, offset -5, flags 1 (line 4294967306)\n"
              "end        1      1  segment 0, offset 65300, flags 2 (line 4294967316)\n"
              "again      2      0  segment 1, offset 4, flags 0 (line 4294967326)\n");
}

TEST_F(Relocate, LaterDefinitionWins)
{
    write_abs_3byte(run, id("twice"), 0);
    run.statement.statement_line = 2;
    label_at(4, "twice");
    open_segment();
    run.statement.statement_line = 5;
    label_at(6, "twice", 1);
    run.statement.statement_line = 8;
    label_at(9, "twice", 2);
    write_reference(run, id("twice"), 0);  // 10..13
    // Each later definition is named with the one it replaces; none is counted.
    EXPECT_EQ(resolve(), "Warning: line 5: twice is exported here and was exported at line 2; the definition here is used.\n"
                         "Warning: line 8: twice is exported here and was exported at line 5; the definition here is used.\n");
    EXPECT_EQ(run.diag.error_count, 0);
    // Both fields get the definition at offset 9 of segment 1 with flags 2, even this one, which
    // was written before any definition. The link field starts at 10 because the label at 9 leaves
    // an odd offset.
    EXPECT_EQ(at(0, 0, 3), bytes({0, 9, 1}));
    EXPECT_EQ(at(1, 10, 4), bytes({2, 1, 0, 9}));
}

TEST_F(Relocate, DefinitionsAloneChangeNothing)
{
    label_at(3, "a", 4);
    write_extern(run, id("b"), 1, 2);
    fill_to(8);
    open_segment();
    label_at(5, "c");
    // Taken after the last write, so a difference can only come from the resolver.
    const std::vector<bytes> before = all_contents();
    EXPECT_EQ(resolve(), "");
    EXPECT_EQ(all_contents(), before);
    EXPECT_EQ(run.diag.error_count, 0);
}

TEST_F(Relocate, SegmentAbove255CannotBeCarried)
{
    write_reference(run, id("far"), 0);   // 0..3
    write_abs_3byte(run, id("far"), 0);   // 4..6
    write_reference(run, id("edge"), 0);  // 8..11
    write_abs_3byte(run, id("edge"), 0);  // 12..14
    // Opens segments 1 to 256. The name edge goes into 255, the last number that fits a byte, and
    // far into 256, which is still current after the loop.
    for (int i = 1; i <= 256; ++i) {
        open_segment();
        if (i == 255)
            label_at(8, "edge", 1);
    }
    label_at(0x10, "far", 3);
    ASSERT_EQ(obj->num_segments, 257u);
    EXPECT_EQ(resolve(), lines({"Segment number too large for reference to far.",
                                "Segment number too large for reference to far."}));
    EXPECT_EQ(run.diag.error_count, 2);
    EXPECT_EQ(at(0, 0, 7), bytes({3, 0, 0, 0x10, 0, 0x10, 0}));  // low 8 bits of 256
    // The link field starts at 8, not 7, so the byte between is left out of both comparisons.
    // Segment 255 fits as 0xFF and is not reported.
    EXPECT_EQ(at(0, 8, 7), bytes({1, 0xFF, 0, 8, 0, 8, 0xFF}));
}

TEST_F(Relocate, ExternalOffsetOutsideSixteenBitsIsReported)
{
    struct row {
        std::int32_t offset;
        bool reported;
        std::uint8_t high, low;
    };
    // Reported values are still stored, as their low 16 bits: -1 gives 0xFFFF, 65536 gives 0, and
    // 70000 = 0x11170 gives 0x1170. The last two rows are the ends of the accepted range, 0 to
    // 65535.
    for (const row r : {row{-1, true, 0xFF, 0xFF}, row{65536, true, 0, 0}, row{70000, true, 0x11, 0x70},
                        row{65535, false, 0xFF, 0xFF}, row{0, false, 0, 0}}) {
        SCOPED_TRACE("offset " + std::to_string(r.offset));
        obj = code_object_new();
        run.diag.error_count = 0;
        write_extern(run, id("ext"), 2, r.offset);
        write_reference(run, id("ext"), 0);  // 0..3
        write_abs_short(run, id("ext"), 0);  // 4..5
        write_abs_3byte(run, id("ext"), 0);  // 6..8
        const char* m = "Offset too large for reference to ext.";
        EXPECT_EQ(resolve(), r.reported ? lines({m, m, m}) : "");
        EXPECT_EQ(run.diag.error_count, r.reported ? 3 : 0);
        EXPECT_EQ(at(0, 0, 9), bytes({2, 0, r.high, r.low, r.high, r.low, r.high, r.low, 0}));
    }
}

}  // namespace
