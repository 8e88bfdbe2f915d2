/*
 * Checks that what is written through an output_file reaches its name only at the commit, and that
 * an output_set holds several outputs back together. Each test works in a folder of its own, so a
 * listing of that folder also shows temporary files left behind. A test opens a name, writes, then
 * commits or drops the object, and compares error numbers, contents and the listing. /dev/full
 * gives a write failure on demand, and a lowered file size limit gives a short write.
 */
#include "output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty TMPDIR counts as unset; otherwise the folder would be made in the root
        // directory.
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-output.XXXXXX";
        // mkdtemp replaces the X's inside tmpl itself, so dir can be set only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // With an error code, a failed removal is not thrown out of the teardown. Symbolic links
        // are removed themselves and not followed, so a link to a device does the device no harm.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void put(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
    std::string get(const std::string& name) const
    {
        std::ifstream in(dir / name);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every name in the folder, temporary files included.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // A directory is listed in no set order; sorting lets the tests compare with a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

TEST_F(OutputFile, NothingAppearsUnderTheNameBeforeTheCommit)
{
    put("out", "old");
    ostrel::output_file out;
    ASSERT_EQ(out.open(path("out")), 0);
    out.write("new", 3);
    // Closing ends the writing but does not replace the old file; that takes the commit further
    // down.
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(get("out"), "old");
    EXPECT_EQ(entries().size(), 2u);  // the old file and the temporary one
    ASSERT_EQ(out.commit(), 0);
    EXPECT_EQ(get("out"), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(OutputFile, AnOutputNeverCommittedLeavesNoTrace)
{
    put("out", "old");
    {
        // The inner block ends the output's life, so its destructor has run before the folder is
        // looked at.
        ostrel::output_file out;
        ASSERT_EQ(out.open(path("out")), 0);
        out.write("new", 3);
    }
    EXPECT_EQ(get("out"), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(OutputFile, NamesThatCannotBeWrittenAreRefusedBeforeAnythingIsMade)
{
    fs::create_directory(dir / "folder");
    // The link names itself, so following it never ends and the system answers ELOOP.
    fs::create_symlink("loop", dir / "loop");
    const struct {
        std::string name;
        int error;
    } cases[] = {
        {"folder", EISDIR},
        {"missing/out", ENOENT},
        {std::string(300, 'n'), ENAMETOOLONG},
        {"loop", ELOOP},
    };
    for (const auto& c : cases) {
        ostrel::output_file out;
        EXPECT_EQ(out.open(path(c.name)), c.error) << c.name;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "loop"}));
}

TEST_F(OutputFile, ADeviceIsWrittenInPlaceAndItsFailureReported)
{
    ostrel::output_file null;
    ASSERT_EQ(null.open("/dev/null"), 0);
    EXPECT_TRUE(null.in_place());
    null.write("x", 1);
    EXPECT_EQ(null.commit(), 0);

    ostrel::output_file full;
    ASSERT_EQ(full.open("/dev/full"), 0);
    full.write("x", 1);
    // A single byte can wait in the stream's buffer, so the device's refusal is looked for at the
    // commit and not at the write.
    EXPECT_EQ(full.commit(), ENOSPC);
}

TEST_F(OutputFile, ASetPutsNothingInPlaceWhenOneOutputFailed)
{
    put("a", "old a");
    // The output named b leads to a device that refuses every write, while a is a regular file.
    // Since a is opened first, committing one output after the other would have replaced it before
    // b's failure was known.
    fs::create_symlink("/dev/full", dir / "b");
    ostrel::output_set set;
    auto a = set.open(path("a"));
    auto b = set.open(path("b"));
    ASSERT_NE(a.file, nullptr);
    ASSERT_NE(b.file, nullptr);
    a.file->write("new a", 5);
    b.file->write("new b", 5);
    const ostrel::output_file* failed = nullptr;
    EXPECT_EQ(set.commit(&failed), ENOSPC);
    EXPECT_EQ(failed, b.file);
    EXPECT_EQ(get("a"), "old a");
    // Assigning an empty set drops the outputs of the old one, and their temporary files must go
    // with them before the listing is taken.
    set = ostrel::output_set();
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(OutputFile, AfterAFailedRunOnlyTheExplainingOutputsArePutInPlace)
{
    put("out", "old out");
    put("listing", "old listing");
    ostrel::output_set set;
    auto out = set.open(path("out"));
    // The second argument marks the listing as an output that explains a failure, so it is still
    // wanted after a failed run.
    auto listing = set.open(path("listing"), true);
    ASSERT_NE(out.file, nullptr);
    ASSERT_NE(listing.file, nullptr);
    out.file->write("new out", 7);
    listing.file->write("new listing", 11);
    const ostrel::output_file* failed = nullptr;
    // The second argument says that the run failed. Holding back the unmarked output is then no
    // error, so the result is 0.
    EXPECT_EQ(set.commit(&failed, true), 0);
    EXPECT_EQ(get("out"), "old out");
    EXPECT_EQ(get("listing"), "new listing");
}

TEST_F(OutputFile, ASetRefusesInputsAndSecondNamesOfOneFile)
{
    put("source", "text");
    // The hard link shares the identity of the source but not its name, so comparing paths would
    // not find it.
    fs::create_hard_link(dir / "source", dir / "hard");
    // The link dangles: its target "new" does not exist yet, and so has no file identity to
    // compare.
    fs::create_symlink("new", dir / "to-new");
    ostrel::output_set set;
    set.protect(*ostrel::regular_file_id(path("source").c_str()));
    EXPECT_EQ(set.open(path("hard")).why, ostrel::output_set::refusal::input);
    ASSERT_NE(set.open(path("new")).file, nullptr);
    // A file still to be made is known by its folder and name.
    EXPECT_EQ(set.open(path("./new")).why, ostrel::output_set::refusal::repeated);
    EXPECT_EQ(set.open(path("to-new")).why, ostrel::output_set::refusal::repeated);
    // A device may well take several outputs.
    EXPECT_NE(set.open("/dev/null").file, nullptr);
    EXPECT_NE(set.open("/dev/null").file, nullptr);
    // Refused names are not listed, and accepted ones stand in the order they were opened, a
    // device once for each opening.
    EXPECT_EQ(set.names(), (std::vector<std::string>{path("new"), "/dev/null", "/dev/null"}));
}

// Pieces of every length from 0 to 6, more of them than one writev takes.
struct pieces {
    std::vector<std::string> texts;
    // These entries point into texts, so texts must stay unchanged, and a copy of the object would
    // still point into the first one.
    std::vector<iovec> list;
    std::string whole;
    explicit pieces(std::size_t count)
    {
        // Piece 8, for example, is one 'i': 8 % 7 gives the length, 8 % 26 the letter. Every
        // seventh piece is empty.
        for (std::size_t i = 0; i < count; ++i)
            texts.push_back(std::string(i % 7, static_cast<char>('a' + i % 26)));
        // The pointers are taken only when texts is complete. Growing the vector moves its
        // strings, and short strings usually keep their characters inside the object, so earlier
        // pointers would dangle.
        for (std::string& t : texts) {
            list.push_back({t.data(), t.size()});
            whole += t;
        }
    }
};

TEST_F(OutputFile, GatheredPiecesLandInOrderBetweenTheStreamsWrites)
{
    const pieces p(3000);
    ostrel::output_file out;
    ASSERT_EQ(out.open(path("out")), 0);
    // This text may still be in the stream's buffer when the pieces are written, yet it must come
    // before them in the file.
    out.print("head %d;", 1);
    out.write(p.list);
    out.write("tail", 4);
    // The stream still knows where it is: a header can be completed.
    ASSERT_EQ(std::fseek(out.stream(), 4, SEEK_SET), 0);
    // Offset 4 is the blank in "head 1;", so the result begins "head!1;" and nothing after it
    // moves.
    std::fputc('!', out.stream());
    ASSERT_EQ(out.commit(), 0);
    EXPECT_EQ(get("out"), "head!1;" + p.whole + "tail");
}

TEST_F(OutputFile, AShortGatheredWriteGoesOnAndAFailureKeepsItsReason)
{
    // These pieces hold 214 * 21 + 1 = 4495 bytes, which puts the limit at 1498, well before their
    // end.
    const pieces p(1500);
    // Writes stop at the size limit: the first call takes part of the pieces,
    // the next one fails.
    const std::size_t limit = p.whole.size() / 3;
    ASSERT_GT(p.whole.size(), limit + 7);
    const int fd = ::open(path("raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead.
    const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without privileges.
    rlimit low = old;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    // The result is kept and checked later: the limit holds for the whole process, and a failure
    // report written to a file could run into it too.
    const int err = ostrel::write_pieces(fd, p.list);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_signal);
    ::close(fd);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(get("raw"), p.whole.substr(0, limit));

    // Through the output: the reason reaches the commit, nothing is put in place.
    ostrel::output_file full;
    ASSERT_EQ(full.open("/dev/full"), 0);
    full.write(p.list);
    EXPECT_EQ(full.commit(), ENOSPC);
}

TEST_F(OutputFile, ReplacesComparesRegularFilesOnly)
{
    put("in", "text");
    fs::create_symlink("in", dir / "link");
    EXPECT_TRUE(ostrel::replaces(path("link").c_str(), path("in").c_str()));
    // "other" does not exist, so there is nothing it could replace.
    EXPECT_FALSE(ostrel::replaces(path("other").c_str(), path("in").c_str()));
    EXPECT_FALSE(ostrel::replaces("/dev/null", "/dev/null"));
    EXPECT_FALSE(ostrel::replaces(path("in").c_str(), nullptr));
}

} // namespace
