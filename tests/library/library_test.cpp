// The assembler as a library: runs in one process and on many threads at
// once never see each other.
#include "sources.h"

#include <ostrel/assembler.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with all its files at the end, also when an
// ASSERT leaves the test early.
struct scratch_dir {
    scratch_dir()
    {
        std::string tmpl = (fs::temp_directory_path() / "ostrel-library-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside tmpl's own buffer, so tmpl holds the real name
        // afterwards. On failure path stays empty, which the test checks and the destructor takes
        // as nothing to remove.
        if (::mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~scratch_dir()
    {
        if (!path.empty())
            fs::remove_all(path);
    }
    fs::path path;
};

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller opens it. Binary mode keeps the bytes as given.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Two sessions in turn, each source opened with fopen as the program opens
// it: the second stream may well get the first one's address once that is
// closed, and must still be read as a source of its own.
TEST(Library, TwoRunsInOneProcessGiveTheBytesOfTwoProcesses)
{
    const char* program = std::getenv("OSTREL_ASSEMBLER");
    ASSERT_NE(program, nullptr);
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    // The third source names an undefined label, so exit status and messages are compared for a
    // failing run too.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"one", "ldil 1\n"}, {"two", "ldil 2\n.export here 0 x\njmp here\n"}, {"three", "jmp nowhere\n"}};
    for (const auto& [name, source] : runs) {
        write(dir.path / (name + ".ost"), source);
        const std::string in = (dir.path / (name + ".ost")).string();
        std::FILE* f = std::fopen(in.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ostrel::assembler_session session(nullptr);
        const std::string lib_out = (dir.path / (name + ".lib")).string();
        const int status = session.assemble_file(f, in.c_str(), lib_out.c_str(), nullptr);
        std::fclose(f);

        // The program's standard error goes to a file to be compared with session.messages(). The
        // single quotes keep spaces in the paths from splitting the arguments.
        const std::string cmd = std::string("'") + program + "' -o '" + (dir.path / (name + ".prog")).string() + "' '" +
                                in + "' 2>'" + (dir.path / (name + ".err")).string() + "'";
        // system returns a wait status, not the exit code, so WIFEXITED must hold before
        // WEXITSTATUS means anything.
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        SCOPED_TRACE(name);
        EXPECT_EQ(status, WEXITSTATUS(raw));
        EXPECT_EQ(session.messages(), test_sources::slurp(dir.path / (name + ".err")));
        EXPECT_EQ(test_sources::slurp(lib_out), test_sources::slurp(dir.path / (name + ".prog")));
    }
    // Equal outputs could both be empty, so the sizes are pinned as well.
    EXPECT_EQ(test_sources::slurp(dir.path / "one.lib").size(), 8u);
    EXPECT_EQ(test_sources::slurp(dir.path / "two.lib").size(),
              8u);  // not empty, as when streams were told apart by address
}

// What two runs must agree on. The defaulted comparison takes in each member, so a member added
// here is compared too; the run and diagnostics of an assembly_result are not copied and so not
// compared.
struct outcome {
    std::vector<std::vector<std::uint8_t>> segments;
    std::string messages;
    int error_count;
    int exit_status;
    bool operator==(const outcome&) const = default;
};

// Runs one source with at most one format keyword; a null keyword gives an empty list. The result
// is not const so that its segments and messages can be moved out.
outcome assemble(const std::string& source, const char* keyword)
{
    std::vector<std::string> keywords;
    if (keyword)
        keywords.push_back(keyword);
    ostrel::assembly_result r = ostrel::assemble(source, keywords);
    return {std::move(r.segments), std::move(r.messages), r.error_count, r.exit_status};
}

// The null entry stands for a run without a keyword. The thread test derives both source and
// keyword from one run number by the length of this array, so entries can be added without
// changing that arithmetic.
const char* const keywords[] = {nullptr, "littleendian", "reverse", "text", "native", "ticalc", "nonsense"};

// Sources that link, and ones that stop at every kind of message.
std::vector<std::string> thread_sources()
{
    std::vector<std::string> sources;
    // The fixed seed makes the generator start from the same state in each call. The flag passed
    // below is true for every eighth source: i = 7, 15 and so on up to 47.
    std::mt19937 rng(8);
    for (int i = 0; i < 48; ++i)
        sources.push_back(test_sources::generate(rng, i % 8 == 7));
    // These seven follow the 48 generated sources, 55 in all. The last one must stay a source that
    // fails, because the thread test expects errors in its final outcome.
    for (const char* bad : {"jmp nowhere\ncall elsewhere\n", "ldib\n", "0x1F\n", ".bogus 1\n", "/* open",
                            "bra far\n.split\n.export far 0 x\n", ".align 0\n"})
        sources.push_back(bad);
    return sources;
}

TEST(Library, EightThreadsGiveTheResultsOfOneThreadAtATime)
{
    const std::vector<std::string> sources = thread_sources();
    // Reference results, made before any thread starts: 55 sources times 7 keywords give 385
    // outcomes, with the keyword changing fastest. Run i is therefore source i / 7 with keyword i
    // % 7.
    std::vector<outcome> alone;
    for (const std::string& source : sources)
        for (const char* keyword : keywords)
            alone.push_back(assemble(source, keyword));

    constexpr unsigned threads = 8;
    // The outer vector gets its full size here and never grows while threads run. Each thread
    // writes only to its own element and merely reads alone and sources, so no lock is needed.
    std::vector<std::vector<outcome>> together(threads);
    std::vector<std::thread> pool;
    // Each thread starts at another source, so different sources run at once.
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // t is captured by value because the loop goes on changing its own t while this thread
            // runs; the other locals are captured by reference and outlive the threads.
            together[t].resize(alone.size());
            for (std::size_t k = 0; k < alone.size(); ++k) {
                // The start is shifted by an eighth of the runs per thread, and the remainder
                // wraps round so that each thread still does all of them. Thread 3 starts at 3 *
                // 385 / 8 = 144, which is source 20 with keyword 4, "native".
                const std::size_t i = (k + t * alone.size() / threads) % alone.size();
                const std::size_t n = std::size(keywords);
                together[t][i] = assemble(sources[i / n], keywords[i % n]);
            }
        });
    // Joining makes the threads' writes visible to the comparison below. It must also come before
    // pool is destroyed, since destroying a joinable std::thread ends the program.
    for (std::thread& th : pool)
        th.join();
    for (unsigned t = 0; t < threads; ++t)
        for (std::size_t i = 0; i < alone.size(); ++i)
            EXPECT_EQ(together[t][i], alone[i]) << "thread " << t << ", run " << i;
    // The runs are not all alike, or the comparison would prove little.
    EXPECT_NE(alone.front(), alone.back());
    EXPECT_NE(alone.back().error_count, 0);
}

TEST(Library, ResultsCarryTheProgramsMessagesAndSegments)
{
    const ostrel::assembly_result linked = ostrel::assemble("ldib 7\n.split\nnop\n", {"bigendian", "nonsense"});
    // ldib 7 gives 15 7 and nop gives 1; despite the .split between them the linked result is one
    // segment.
    EXPECT_EQ(linked.segments, (std::vector<std::vector<std::uint8_t>>{{15, 7, 1}}));
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(linked.messages.rfind("Warning: -f nonsense names no format and is ignored", 0), 0u);
    EXPECT_EQ(linked.error_count, 0);
    EXPECT_NE(linked.run, nullptr);

    const ostrel::assembly_result stopped = ostrel::assemble("ldib 1\nfoo\n", {});
    EXPECT_TRUE(stopped.segments.empty());
    EXPECT_EQ(stopped.messages.rfind("Line 2: Invalid instruction: foo\n", 0), 0u);
    EXPECT_EQ(stopped.exit_status, 1);
    // A run that stops in its source has neither segments nor a run object, unlike the linked one
    // above.
    EXPECT_EQ(stopped.run, nullptr);

    // Calculator files are named after -o, so standard output is refused.
    const ostrel::assembly_result unnamed = ostrel::assemble("nop\n", {"ticalc"});
    EXPECT_EQ(unnamed.messages, "Line 1: Output format needs an output file name (-o).\n");
    EXPECT_EQ(unnamed.exit_status, 1);
}

// The structured messages are the same whatever spells the text; the text
// in each format says the same at the same places.
TEST(Library, DiagnosticsCarryPlacesInEveryFormat)
{
    // Columns count from 1 and the end column is one past the text: 300 fills columns 6 to 8 and
    // ends at 9, gone fills 7 to 10 and ends at 11. The operand is written as 300 - 256 = 44.
    const std::string source = "ldib 300\n  jmp gone\n";
    ostrel::assembly_options options;
    options.source_name = "prog.ost";
    const struct {
        ostrel::diagnostics_format format;
        const char* messages;
    } formats[] = {
        {ostrel::diagnostics_format::plain,
         "Warning: line 1: 300 does not fit the byte operand of ldib (-128 to 255); 44 is written.\n"
         "Line 3: Undefined external symbol: gone\n"
         "  note: the field of \"jmp gone\" at line 2 is in segment 0; gone is not defined anywhere (define it with "
         ".export or declare it with .extern)\n"},
        {ostrel::diagnostics_format::gnu,
         "prog.ost:1:6: warning: 300 does not fit the byte operand of ldib (-128 to 255); 44 is written.\n"
         "prog.ost:2:7: error: Undefined external symbol: gone\n"
         "prog.ost:2:7: note: the field of \"jmp gone\" at line 2 is in segment 0; gone is not defined anywhere "
         "(define it with .export or declare it with .extern)\n"},
        {ostrel::diagnostics_format::json,
         "{\"file\":\"prog.ost\",\"line\":1,\"column\":6,\"end_line\":1,\"end_column\":9,\"severity\":\"warning\","
         "\"message\":\"300 does not fit the byte operand of ldib (-128 to 255); 44 is written.\",\"notes\":[]}\n"
         "{\"file\":\"prog.ost\",\"line\":2,\"column\":7,\"end_line\":2,\"end_column\":11,\"severity\":\"error\","
         "\"message\":\"Undefined external symbol: gone\",\"notes\":[{\"file\":\"prog.ost\",\"line\":2,\"column\":7,"
         "\"message\":\"the field of \\\"jmp gone\\\" at line 2 is in segment 0; gone is not defined anywhere (define "
         "it with .export or declare it with .extern)\"}]}\n"},
    };
    for (const auto& f : formats) {
        options.messages_format = f.format;
        const ostrel::assembly_result r = ostrel::assemble(options, source);
        // Only the start of the text is compared, because a further message follows these two. The
        // warning is not counted as an error, hence three diagnostics but an error_count of 2.
        EXPECT_EQ(r.messages.substr(0, std::string(f.messages).size()), f.messages);
        EXPECT_EQ(r.error_count, 2);
        ASSERT_EQ(r.diagnostics.size(), 3u);
        const ostrel::diagnostic& warning = r.diagnostics[0];
        EXPECT_EQ(warning.severity, ostrel::diagnostic::level::warning);
        EXPECT_EQ(warning.message, "300 does not fit the byte operand of ldib (-128 to 255); 44 is written.");
        EXPECT_EQ((std::vector<std::uint64_t>{warning.line, warning.column, warning.end_line, warning.end_column}),
                  (std::vector<std::uint64_t>{1, 6, 1, 9}));
        const ostrel::diagnostic& undefined = r.diagnostics[1];
        EXPECT_EQ(undefined.severity, ostrel::diagnostic::level::error);
        EXPECT_EQ(undefined.message, "Undefined external symbol: gone");
        EXPECT_EQ(
            (std::vector<std::uint64_t>{undefined.line, undefined.column, undefined.end_line, undefined.end_column}),
            (std::vector<std::uint64_t>{2, 7, 2, 11}));
        ASSERT_EQ(undefined.notes.size(), 1u);
        EXPECT_EQ(undefined.notes[0].line, 2u);
        EXPECT_EQ(undefined.notes[0].message.rfind("the field of \"jmp gone\" at line 2", 0), 0u);
    }

    // A message of no place has none; write_outputs adds what it reports.
    options.messages_format = ostrel::diagnostics_format::gnu;
    options.format_keywords = {"ticalc"};
    const ostrel::assembly_result unnamed = ostrel::assemble(options, "nop\n");
    EXPECT_EQ(unnamed.messages, "assembler: error: Output format needs an output file name (-o).\n");
    ASSERT_EQ(unnamed.diagnostics.size(), 1u);
    // Line and column 0 mark a message without a place; the gnu text then starts with "assembler:"
    // in place of file, line and column.
    EXPECT_EQ(unnamed.diagnostics[0].line, 0u);
    EXPECT_EQ(unnamed.diagnostics[0].column, 0u);

    // The directory is missing, so opening the output fails. Assembling alone reports nothing; the
    // message appears only once write_outputs has added it to the result, which is why the result
    // is not const.
    options.output_name = "no-such-directory/prog";
    ostrel::assembly_result unwritable = ostrel::assemble(options, "nop\n");
    EXPECT_TRUE(unwritable.diagnostics.empty());
    EXPECT_EQ(ostrel::write_outputs(unwritable), 1);
    ASSERT_EQ(unwritable.diagnostics.size(), 1u);
    EXPECT_EQ(unwritable.diagnostics[0].line, 0u);
    EXPECT_EQ(unwritable.diagnostics[0].message.rfind("Couldn't open output file no-such-directory/prog", 0), 0u);
    EXPECT_EQ(unwritable.messages.rfind("assembler: error: Couldn't open output file", 0), 0u);
}

TEST(Library, IndexHoldsEachStatementAndIdentifierAsTheListingShowsThem)
{
    // Bytes and places follow from the instruction rows and the link rules:
    // jmp's field is the label's offset, a link field flags, segment (0xff:
    // none) and offset, big-endian here; .link's alignment is its own byte.
    const char* source = ".export main 1 x\nldib 5 jmp main\n.extern ext 3 300 x\n.link ext\n.link gone\n";
    ostrel::assembly_index index;
    ostrel::assembly_options options;
    options.format_keywords = {"bigendian"};
    // The index is filled through this pointer during assemble, so it has to outlive the call.
    options.index = &index;
    const ostrel::assembly_result result = ostrel::assemble(options, source);
    EXPECT_EQ(result.error_count, 1);  // gone is undefined, which linking reports
    ASSERT_EQ(index.statements.size(), 6u);
    const std::vector<std::uint64_t> lines{1, 2, 2, 3, 4, 5};
    const std::vector<std::uint32_t> offsets{0, 0, 2, 5, 5, 10};
    // The link field of ext would start at the odd offset 5, so a 0 byte comes first and the field
    // follows at 6: flags 3, segment 0 and 300 as 0x01 0x2c. The field of gone starts at the even
    // offset 10 and needs no such byte.
    const std::vector<std::vector<std::uint8_t>> bytes{{}, {15, 5}, {39, 0, 0}, {}, {0, 3, 0, 0x01, 0x2c}, {0, 0xff, 0, 0}};
    for (std::size_t k = 0; k < index.statements.size(); ++k) {
        EXPECT_EQ(index.statements[k].line, lines[k]) << k;
        EXPECT_EQ(index.statements[k].segment, 0u) << k;
        EXPECT_EQ(index.statements[k].offset, offsets[k]) << k;
        EXPECT_EQ(index.statements[k].bytes, bytes[k]) << k;
    }
    // The last statement starts at 10 and has 4 bytes, which makes 14.
    EXPECT_EQ(index.segment_sizes, std::vector<std::uint32_t>{14});
    ASSERT_EQ(index.identifiers.size(), 3u);
    // This reference points into the index and must not be used after the failing run below clears
    // the list.
    const ostrel::identifier_fact& main = index.identifiers[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.place, ostrel::identifier_fact::defined);
    EXPECT_EQ(main.offset, 0u);
    EXPECT_EQ(main.flags, 1);
    EXPECT_EQ(main.line, 1u);
    // One field refers to main, that of the jmp.
    EXPECT_EQ(main.fields, 1u);
    const ostrel::identifier_fact& ext = index.identifiers[1];
    EXPECT_EQ(ext.place, ostrel::identifier_fact::external);
    EXPECT_EQ(ext.offset, 300u);
    EXPECT_EQ(ext.flags, 3);
    EXPECT_EQ(ext.line, 3u);
    // gone is never declared, but its use in .link is enough to give it an entry.
    EXPECT_EQ(index.identifiers[2].place, ostrel::identifier_fact::undefined);

    // A run that stops in its source pass leaves no facts behind, not even
    // those of the index it was given.
    ostrel::assembly_options failing;
    failing.index = &index;
    // The nop ahead of foo is valid, so the empty list shows that statements already read are
    // dropped too.
    ostrel::assemble(failing, "nop\nfoo\n");
    EXPECT_TRUE(index.statements.empty());
    EXPECT_TRUE(index.identifiers.empty());
}

}  // namespace
