// The disassembler on arbitrary bytes, and the round trip on sources.
//
// Input: the first byte picks the -f byte order (bit 0: given, bit 1: little)
// and how the rest is read (bits 2-3): 0 as one file, 1 as a Palm OS script
// whose data files are the further pieces, 2 as a set of calculator files,
// 3 as one file named like a calculator file. Pieces are separated by
// "=====". Every reading must decode each segment exactly once, byte for
// byte, and print a listing and a source without fault. A script may also
// name a link, a pipe, another name of itself and a file one folder up: it
// must read each data file once, only regular files beside it, none too large.
//
// The whole input is also a source for the assembler: for every target that
// it assembles for, the disassembler must find the output sound and its -S
// source must assemble to the same files.
#include "fuzz_support.h"

#include "disassembler.h"
#include "command_line.h"
#include "output_layout.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>


namespace {

using fuzz::bytes;
using fuzz::finding;
using file_map = std::map<std::string, bytes>;

fuzz::scratch_dir& scratch()
{
    static fuzz::scratch_dir dir;
    return dir;
}

void clear_dir(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
}

file_map files_in(const std::string& dir)
{
    file_map files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (!fuzz::read_file(e.path().string(), files[e.path().filename().string()]))
            finding("cannot read %s", e.path().c_str());
    return files;
}

// Every byte of every segment in exactly one item, in order.
void check_cover(const program& prog, const decoded_program& dec, const char* how)
{
    if (dec.segments.size() != prog.segments.size())
        finding("%s: %zu segments decoded of %zu", how, dec.segments.size(), prog.segments.size());
    for (std::size_t s = 0; s < dec.segments.size(); ++s) {
        std::uint32_t pos = 0;
        for (const item& it : dec.segments[s].items) {
            if (it.length == 0)
                continue;
            if (it.offset != pos)
                finding("%s: segment %zu: item at %u, expected %u", how, s, it.offset, pos);
            pos += it.length;
        }
        if (pos != prog.segments[s].bytes.size())
            finding("%s: segment %zu: items cover %u of %zu bytes", how, s, pos, prog.segments[s].bytes.size());
    }
}

struct string_sink : text_sink {
    void write(std::string_view part) override { text += part; }
    std::string text;
};

std::string printed(const program& prog, reporter& report, bool source)
{
    decoder dec(prog, report, source);
    string_sink out;
    if (source)
        print_source(prog, dec, out);
    else
        print_listing(prog, dec, out);
    return out.text;
}

// A script's data files: each read once, none of them the script, none
// larger than the writer makes.
void check_data_files(const program& prog, const char* how)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& name : prog.files) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0)
            finding("%s: %s was read but cannot be found", how, name.c_str());
        if (!seen.emplace(st.st_dev, st.st_ino).second)
            finding("%s: %s read twice or is the script", how, name.c_str());
        if (&name != &prog.files[0] && !S_ISREG(st.st_mode))
            finding("%s: %s is no regular file", how, name.c_str());
    }
    for (const segment_image& seg : prog.segments)
        if (seg.bytes.size() > first_target_of(container::palmos).max_size + 7)
            finding("%s: a data file of %zu bytes was read", how, seg.bytes.size());
}

void read_and_print(const std::vector<std::string>& names, const read_settings& settings, const char* how)
{
    reporter report;
    report.quiet = true;
    for (const program& prog : read_inputs(names, settings, report)) {
        if (prog.format == input_format::palmos)
            check_data_files(prog, how);
        for (bool source : {false, true}) {
            const decoded_program dec = decode_program(prog, report, source);
            check_cover(prog, dec, how);
            if (printed(prog, report, source).empty())
                finding("%s: empty output", how);
        }
    }
}

std::vector<std::string_view> pieces(std::string_view data)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = data.find("=====");
        out.push_back(data.substr(0, at));
        if (at == std::string_view::npos || out.size() == 16)
            return out;
        data.remove_prefix(at + 5);
    }
}

void write(const std::string& path, std::string_view data)
{
    if (!fuzz::write_file(path, data.data(), data.size()))
        finding("cannot write %s", path.c_str());
}

void fuzz_readers(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    read_settings settings;
    if (data[0] & 1)
        apply_format_keyword(settings, data[0] & 2 ? "littleendian" : "bigendian");
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string dir = scratch().file("read");
    clear_dir(dir);
    const std::vector<std::string_view> parts = pieces(rest);
    std::vector<std::string> names;
    switch ((data[0] >> 2) & 3) {
    case 0:
        names.push_back(dir + "/in");
        write(names[0], rest);
        break;
    case 1:
        names.push_back(dir + "/p.rcp");
        write(names[0], parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i)
            write(dir + "/p_" + std::to_string(i - 1) + ".dat", parts[i]);
        // Names a script must not reach through: a link, a pipe, another
        // name of the script, a file beyond the folder.
        if (::symlink("p_0.dat", (dir + "/link.dat").c_str()) != 0 ||
            ::mkfifo((dir + "/fifo.dat").c_str(), 0600) != 0 ||
            ::link(names[0].c_str(), (dir + "/hard.dat").c_str()) != 0)
            finding("cannot make the special files");
        write(dir + "/../outside.dat", "secret");
        break;
    case 2:
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Reversed, so that the suffix rule has to put them in order.
            names.insert(names.begin(),
                         dir + "/p" + calc_suffix(static_cast<std::uint32_t>(i)) + calc_file_extension);
            write(names[0], parts[i]);
        }
        break;
    default:
        names.push_back(dir + "/p1.89y");
        write(names[0], rest);
        break;
    }
    // The script's data files are named relative to the working directory.
    if (::chdir(dir.c_str()) != 0)
        finding("cannot enter %s", dir.c_str());
    read_and_print(names, settings, "reader");
}

int assemble(const char* keyword, const std::string& source)
{
    std::vector<std::string> args = {"assembler", "-f", keyword, "-o", "out", source};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ostrel::assembler_session session(stderr);
    return assembler_command_line(session, static_cast<int>(args.size()), argv.data());
}

void fuzz_round_trip(const std::uint8_t* data, std::size_t size)
{
    const std::string source = scratch().file("in.ost");
    if (!fuzz::write_file(source, data, size))
        finding("cannot write the source");
    const std::string first = scratch().file("first"), second = scratch().file("second");
    for (const target_keyword& row : target_keywords) {
        // On any host "reverse" writes what one of the fixed orders writes.
        if (row.order == target_order::reverse)
            continue;
        const char* keyword = row.name;
        clear_dir(first);
        if (::chdir(first.c_str()) != 0)
            finding("cannot enter %s", first.c_str());
        assemble(keyword, source);
        const file_map written = files_in(first);
        if (written.empty())
            continue;
        const bool raw = row.kind == container::raw;
        if (raw && written.begin()->second.size() > default_max_size)
            continue;  // raw output keeps no segment boundaries

        read_settings settings;
        if (raw)
            apply_format_keyword(settings, keyword);
        std::vector<std::string> names;
        if (row.names == output_names::script_and_data)
            names.push_back(std::string("out") + palm_script_extension);
        else
            for (const auto& [name, contents] : written)
                names.push_back(name);
        reporter report;
        report.quiet = true;
        std::vector<program> programs = read_inputs(names, settings, report);
        if (report.problems() != 0 || programs.size() != 1)
            finding("-f %s: the assembler's output read back with %d problems as %zu programs", keyword,
                    report.problems(), programs.size());
        const decoded_program dec = decode_program(programs[0], report, true);
        check_cover(programs[0], dec, keyword);
        const std::string back = printed(programs[0], report, true);
        const std::string back_name = scratch().file("back.ost");
        write(back_name, back);

        clear_dir(second);
        if (::chdir(second.c_str()) != 0)
            finding("cannot enter %s", second.c_str());
        assemble(keyword, back_name);
        if (files_in(second) != written)
            finding("-f %s: the disassembled source assembles to other files", keyword);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_readers(data, size);
    fuzz_round_trip(data, size);
    return 0;
}
