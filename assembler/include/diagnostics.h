// Diagnostics: one place formats a message, one counts it.
#pragma once

#include "line_number.h"
#include "ostrel/assembler.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct assembly_run;

// Where a message points in the source: a token's first byte and the byte
// after its last, columns 1-based in bytes. Line 0: nowhere in the source.
struct source_place {
    line_number line = 0;
    std::uint32_t column = 0;
    line_number end_line = 0;
    std::uint32_t end_column = 0;
};

// The messages of a run and their count. With a sink they go there line by
// line as they come, as the program writes them to standard error; without
// one they are kept in `text`.
struct diagnostics {
    std::FILE* sink = nullptr;
    std::string text;
    std::int32_t error_count = 0;
    bool messages_muted = false;  // while set, error, note and warning print and count nothing
    ostrel::diagnostics_format format = ostrel::diagnostics_format::plain;
    std::string file_name = "<stdin>";  // the source as gnu and json messages name it
    // Every message with its place, or only the last one (which its notes
    // join) when `keep_all` is off.
    std::vector<ostrel::diagnostic> list;
    bool keep_all = true;
    bool json_pending = false;  // list.back() waits for its notes before it is written as JSON
};

// "Line N: " and the message; counted. The place is the last token read.
void error(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same, pointing at `place`.
void error_at(assembly_run& run, const source_place& place, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The same, for a message of no place in the source (files, the command line).
void run_error(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "  note: " lines that say more about the message before them; not counted.
// They point where that message points, or at `place`.
void note(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void note_at(assembly_run& run, const source_place& place, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// One "Warning: " line, without a line number; not counted.
void warning(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A warning about the source: "Warning: line N: " and the message.
void line_warning(assembly_run& run, const source_place& place, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Writes what the json format holds back for notes; after the last message.
void finish_messages(assembly_run& run);
// The last token read, or where the source ended after the last one.
source_place token_place(const assembly_run& run);
// For what cannot go on at all (memory exhausted): the message and exit(1).
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
