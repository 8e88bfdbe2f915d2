// The disassembler's stages: the readers turn input files into a program of
// segments, the decoder turns segments into items, and the printers write
// the items as a listing or as source.
#pragma once

#include "output_layout.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- messages -------------------------------------------------------------

// Problems make the exit status non-zero; warnings do not.
class reporter {
public:
    void problem(const std::string& where, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void warning(const std::string& where, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int problems() const { return problems_; }
    // Off in the fuzz target, which reads thousands of files.
    bool quiet = false;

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

enum class input_format { raw, text, native, palmos, ticalc };

const char* format_name(input_format f);

struct dump_record {
    int type = -1;  // -1: the dump printed no word
    std::uint32_t offset = 0;
    std::uint32_t identifier = 0;
};

struct segment_image {
    std::vector<std::uint8_t> bytes;  // padding included
    std::string origin;               // file that holds it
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

// Reads every input: calculator files together as one program, every other
// file as a program of its own. An empty `names` reads standard input.
std::vector<program> read_inputs(const std::vector<std::string>& names, const read_settings& settings,
                                 reporter& report);

// Reads one file's bytes (standard input for "-"); false after reporting.
// Reads `name` ("-": standard input) whole; more than `limit` bytes is a problem.
bool read_whole_file(const std::string& name, std::vector<std::uint8_t>& out, reporter& report,
                     std::uint64_t limit = UINT64_MAX);

// Reads a program from bytes already in memory (the fuzz target's way in).
// `name` decides only how messages and Palm OS data files are named.
program read_bytes(const std::string& name, const std::vector<std::uint8_t>& data, const read_settings& settings,
                   reporter& report);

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

// `source` adds the warnings that concern only the rebuilt source.
decoded_program decode_program(const program& prog, reporter& report, bool source);

// Zero bytes at the segment's end taken for the writer's padding.
std::uint32_t padding_bytes(const decoded_segment& seg);

// ---- output ---------------------------------------------------------------

std::string listing_text(const program& prog, const decoded_program& dec);
std::string source_text(const program& prog, const decoded_program& dec);
