// The assembler program's command line: options read in order and handed
// to one session of the library.
#include "command_line.h"
#include "diagnostics_option.h"
#include "ostrel_version.h"
#include "output_layout.h"
#include "safe_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The argument cursor: no option string, just the next argument.
struct arguments {
    int argc;
    char** argv;

    // The count still includes the program name, so it is lowered before the test. With argc 3
    // there are two arguments: the calls see 2, then 1, then 0 and return null. Calls after that,
    // or an argc of 0, also give null without touching argv.
    const char* next()
    {
        if (--argc <= 0)
            return nullptr;
        return *argv++;
    }
};

void print_help_text(const char* progname)
{
    std::printf("Usage: %s [-hV] [-o output-file] [-f format] [--var=value] source-file\n\n"
                "    -h, --help       Display help text\n"
                "    -V, --version    Display version information\n"
                "    -o NAME          Output file name (the Palm OS and calculator files begin with it)\n"
                "    -f FORMAT        Target: %s\n"
                "    --listing=FILE   Write a listing of statements, bytes and identifiers\n"
                "    --outputs=FILE   After a successful run, list the files it wrote\n"
                "    --diagnostics=FORMAT\n"
                "                     Messages: plain (the default), gnu (FILE:LINE:COLUMN:) or json\n"
                "    Any other option is ignored with a warning; without source-file, standard input is read.\n\n",
                progname, target_names().c_str());
}

void print_version_text()
{
    // Written with fputs because the text is joined from macros: a percent sign in one of them
    // prints as it stands, where printf would read it as a conversion.
    std::fputs("Ostrel bytecode tool chain\n"
               "Assembler/linker " OSTREL_VERSION_SHORT ".\n"
               OSTREL_BANNER_NOTICE,
               stdout);
}

// An output name that cannot name a file: empty, or ending in a directory
// (the Palm OS and calculator formats would make hidden files or files
// inside that directory). Reported as `option` gave it; false then.
bool output_name_usable(ostrel::assembler_session& session, const char* name, const char* option)
{
    const std::string_view text(name);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is the
    // last part. "a/b" leaves "b", and "out/" leaves nothing.
    const std::string_view last = text.substr(text.find_last_of('/') + 1);
    // Tested before the last part, which is empty here too and would otherwise bring the message
    // about a directory.
    if (text.empty()) {
        session.error((std::string("The filename given with ") + option + " is empty.").c_str());
        return false;
    }
    if (last.empty() || last == "." || last == "..") {
        // A long option arrives with its '=' and is joined directly to the name, as in
        // "--listing=out/"; a short one needs the blank, as in "-o out/".
        session.error((std::string(option) + (option[1] == '-' ? "" : " ") + ostrel::printable(text) +
                       " names a directory, not a file.")
                          .c_str());
        return false;
    }
    return true;
}

}  // namespace

int assembler_command_line(ostrel::assembler_session& session, int argc, char** argv)
{
    arguments args{argc, argv + (argc > 0 ? 1 : 0)};
    const char* input_filename = nullptr;
    const char* output_filename = nullptr;
    const char* listing_filename = nullptr;
    const char* outputs_filename = nullptr;
    constexpr std::string_view listing_option = "--listing=";
    constexpr std::string_view outputs_option = "--outputs=";
    const ostrel::diagnostics_choice messages = ostrel::choose_diagnostics(argc, argv);
    static_assert(static_cast<int>(ostrel::diagnostics_format::gnu) == 1 && static_cast<int>(ostrel::diagnostics_format::json) == 2,
                  "in the order of the shared words");
    session.set_diagnostics_format(static_cast<ostrel::diagnostics_format>(messages.format));
    if (messages.bad) {
        session.error((ostrel::printable(messages.bad) + " names no message format; the formats are plain, gnu and json.")
                          .c_str());
        return 1;
    }
    while (const char* arg = args.next()) {
        if (arg[0] != '-') {
            if (input_filename) {
                session.error("You can only specify one input file.");
                return 1;
            }
            input_filename = arg;
        } else if (std::strcmp(arg, "-o") == 0) {
            const char* name = args.next();
            if (!name) {
                session.error("You must specify a filename with -o.");
                return 1;
            }
            if (output_filename) {
                session.error("You can only specify one output filename.");
                return 1;
            }
            if (!output_name_usable(session, name, "-o"))
                return 1;
            output_filename = name;
        } else if (std::strcmp(arg, "-f") == 0) {
            const char* format = args.next();
            if (!format) {
                session.error("-f option requires another argument.");
                return 1;
            }
            session.apply_format(format);
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            print_help_text(argc > 0 ? argv[0] : "assembler");
            return 0;
        } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            print_version_text();
            return 0;
        } else if (std::string_view(arg).starts_with(listing_option)) {
            listing_filename = arg + listing_option.size();
            if (!output_name_usable(session, listing_filename, "--listing="))
                return 1;
        } else if (std::string_view(arg).starts_with(outputs_option)) {
            outputs_filename = arg + outputs_option.size();
            if (!output_name_usable(session, outputs_filename, "--outputs="))
                return 1;
        } else if (std::string_view(arg).starts_with(ostrel::diagnostics_option)) {
            // Taken before the others.
        } else if (arg[1] != '\0') {
            // Accepted and ignored, as ever, but a misspelt option would
            // otherwise pass unseen. A lone '-' says standard input.
            session.warning((ostrel::printable(arg) + " is no option of this program and is ignored (" +
                             (argc > 0 ? ostrel::printable(argv[0]) : std::string("assembler")) + " -h lists them).")
                                .c_str());
        }
    }

    // Refused before anything is read, so that nothing is written either.
    if (session.output_needs_name() && !output_filename) {
        session.error("Output format needs an output file name (-o).");
        return 1;
    }

    std::FILE* fin = stdin;
    if (input_filename) {
        fin = std::fopen(input_filename, "rb");
        if (!fin) {
            const std::string message =
                std::string("Couldn't open input file ") + ostrel::printable(input_filename) + ": " + std::strerror(errno) + ".";
            session.error(message.c_str());
            return 1;
        }
    }
    const int status = session.assemble_file(fin, input_filename, output_filename, listing_filename, outputs_filename);
    std::fclose(fin);
    return status;
}
