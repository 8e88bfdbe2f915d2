// gridfile: writes framed run-length coded map files, plain or Huffman-coded, and reads them
// back, through the same calls that a reader on the device makes.
#include "coded_file.h"
#include "huffman.h"
#include "ostrel_version.h"
#include "rle.h"
#include "tiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bytes = std::vector<unsigned char>;

// Exit statuses, returned by main: 1 for a wrong command line, 2 for bad data and also for failed
// file operations and lack of memory.
constexpr int status_usage = 1;
constexpr int status_bad_data = 2;

// The banner's lines; the licence line is shared in wording with the other programs.
constexpr const char* banner_project = "Ostrel bytecode tool chain";
constexpr const char* banner_program = "Map file coder " OSTREL_VERSION_SHORT ".";
constexpr const char* banner_authors = "Written by the Ostrel developers.";
constexpr const char* banner_licence = "Free software: you may copy, change and share it.";

constexpr const char* usage_text =
    "Usage: gridfile encode [--huffman] [--stride N|rows] [--tiles FILE [--pad CHAR]] [-o OUTPUT] [INPUT]\n"
    "       gridfile decode [--huffman] [--stride N|rows] [--count N | --size WxH] [-o OUTPUT] [INPUT]\n"
    "       gridfile info [--huffman] [--count N | --size WxH] INPUT\n"
    "\n"
    "    --huffman        the run-length stream is Huffman-coded\n"
    "    --stride N       code in interleaved order, N bytes apart\n"
    "    --stride rows    the stride is the row width of the map\n"
    "    --tiles FILE     INPUT is a text map, translated through this tile file\n"
    "    --pad CHAR       fill rows shorter than the longest with CHAR\n"
    "    --count N        the file decodes to N bytes\n"
    "    --size WxH       the file decodes to a map W tiles wide and H high\n"
    "    -o OUTPUT        write OUTPUT instead of standard output\n"
    "    -h, --help       Display help text\n"
    "    -V, --version    Display version information\n";

// Ends the run: the message has been written, the status is set.
struct run_failed {
    int status;
};

// Throws instead of calling exit so that destructors run on the way to main; that is how an
// unfinished output_file loses its temporary file. main prints nothing more for run_failed.
[[noreturn]] void fail(int status, const std::string& subject, const std::string& message)
{
    if (subject.empty())
        std::fprintf(stderr, "gridfile: %s\n", message.c_str());
    else
        std::fprintf(stderr, "gridfile: %s: %s\n", subject.c_str(), message.c_str());
    throw run_failed{status};
}

[[noreturn]] void usage_error(const std::string& message)
{
    // The empty subject makes fail print the message without a file name in front.
    fail(status_usage, "", message + " (gridfile --help lists the options)");
}

std::string system_text(int err)
{
    // errno can be 0 when a stream's error flag was set by an earlier call; an I/O error is named
    // then, not success.
    return std::strerror(err != 0 ? err : EIO);
}

enum class command { encode, decode, info };

struct settings {
    command cmd = command::encode;
    bool huffman = false;
    // At most one of stride and stride_rows is set, the later option winning. With neither, encode
    // and decode use stride 1, the plain order.
    std::optional<std::uint32_t> stride;
    bool stride_rows = false;
    std::optional<std::uint32_t> count;
    // --size stores its product in count and keeps the width for --stride rows; the height is not
    // needed afterwards. A width therefore implies a count.
    std::optional<std::uint32_t> width; // with --size
    const char* tiles = nullptr;
    std::optional<unsigned char> pad;
    const char* output = nullptr; // null: standard output
    const char* input = nullptr;  // null: standard input
};

// Which options each command takes, in the order of the usage text.
struct option_row {
    const char* name;
    bool takes_value;
    bool encode, decode, info;
};
// The parser checks a command's options against this table. A new option needs a row here, a
// branch in set_option and a line in usage_text; a row without a branch would be accepted and do
// nothing.
constexpr option_row option_rows[] = {
    {"--huffman", false, true, true, true},
    {"--stride", true, true, true, false},
    {"--tiles", true, true, false, false},
    {"--pad", true, true, false, false},
    {"--count", true, false, true, true},
    {"--size", true, false, true, true},
    {"-o", true, true, true, false},
};

const char* command_name(command c)
{
    return c == command::encode ? "encode" : c == command::decode ? "decode" : "info";
}

// Decimal digits only, no sign, at most 2^32 - 1.
std::optional<std::uint32_t> parse_number(const char* text)
{
    // An empty text reaches this from --size, where "x5" has nothing before the x.
    if (*text == '\0')
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + unsigned(*p - '0');
        // Tested after each digit, so value stays below 2^36 and cannot wrap in 64 bits:
        // 4294967295 passes, 4294967296 fails at its last digit.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return std::uint32_t(value);
}

std::string quoted(const char* text)
{
    return std::string("'") + text + "'";
}

// Stores one option that the parser has already matched and allowed. value is null for --huffman,
// which does not read it. A repeated option replaces the earlier one.
void set_option(settings& s, const std::string& name, const char* value)
{
    if (name == "--huffman") {
        s.huffman = true;
    } else if (name == "--stride") {
        if (std::strcmp(value, "rows") == 0) {
            s.stride_rows = true;
            // Drops an earlier number, so that "--stride 4 --stride rows" means rows; the numeric
            // branch clears stride_rows for the opposite order.
            s.stride.reset();
            return;
        }
        auto n = parse_number(value);
        if (!n || *n == 0)
            usage_error("--stride " + quoted(value) + " is neither a number from 1 to 4294967295 nor 'rows'");
        s.stride = n;
        s.stride_rows = false;
    } else if (name == "--tiles") {
        s.tiles = value;
    } else if (name == "--pad") {
        // One character means one byte here, so a character that takes several bytes in UTF-8 is
        // refused.
        if (std::strlen(value) != 1)
            usage_error("--pad " + quoted(value) + " is not one character");
        s.pad = static_cast<unsigned char>(value[0]);
    } else if (name == "--count") {
        auto n = parse_number(value);
        if (!n)
            usage_error("--count " + quoted(value) + " is not a number from 0 to 4294967295");
        s.count = n;
        // A width from an earlier --size no longer fits the new count, and --stride rows must not
        // use it.
        s.width.reset();
    } else if (name == "--size") {
        // Splits at the first x: "32x20" gives 32 and 20, hence a count of 640. In "8x4x2" the
        // second part is "4x2", which parse_number refuses.
        const char* x = std::strchr(value, 'x');
        std::optional<std::uint32_t> w, h;
        if (x != nullptr) {
            w = parse_number(std::string(value, x).c_str());
            h = parse_number(x + 1);
        }
        // The product is formed in 64 bits: 65536x65536 is 2^32, which would wrap to 0 in 32 bits
        // and pass as a small map. After this test the 32-bit product below is exact.
        if (!w || !h || *w == 0 || *h == 0 || std::uint64_t{*w} * *h > UINT32_MAX)
            usage_error("--size " + quoted(value) + " is not WIDTHxHEIGHT of at most 4294967295 tiles");
        s.count = *w * *h;
        s.width = w;
    } else if (name == "-o") {
        // Null stands for standard output, so a later "-o -" also cancels an earlier file name.
        s.output = std::strcmp(value, "-") == 0 ? nullptr : value;
    }
}

void print_version()
{
    std::printf("%s\n%s\n%s\n%s\n", banner_project, banner_program, banner_authors, banner_licence);
}

// Reads the command line left to right; help and version end it at once. Returns true to run.
bool parse_command_line(int argc, char** argv, settings& s)
{
    bool have_command = false;
    // Kept apart from s.input, which is null both for "-" and for no input at all; info and the
    // test for a second input need the difference.
    bool have_input = false;
    // Set by "--"; words after it are input names even if they begin with a dash.
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_ended && (arg == "-h" || arg == "--help")) {
            std::fputs(usage_text, stdout);
            return false;
        }
        if (!options_ended && (arg == "-V" || arg == "--version")) {
            print_version();
            return false;
        }
        if (!have_command) {
            if (arg == "encode")
                s.cmd = command::encode;
            else if (arg == "decode")
                s.cmd = command::decode;
            else if (arg == "info")
                s.cmd = command::info;
            else if (arg[0] == '-')
                usage_error("the command (encode, decode or info) comes first, not " + quoted(argv[i]));
            else
                usage_error("unknown command " + quoted(argv[i]) + "; the commands are encode, decode and info");
            have_command = true;
            continue;
        }
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // A lone "-" is one character long and falls through to the input below.
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            const option_row* row = nullptr;
            for (const option_row& r : option_rows)
                if (arg == r.name)
                    row = &r;
            if (row == nullptr)
                usage_error("unknown option " + quoted(argv[i]));
            // Checked before the value is taken, so an option of another command is reported as
            // such and not as lacking a value.
            const bool allowed = s.cmd == command::encode ? row->encode
                                 : s.cmd == command::decode ? row->decode : row->info;
            if (!allowed)
                usage_error(std::string(command_name(s.cmd)) + " takes no " + row->name);
            const char* value = nullptr;
            if (row->takes_value) {
                if (i + 1 >= argc)
                    usage_error(std::string(row->name) + " needs a value");
                // The next word is taken whatever it looks like: "-o -h" names a file called -h
                // and does not show the help.
                value = argv[++i];
            }
            set_option(s, arg, value);
            continue;
        }
        if (have_input)
            usage_error("only one input file can be given, not also " + quoted(argv[i]));
        have_input = true;
        s.input = arg == "-" ? nullptr : argv[i];
    }

    // The checks between options wait until the whole line is read, because options may come in
    // any order: --pad may stand before --tiles.
    if (!have_command)
        usage_error("no command given; the commands are encode, decode and info");
    if (s.cmd == command::info && !have_input)
        usage_error("info needs an input file ('-' for standard input)");
    if (s.pad && !s.tiles)
        usage_error("--pad needs --tiles");
    if (s.cmd == command::encode && s.stride_rows && !s.tiles)
        usage_error("--stride rows needs a text map (--tiles) to know the row width");
    // decode relies on this when it reads s.width without testing it.
    if (s.cmd == command::decode && s.stride_rows && !s.width)
        usage_error("--stride rows needs --size to know the row width");
    // info is exempt: without a count it reports the decoded size as unknown.
    if (s.cmd == command::decode && s.huffman && !s.count)
        usage_error("a Huffman-coded stream does not say where it ends: give --count or --size");
    return true;
}

std::string input_name(const settings& s)
{
    return s.input != nullptr ? s.input : "standard input";
}

struct file_closer {
    // The result of fclose is dropped here, which loses late write errors. output_file::commit
    // therefore closes its stream itself.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads until fread gives nothing and asks for no size beforehand, so pipes work as well as files.
bytes read_whole(std::FILE* f, const std::string& name)
{
    bytes data;
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;)
        data.insert(data.end(), buffer, buffer + n);
    // Tells a read error from the end of the input, since fread returns 0 for both.
    if (std::ferror(f))
        fail(status_bad_data, name, "cannot read: " + system_text(errno));
    return data;
}

bytes read_input(const settings& s)
{
    if (s.input == nullptr)
        return read_whole(stdin, input_name(s));
    file_ptr f(std::fopen(s.input, "rb"));
    if (!f)
        fail(status_bad_data, s.input, "cannot open: " + system_text(errno));
    return read_whole(f.get(), s.input);
}

// ---- output: complete or not at all ------------------------------------------

// A temporary file beside the output, renamed over it when complete and removed otherwise.
class output_file {
public:
    explicit output_file(const char* name) : name_(name)
    {
        std::string dir = name;
        const auto slash = dir.rfind('/');
        // The temporary file must share the output's directory, because rename cannot move a file
        // between file systems. "maps/a.bin" gives "maps/", and a bare "a.bin" gives an empty
        // prefix, the current directory.
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
        std::string pattern = dir + ".gridfile-XXXXXX";
        // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = ::mkstemp(buffer.data());
        if (fd < 0)
            fail(status_bad_data, name_, "cannot create: " + system_text(errno));
        temp_ = buffer.data();
        // mkstemp gives 0600; the output gets what a newly created file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The mask can be read only by setting it, hence the pair of calls above; a mask of 022
        // gives mode 0644. If the change of mode fails, the file keeps mkstemp's mode and the run
        // goes on.
        static_cast<void>(::fchmod(fd, 0666 & ~mask));
        // Opened for reading and writing; from here the stream owns the descriptor.
        stream_.reset(::fdopen(fd, "w+b"));
        if (!stream_) {
            // close and unlink may change errno, so the cause is saved first. The cleanup is done
            // by hand because the destructor does not run for an object whose constructor throws.
            const int err = errno;
            ::close(fd);
            ::unlink(temp_.c_str());
            temp_.clear();
            fail(status_bad_data, name_, "cannot create: " + system_text(err));
        }
    }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file()
    {
        // After a successful commit both members are empty and nothing happens. Otherwise the
        // stream is closed and the unfinished file removed, leaving an existing output as it was.
        stream_.reset();
        if (!temp_.empty())
            ::unlink(temp_.c_str());
    }

    // The stream is lent, not handed over: the caller must not close it, and it is gone once
    // commit has been called.
    std::FILE* stream() const { return stream_.get(); }

    // Flush, close and rename come in this order, so that the output's name changes hands after
    // the last byte has been accepted. If a step fails, temp_ is still set and the destructor
    // removes the file.
    void commit()
    {
        // Released so that the result of fclose can be checked and the destructor does not close
        // the stream a second time.
        std::FILE* f = stream_.release();
        errno = 0;
        const bool written = std::fflush(f) == 0 && !std::ferror(f);
        // fclose may overwrite errno, so the cause of a failed flush is kept here and preferred in
        // the message.
        const int err = errno;
        // fclose stands first in the condition so that it runs even when the flush has failed.
        if (std::fclose(f) != 0 || !written)
            fail(status_bad_data, name_, "cannot write: " + system_text(written ? errno : err));
        if (std::rename(temp_.c_str(), name_.c_str()) != 0)
            fail(status_bad_data, name_, "cannot write: " + system_text(errno));
        // The name no longer exists after the rename; clearing it tells the destructor to remove
        // nothing.
        temp_.clear();
    }

private:
    std::string name_;
    std::string temp_;
    file_ptr stream_;
};

void finish_stdout()
{
    // Clears a leftover errno: if the error flag comes from an earlier write, system_text then
    // falls back to its I/O error text.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(status_bad_data, "standard output", "cannot write: " + system_text(errno));
}

// ---- encode --------------------------------------------------------------------

struct text_map {
    // The rows one after another, each padded to width, so the size is width times the number of
    // rows.
    bytes tiles;
    std::size_t width = 0;
};

tile_table read_tiles(const char* name)
{
    file_ptr f(std::fopen(name, "r"));
    if (!f)
        fail(status_bad_data, name, "cannot open: " + system_text(errno));
    tile_table table;
    read_tile_table(f.get(), table);
    if (std::ferror(f.get()))
        fail(status_bad_data, name, "cannot read: " + system_text(errno));
    return table;
}

std::string char_text(unsigned char c)
{
    // The longest text, "byte 255", takes 9 bytes with its terminator. A space is shown as "byte
    // 32", since it would be hard to see between quotes.
    char text[16];
    if (c >= 0x21 && c < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte %u", unsigned{c});
    return text;
}

// One row per line; a last line without a line feed is a row too.
text_map translate_map(const bytes& text, const settings& s)
{
    const tile_table table = read_tiles(s.tiles);
    std::optional<std::uint8_t> pad_tile;
    // Looked up before any row is read, so a pad character without an entry is an error even if no
    // row turns out to be short.
    if (s.pad) {
        const tile_entry* e = find_tile(table, *s.pad);
        if (e == nullptr)
            fail(status_bad_data, s.tiles, "the pad character " + char_text(*s.pad) + " has no entry");
        pad_tile = e->tile;
    }

    std::vector<bytes> rows;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        // A line feed ends a row and starts none by itself: "ab\n" is one row, "ab\n\n" is two,
        // the second empty. A carriage return counts as a map character and needs its own entry.
        std::size_t end = line_start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        bytes row;
        for (std::size_t i = line_start; i < end; ++i) {
            const tile_entry* e = find_tile(table, text[i]);
            if (e == nullptr)
                fail(status_bad_data, input_name(s),
                     "line " + std::to_string(rows.size() + 1) + ", column " + std::to_string(i - line_start + 1) +
                         ": " + char_text(text[i]) + " has no entry in " + s.tiles);
            row.push_back(e->tile);
        }
        rows.push_back(std::move(row));
        line_start = end + 1;
    }

    text_map map;
    // An empty text has no rows and leaves a map of width 0 without tiles.
    if (!rows.empty())
        map.width = rows[0].size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].size() == map.width)
            continue;
        if (!pad_tile)
            fail(status_bad_data, input_name(s),
                 "line " + std::to_string(i + 1) + ": " + std::to_string(rows[i].size()) +
                     " tiles, but line 1 has " + std::to_string(map.width) + " (--pad fills short rows)");
        map.width = std::max(map.width, rows[i].size());
    }
    for (bytes& row : rows) {
        // Without a pad tile the rows are known to be equally long here, so the fallback 0 is not
        // written.
        row.resize(map.width, pad_tile.value_or(0));
        map.tiles.insert(map.tiles.end(), row.begin(), row.end());
    }
    return map;
}

// The byte sink given to frleinit_write for a plain file, where a Huffman-coded file uses
// fhuffmanputc.
int put_plain(int c, std::FILE* stream)
{
    return std::fputc(c, stream);
}

// The calling orders of a plain and of a Huffman-coded framed file.
void write_coded_file(std::FILE* f, const bytes& data, unsigned stride, bool huffman)
{
    // encode has refused sizes above UINT_MAX, so the cast keeps the value.
    const auto count = static_cast<unsigned>(data.size());
    if (huffman) {
        frleinit_write(f, fhuffmanputc);
        fhuffmaninit_write();
        frlewrite(data.data(), count, stride, f);
        // The run-length stage hands its bytes to fhuffmanputc, so it is flushed before the
        // Huffman stage behind it. The frame is finalised last, when both are done.
        frleflush(f);
        fhuffmanflush(f);
        frlefinalize(f);
    } else {
        frleinit_write(f, put_plain);
        frlewrite(data.data(), count, stride, f);
        frlefinalize(f);
    }
}

void copy_to_stdout(std::FILE* f)
{
    // Goes back to the first byte, and also makes the change from writing to reading that a stream
    // opened for both requires.
    std::rewind(f);
    unsigned char buffer[65536];
    // The results of fwrite are not looked at here; a failed write sets the error flag of stdout,
    // which finish_stdout checks.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;)
        std::fwrite(buffer, 1, n, stdout);
    if (std::ferror(f))
        fail(status_bad_data, "standard output", "cannot write: " + system_text(errno));
    finish_stdout();
}

void encode(const settings& s)
{
    // The input is read whole before an output is opened, so input and output may be the same
    // file.
    bytes data = read_input(s);
    unsigned stride = s.stride.value_or(1);
    if (s.tiles != nullptr) {
        text_map map = translate_map(data, s);
        data = std::move(map.tiles);
        // The parser allows --stride rows for encode only with --tiles, so the width is known. A
        // map 20 tiles wide gets stride 20; an empty map has width 0 and falls back to 1.
        if (s.stride_rows)
            stride = map.width != 0 ? static_cast<unsigned>(std::min<std::size_t>(map.width, UINT_MAX)) : 1;
    }
    // Checked before the output is created, because write_coded_file passes the size on as an
    // unsigned.
    if (data.size() > UINT_MAX)
        fail(status_bad_data, input_name(s), std::to_string(data.size()) +
             " bytes are more than a coded file can hold (4294967295)");

    // The frame is completed by rewinding, so even standard output is written through a file.
    if (s.output != nullptr) {
        output_file out(s.output);
        write_coded_file(out.stream(), data, stride, s.huffman);
        // Reached only if writing did not throw; otherwise the destructor of out discards the
        // file.
        out.commit();
    } else {
        file_ptr f(std::tmpfile());
        if (!f)
            fail(status_bad_data, "standard output", "cannot create a temporary file: " + system_text(errno));
        write_coded_file(f.get(), data, stride, s.huffman);
        // Flushing here brings out write errors, such as a full disk, before the first byte goes
        // to standard output.
        if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
            fail(status_bad_data, "standard output", "cannot write a temporary file: " + system_text(errno));
        copy_to_stdout(f.get());
    }
}

// ---- decode and info -------------------------------------------------------------

struct coded_file {
    // The whole file with its 4-byte header word, since coded_reader reads the frame from its
    // start.
    bytes file;
    bool huffman = false;
    std::uint64_t available = 0; // bytes the data is known to hold
    bool cut = false;            // the data ends inside an escape sequence
};

std::string bytes_text(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string header_text(const bytes& file)
{
    // Needs at least 4 bytes in file; open_coded checks the size before calling. The text is 11
    // characters long.
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", file[0], file[1], file[2], file[3]);
    return text;
}

// Checks the frame and measures how much the data decodes to, before any output exists.
// decoded_size then compares the result with the count asked for.
coded_file open_coded(const settings& s)
{
    coded_file c;
    c.file = read_input(s);
    c.huffman = s.huffman;
    const std::string name = input_name(s);
    if (c.file.size() < rle_header_size)
        fail(status_bad_data, name, "file ends inside the 4-byte header word");
    for (std::size_t i = 0; i < rle_header_size; ++i)
        if (c.file[i] != 0)
            fail(status_bad_data, name, "header word is " + header_text(c.file) +
                 ", not the frame's 00 00 00 00");
    const unsigned char* data = c.file.data() + rle_header_size;
    const std::size_t size = c.file.size() - rle_header_size;
    if (s.huffman) {
        if (size % 2 != 0)
            fail(status_bad_data, name, "Huffman-coded data ends inside a 16-bit unit");
        // The Huffman layer is undone in memory just for measuring; coded_reader later decodes the
        // file again through the library's stream calls.
        const bytes stream = huffman_decode_within(data, size);
        const rle_extent e = rle_measure(stream.data(), stream.size());
        c.available = e.decoded;
        c.cut = e.cut;
    } else {
        const rle_extent e = rle_measure(data, size);
        c.available = e.decoded;
        c.cut = e.cut;
    }
    return c;
}

// How many bytes to decode: the count asked for, which the data must hold, or all of it.
std::uint64_t decoded_size(const coded_file& c, const settings& s)
{
    const std::string name = input_name(s);
    if (s.count) {
        // A count within the available bytes is enough, even if the data is cut further on: with
        // 100 bytes available, a count of 80 is accepted.
        if (*s.count <= c.available)
            return *s.count;
        if (c.cut)
            fail(status_bad_data, name, "coded data ends inside an escape sequence after " +
                 std::to_string(c.available) + " of " + std::to_string(*s.count) + " bytes");
        fail(status_bad_data, name, "coded data ends after " + std::to_string(c.available) + " of " +
             std::to_string(*s.count) + " bytes");
    }
    // Without a count all the data is wanted, so a broken end is an error. Huffman-coded data does
    // not come this way: decode demands a count for it and info skips the call.
    if (c.cut)
        fail(status_bad_data, name, "coded data ends inside an escape sequence after " +
             std::to_string(c.available) + " bytes");
    return c.available;
}

// The library's readers over the whole file, as a device reads it.
class coded_reader {
public:
    // The memory stream reads from c.file without copying it, so c must outlive the reader and
    // stay unchanged. The decoding state lies in the library, as rlegetc() without arguments
    // shows, so one reader is used at a time.
    explicit coded_reader(coded_file& c) : huffman_(c.huffman)
    {
        stream_.reset(::fmemopen(c.file.data(), c.file.size(), "rb"));
        if (!stream_)
            fail(status_bad_data, "", "cannot open a memory stream: " + system_text(errno));
        frleinit_read(stream_.get());
        if (huffman_)
            fhuffmaninit_read();
        else
            rle_set_source(0, stream_.get());
    }

    // The next `count` bytes in plain order.
    void read(unsigned char* buffer, unsigned count)
    {
        // Both branches go on from where the last call stopped, which lets callers fetch the data
        // in chunks.
        if (huffman_) {
            frleread(buffer, count, 1, stream_.get());
        } else {
            for (unsigned i = 0; i < count; ++i)
                buffer[i] = static_cast<unsigned char>(rlegetc());
        }
    }

    // `count` bytes placed in interleaved order.
    void read_interleaved(unsigned char* buffer, unsigned count, unsigned stride)
    {
        // The whole count has to be asked for in one call, since the positions depend on it. With
        // count 7 and stride 3 the coded bytes land at positions 0, 3, 6, 1, 4, 2, 5.
        if (huffman_)
            frleread(buffer, count, stride, stream_.get());
        else
            for_each_interleaved_position(count, stride,
                                          [&](std::uint64_t p) { buffer[p] = static_cast<unsigned char>(rlegetc()); });
    }

private:
    bool huffman_;
    file_ptr stream_;
};

void write_bytes(std::FILE* out, const unsigned char* data, std::size_t size)
{
    // An empty vector may give a null pointer, which fwrite should not receive. Write errors stay
    // in the stream's flag for commit or finish_stdout to find.
    if (size != 0)
        std::fwrite(data, 1, size, out);
}

void decode_into(std::FILE* out, coded_file& c, std::uint64_t count, unsigned stride)
{
    coded_reader reader(c);
    // One byte or none has the same place in any order, so such a count takes the plain path
    // whatever the stride.
    if (stride == 1 || count <= 1) {
        // A chunk at a time: the count may stand for far more than the file.
        bytes chunk(std::min<std::uint64_t>(count, 1 << 16));
        // A count of 200000 is written as three chunks of 65536 and one of 3392. For a count of 0
        // the chunk is empty and the loop does not start.
        for (std::uint64_t done = 0; done < count;) {
            const auto n = static_cast<unsigned>(std::min<std::uint64_t>(count - done, chunk.size()));
            reader.read(chunk.data(), n);
            write_bytes(out, chunk.data(), n);
            done += n;
        }
        return;
    }
    bytes buffer;
    // An interleaved read fills positions all over the result, so it must be held whole. Lack of
    // memory is caught here to name the size; main's own message could not.
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        fail(status_bad_data, "", "not enough memory for " + std::to_string(count) + " decoded bytes");
    }
    reader.read_interleaved(buffer.data(), static_cast<unsigned>(count), stride);
    write_bytes(out, buffer.data(), buffer.size());
}

void decode(const settings& s)
{
    // The data is checked and the size settled before the output is opened, so bad input leaves no
    // trace there.
    coded_file c = open_coded(s);
    const std::uint64_t count = decoded_size(c, s);
    // The parser has made sure that --stride rows comes with --size, so width holds a value.
    const unsigned stride = s.stride_rows ? *s.width : s.stride.value_or(1);
    // The plain path counts in 64 bits and has no such limit; the interleaved one passes the count
    // as an unsigned.
    if (stride != 1 && count > UINT_MAX)
        fail(status_bad_data, input_name(s), "decodes to " + std::to_string(count) +
             " bytes, more than an interleaved read can place (4294967295)");
    if (s.output != nullptr) {
        output_file out(s.output);
        decode_into(out.stream(), c, count, stride);
        out.commit();
    } else {
        // Decoding writes from front to back without rewinding, so it needs no temporary file as
        // encode does.
        decode_into(stdout, c, count, stride);
        finish_stdout();
    }
}

void info(const settings& s)
{
    coded_file c = open_coded(s);
    std::optional<std::uint64_t> count;
    // count stays empty for a Huffman-coded file without --count or --size: bits after the real
    // end could decode to bytes that do not belong to the map.
    if (!c.huffman || s.count)
        count = decoded_size(c, s);

    std::printf("frame: valid (header word 00 00 00 00)\n");
    std::printf("coding: %s\n", c.huffman ? "Huffman-coded run-length" : "plain run-length");
    std::printf("coded size: %s\n", bytes_text(c.file.size()).c_str());
    if (!count) {
        std::printf("decoded size: unknown (a Huffman-coded stream needs --count or --size)\n");
        finish_stdout();
        return;
    }

    // Runs of equal bytes in the order they are coded.
    std::uint64_t runs = 0, longest = 0, current = 0;
    // No byte equals -1, so the first byte opens a run. The run counters live outside the chunk
    // loop, so a run that crosses two chunks counts once. The bytes 5 5 5 7 7 give 2 runs, the
    // longest of 3.
    int previous = -1;
    coded_reader reader(c);
    bytes chunk(std::min<std::uint64_t>(*count, 1 << 16));
    for (std::uint64_t done = 0; done < *count;) {
        const auto n = static_cast<unsigned>(std::min<std::uint64_t>(*count - done, chunk.size()));
        reader.read(chunk.data(), n);
        for (unsigned i = 0; i < n; ++i) {
            if (chunk[i] == previous) {
                ++current;
            } else {
                ++runs;
                current = 1;
                previous = chunk[i];
            }
            longest = std::max(longest, current);
        }
        done += n;
    }

    std::printf("decoded size: %s\n", bytes_text(*count).c_str());
    std::printf("runs: %llu\n", static_cast<unsigned long long>(runs));
    std::printf("longest run: %s\n", bytes_text(longest).c_str());
    // Guards the division by zero. The coded size includes the header word: a file of 104 bytes
    // that decodes to 1040 has the ratio 0.1000.
    if (*count != 0)
        std::printf("ratio: %.4f (coded size / decoded size)\n", double(c.file.size()) / double(*count));
    else
        std::printf("ratio: none (nothing is decoded)\n");
    finish_stdout();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        settings s;
        // False means that help or version text was printed, which ends the run with status 0.
        if (!parse_command_line(argc, argv, s))
            return 0;
        switch (s.cmd) {
        case command::encode: encode(s); break;
        case command::decode: decode(s); break;
        case command::info: info(s); break;
        }
        return 0;
    } catch (const run_failed& f) {
        // fail has already written the message, so just the status is passed on.
        return f.status;
    } catch (const std::bad_alloc&) {
        // Written with a fixed text and no string building, since memory has just run out.
        std::fputs("gridfile: out of memory\n", stderr);
        return status_bad_data;
    }
}
