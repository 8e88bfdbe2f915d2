// The assembler program: the library's session driven by the command line.
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

[[noreturn]] void out_of_memory()
{
    std::fputs("Out of memory!", stderr);
    std::exit(1);
}

}  // namespace

// The new handler ends the program on most allocation failures; what still
// comes out as an exception (a size no allocator can give) ends it the same way.
int main(int argc, char** argv)
try {
    // Messages are written a phase at a time: a run that reports every
    // undefined name would otherwise make one system call per message.
    static char message_buffer[1 << 16];
    std::setvbuf(stderr, message_buffer, _IOFBF, sizeof message_buffer);
    // Every allocation of the program goes through operator new.
    std::set_new_handler(out_of_memory);
    ostrel::assembler_session session(stderr);
    // exit, not return: the session's memory goes back with the process;
    // freeing a hundred thousand segments one by one would only cost time.
    std::exit(assembler_command_line(session, argc, argv));
} catch (const std::bad_alloc&) {
    out_of_memory();
} catch (const std::length_error&) {
    out_of_memory();
}
