// The assemble -> disassemble -S -> assemble round trip, on every source of
// the end-to-end cases, the bundled examples and programs generated with a
// fixed seed, for every target: the second assembly must write the same
// files, byte for byte, as the first.
//
//   roundtrip ASSEMBLER DISASSEMBLER E2E-DIR EXAMPLES-DIR [GENERATED]
#include "output_layout.h"
#include "program_run.h"
#include "sources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace test_sources;

namespace {

std::string assembler, disassembler;
fs::path scratch;

// Runs `args` in `dir` with standard output to `out` (none: /dev/null) and
// standard error to /dev/null.
int run(const fs::path& dir, const std::vector<std::string>& args, const fs::path& out = {})
{
    return run_in(dir, args, out, {});
}

std::map<std::string, std::string> files_in(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = slurp(e.path());
    return files;
}

struct tally {
    int compared = 0;
    int failed = 0;
};

// One source through one target. Returns false on a mismatch.
bool round_trip(const std::string& label, const std::string& source, const target_keyword& row, tally& t)
{
    const char* target = row.name;
    const fs::path first = scratch / "first", second = scratch / "second";
    fs::remove_all(first);
    fs::remove_all(second);
    fs::create_directories(first);
    fs::create_directories(second);
    std::ofstream(scratch / "in.ost", std::ios::binary) << source;
    run(first, {assembler, "-f", target, "-o", "prog", (scratch / "in.ost").string()});
    std::map<std::string, std::string> written = files_in(first);
    if (written.empty())
        return true;  // the source does not assemble for this target
    const bool raw = row.kind == container::raw;
    // Raw output keeps no segment boundaries; only one segment comes back.
    if (raw && written.begin()->second.size() > default_max_size)
        return true;
    std::vector<std::string> args = {disassembler, "-S"};
    if (raw) {
        args.push_back("-f");
        args.push_back(target);
    }
    // A Palm OS script names its data files; they are read through it.
    if (row.names == output_names::script_and_data) {
        args.push_back(std::string("prog") + palm_script_extension);
    } else {
        for (const auto& [name, contents] : written)
            args.push_back(name);
    }
    const int status = run(first, args, scratch / "back.ost");
    run(second, {assembler, "-f", target, "-o", "prog", (scratch / "back.ost").string()});
    ++t.compared;
    std::map<std::string, std::string> again = files_in(second);
    if (status == 0 && again == written)
        return true;
    ++t.failed;
    std::fprintf(stderr, "FAIL %s, -f %s: disassembler status %d, ", label.c_str(), target, status);
    if (again.size() != written.size()) {
        std::fprintf(stderr, "%zu files instead of %zu\n", again.size(), written.size());
    } else {
        for (const auto& [name, contents] : written)
            if (again[name] != contents)
                std::fprintf(stderr, "%s differs (%zu and %zu bytes)\n", name.c_str(), contents.size(),
                             again[name].size());
    }
    const fs::path keep = scratch / ("failed-" + std::to_string(t.failed));
    fs::create_directories(keep);
    fs::copy_file(scratch / "in.ost", keep / "in.ost");
    fs::copy_file(scratch / "back.ost", keep / "back.ost");
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ASSEMBLER DISASSEMBLER E2E-DIR EXAMPLES-DIR [GENERATED]\n", argv[0]);
        return 2;
    }
    assembler = fs::absolute(argv[1]).string();
    disassembler = fs::absolute(argv[2]).string();
    const int generated = argc > 5 ? std::atoi(argv[5]) : 300;
    scratch = make_scratch("ostrel-roundtrip");
    if (scratch.empty())
        return 2;

    const auto [sources, fixtures] = all_sources(argv[3], argv[4], generated, 20261221);

    tally t;
    for (const auto& [label, source] : sources)
        for (const target_keyword& row : target_keywords)
            round_trip(label, source, row, t);
    std::printf("%zu sources (%zu from the cases), %d outputs compared, %d differ\n", sources.size(), fixtures,
                t.compared, t.failed);
    if (t.failed == 0)
        fs::remove_all(scratch);
    else
        std::printf("failing sources kept in %s\n", scratch.c_str());
    // A driver that compares almost nothing proves nothing.
    return t.failed == 0 && t.compared >= static_cast<int>(sources.size()) ? 0 : 1;
}
