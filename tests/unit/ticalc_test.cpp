// The file writers on programs too large for end-to-end case files: many
// calculator segments, multi-segment Palm OS and native output, and write
// failures that need a symbolic link or a file size limit.
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// Tests that run one output writer at a time on segments built in memory and compare the resulting
// files byte for byte. A test picks the format, fills the shared `obj` through `add_segment`, and
// passes the writer to `write`, which also settles what happens to the staged files. The files
// land in a temporary directory that each test gets for itself, so `entries` can prove that
// nothing extra was left behind. Failing runs are checked by return value, error count, message
// text and what remains on disk.
class Writers : public assembler_test {
protected:
    void SetUp() override
    {
        assembler_test::SetUp();
        run.tok.lineno = 4;
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. `mkdtemp` overwrites the X's in place, so the template
        // has to be a writable string.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-writers.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        obj->data.clear();
        obj->num_segments = 0;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw on a file system error, so the base class
        // is still torn down.
        std::error_code ec;
        fs::remove_all(dir, ec);
        assembler_test::TearDown();
    }

    // `size` stays the unpadded content length, so rounding up to four bytes is left to the writer
    // under test. `alloc` grows only when the content exceeds what `segment_new` gave, and the
    // data is zero-filled up to it.
    void add_segment(const bytes& content)
    {
        auto seg = segment_new();
        seg->size = static_cast<std::uint32_t>(content.size());
        seg->alloc = std::max<std::uint32_t>(seg->alloc, seg->size);
        seg->data = content;
        seg->data.resize(seg->alloc);
        obj->data.push_back(std::move(seg));
        // The count and the current segment must follow `data` on each call; a test may therefore
        // clear `data` and start adding again.
        obj->num_segments = static_cast<std::uint32_t>(obj->data.size());
        obj->current_seg = obj->data.back().get();
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // A writer as the driver runs it: what it stages is put in place when it
    // succeeded, and thrown away when it failed.
    int write(int (*writer)(assembly_run&, const char*), const std::string& name)
    {
        const int ok = writer(run, name.c_str());
        if (ok)
            commit_outputs(run, false);
        else
            run.outputs = ostrel::output_set();  // the staged files go, unseen
        return ok;
    }

    // A file that can't be opened reads as empty, just like an empty one, so tests for absence use
    // `fs::exists` or `entries` instead.
    static bytes read(const fs::path& p)
    {
        bytes b;
        if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
            // `c` is an int so that a 0xFF byte is not taken for EOF.
            for (int c; (c = std::fgetc(f)) != EOF;)
                b.push_back(static_cast<std::uint8_t>(c));
            std::fclose(f);
        }
        return b;
    }

    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{})); }

    std::string line(const std::string& message) const { return "Line 4: " + message + "\n"; }

    fs::path dir;
};

// Too short an input gives an empty result, so a missing or truncated file fails the comparison
// instead of being read past its end.
bytes slice(const bytes& b, std::size_t from, std::size_t n)
{
    if (b.size() < from + n)
        return {};
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

TEST_F(Writers, CalculatorSuffixesRunOneToNineThenAtSignAndLetters)
{
    set_output_format(run, "ticalc");
    for (int i = 0; i < 11; ++i)
        add_segment({static_cast<std::uint8_t>(0xA0 + i)});
    ASSERT_EQ(write(output_ticalc, path("prog")), 1);
    EXPECT_EQ(run.diag.error_count, 0);
    EXPECT_EQ(entries(), 11u);

    const std::string suffixes = "123456789@A";
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const bytes file = read(dir / ("prog" + suffixes.substr(i, 1) + ".89y"));
        // The variable name fills eight bytes at offset 64: five characters here and three NULs.
        EXPECT_EQ(slice(file, 64, 8), text("prog" + suffixes.substr(i, 1) + std::string(3, '\0')));
        // Only the first file carries the count, big-endian, before its segment.
        const bytes user = i == 0 ? bytes{0, 0, 0, 11, 0xA0, 0, 0, 0}
                                  : bytes{static_cast<std::uint8_t>(0xA0 + i), 0, 0, 0};
        EXPECT_EQ(slice(file, 88, user.size()), user);
        // An 88-byte header, the user data, then 8 bytes of tag and checksum: 104 bytes for the
        // first file, 100 for the others.
        EXPECT_EQ(file.size(), 88 + user.size() + 8);
    }
}

TEST_F(Writers, CalculatorFileOfALaterFiveByteSegment)
{
    set_output_format(run, "ticalc");
    // The empty segment takes the first file and its count word, leaving the five bytes to a later
    // file.
    add_segment({});
    add_segment({1, 2, 3, 4, 5});
    ASSERT_EQ(write(output_ticalc, path("prog")), 1);

    EXPECT_EQ(slice(read(dir / "prog1.89y"), 88, 4), (bytes{0, 0, 0, 2}));
    bytes expected = text("**TI89**");
    expected.insert(expected.end(), {0x01, 0x00});
    const bytes folder = text(std::string("main") + std::string(4, '\0'));
    expected.insert(expected.end(), folder.begin(), folder.end());
    // These zeros bring the offset from 18 to 58; the six bytes after them put the name at 64.
    expected.insert(expected.end(), 40, 0);
    expected.insert(expected.end(), {0x01, 0x00, 0x52, 0x00, 0x00, 0x00});
    const bytes name = text(std::string("prog2") + std::string(3, '\0'));
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0x1C, 0, 0, 0, 104, 0, 0, 0});  // OTH, 104 bytes
    // The last two bytes are a big-endian length, 14: eight bytes of padded data and the six tag
    // bytes after them.
    expected.insert(expected.end(), {0xA5, 0x5A, 0, 0, 0, 0, 0x00, 0x0E});
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 0, 0, 0});  // no count word here
    expected.insert(expected.end(), {0x00, 0x44, 0x41, 0x54, 0x00, 0xF8});
    // The sum of the length bytes, data and tag: 14 + 15 + 465 = 494, or 0x1EE, stored low byte
    // first.
    expected.insert(expected.end(), {0xEE, 0x01});  // 0x0e + 15 + 0x1d1
    EXPECT_EQ(read(dir / "prog2.89y"), expected);
}

TEST_F(Writers, CalculatorTakesAtMost201Segments)
{
    set_output_format(run, "ticalc");
    // Nine digits, then the byte values from '@' (0x40) to 0xFF, 192 of them, give 201 suffixes;
    // the last is 0xFF.
    for (int i = 0; i < 201; ++i)
        add_segment({});
    ASSERT_EQ(write(output_ticalc, path("p")), 1);
    EXPECT_EQ(entries(), 201u);
    EXPECT_TRUE(fs::exists(dir / "p\xFF.89y"));
    EXPECT_EQ(slice(read(dir / "p\xFF.89y"), 64, 3), (bytes{'p', 0xFF, 0}));

    // Empties the directory but keeps the 201 segments, so the next one added is the 202nd.
    fs::remove_all(dir);
    fs::create_directory(dir);
    add_segment({});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write(output_ticalc, path("p")), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("Too many segments for calculator output."));
    EXPECT_EQ(run.diag.error_count, 1);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Writers, CalculatorImageThatCannotBeBuiltWritesNoFile)
{
    set_output_format(run, "ticalc");
    add_segment({7});
    add_segment(bytes(65509, 0));  // padded to 65512, one byte past the limit
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write(output_ticalc, path("prog")), 0);
    // Two messages but one counted error: the "ERROR:" line does not add to `error_count`.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: length (65512) exceeds max. user data size (65511)\n" +
                  line("Couldn't build calculator file " + path("prog2.89y") + "."));
    EXPECT_EQ(run.diag.error_count, 1);
    // The files of a run appear together or not at all.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Writers, CalculatorWriteFailureKeepsTheDevice)
{
    set_output_format(run, "ticalc");
    add_segment({1});
    add_segment({2});
    // /dev/full opens normally and fails each write with ENOSPC.
    fs::create_symlink("/dev/full", dir / "prog1.89y");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write(output_ticalc, path("prog")), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              line("Couldn't write output file " + path("prog1.89y") + ": No space left on device."));
    EXPECT_EQ(run.diag.error_count, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "prog1.89y"));
    EXPECT_FALSE(fs::exists(dir / "prog2.89y"));
}

// A file size limit makes writes to a regular file fail; stderr stays
// uncaptured, since the capture is a file that the limit would refuse too.
TEST_F(Writers, CalculatorFileThatCouldNotBeWrittenWholeIsRemoved)
{
    set_output_format(run, "ticalc");
    add_segment({1});
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit none = old;
    // Lowering only the soft limit lets the old value be restored without privileges.
    none.rlim_cur = 0;
    // Exceeding the limit raises SIGXFSZ, which by default kills the process; ignored, the write
    // fails with an error instead. This must precede the new limit.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    // The result is kept and checked only after the limit is lifted, since a failure report might
    // itself go to a file.
    const int result = write(output_ticalc, path("prog"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run.diag.error_count, 1);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Writers, PalmScriptNamesEverySegmentAndOnlyTheFirstFileHasTheCount)
{
    set_output_format(run, "palmos");
    add_segment({1, 2, 3, 4, 5});
    add_segment({6, 7, 8, 9, 10, 11, 12, 13});
    add_segment({14});
    const std::string name = path("prog");
    ASSERT_EQ(write(output_palm, name), 1);
    EXPECT_EQ(run.diag.error_count, 0);
    EXPECT_EQ(read(dir / "prog.rcp"), text("DATA \"GMdt\" ID 900 \"" + name + "_0.dat\"\n" +
                                           "DATA \"GMdt\" ID 901 \"" + name + "_1.dat\"\n" +
                                           "DATA \"GMdt\" ID 902 \"" + name + "_2.dat\"\n"));
    // Count word, five data bytes and three of padding; the eight-byte segment in the next file
    // needs none.
    EXPECT_EQ(read(dir / "prog_0.dat"), (bytes{0, 0, 0, 3, 1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(read(dir / "prog_1.dat"), (bytes{6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(read(dir / "prog_2.dat"), (bytes{14, 0, 0, 0}));
    EXPECT_EQ(entries(), 4u);
}

TEST_F(Writers, PalmScriptThatCannotBeWrittenStopsBeforeTheDataFiles)
{
    set_output_format(run, "palmos");
    add_segment({1});
    // The script is written before the data files, so its failure ends the run first.
    fs::create_symlink("/dev/full", dir / "prog.rcp");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write(output_palm, path("prog")), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              line("Couldn't write output file " + path("prog.rcp") + ": No space left on device."));
    EXPECT_EQ(run.diag.error_count, 1);
    EXPECT_FALSE(fs::exists(dir / "prog_0.dat"));
}

TEST_F(Writers, PalmDataFileThatCannotBeWrittenStopsTheWriter)
{
    set_output_format(run, "palmos");
    add_segment({1});
    add_segment({2});
    fs::create_symlink("/dev/full", dir / "prog_0.dat");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write(output_palm, path("prog")), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              line("Couldn't write output file " + path("prog_0.dat") + ": No space left on device."));
    EXPECT_EQ(run.diag.error_count, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "prog_0.dat"));
    EXPECT_FALSE(fs::exists(dir / "prog_1.dat"));
}

TEST_F(Writers, NativeContainerOfTwoSegments)
{
    set_output_format(run, "native");
    add_segment({1, 2, 3, 4, 5});
    add_segment({6, 7, 8, 9, 10, 11, 12, 13});
    ASSERT_EQ(run.target.host_endianness, ENDIAN_LITTLE);  // the words below are in host order
    ASSERT_EQ(write(output_multi, path("out")), 1);
    // Magic, segment count, then each segment behind its size word, which holds the padded length:
    // 8 for five bytes.
    EXPECT_EQ(read(dir / "out"), (bytes{'O', 's', 'R', 'l', 2, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0,
                                        8, 0, 0, 0, 6, 7, 8, 9, 10, 11, 12, 13}));
}

// More pieces than one gathered write takes (two or three a segment, empty
// segments among them), and a text dump of several of its pieces.
TEST_F(Writers, RawNativeAndTextFilesOfThousandsOfSegments)
{
    bytes raw, native{'O', 's', 'R', 'l'};
    const std::uint32_t count = 3000;
    // Lengths cycle from 0 to 6, so padded sizes are 0, 4 or 8 and fit the single byte used below.
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes content(i % 7, static_cast<std::uint8_t>(i));
        add_segment(content);
        const auto padded = static_cast<std::uint8_t>((content.size() + 3) / 4 * 4);
        content.resize(padded, 0);
        raw.insert(raw.end(), content.begin(), content.end());
        native.insert(native.end(), {padded, 0, 0, 0});
        native.insert(native.end(), content.begin(), content.end());
    }
    // Goes in right after the magic; 3000 is 0x0BB8, stored as B8 0B 00 00.
    native.insert(native.begin() + 4, {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 0, 0});
    ASSERT_EQ(run.target.host_endianness, ENDIAN_LITTLE);
    ASSERT_EQ(write(output_binary, path("raw")), 1);
    EXPECT_EQ(read(dir / "raw"), raw);
    ASSERT_EQ(write(output_multi, path("native")), 1);
    EXPECT_EQ(read(dir / "native"), native);

    // Large segments, so that the dump (about 3 bytes a byte) spans pieces.
    obj->data.clear();
    std::string dump = "400 total segments\n";
    for (std::uint32_t i = 0; i < 400; ++i) {
        add_segment(bytes(1000 + i, static_cast<std::uint8_t>(i)));
        dump += "Segment " + std::to_string(i) + ":\n";
        // The expected text comes from `segment_print` itself, so this checks the headings and the
        // joining of pieces, not the format of a segment's dump.
        segment_print(*obj->data.back(), dump);
    }
    // Guards the premise: 479,800 content bytes at about three characters each should exceed 1
    // MiB.
    ASSERT_GT(dump.size(), 1u << 20);
    ASSERT_EQ(write(output_text, path("text")), 1);
    EXPECT_EQ(read(dir / "text"), text(dump));
    EXPECT_EQ(run.diag.error_count, 0);
}

}  // namespace
