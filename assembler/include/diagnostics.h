// Diagnostics: one place formats a message, one counts it.
#pragma once

#include "line_number.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct assembly_run;

// The messages of a run and their count. With a sink they go there line by
// line as they come, as the program writes them to standard error; without
// one they are kept in `text`.
struct diagnostics {
    std::FILE* sink = nullptr;
    std::string text;
    std::int32_t error_count = 0;
    bool messages_muted = false;  // while set, error, note and warning print and count nothing
};

// "Line N: " and the message; counted.
void error(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "  note: " lines that say more about the message before them; not counted.
void note(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One "Warning: " line, without a line number; not counted.
void warning(assembly_run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A warning about the source: "Warning: line N: " and the message.
void line_warning(assembly_run& run, line_number line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// For what cannot go on at all (memory exhausted): the message and exit(1).
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
