// The disassembler's stages: the readers turn input files into a program of
// segments, the decoder turns segments into items, and the printers write
// the items as a listing or as source.
#pragma once

#include "output_layout.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// ---- messages -------------------------------------------------------------

// Problems make the exit status non-zero; warnings do not.
// How messages are spelt: "FILE: text" (plain), "FILE:LINE:COLUMN: error: text"
// for editors (gnu), or one JSON object a line.
enum class message_format { plain, gnu, json };

// What a message is about: a file, a line of a text file (its column is the
// line's start), or the program itself.
struct message_place {
    message_place(std::string file) : file(std::move(file)) {}
    message_place(const char* file) : file(file) {}
    message_place(std::string file, std::uint64_t line) : file(std::move(file)), line(line) {}
    static message_place program(const char* name)
    {
        message_place p(name);
        p.is_file = false;
        return p;
    }

    std::string file;
    std::uint64_t line = 0;  // 0: the file as a whole
    bool is_file = true;
};

class reporter {
public:
    void problem(const message_place& where, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void warning(const message_place& where, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int problems() const { return problems_; }
    // Off in the fuzz target, which reads thousands of files.
    bool quiet = false;
    message_format format = message_format::plain;

private:
    int problems_ = 0;
};

// ---- settings from -f -----------------------------------------------------

enum class byte_order { big, little };

byte_order host_order();

struct read_settings {
    bool order_given = false;  // a -f keyword named a byte order
    byte_order order = byte_order::big;
    std::uint32_t raw_max_size = default_max_size;  // largest raw segment, as the assembler
};

// Applies one -f keyword as the assembler would; false if it is none.
bool apply_format_keyword(read_settings& settings, const char* keyword);

// ---- the program read back ------------------------------------------------

// The disassembler reads every container the assembler writes.
using input_format = container;

struct dump_record {
    int type = -1;  // -1: the dump printed no word
    std::uint32_t offset = 0;
    std::uint32_t identifier = 0;
};

struct segment_image {
    std::vector<std::uint8_t> bytes;  // padding included
    std::size_t file = 0;             // in program::files: the file that holds it
    // Text dump only.
    std::uint32_t last_split = 0;
    std::vector<dump_record> records;
};

struct program {
    input_format format = input_format::raw;
    byte_order order = byte_order::big;
    std::string order_note;                // why this order
    std::vector<std::string> files;        // as given, in segment order
    std::vector<std::string> header;       // format-specific lines of the listing
    std::vector<segment_image> segments;
    bool count_word = false;               // segment 0 begins with the count (Palm OS, calculator)
    std::uint32_t count = 0;
    std::uint32_t max_size = 0;            // largest segment of the target
    std::string output_name;               // the -o that gives these files back
    std::vector<std::string> warnings;     // why -S cannot give the files back
};

// The name of the file that holds segment s.
const std::string& origin(const program& prog, std::size_t s);

// Reads every input: calculator files together as one program, every other
// file as a program of its own. An empty `names` reads standard input.
std::vector<program> read_inputs(const std::vector<std::string>& names, const read_settings& settings,
                                 reporter& report);

// The largest input file read. The largest program whose segments the
// one-byte segment number of a field can name, 256 segments of the largest
// target size (65300 bytes) with count words, padding and headers, is smaller.
inline constexpr std::uint64_t max_input_size = std::uint64_t(16) << 20;

// Which file was read, so that a script naming itself is caught under any name.
struct file_id {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Reads `name` ("-": standard input) whole, at most max_input_size bytes;
// false after reporting. `id` receives what the file is.
bool read_whole_file(const std::string& name, std::vector<std::uint8_t>& out, reporter& report,
                     file_id* id = nullptr);

// Reads a program from bytes already in memory. `name` decides how messages
// are named and where a Palm OS script's data files are looked for; `id` is
// the file the bytes came from, if any.
program read_bytes(const std::string& name, const std::vector<std::uint8_t>& data, const read_settings& settings,
                   reporter& report, const file_id& id = {});

// ---- decoding -------------------------------------------------------------

enum class item_kind {
    instruction,
    data,       // one byte as .char
    padding,    // one zero byte added by the writer
    label,      // a generated label defined here (no bytes)
    extern_,    // a dump's extern record (no bytes)
    link,       // a dump's 4-byte link field
    split,      // a split point (no bytes)
};

struct item {
    item_kind kind = item_kind::data;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // bytes covered
    int opcode = -1;
    std::int64_t values[2] = {0, 0};
    std::string name;     // label operand, defined label, extern or link name
    std::string comment;  // shown after the item
    std::int32_t flags = 0;
    std::int32_t extern_offset = 0;
};

struct decoded_segment {
    std::vector<item> items;
};

struct decoded_program {
    std::vector<decoded_segment> segments;
    std::vector<std::string> warnings;  // the source repeats them as comments
};

// Counts messages of one kind, so that one that comes for many segments is
// shown a few times and then once as a count.
class repeat_counter {
public:
    static constexpr std::size_t shown = 10;
    // True while a message of `kind` is still shown; counts it either way.
    bool count(const std::string& kind, const std::string& where);
    struct cut {
        std::string where;  // of the first message of the kind
        std::size_t more;   // messages not shown
    };
    // The kinds that were cut short, in order of their first message.
    std::vector<cut> cuts() const;

private:
    struct entry {
        std::string kind, where;
        std::size_t seen = 0;
    };
    std::vector<entry> kinds_;
};

// "... and 249,990 more segments like it"
std::string more_like_it(std::size_t more, const char* what = "segments");

// Decodes a program one segment at a time, so that the items of only one
// segment are made at once and none are kept. Every warning is found, and
// reported, when the decoder is made: the source shows them first.
class decoder {
public:
    // `source` adds the warnings that concern only the rebuilt source.
    decoder(const program& prog, reporter& report, bool source);
    // Why the files cannot come back, as the source repeats them.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Zero bytes at the segment's end taken for the writer's padding.
    std::uint32_t padding(std::size_t segment) const;
    // Gives every item of the segment to `each`, in order.
    void segment(std::size_t segment, const std::function<void(const item&)>& each);

private:
    void warn(const char* kind, const std::string& where, const std::string& text);
    void end_repeats();
    void check_segmentation();
    std::string where() const;
    void prepare_binary();
    void binary_segment(std::size_t s, const std::function<void(const item&)>& each) const;
    void prepare_text();
    void text_segment(std::size_t s, const std::function<void(const item&)>& each);

    const program& prog_;
    reporter& report_;
    std::vector<std::string> warnings_;
    repeat_counter repeats_;
    bool quiet_ = false;
    // Binary formats: a bit per byte offset and one for the end of each
    // segment, all segments in one row, segment s from first_bit_[s].
    std::vector<std::size_t> first_bit_;
    std::vector<bool> boundary_;  // an item starts here
    std::vector<bool> labels_;    // and a label field points here
    std::vector<std::uint32_t> padding_;
    // Text dump: identifier to its last defining record (segment, index),
    // and to what its link and abs24link fields show.
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> last_def_;
    std::map<std::uint32_t, int> flags_of_;
    std::map<std::uint32_t, std::uint32_t> word_of_;
};

// The whole program decoded at once, for checks that look at every item.
decoded_program decode_program(const program& prog, reporter& report, bool source);

// ---- output ---------------------------------------------------------------

// Where the printers put their text, a line at a time.
class text_sink {
public:
    virtual ~text_sink() = default;
    virtual void write(std::string_view text) = 0;
};

// A segment is decoded, printed and dropped before the next.
void print_listing(const program& prog, decoder& dec, text_sink& out);
void print_source(const program& prog, decoder& dec, text_sink& out);
