// The assembler driver: command line, one source pass, linking, output.
#include "ostrel.h"
#include "ostrel_version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The argument cursor: no option string, just the next argument.
int opt_argc = 0;
char** opt_argv = nullptr;

void init_getopt(int argc, char** argv)
{
    opt_argc = argc;
    opt_argv = argv + (argc > 0 ? 1 : 0);
}

const char* getopt()
{
    if (--opt_argc <= 0)
        return nullptr;
    return *opt_argv++;
}

void initialize()
{
    check_endianness();
    // Messages are written a phase at a time: a run that reports every
    // undefined name would otherwise make one system call per message.
    static char message_buffer[1 << 16];
    static bool buffered = std::setvbuf(stderr, message_buffer, _IOFBF, sizeof message_buffer) == 0;
    (void)buffered;
    // Every allocation of the program goes through operator new.
    std::set_new_handler([] { fatal("Out of memory!"); });
}

void print_help_text(const char* progname)
{
    std::printf("Usage: %s [-hV] [-o output-file] [-f format] [--var=value] source-file\n\n"
                "    -h, --help       Display help text\n"
                "    -V, --version    Display version information\n\n",
                progname);
}

void print_version_text()
{
    std::fputs("Ostrel bytecode tool chain\n"
               "Assembler/linker " OSTREL_VERSION_SHORT ".\n"
               OSTREL_BANNER_NOTICE,
               stdout);
}

}  // namespace

int assemble_file(std::FILE* input_file, const char* output_filename, const char* input_name)
{
    auto obj = code_object_new();
    code_object_segment_size(obj.get(), target_max_size);

    bool complete = true;
    while (!input_ended(input_file)) {
        if (!assemble_instruction(input_file, obj.get()) || error_count != 0) {
            complete = false;
            break;
        }
    }
    // A source that could not be read to its end is not a program.
    if (std::ferror(input_file)) {
        error("Couldn't read input file %s: %s.", input_name ? input_name : "standard input",
              std::strerror(input_read_errno() != 0 ? input_read_errno() : EIO));
        complete = false;
    }
    if (!complete)
        return 1;

    relocate(obj.get());
    std::fflush(stderr);
    code_object_output(obj.get(), output_filename);
    code_object_delete(std::move(obj));
    return error_count;
}

int main(int argc, char** argv)
{
    initialize();
    init_getopt(argc, argv);

    const char* input_filename = nullptr;
    const char* output_filename = nullptr;
    while (const char* arg = getopt()) {
        if (arg[0] != '-') {
            if (input_filename) {
                error("You can only specify one input file.");
                return 1;
            }
            input_filename = arg;
        } else if (std::strcmp(arg, "-o") == 0) {
            const char* name = getopt();
            if (!name) {
                error("You must specify a filename with -o.");
                return 1;
            }
            if (output_filename) {
                error("You can only specify one output filename.");
                return 1;
            }
            output_filename = name;
        } else if (std::strcmp(arg, "-f") == 0) {
            const char* format = getopt();
            if (!format) {
                error("-f option requires another argument.");
                return 1;
            }
            set_output_format(format);
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            print_help_text(argc > 0 ? argv[0] : "assembler");
            return 0;
        } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            print_version_text();
            return 0;
        }
        // Any other word beginning with '-' (--var=value included) is accepted and ignored.
    }

    std::FILE* fin = stdin;
    if (input_filename) {
        fin = std::fopen(input_filename, "rb");
        if (!fin) {
            error("Couldn't open input file %s: %s.", input_filename, std::strerror(errno));
            return 1;
        }
    }
    int ret = assemble_file(fin, output_filename, input_filename);
    std::fclose(fin);
    // An exit status of 256 errors would read as success.
    return std::min(ret, 255);
}
