// Notes after the messages of the source pass: what was found instead of
// what was expected, and hints for habits of other assemblers.
#pragma once

#include <string>

struct assembly_run;
struct code_object;
struct segment;

// After "Numeric argument expected." or "Identifier expected.": the statement
// and the token found instead (`kind` TOKEN_NONE: the end of the input).
void operand_note(assembly_run& run, int kind);
// After "Parse error." or "Invalid instruction: %s" on `word`; reads the
// token after it, so only for a statement that stops the source pass.
void statement_note(assembly_run& run, const char* word);
// After "Segment too big ..." for the segment being cut.
void segment_size_note(assembly_run& run, const segment& seg);
// A token as notes show it.
std::string quoted_token(const char* text);
