// The assembler driver: command line, one source pass, linking, output.
#include "ostrel.h"
#include "ostrel_version.h"
#include "safe_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
                "    -V, --version    Display version information\n"
                "    -o NAME          Output file name (the Palm OS and calculator files begin with it)\n"
                "    -f FORMAT        Target: bigendian, littleendian, reverse, text, native, palmos, ticalc\n"
                "    --listing=FILE   Write a listing of statements, bytes and identifiers\n"
                "    --outputs=FILE   After a successful run, list the files it wrote\n"
                "    Any other option is ignored with a warning; without source-file, standard input is read.\n\n",
                progname);
}

void print_version_text()
{
    std::fputs("Ostrel bytecode tool chain\n"
               "Assembler/linker " OSTREL_VERSION_SHORT ".\n"
               OSTREL_BANNER_NOTICE,
               stdout);
}

// An output name that cannot name a file: empty, or ending in a directory
// (the Palm OS and calculator formats would make hidden files or files
// inside that directory). Reported as `option` gave it; false then.
bool output_name_usable(const char* name, const char* option)
{
    const std::string_view text(name);
    const std::string_view last = text.substr(text.find_last_of('/') + 1);
    if (text.empty()) {
        error("The filename given with %s is empty.", option);
        return false;
    }
    if (last.empty() || last == "." || last == "..") {
        error("%s%s%s names a directory, not a file.", option, option[1] == '-' ? "" : " ",
              ostrel::printable(text).c_str());
        return false;
    }
    return true;
}

}  // namespace

// What a run with --listing keeps besides the program: the source text and
// where each statement's bytes begin.
struct listing_request {
    const char* filename = nullptr;
    std::string source;
    int read_errno = 0;  // of a failed read of the source, 0 when it was read whole
};

namespace {

// Bytes written so far over all segments. Segments before the current one
// no longer change, so their sizes are added once.
struct byte_position {
    std::uint32_t counted = 0;
    std::uint64_t finished = 0;

    std::uint64_t operator()(const code_object* obj)
    {
        while (counted + 1 < obj->num_segments)
            finished += obj->data[counted++]->size;
        return finished + obj->current_seg->size;
    }
};

// Statements until the input ends, a statement fails or an error was
// counted; true when the input ended. `listed` notes where each statement
// began, in a loop of its own so that the plain one pays nothing for it.
template <bool listed>
bool source_pass(std::FILE* input_file, code_object* obj, std::vector<listing_statement>& statements)
{
    byte_position position;
    while (!input_ended(input_file)) {
        // The plain loop takes statements many at a time, so the listing,
        // which needs each one's start, leaves it out.
        if constexpr (!listed)
            assemble_plain_instructions(input_file, obj);
        std::uint64_t start = 0;
        if constexpr (listed)
            start = position(obj);
        const int ok = assemble_instruction(input_file, obj);
        if constexpr (listed)
            if (statement_line != 0)
                statements.push_back({statement_line, start,
                                      statement_keyword && std::strcmp(statement_keyword, ".split") == 0});
        if (!ok || error_count != 0)
            return false;
    }
    return true;
}

// Reads the whole source, for a listing; a failed read keeps what came before it.
void read_source(std::FILE* input, listing_request& listing)
{
    char block[1 << 16];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, input)) != 0)
        listing.source.append(block, n);
    if (std::ferror(input))
        listing.read_errno = errno != 0 ? errno : EIO;
}

// One name a line, so that a build can depend on every file of a
// one-file-per-segment format. It is staged last, so that it is put in place
// only with every file it names.
void write_output_list(ostrel::output_set& outputs, const char* name)
{
    std::string text;
    for (const std::string& written : outputs.names()) {
        // A name of two lines would read as two files.
        if (written.find('\n') != std::string::npos) {
            error("Output file name %s holds a line feed, which a list of one name a line cannot show.",
                  ostrel::printable(written).c_str());
            return;
        }
        text += written + '\n';
    }
    output_file out;
    if (!out.open(outputs, name))
        return;
    out.write(text.data(), text.size());
    out.close();
}

}  // namespace

int assemble_file(std::FILE* input_file, const char* output_filename, ostrel::output_set& outputs,
                  const char* input_name, const listing_request* listing)
{
    auto obj = code_object_new();
    code_object_segment_size(obj.get(), target_max_size);

    std::vector<listing_statement> statements;
    const bool complete = listing ? source_pass<true>(input_file, obj.get(), statements)
                                  : source_pass<false>(input_file, obj.get(), statements);
    // A source that could not be read to its end is not a program.
    const int read_errno = listing && listing->read_errno != 0 ? listing->read_errno : input_read_errno();
    const bool read_failed = std::ferror(input_file) || read_errno != 0;
    if (read_failed)
        error("Couldn't read input file %s: %s.", input_name ? input_name : "standard input",
              std::strerror(read_errno != 0 ? read_errno : EIO));
    if (!complete || read_failed)
        return 1;

    relocate(obj.get());
    std::fflush(stderr);
    code_object_output(obj.get(), output_filename, &outputs);
    if (listing)
        output_listing(obj.get(), listing->filename, listing->source, statements, &outputs);
    code_object_delete(std::move(obj));
    return error_count;
}

// The new handler ends the program on most allocation failures; what still
// comes out as an exception (a size no allocator can give) ends it the same way.
int main(int argc, char** argv)
try {
    initialize();
    init_getopt(argc, argv);

    const char* input_filename = nullptr;
    const char* output_filename = nullptr;
    const char* listing_filename = nullptr;
    const char* outputs_filename = nullptr;
    constexpr std::string_view listing_option = "--listing=";
    constexpr std::string_view outputs_option = "--outputs=";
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
            if (!output_name_usable(name, "-o"))
                return 1;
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
        } else if (std::string_view(arg).starts_with(listing_option)) {
            listing_filename = arg + listing_option.size();
            if (!output_name_usable(listing_filename, "--listing="))
                return 1;
        } else if (std::string_view(arg).starts_with(outputs_option)) {
            outputs_filename = arg + outputs_option.size();
            if (!output_name_usable(outputs_filename, "--outputs="))
                return 1;
        } else if (arg[1] != '\0') {
            // Accepted and ignored, as ever, but a misspelt option would
            // otherwise pass unseen. A lone '-' says standard input.
            warning("%s is no option of this program and is ignored (%s -h lists them).",
                    ostrel::printable(arg).c_str(), argc > 0 ? ostrel::printable(argv[0]).c_str() : "assembler");
        }
    }

    // Refused before anything is read, so that nothing is written either.
    if (output_needs_name() && !output_filename) {
        error("Output format needs an output file name (-o).");
        return 1;
    }

    std::FILE* fin = stdin;
    if (input_filename) {
        fin = std::fopen(input_filename, "rb");
        if (!fin) {
            error("Couldn't open input file %s: %s.", input_filename, std::strerror(errno));
            return 1;
        }
    }
    // Standard input redirected from a file is that file as much as a named source.
    ostrel::output_set outputs;
    if (const auto source = ostrel::regular_file_id(fin))
        outputs.protect(*source);
    int ret;
    if (listing_filename) {
        // The listing prints source lines, so the source is read whole first
        // and assembled from memory; standard input too.
        listing_request listing;
        listing.filename = listing_filename;
        read_source(fin, listing);
        std::FILE* memory = nullptr;
        if (!listing.source.empty()) {
            memory = fmemopen(listing.source.data(), listing.source.size(), "r");
            if (!memory)
                fatal("Out of memory!");
        }
        // An empty source is read from the drained stream, which has ended.
        ret = assemble_file(memory ? memory : fin, output_filename, outputs, input_filename, &listing);
        if (memory)
            std::fclose(memory);
    } else {
        ret = assemble_file(fin, output_filename, outputs, input_filename);
    }
    std::fclose(fin);
    const std::int32_t before = error_count;
    if (ret == 0 && outputs_filename)
        write_output_list(outputs, outputs_filename);
    // A run with errors leaves every named output as it was, so that a build
    // never takes a broken file for an up-to-date one; only the listing,
    // which explains the errors, is put in place.
    commit_outputs(outputs, error_count != 0);
    ret += error_count - before;
    // An exit status of 256 errors would read as success.
    return std::min(ret, 255);
} catch (const std::bad_alloc&) {
    fatal("Out of memory!");
} catch (const std::length_error&) {
    fatal("Out of memory!");
}
