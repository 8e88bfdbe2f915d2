// Columns: every token's place (line, first byte, byte after the last) must
// not depend on where the source's blocks end, and messages take the place
// of what they are about.
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct placed_token {
    std::string text;
    line_number line;
    std::uint32_t column, end_column;
    bool operator==(const placed_token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const placed_token& t)
{
    return os << "{\"" << t.text << "\" " << t.line << ":" << t.column << "-" << t.end_column << "}";
}

// Tabs and carriage returns count as one byte, comments of all four forms
// (one across lines) and a lone '/' move nothing, a long token crosses many
// small blocks.
const std::string source = "nop\tldib 12\r\n"
                           "  # comment ldib\n"
                           "; x\n"
                           "// y\n"
                           "  /* a\n"
                           " b */ halt /**/x\n"
                           "a/b -5 +q\n" +
                           std::string(70, 'w') + " .x\n";

const std::vector<placed_token> expected = {
    {"nop", 1, 1, 4},  {"ldib", 1, 5, 9}, {"12", 1, 10, 12}, {"halt", 6, 7, 11}, {"x", 6, 16, 17},
    {"a", 7, 1, 2},    {"b", 7, 3, 4},    {"-5", 7, 5, 7},   {"+q", 7, 8, 10},   {std::string(70, 'w'), 8, 1, 71},
    {".x", 8, 72, 74},
};

class Columns : public assembler_test {};

TEST_F(Columns, AreTheSameAtEveryBlockSize)
{
    for (std::size_t size = 1; size <= source.size() + 1; ++size) {
        assembly_run run;
        tokenizer_attach(run.tok, source, size);
        std::vector<placed_token> tokens;
        while (get_token(run) != TOKEN_NONE) {
            const source_place at = token_place(run);
            EXPECT_EQ(at.end_line, at.line);
            tokens.push_back({token_string(run.tok), at.line, at.column, at.end_column});
        }
        EXPECT_EQ(tokens, expected) << "blocks of " << size;
        // With no token left, the place is where the source ends.
        const source_place end = token_place(run);
        EXPECT_EQ(end.line, 9u) << "blocks of " << size;
        EXPECT_EQ(end.column, 1u) << "blocks of " << size;
    }
}

// A run through the session, with the plain statement loop, at every block
// size: the place of the first message and its note.
struct fault {
    const char* source;
    ostrel::diagnostic expected;
};

ostrel::diagnostic placed(std::uint64_t line, std::uint32_t column, std::uint32_t end_column, const char* message,
                          std::vector<ostrel::diagnostic_note> notes = {})
{
    ostrel::diagnostic d;
    d.line = d.end_line = line;
    d.column = column;
    d.end_column = end_column;
    d.message = message;
    d.notes = std::move(notes);
    return d;
}

bool same(const ostrel::diagnostic& a, const ostrel::diagnostic& b)
{
    bool notes = a.notes.size() == b.notes.size();
    for (std::size_t i = 0; notes && i < a.notes.size(); ++i)
        notes = a.notes[i].line == b.notes[i].line && a.notes[i].column == b.notes[i].column;
    return notes && a.severity == b.severity && a.line == b.line && a.column == b.column && a.end_line == b.end_line &&
           a.end_column == b.end_column && a.message == b.message;
}

std::string shown(const ostrel::diagnostic& d)
{
    std::string s = std::to_string(d.line) + ":" + std::to_string(d.column) + "-" + std::to_string(d.end_line) + ":" +
                    std::to_string(d.end_column) + " " + d.message;
    for (const auto& n : d.notes)
        s += " / note " + std::to_string(n.line) + ":" + std::to_string(n.column);
    return s;
}

TEST(MessagePlaces, AreTheSameAtEveryBlockSize)
{
    const fault faults[] = {
        // Statements the plain loop takes, then one it leaves.
        {"nop        \nnop        \n   bogus        \n", placed(3, 4, 9, "Invalid instruction: bogus", {{3, 4, {}}})},
        // ... and one that it leaves on the line where it stopped.
        {"nop        \nnop bogus        \n", placed(2, 5, 10, "Invalid instruction: bogus", {{2, 5, {}}})},
        {"nop\n  x /* open\n*\n", placed(2, 3, 4, "Invalid instruction: x", {{2, 3, {}}})},
        {"nop\n  /* open\n*\n", placed(2, 3, 5, "Unexpected end of file in comment")},
        // The statement, and a note at what stood where its operand should.
        {"halt\n  ldiw\r\n\t\tret\n", placed(2, 3, 7, "Numeric argument expected.", {{3, 3, {}}})},
        {"ldib", placed(1, 1, 5, "Numeric argument expected.", {{1, 5, {}}})},
        // What stands where an identifier should is the token at fault.
        {"  .link 7\n", placed(1, 9, 10, "Identifier expected.", {{1, 9, {}}})},
        {"  .link\n", placed(2, 1, 1, "Identifier expected.", {{2, 1, {}}})},
        // The identifier of the field, found again after the source pass.
        {"nop\n\tjmp  nowhere_at_all\n", placed(2, 7, 21, "Undefined external symbol: nowhere_at_all", {{2, 7, {}}})},
    };
    for (const fault& f : faults) {
        const std::string text = f.source;
        for (std::size_t size = 1; size <= text.size() + 1; ++size) {
            std::string copy = text;
            std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
            ASSERT_NE(in, nullptr);
            ostrel::assembler_session session(nullptr, size);
            session.set_diagnostics_format(ostrel::diagnostics_format::json);
            session.assemble_file(in, "in.ost", "/dev/null", nullptr);
            std::fclose(in);
            ASSERT_FALSE(session.diagnostics().empty()) << f.source;
            EXPECT_TRUE(same(session.diagnostics().front(), f.expected))
                << f.source << " in blocks of " << size << ": " << shown(session.diagnostics().front());
        }
    }
}

}  // namespace
