// gridpack's whole program: the tile file parser and the argument handling.
// Its printed bytes are decoded again and compared with the tile numbers
// that the table and the data arguments call for.
//
// Input: one byte of flags (bits 0-1: 0 tiles.dat, 1 auto/tiles.dat, 2 both
// with an empty tiles.dat, 3 no tile file; bit 2: make auto/ anyway), two
// bytes of tile file length (low byte first), the tile file, then the
// arguments separated by zero bytes.
#include "fuzz_support.h"

#include "rle.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

// gridpack/gridpack.cpp, compiled with -Dmain=gridpack_main.
int gridpack_main(int argc, char** argv);

namespace {

using fuzz::bytes;
using fuzz::finding;

fuzz::scratch_dir& scratch()
{
    static fuzz::scratch_dir dir;
    return dir;
}

std::string home_dir()
{
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size()))
        finding("getcwd failed");
    return buf.data();
}

struct entry {
    unsigned char map_char;
    std::optional<std::uint8_t> tile;  // empty where the expected number is not pinned down
};

// The table as "%c %i" per line read by a 256-byte fgets: at most 128 entries.
std::vector<entry> expected_table(const bytes& file)
{
    std::vector<entry> table;
    std::optional<std::uint8_t> previous;
    for (std::size_t pos = 0; pos < file.size();) {
        std::size_t end = pos;
        while (end < file.size() && end - pos < 255 && file[end] != '\n')
            ++end;
        if (end < file.size() && end - pos < 255)
            ++end;  // the line feed belongs to the line
        const std::string line(file.begin() + pos, file.begin() + end);
        pos = end;

        const char* s = line.c_str();  // a zero byte ends the line for its reader
        std::optional<std::uint8_t> tile = previous;
        if (*s != '\0') {
            const char* p = s + 1;
            while (std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            if (*p == '+' || *p == '-')
                ++p;
            std::size_t digits = 0;
            while (std::isalnum(static_cast<unsigned char>(p[digits])))
                ++digits;
            char c;
            long value;
            if (std::sscanf(s, "%c %li", &c, &value) == 2)
                tile = digits <= 15 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(value)) : std::nullopt;
        }
        previous = tile;
        if (table.size() < 128)
            table.push_back({static_cast<unsigned char>(*s), tile});
    }
    return table;
}

void remove_tile_files()
{
    std::error_code ec;
    std::filesystem::remove(scratch().file("tiles.dat"), ec);
    std::filesystem::remove_all(scratch().file("auto"), ec);
}

std::string stdout_path() { return scratch().file("stdout"); }

// "uchar: %3i; " per coded byte, nothing else.
bytes parse_output(const std::string& text)
{
    constexpr std::size_t width = 12;
    if (text.size() % width != 0)
        finding("output of %zu characters is no list of coded bytes", text.size());
    bytes coded;
    for (std::size_t pos = 0; pos < text.size(); pos += width) {
        const std::string item = text.substr(pos, width);
        unsigned value = 0;
        char formatted[width + 1];
        if (std::sscanf(item.c_str(), "uchar: %3u; ", &value) != 1 || value > 255 ||
            std::snprintf(formatted, sizeof formatted, "uchar: %3u; ", value) != int(width) || item != formatted)
            finding("malformed output item \"%s\"", item.c_str());
        coded.push_back(static_cast<unsigned char>(value));
    }
    return coded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned where = data[0] & 3;
    const bool make_auto = data[0] & 4;
    const std::size_t tile_length = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
    const bytes tile_file(data + 3, data + 3 + tile_length);
    std::vector<std::string> args;
    if (3 + tile_length < size) {
        args.emplace_back();
        for (const std::uint8_t* p = data + 3 + tile_length; p < data + size; ++p) {
            if (*p == 0)
                args.emplace_back();
            else
                args.back().push_back(static_cast<char>(*p));
        }
    }

    remove_tile_files();
    if (where == 1 || where == 2 || make_auto)
        ::mkdir(scratch().file("auto").c_str(), 0777);
    if (where == 0 && !fuzz::write_file(scratch().file("tiles.dat"), tile_file.data(), tile_file.size()))
        finding("cannot write tiles.dat");
    if ((where == 1 || where == 2) &&
        !fuzz::write_file(scratch().file("auto/tiles.dat"), tile_file.data(), tile_file.size()))
        finding("cannot write auto/tiles.dat");
    // Read by mistake, the empty decoy would lose every tile.
    if (where == 2 && !fuzz::write_file(scratch().file("tiles.dat"), "", 0))
        finding("cannot write tiles.dat");

    std::vector<std::string> argv_text = {"gridpack"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    static const std::string home = home_dir();
    fuzz::capture_stdout(stdout_path());
    if (::chdir(scratch().path().c_str()) != 0)
        finding("cannot enter the scratch directory");
    const int status = gridpack_main(static_cast<int>(argv_text.size()), argv.data());
    if (::chdir(home.c_str()) != 0)
        finding("cannot go back to %s", home.c_str());
    const std::string out = fuzz::captured_stdout(stdout_path());

    bool help = false;
    std::size_t data_start = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h")
            help = true;
        else if (args[i] == "-d")
            data_start = i + 1;
    }
    if (help) {
        if (status != 1 || out != "Usage: gridpack -d data\n\n")
            finding("-h: status %d, output \"%s\"", status, out.c_str());
        return 0;
    }
    if (where == 3) {
        if (status != 1 || !out.empty())
            finding("no tile file: status %d, %zu bytes of output", status, out.size());
        return 0;
    }
    if (status != 0)
        finding("status %d", status);

    const std::vector<entry> table = expected_table(tile_file);
    std::vector<std::optional<std::uint8_t>> want;
    for (std::size_t i = data_start; i < args.size(); ++i) {
        for (unsigned char c : args[i]) {
            for (const entry& e : table) {
                if (e.map_char == c) {
                    want.push_back(e.tile);
                    break;
                }
            }
        }
    }

    const bytes coded = parse_output(out);
    bytes buffer = coded;
    buffer.push_back(0);  // fmemopen wants a buffer even for no bytes
    std::FILE* f = ::fmemopen(buffer.data(), coded.size(), "rb");
    if (!f)
        finding("fmemopen failed");
    frleinit();
    rle_set_source(0, f);
    for (std::size_t i = 0; i < want.size(); ++i) {
        int c = rlegetc();
        if (c == -1)
            finding("output decodes to %zu tiles, %zu wanted", i, want.size());
        if (want[i] && c != *want[i])
            finding("tile %zu decodes to %d, %d wanted", i, c, *want[i]);
    }
    if (int c = rlegetc(); c != -1)
        finding("output decodes to more than the %zu tiles wanted", want.size());
    std::fclose(f);
    return 0;
}
