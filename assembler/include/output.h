// The writers of the output formats and of the listing.
#pragma once

#include "line_number.h"

#include <cstdint>
#include <string>
#include <vector>

struct assembly_run;
struct segment;
struct code_object;
class output_file;
namespace ostrel {
struct assembly_index;
}

int code_object_output(assembly_run& run, const char* output_filename);
int output_binary(assembly_run& run, const char* output_filename);
int output_text(assembly_run& run, const char* output_filename);
int output_multi(assembly_run& run, const char* output_filename);
int output_palm(assembly_run& run, const char* output_filename);
int output_ticalc(assembly_run& run, const char* output_filename);
void segment_output(const segment& seg, output_file& out);
// Appends the text dump of a segment.
void segment_print(const segment& seg, std::string& text);

// Listing file: what the driver gathers while statements are read.
struct listing_statement {
    line_number line;
    std::uint64_t position;  // bytes written before the statement, over all segments
    bool split = false;      // a .split: its point ends the segment it is in
};
// The facts the listing shows, from a linked run.
ostrel::assembly_index gather_index(const code_object* obj, const std::vector<listing_statement>& statements);
// `source` is the whole source text.
int output_listing(assembly_run& run, const char* listing_filename, const std::string& source,
                   const std::vector<listing_statement>& statements);
