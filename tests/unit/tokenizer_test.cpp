// The tokenizer reads its source in blocks. Read in blocks of a few bytes, so
// that a block ends inside every token, comment and line break, the tokens,
// their texts and the line numbers must be those of one read of the whole.
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct token {
    int kind;
    std::string text;
    line_number line;
    bool operator==(const token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const token& t)
{
    return os << "{" << t.kind << " \"" << t.text << "\" line " << t.line << "}";
}

struct tokenized {
    std::vector<token> tokens;
    line_number final_line;
    int errors;
};

// The tokens of `source` from a memory stream, read in blocks of `block_size`.
tokenized tokenize(const std::string& source, std::size_t block_size)
{
    assembly_run run;
    run.diag.sink = stderr;
    std::string copy = source;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    EXPECT_NE(in, nullptr);
    tokenizer_attach(run.tok, in, block_size);
    tokenized r;
    while (!input_ended(run.tok)) {
        const int kind = get_token(run);
        if (kind == TOKEN_NONE)
            break;
        r.tokens.push_back({kind, token_string(run.tok), run.tok.lineno});
        // An identifier's length, which its look-up takes, is its text's;
        // other tokens may hold a NUL byte, which the length counts.
        if (kind == TOKEN_IDENTIFIER)
            EXPECT_EQ(run.tok.token_length, std::strlen(token_string(run.tok))) << token_string(run.tok);
        else
            EXPECT_GE(run.tok.token_length, std::strlen(token_string(run.tok)));
    }
    EXPECT_EQ(get_token(run), TOKEN_NONE);
    EXPECT_TRUE(input_ended(run.tok));
    r.final_line = run.tok.lineno;
    r.errors = run.diag.error_count;
    std::fclose(in);
    return r;
}

class Tokenizer : public assembler_test {};

const std::string every_kind = std::string("halt\tnop\vdisc\fdup\r\nret\n") +
                               "ldib -12 ldil 4294967296 .export name_1 0 x\n"
                               "# a line comment with ldib 9\n"
                               "; another\n"
                               "// and a third /* not a block */\n"
                               "a/b /x/ /* block\n comment **/ after /***/ x\n"
                               "/*\n\n*\n*/ +5 0x1f a.b -lbl ;# ~~~#\n" +
                               std::string(100, 'q') + " " + std::string(40, '7') + "\n" +
                               "nul\0byte \x80\xff high\xe9 end"s + "\n" + "last/";

TEST_F(Tokenizer, WholeSourceGivesTheExpectedTokens)
{
    const tokenized r = tokenize(every_kind, 0);
    EXPECT_EQ(r.errors, 0);
    const std::vector<token> expected = {
        {TOKEN_IDENTIFIER, "halt", 1},  {TOKEN_IDENTIFIER, "nop", 1},     {TOKEN_IDENTIFIER, "disc", 1},
        {TOKEN_IDENTIFIER, "dup", 1},   {TOKEN_IDENTIFIER, "ret", 2},     {TOKEN_IDENTIFIER, "ldib", 3},
        {TOKEN_INTEGER, "-12", 3},      {TOKEN_IDENTIFIER, "ldil", 3},    {TOKEN_INTEGER, "4294967296", 3},
        {TOKEN_IDENTIFIER, ".export", 3}, {TOKEN_IDENTIFIER, "name_1", 3}, {TOKEN_INTEGER, "0", 3},
        {TOKEN_IDENTIFIER, "x", 3},     {TOKEN_IDENTIFIER, "a", 7},       {TOKEN_IDENTIFIER, "b", 7},
        {TOKEN_IDENTIFIER, "x", 7},     {TOKEN_IDENTIFIER, "after", 8},   {TOKEN_IDENTIFIER, "x", 8},
        {TOKEN_GROUPING, "+5", 12},     {TOKEN_INTEGER, "0", 12},         {TOKEN_IDENTIFIER, "x1f", 12},
        {TOKEN_IDENTIFIER, "a", 12},    {TOKEN_IDENTIFIER, ".b", 12},     {TOKEN_INTEGER, "-", 12},
        {TOKEN_IDENTIFIER, "lbl", 12},  {TOKEN_IDENTIFIER, std::string(100, 'q'), 13},
        {TOKEN_INTEGER, std::string(40, '7'), 13}, {TOKEN_IDENTIFIER, "nul", 14},
        {TOKEN_GROUPING, "", 14},  // the text ends at its NUL byte
        {TOKEN_GROUPING, "\x80\xff", 14}, {TOKEN_IDENTIFIER, "high", 14}, {TOKEN_GROUPING, "\xe9", 14},
        {TOKEN_IDENTIFIER, "end", 14},  {TOKEN_IDENTIFIER, "last", 15},
    };
    EXPECT_EQ(r.tokens, expected);
    EXPECT_EQ(r.final_line, 15);
}

TEST_F(Tokenizer, BlockEndsAnywhereChangeNothing)
{
    const tokenized whole = tokenize(every_kind, 0);
    for (std::size_t size : {1, 2, 3, 4, 5, 7, 8, 13, 16, 17, 31, 64, 101}) {
        const tokenized blocks = tokenize(every_kind, size);
        EXPECT_EQ(blocks.tokens, whole.tokens) << "blocks of " << size;
        EXPECT_EQ(blocks.final_line, whole.final_line) << "blocks of " << size;
        EXPECT_EQ(blocks.errors, 0) << "blocks of " << size;
    }
}

TEST_F(Tokenizer, UnendedBlockCommentIsReportedAtTheEndInEveryBlockSize)
{
    const std::string source = "nop /* open\n*\n* /still *\n";
    for (std::size_t size : {0, 1, 2, 3, 5}) {
        const tokenized r = tokenize(source, size);
        ASSERT_EQ(r.tokens.size(), 1u) << "blocks of " << size;
        EXPECT_EQ(r.tokens[0], (token{TOKEN_IDENTIFIER, "nop", 1}));
        EXPECT_EQ(r.errors, 1) << "blocks of " << size;
        EXPECT_EQ(r.final_line, 4) << "blocks of " << size;
    }
}

TEST_F(Tokenizer, LineCommentAtTheEndCountsOneLine)
{
    for (std::size_t size : {0, 1, 4}) {
        EXPECT_EQ(tokenize("nop\n# no line feed", size).final_line, 3);
        EXPECT_EQ(tokenize("nop\n# line feed\n", size).final_line, 3);
        EXPECT_EQ(tokenize("", size).final_line, 1);
    }
}

// The text stays until the next call, also for a token handed out in place
// whose following byte is the next token's first.
TEST_F(Tokenizer, TextLastsUntilTheNextCall)
{
    std::string source = "abc+def ghi";
    std::FILE* in = fmemopen(source.data(), source.size(), "rb");
    tokenizer_attach(run.tok, in);
    ASSERT_EQ(get_token(run), TOKEN_IDENTIFIER);
    EXPECT_STREQ(token_string(run.tok), "abc");
    ASSERT_EQ(get_token(run), TOKEN_GROUPING);
    EXPECT_STREQ(token_string(run.tok), "+def");
    ASSERT_EQ(get_token(run), TOKEN_IDENTIFIER);
    EXPECT_STREQ(token_string(run.tok), "ghi");
    EXPECT_EQ(get_token(run), TOKEN_NONE);
    std::fclose(in);
}

// A source that ends in the middle of a block read from a file stream.
TEST_F(Tokenizer, FileStreamsAreReadTheSame)
{
    const tokenized whole = tokenize(every_kind, 0);
    for (std::size_t size : {0, 3, 16}) {
        assembly_run run;
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(every_kind.data(), 1, every_kind.size(), f);
        std::rewind(f);
        tokenizer_attach(run.tok, f, size);
        std::vector<token> tokens;
        for (int kind; (kind = get_token(run)) != TOKEN_NONE;)
            tokens.push_back({kind, token_string(run.tok), run.tok.lineno});
        EXPECT_EQ(tokens, whole.tokens) << "blocks of " << size;
        EXPECT_EQ(run.tok.lineno, whole.final_line);
        std::fclose(f);
    }
}

// Lines go on past 2^31 and 2^32 in the tokenizer, in the plain statement
// reader and in the messages, where a 32-bit count would turn negative or wrap.
TEST_F(Tokenizer, LinesPastThirtyTwoBitsAreCounted)
{
    struct start {
        line_number first;
        const char* message;
    };
    const start starts[] = {
        {2147483647u, "Line 2147483651: Invalid instruction: bogus\n"},
        {4294967295u, "Line 4294967299: Invalid instruction: bogus\n"},
    };
    // Long enough that the plain reader takes the nops, then one comment.
    std::string source = "nop        \nnop        \n// x\n\n    bogus        \n";
    for (const start& s : starts) {
        assembly_run run;
        run.diag.sink = stderr;
        std::FILE* in = fmemopen(source.data(), source.size(), "rb");
        ASSERT_NE(in, nullptr);
        tokenizer_attach(run.tok, in);
        run.tok.lineno = s.first;
        testing::internal::CaptureStderr();
        assemble_plain_instructions(run);
        while (assemble_instruction(run) && run.diag.error_count == 0 && !input_ended(run.tok))
            assemble_plain_instructions(run);
        std::fflush(stderr);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages.substr(0, messages.find('\n') + 1), s.message);
        EXPECT_EQ(run.statement.statement_line, s.first + 4);
        EXPECT_EQ(run.obj->current_seg->size, 2u);
        std::fclose(in);
    }
}

}  // namespace
