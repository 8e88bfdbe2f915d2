// Statements of plain form are read in place, many at a time, by
// assemble_plain_instructions; everything else goes through
// assemble_instruction. A source pass with the plain loop must leave exactly
// what one without it leaves: bytes, segments, records, lines, messages.
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct pass_result {
    std::vector<bytes> segments;
    std::vector<std::vector<std::uint64_t>> records;  // type, identifier, offset, line of each
    std::vector<line_number> start_lines;
    std::vector<line_number> splitpoint_lines;
    line_number final_line = 0;
    line_number last_statement_line = 0;
    std::string last_keyword;
    int errors = 0;
    bool complete = false;
    std::string messages;
    bool operator==(const pass_result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const pass_result& r)
{
    os << r.segments.size() << " segments, line " << r.final_line << ", statement line " << r.last_statement_line
       << " \"" << r.last_keyword << "\", " << r.errors << " errors, messages: " << r.messages;
    return os;
}

// The driver's source pass over `source` read in blocks of `block_size`,
// with or without the plain loop, into segments of at most `max_size` bytes.
pass_result source_pass(const std::string& source, std::size_t block_size, bool plain, std::int32_t max_size)
{
    assembly_run run;
    run.diag.sink = stderr;
    std::unique_ptr<code_object>& obj = run.obj;
    code_object_segment_size(obj.get(), max_size);
    std::string copy = source;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    EXPECT_NE(in, nullptr);
    tokenizer_attach(run.tok, in, block_size);
    pass_result r;
    testing::internal::CaptureStderr();
    for (;;) {
        if (input_ended(run.tok)) {
            r.complete = true;
            break;
        }
        if (plain)
            assemble_plain_instructions(run);
        if (!assemble_instruction(run) || run.diag.error_count != 0)
            break;
    }
    std::fflush(stderr);
    r.messages = testing::internal::GetCapturedStderr();
    std::fclose(in);
    for (const auto& seg : obj->data) {
        r.segments.emplace_back(seg->data.begin(), seg->data.begin() + seg->size);
        std::vector<std::uint64_t> records;
        position_cursor positions(*seg);
        const record_range in_order = records_of(*seg);
        for (auto rec = in_order.begin(); rec != in_order.end(); ++rec)
            records.insert(records.end(),
                           {std::uint64_t(rec->type), rec->identifier, rec->offset, positions.at(rec.index()).line});
        r.records.push_back(records);
        r.start_lines.push_back(seg->start_line);
        r.splitpoint_lines.push_back(seg->splitpoint_line);
    }
    r.final_line = run.tok.lineno;
    r.last_statement_line = run.statement.statement_line;
    r.last_keyword = run.statement.statement_keyword ? run.statement.statement_keyword : "";
    r.errors = run.diag.error_count;
    return r;
}

class PlainStatements : public assembler_test {};

// Plain statements mixed with every kind of statement and text the plain
// loop must leave alone, and statements it takes right before and after them.
const std::string sources[] = {
    "nop\nadd\nldib 12\nldr2 3 4\nldiw -300\nldil 4294967295\nccall 65535\nhalt\n",
    "  NOP\tAdd\r\nLdIb\n\n 12   mov 1\t\t2 ldil -2147483648 ldil 99999999999999999999 ldil 12345678\n",
    "ldib 5 jmp label ldib 6 call label ldlbl label add\n",
    "ldib 5#comment\nadd;c\nsub // c\nmul /* c\n c */ div/**/mod\n",
    "ldib 5 .char 7 .short 300 .long 70000 .align 4 ldib 8 .split nop .even add\n",
    "ldib -- ldib 5-3 ldib - ldib 12abc\n",
    "ldib x\n",
    "nop bogus 3 add\n",
    "nop ldibxxxxx 3 add\n",
    "nop\vadd\fsub\n",
    "nop 5 add\n",
    "nop +5\n",
    "nop\0add\n"s,
    "nop \x80 add\n",
    "ldib 1\n/* never ends\n",
    "ldr2 1\n2\n\n3 ldil\n\n-7\n",
    "nop",
    "ldib 200",
    "ldil 1234567890123",
    // Line comments where a statement would begin, which the loop takes,
    // and the comment-like bytes it leaves to get_token.
    "; whole line\nadd\n# hash\nldib 5 ; after\nsub // slashes\n//\nnop\n;\n#\n",
    "nop\r\n; carriage return\r\nadd\r\n\t;\ttabbed\n  # indented\nmul\n",
    "nop\n/ x\nadd\n/* block */ add\n/*\n*/ sub\n",
    "ldib ; between the mnemonic and its number\n 5\nadd ;;\n##\n///\nneg\n",
    "add;c\nsub#c\nldib 5;c\nnop//c\n",
    "nop\n; the last line has no line feed",
    "nop\n;",
    "nop\n//",
    // A number where the row wants none or one more, a row missing its
    // second number, values at the edges of each width, blank runs across
    // lines between a mnemonic and its number, and leading zeros.
    "ldib 1 2\nmov 1\nadd\n",
    "ldiw 65535 ldiw -32768 ldiw 65536 ldiw -32769 ldib 255 ldib -128 ldib -129 ldib 256\n",
    "add\n\n\t\n  \r\n-5\nldiw\n\n\t -7\n\nmov\t1\n\n2\n",
    "mov 1 -0 mov -1 255 ldil -0000000012 ldil 00000000000000000001 ldil -2147483649\n",
    // Messages after comments the loop took name the lines they are on.
    "nop\n; one\n# two\nldib 300\n// three\nadd\n;\nbogus 1\n",
    // A run of plain statements long enough that its line feeds are counted
    // many bytes at a time, blank lines among them, then a message.
    [] {
        std::string run;
        for (int i = 0; i < 300; ++i)
            run += i % 7 == 0 ? "ldib 9\n\n\n" : i % 3 == 0 ? "\tnop\r\n" : "add\n";
        return run + "bogus 1\n";
    }(),
};

TEST_F(PlainStatements, SourcePassIsTheSameWithTheirLoop)
{
    for (const std::string& source : sources)
        for (std::size_t block : {0, 1, 5, 9, 13, 16, 24, 33})
            for (const char* format : {"bigendian", "littleendian"}) {
                set_output_format(run, format);
                const pass_result general = source_pass(source, block, false, 65000);
                const pass_result plain = source_pass(source, block, true, 65000);
                EXPECT_EQ(plain, general) << "source \"" << source << "\", blocks of " << block << ", " << format;
            }
}

// Statements of plain form that fill segments of 16 bytes with split points
// between them, and one whose value meets the limit; and a run without
// split points, which is too big.
TEST_F(PlainStatements, SplitsAtTheSegmentLimitAreTheSame)
{
    std::string split_often;
    for (int i = 0; i < 40; ++i)
        split_often += "ldib " + std::to_string(i) + " ldil " + std::to_string(i * 1000003) + "\n.split\nnop\n";
    std::string never_split;
    for (int i = 0; i < 10; ++i)
        never_split += "ldiw " + std::to_string(i) + " mov 1 2\n";
    // Statements of every length in segments whose room runs down to a few
    // bytes, where each stores exactly its own bytes.
    std::string every_length;
    for (int i = 0; i < 30; ++i)
        every_length += "nop ldiw -" + std::to_string(i) + " mov 1 2 ldil " + std::to_string(i * 77777) + " ldib 3\n.split\n";
    for (const std::string& source : {split_often, never_split, every_length})
        for (std::size_t block : {0, 7, 16, 41}) {
            const pass_result general = source_pass(source, block, false, 16);
            const pass_result plain = source_pass(source, block, true, 16);
            EXPECT_EQ(plain, general) << "source \"" << source << "\", blocks of " << block;
            EXPECT_GT(general.segments.size(), 1u);
        }
}

// The loop takes the plain statements at the start of the block, and the
// line comments between them, then stops before the first statement that is
// not plain, which the general path then reads.
TEST_F(PlainStatements, LoopStopsBeforeTheFirstOtherStatement)
{
    struct loop_case {
        std::string source;
        bytes written;  // after the 1 that the first "nop" stands for
        line_number line;  // where the loop leaves the tokenizer: after the blanks it took
        const char* keyword;  // of the last statement the loop took
        line_number keyword_line;
        line_number next_line;  // of the "jmp" after
        std::uint32_t next_column;
    };
    const loop_case cases[] = {
        {"nop\nldib 7\n ldr2 1 2\nLDIW 258 jmp away ldib 9\n", {15, 7, 12, 1, 2, 16, 1, 2}, 4, "ldiw", 4, 4, 10},
        {"nop\n; one\nldib 7 # two\n// three\n\n  ; four\nadd\njmp away\n", {15, 7, 20}, 8, "add", 7, 8, 1},
    };
    for (const loop_case& c : cases) {
        assembly_run one;
        std::unique_ptr<code_object>& code = one.obj;
        std::string source = c.source;
        std::FILE* in = fmemopen(source.data(), source.size(), "rb");
        ASSERT_NE(in, nullptr);
        tokenizer_attach(one.tok, in);
        ASSERT_EQ(get_token(one), TOKEN_IDENTIFIER);  // the first block is read by get_token
        EXPECT_STREQ(token_string(one.tok), "nop");
        write_byte(one, 1);
        assemble_plain_instructions(one);
        const segment& seg = *code->current_seg;
        bytes expected{1};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(bytes(seg.data.begin(), seg.data.begin() + seg.size), expected) << c.source;
        EXPECT_EQ(one.tok.lineno, c.line) << c.source;
        EXPECT_EQ(one.statement.statement_line, c.keyword_line) << c.source;
        EXPECT_STREQ(one.statement.statement_keyword, c.keyword) << c.source;
        ASSERT_EQ(get_token(one), TOKEN_IDENTIFIER);
        EXPECT_STREQ(token_string(one.tok), "jmp");
        EXPECT_EQ(one.tok.token_line, c.next_line) << c.source;
        EXPECT_EQ(one.tok.token_column, c.next_column) << c.source;
        std::fclose(in);
    }
}

}  // namespace
