// ostrel::assemble beside the assembler program, for every source section of
// the end-to-end cases, the bundled examples and generated programs, without
// -f and with each target: the same messages and exit status with output to
// standard output (and, for the raw targets, the same bytes there), and the
// same files, messages and status once write_outputs writes them with -o.
#include "output_layout.h"
#include "program_run.h"
#include "sources.h"

#include <ostrel/assembler.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace test_sources;

namespace {

std::string assembler;

struct program_run {
    int status = -1;
    std::string out, err;
};

// The program in `dir` with standard output and standard error caught.
program_run run_program(const fs::path& dir, const std::vector<std::string>& args)
{
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    program_run r;
    r.status = run_in(dir, args, out, err);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

std::map<std::string, std::string> files_in(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "in.ost")
            files[e.path().filename().string()] = slurp(e.path());
    return files;
}

// What the raw targets write: each segment padded to a multiple of 4.
std::string raw_image(const std::vector<std::vector<std::uint8_t>>& segments)
{
    std::string image;
    for (const auto& seg : segments) {
        image.append(seg.begin(), seg.end());
        image.append((4 - seg.size() % 4) % 4, '\0');
    }
    return image;
}

struct tally {
    int compared = 0;
    int failed = 0;
};

void differs(tally& t, const std::string& label, const char* keyword, const char* what)
{
    ++t.failed;
    if (t.failed <= 20)
        std::fprintf(stderr, "%s, -f %s: %s differ\n", label.c_str(), keyword ? keyword : "(none)", what);
}

void compare(const std::string& label, const std::string& source, const char* keyword, const fs::path& scratch,
             tally& t)
{
    const fs::path one = scratch / "program", two = scratch / "library";
    fs::remove_all(one);
    fs::remove_all(two);
    fs::create_directories(one);
    fs::create_directories(two);
    std::ofstream(one / "in.ost", std::ios::binary) << source;
    std::vector<std::string> keywords;
    std::vector<std::string> args = {assembler};
    if (keyword) {
        keywords.push_back(keyword);
        args.insert(args.end(), {"-f", keyword});
    }
    ++t.compared;

    // Output to standard output.
    std::vector<std::string> to_stdout = args;
    to_stdout.push_back("in.ost");
    const program_run p = run_program(one, to_stdout);
    const ostrel::assembly_result r = ostrel::assemble(source, keywords);
    if (r.messages != p.err)
        differs(t, label, keyword, "messages");
    if (r.exit_status != p.status)
        differs(t, label, keyword, "exit statuses");
    // The raw writer's output is the segments themselves, padded.
    const target_keyword* row = keyword ? find_target(keyword) : nullptr;
    const bool raw = !row || row->kind == container::raw;
    if (raw && r.run && raw_image(r.segments) != p.out)
        differs(t, label, keyword, "segments");

    // Output files named after -o.
    std::vector<std::string> to_files = args;
    to_files.insert(to_files.end(), {"-o", "prog", "in.ost"});
    const program_run q = run_program(one, to_files);
    ostrel::assembly_result w = ostrel::assemble(source, keywords, "prog");
    const fs::path back = fs::current_path();
    fs::current_path(two);
    ostrel::write_outputs(w);
    fs::current_path(back);
    if (w.messages != q.err)
        differs(t, label, keyword, "messages of -o");
    if (w.exit_status != q.status)
        differs(t, label, keyword, "exit statuses of -o");
    if (files_in(one) != files_in(two))
        differs(t, label, keyword, "files");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ASSEMBLER E2E-DIR EXAMPLES-DIR [GENERATED]\n", argv[0]);
        return 2;
    }
    assembler = fs::absolute(argv[1]).string();
    const int generated = argc > 4 ? std::atoi(argv[4]) : 300;
    const fs::path scratch = make_scratch("ostrel-library");
    if (scratch.empty())
        return 2;

    const auto [sources, fixtures] = all_sources(argv[2], argv[3], generated, 20261222);

    // No -f, then every target.
    std::vector<const char*> keywords = {nullptr};
    for (const target_keyword& k : target_keywords)
        keywords.push_back(k.name);
    tally t;
    for (const auto& [label, source] : sources)
        for (const char* keyword : keywords)
            compare(label, source, keyword, scratch, t);
    fs::remove_all(scratch);
    std::printf("%zu sources (%zu from the cases), %d runs compared, %d differ\n", sources.size(), fixtures, t.compared,
                t.failed);
    // A driver that compares almost nothing proves nothing.
    return t.failed == 0 && fixtures >= 50 && t.compared >= static_cast<int>(sources.size() * keywords.size()) ? 0 : 1;
}
