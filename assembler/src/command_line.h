// The assembler program's command line, over one session of the library.
#pragma once

#include <ostrel/assembler.h>

// Reads the options in order, then assembles the one source; returns the
// exit status. Output and messages are the program's.
int assembler_command_line(ostrel::assembler_session& session, int argc, char** argv);
