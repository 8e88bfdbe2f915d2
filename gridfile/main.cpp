// gridfile: writes framed run-length coded map files, plain or Huffman-coded, and reads them
// back, through the same calls that a reader on the device makes, as text maps and as images.
// This is its command line.
#include "gridfile.h"
#include "ostrel_version.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

// The banner: the tool chain, this program, then the notice every program shares.
constexpr const char* banner = "Ostrel bytecode tool chain\n"
                               "Map file coder " OSTREL_VERSION_SHORT ".\n" OSTREL_BANNER_NOTICE "\n";

// The limits in this text are typed out by hand: 1073741824 repeats default_max_size (2^30) and "1
// to 64" repeats the test in set_option, so a change to either has to be made here too.
constexpr const char* usage_text =
    "Usage: gridfile encode [--huffman] [--stride N|rows] [--tiles FILE [--pad CHAR]] [-o OUTPUT] [INPUT]\n"
    "       gridfile decode [--huffman] [--stride N|rows] [--count N | --size WxH] [--max-size N]\n"
    "                       [--tiles FILE --width W] [-o OUTPUT] [INPUT]\n"
    "       gridfile info [--huffman] [--count N | --size WxH] INPUT\n"
    "       gridfile render [--huffman] [--stride N|rows] [--count N] --size WxH | --width W\n"
    "                       [--palette FILE] [--scale N] [--grid] [-o OUTPUT] [INPUT]\n"
    "\n"
    "    --huffman        the run-length stream is Huffman-coded\n"
    "    --stride N       code in interleaved order, N bytes apart\n"
    "    --stride rows    the stride is the row width of the map\n"
    "    --tiles FILE     encode: INPUT is a text map, translated through this tile file;\n"
    "                     decode: write the map's characters, one row a line\n"
    "    --pad CHAR       fill rows shorter than the longest with CHAR\n"
    "    --count N        the file decodes to N bytes\n"
    "    --size WxH       the file decodes to a map W tiles wide and H high\n"
    "    --width W        the map is W tiles wide (for decode --tiles and render)\n"
    "    --max-size N     decode at most N bytes (default 1073741824, 1 GiB)\n"
    "    --palette FILE   render: colours of tile numbers, lines of 'TILE #RRGGBB'\n"
    "    --scale N        render: every tile N x N pixels (1 to 64, default 1)\n"
    "    --grid           render: the top and left pixel lines of each tile in grey\n"
    "    -o OUTPUT        write OUTPUT instead of standard output\n"
    "    -h, --help       Display help text\n"
    "    -V, --version    Display version information\n";

// Which options each command takes, in the order of the usage text.
struct option_row {
    const char* name;
    // When true, the parsing loop consumes the following argument as the value; when false,
    // set_option gets a null pointer for it.
    bool takes_value;
    // The rows below are initialised by position, so the order of these flags is the order of the
    // columns in the table.
    bool encode, decode, info, render;
};
// Read a row as name, takes a value, then encode, decode, info, render: --stride takes a value and
// is refused by info alone. A new option needs a row here and a branch in set_option, which does
// nothing for a name it has no branch for.
constexpr option_row option_rows[] = {
    {"--huffman", false, true, true, true, true},
    {"--stride", true, true, true, false, true},
    {"--tiles", true, true, true, false, false},
    {"--pad", true, true, false, false, false},
    {"--count", true, false, true, true, true},
    {"--size", true, false, true, true, true},
    {"--width", true, false, true, false, true},
    {"--max-size", true, false, true, false, false},
    {"--palette", true, false, false, false, true},
    {"--scale", true, false, false, false, true},
    {"--grid", false, false, false, false, true},
    {"-o", true, true, true, false, true},
};

const char* command_name(command c)
{
    // The last arm is the fallback, so a command added to the enum would be called "render" in
    // messages until it gets an arm of its own.
    return c == command::encode ? "encode" : c == command::decode ? "decode" : c == command::info ? "info" : "render";
}

// Decimal digits only, no sign, at most 2^32 - 1.
std::optional<std::uint32_t> parse_number(const char* text)
{
    // Without this test an empty argument would pass the loop untouched and count as 0.
    if (*text == '\0')
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        // The sum cannot overflow 64 bits: value is at most 4294967295 before the step, so at most
        // 42949672959 after it. Leading zeros are accepted, so "007" is 7.
        value = value * 10 + unsigned(*p - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return std::uint32_t(value);
}

// Decimal digits only, no sign, at most 2^64 - 1.
std::optional<std::uint64_t> parse_size(const char* text)
{
    if (*text == '\0')
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // A character below '0' wraps to a huge unsigned number, so the single test d > 9 refuses
        // non-digits on both sides of the range.
        const unsigned d = unsigned(*p - '0');
        // Here the limit is that of the type itself, so the test must come before the
        // multiplication: value * 10 + d fits exactly when value <= (UINT64_MAX - d) / 10. With
        // value 1844674407370955161 the digit 5 still passes and 6 is refused.
        if (d > 9 || value > (UINT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string quoted(const char* text)
{
    // Starting from a std::string lets callers join the result to literals with +.
    return std::string("'") + text + "'";
}

// Stores one option whose name and arity the caller has checked against option_rows. A repeated
// option overrides the earlier one. File names are kept as pointers into argv, not copied. Since
// usage_error does not return, the code after each test may rely on the value being good.
void set_option(settings& s, const std::string& name, const char* value)
{
    if (name == "--huffman") {
        s.huffman = true;
    } else if (name == "--stride") {
        if (std::strcmp(value, "rows") == 0) {
            s.stride_rows = true;
            // The two forms of --stride exclude each other, so each clears what the other has set
            // and the last one given holds.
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
        if (std::strlen(value) != 1)
            usage_error("--pad " + quoted(value) + " is not one character");
        s.pad = static_cast<unsigned char>(value[0]);
    } else if (name == "--count") {
        auto n = parse_number(value);
        if (!n)
            usage_error("--count " + quoted(value) + " is not a number from 0 to 4294967295");
        // Zero is a valid count; it differs from no count because the optional then holds a value.
        s.count = n;
        // A width left from an earlier --size belonged to the count that has just been replaced.
        s.width.reset();
    } else if (name == "--size") {
        const char* x = std::strchr(value, 'x');
        std::optional<std::uint32_t> w, h;
        if (x != nullptr) {
            // The part before the first 'x' is copied to get a terminated string; the rest already
            // ends with the argument. "32x16" gives 32 and 16, while "3x4x5" fails because "4x5"
            // is not a number.
            w = parse_number(std::string(value, x).c_str());
            h = parse_number(x + 1);
        }
        // The product is taken in 64 bits: 65536x65536 is 2^32 and is refused, where 32-bit
        // arithmetic would wrap to 0 and pass.
        if (!w || !h || *w == 0 || *h == 0 || std::uint64_t{*w} * *h > UINT32_MAX)
            usage_error("--size " + quoted(value) + " is not WIDTHxHEIGHT of at most 4294967295 tiles");
        // --size sets both fields, so later checks for a count accept it as well: 32x16 gives
        // count 512 and width 32.
        s.count = *w * *h;
        s.width = w;
    } else if (name == "--max-size") {
        auto n = parse_size(value);
        if (!n)
            usage_error("--max-size " + quoted(value) + " is not a number from 0 to 18446744073709551615");
        s.max_size = *n;
    } else if (name == "--width") {
        auto n = parse_number(value);
        // Zero must not get through, as render divides the map size by the width.
        if (!n || *n == 0)
            usage_error("--width " + quoted(value) + " is not a number from 1 to 4294967295");
        // Kept apart from the width of --size, so that map_width prefers --size whatever the
        // order, and decode can tell that --width was given.
        s.row_width = n;
    } else if (name == "--palette") {
        s.palette = value;
    } else if (name == "--scale") {
        auto n = parse_number(value);
        // render divides its pixel limit by the square of the scale, so zero is excluded; at 64
        // the limit still leaves 2^26 / 4096 = 16384 tiles.
        if (!n || *n == 0 || *n > 64)
            usage_error("--scale " + quoted(value) + " is not a number from 1 to 64");
        s.scale = *n;
    } else if (name == "--grid") {
        s.grid = true;
    } else if (name == "-o") {
        // "-" selects standard output, and also undoes an earlier -o.
        s.output = std::strcmp(value, "-") == 0 ? nullptr : value;
    }
}

void print_version()
{
    std::fputs(banner, stdout);
}

// Reads the command line left to right; help and version end it at once. Returns true to run.
bool parse_command_line(int argc, char** argv, settings& s)
{
    // Tracked separately because s.cmd already holds encode by default and cannot show that no
    // command was given.
    bool have_command = false;
    // s.input cannot serve for this, since "-" leaves it null just as no input does.
    bool have_input = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // This comes before the command test, so help works with no command. An error further left
        // on the line still ends the run first.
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
            else if (arg == "render")
                s.cmd = command::render;
            else if (arg[0] == '-')
                usage_error("the command (encode, decode, info or render) comes first, not " + quoted(argv[i]));
            else
                usage_error("unknown command " + quoted(argv[i]) +
                            "; the commands are encode, decode, info and render");
            have_command = true;
            continue;
        }
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // A lone "-" is too short to be an option and falls through to be the input.
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            const option_row* row = nullptr;
            for (const option_row& r : option_rows)
                if (arg == r.name)
                    row = &r;
            if (row == nullptr)
                usage_error("unknown option " + quoted(argv[i]));
            const bool allowed = s.cmd == command::encode ? row->encode
                                 : s.cmd == command::decode ? row->decode
                                 : s.cmd == command::info   ? row->info : row->render;
            if (!allowed)
                usage_error(std::string(command_name(s.cmd)) + " takes no " + row->name);
            const char* value = nullptr;
            if (row->takes_value) {
                // Keeps the step below from running past the last argument.
                if (i + 1 >= argc)
                    usage_error(std::string(row->name) + " needs a value");
                // The value is taken whatever it looks like: "-o --grid" names an output called
                // --grid.
                value = argv[++i];
            }
            set_option(s, arg, value);
            continue;
        }
        if (have_input)
            usage_error("only one input file can be given, not also " + quoted(argv[i]));
        have_input = true;
        // The pointer must come from argv, because arg is destroyed at the end of each pass.
        s.input = arg == "-" ? nullptr : argv[i];
    }

    // The checks from here on combine settings, so they wait until the whole line is read and
    // options can come in any order.
    if (!have_command)
        usage_error("no command given; the commands are encode, decode, info and render");
    if (s.cmd == command::info && !have_input)
        usage_error("info needs an input file ('-' for standard input)");
    if (s.pad && !s.tiles)
        usage_error("--pad needs --tiles");
    // encode takes neither --size nor --width, which leaves the text map as the source of the row
    // width.
    if (s.cmd == command::encode && s.stride_rows && !s.tiles)
        usage_error("--stride rows needs a text map (--tiles) to know the row width");
    if (s.cmd == command::decode && s.stride_rows && !map_width(s))
        usage_error("--stride rows needs --size to know the row width");
    if (s.cmd == command::render && s.stride_rows && !map_width(s))
        usage_error("--stride rows needs --size or --width to know the row width");
    if ((s.cmd == command::decode || s.cmd == command::render) && s.huffman && !s.count)
        usage_error("a Huffman-coded stream does not say where it ends: give --count or --size");
    if (s.cmd == command::decode && s.tiles && !map_width(s))
        usage_error("decode --tiles needs --size or --width for the rows of the map");
    if (s.cmd == command::decode && s.row_width && !s.tiles)
        usage_error("--width needs --tiles");
    // render dereferences map_width without testing it and relies on this check.
    if (s.cmd == command::render && !map_width(s))
        usage_error("render needs --size or --width for the rows of the map");
    // At scale 1 every pixel row is the top row of a tile, so fill_row would paint the whole image
    // grey; at scale 2 one pixel in four keeps the tile's colour.
    if (s.grid && s.scale < 2)
        usage_error("--grid needs --scale 2 or more, to leave room for the tiles");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        settings s;
        if (!parse_command_line(argc, argv, s))
            return 0;
        // Must run before the command, which may put a new file in place of the one named by -o.
        refuse_replacing_inputs(s);
        switch (s.cmd) {
        case command::encode: encode(s); break;
        case command::decode: decode(s); break;
        case command::info: info(s); break;
        case command::render: render(s); break;
        }
        return 0;
    } catch (const run_failed& f) {
        // Nothing is printed here, since the message was written before the exception was thrown.
        return f.status;
    } catch (const std::bad_alloc&) {
        // A fixed string written with fputs, so that reporting the shortage builds no std::string.
        std::fputs("gridfile: out of memory\n", stderr);
        return status_out_of_memory;
    }
}

