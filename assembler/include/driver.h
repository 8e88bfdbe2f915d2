// The driver: one source pass, linking, output, on one run.
#pragma once

#include "output.h"

#include <cstdio>
#include <string>
#include <vector>

struct assembly_run;

// What a run with --listing keeps besides the program: the source text and
// where each statement's bytes begin.
struct listing_request {
    std::string source;
    int read_errno = 0;  // of a failed read of the source, 0 when it was read whole
    std::vector<listing_statement> statements;
};

// The source pass over the source the run's tokenizer is attached to, then
// linking; false when the pass stopped (an error, a read failure) and
// nothing may be written. `input_name` names the source in messages; null
// means standard input. With `listing`, each statement's start is noted.
bool assemble_and_link(assembly_run& run, const char* input_name, listing_request* listing);
// The exit status of a run with `errors` errors.
int exit_status(int errors);
