// The assembler driver: command line, one source pass, linking, output.
#include "ostrel.h"
#include "ostrel_version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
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
                "    --listing=FILE   Write a listing of statements, bytes and identifiers\n"
                "    --outputs=FILE   After a successful run, list the files it wrote\n\n",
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
                statements.push_back({statement_line, start});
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
    for (const std::string& written : outputs.names())
        text += written + '\n';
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

int main(int argc, char** argv)
{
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
        } else if (std::string_view(arg).starts_with(outputs_option)) {
            outputs_filename = arg + outputs_option.size();
        }
        // Any other word beginning with '-' (--var=value included) is accepted and ignored.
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
    if (ret == 0 && outputs_filename)
        write_output_list(outputs, outputs_filename);
    // A run with errors leaves every named output as it was, so that a build
    // never takes a broken file for an up-to-date one; only the listing,
    // which explains the errors, is put in place.
    const std::int32_t before = error_count;
    commit_outputs(outputs, error_count != 0);
    ret += error_count - before;
    // An exit status of 256 errors would read as success.
    return std::min(ret, 255);
}
