// gridfile's parts: the settings of one run, its one way of failing, whole-file input, output
// that is complete or absent, and the four commands.
#pragma once

#include "tiles.h"
#include "output_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

constexpr int status_usage = 1;
constexpr int status_bad_data = 2;
// Out of memory: the status every program of the tool chain ends with for it.
constexpr int status_out_of_memory = 1;

// What decode writes at most unless --max-size says otherwise: 1 GiB.
constexpr std::uint64_t default_max_size = std::uint64_t{1} << 30;

enum class command { encode, decode, info, render };

struct settings {
    command cmd = command::encode;
    bool huffman = false;
    std::optional<std::uint32_t> stride;
    bool stride_rows = false;
    std::optional<std::uint32_t> count;
    std::optional<std::uint32_t> width; // with --size
    std::optional<std::uint32_t> row_width; // with --width
    const char* palette = nullptr;
    unsigned scale = 1;
    bool grid = false;
    const char* tiles = nullptr;
    std::optional<unsigned char> pad;
    std::uint64_t max_size = default_max_size;
    const char* output = nullptr; // null: standard output
    const char* input = nullptr;  // null: standard input
};

// Ends the run: the message has been written, the status is set.
struct run_failed {
    int status;
};

// Writes "gridfile: SUBJECT: MESSAGE" (no subject: "gridfile: MESSAGE") and ends the run.
[[noreturn]] void fail(int status, const std::string& subject, const std::string& message);
[[noreturn]] void usage_error(const std::string& message);
std::string system_text(int err);

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string input_name(const settings& s);
bytes read_input(const settings& s);
// The tile file of --tiles; one that is not a regular file of bounded size cannot be opened.
tile_table read_tiles(const char* name);
// A regular file of at most `limit` bytes (`what` names the kind of file in the message).
bytes read_small_file(const char* name, std::size_t limit, const char* what);

// A temporary file beside the output, put in its place by commit() and removed otherwise.
class output_file {
public:
    explicit output_file(const char* name);
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    std::FILE* stream() const { return file_.stream(); }
    void commit();

private:
    std::string name_;  // as given, for messages
    ostrel::output_file file_;
};

// Ends the run when the output would replace the input, the tile file or the palette.
void refuse_replacing_inputs(const settings& s);

// Flushes standard output; a failed write ends the run.
void finish_stdout();

// Runs write(stream) on the output: a file that appears only when complete, or standard output.
template <typename Write>
void write_output(const settings& s, Write write)
{
    if (s.output != nullptr) {
        output_file out(s.output);
        write(out.stream());
        out.commit();
    } else {
        write(stdout);
        finish_stdout();
    }
}

// The width of the map's rows: from --size, else --width.
inline std::optional<std::uint32_t> map_width(const settings& s)
{
    return s.width ? s.width : s.row_width;
}

// The decoded bytes of the input, in map order, refused when they would be more than `limit`
// (`what` says why there is one).
bytes decode_map(const settings& s, std::uint64_t limit, const std::string& what);

void encode(const settings& s);
void decode(const settings& s);
void info(const settings& s);
void render(const settings& s);
