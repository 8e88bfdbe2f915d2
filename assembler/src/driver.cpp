// The driver: a run's source pass, linking and outputs, and the library's
// entry points over them.
#include "driver.h"

#include "label.h"
#include "ostrel/assembler.h"
#include "run.h"
#include "safe_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

assembly_run::assembly_run() : obj(code_object_new()) { check_endianness(target); }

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
bool source_pass(assembly_run& run, std::vector<listing_statement>* statements)
{
    byte_position position;
    while (!input_ended(run.tok)) {
        // The plain loop takes statements many at a time, so the listing,
        // which needs each one's start, leaves it out.
        if constexpr (!listed)
            assemble_plain_instructions(run);
        std::uint64_t start = 0;
        if constexpr (listed)
            start = position(run.obj.get());
        const int ok = assemble_instruction(run);
        if constexpr (listed)
            if (run.statement.statement_line != 0)
                statements->push_back({run.statement.statement_line, start,
                                       run.statement.statement_keyword &&
                                           std::strcmp(run.statement.statement_keyword, ".split") == 0});
        if (!ok || run.diag.error_count != 0)
            return false;
    }
    return true;
}

// Reads the whole source, for a listing; a failed read keeps what came before it.
void read_source(std::FILE* input, listing_request& listing)
{
    std::vector<char> block(1 << 16);
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), input)) != 0)
        listing.source.append(block.data(), n);
    if (std::ferror(input))
        listing.read_errno = errno != 0 ? errno : EIO;
}

// One name a line, so that a build can depend on every file of a
// one-file-per-segment format. It is staged last, so that it is put in place
// only with every file it names.
void write_output_list(assembly_run& run, const char* name)
{
    std::string text;
    for (const std::string& written : run.outputs.names()) {
        // A name of two lines would read as two files.
        if (written.find('\n') != std::string::npos) {
            run_error(run, "Output file name %s holds a line feed, which a list of one name a line cannot show.",
                      ostrel::printable(written).c_str());
            return;
        }
        text += written + '\n';
    }
    output_file out(run);
    if (!out.open(name))
        return;
    out.write(text.data(), text.size());
    out.close();
}

std::vector<std::vector<std::uint8_t>> segments_of(const code_object& obj)
{
    std::vector<std::vector<std::uint8_t>> segments;
    segments.reserve(obj.num_segments);
    for (const auto& seg : obj.data)
        segments.emplace_back(seg->data.data(), seg->data.data() + seg->size);
    return segments;
}

}  // namespace

bool assemble_and_link(assembly_run& run, const char* input_name, listing_request* listing)
{
    code_object_segment_size(run.obj.get(), run.target.target_max_size);
    const bool complete = listing ? source_pass<true>(run, &listing->statements) : source_pass<false>(run, nullptr);
    // A source that could not be read to its end is not a program.
    const int read_errno = listing && listing->read_errno != 0 ? listing->read_errno : input_read_errno(run.tok);
    const bool read_failed = input_failed(run.tok) || read_errno != 0;
    if (read_failed)
        run_error(run, "Couldn't read input file %s: %s.",
                  input_name ? ostrel::printable(input_name).c_str() : "standard input",
                  std::strerror(read_errno != 0 ? read_errno : EIO));
    if (!complete || read_failed)
        return false;
    relocate(run);
    return true;
}

// An exit status of 256 errors would read as success.
int exit_status(int errors) { return std::min(errors, 255); }

namespace ostrel {

assembly_result assemble(std::string_view source, const std::vector<std::string>& format_keywords)
{
    return assemble(source, format_keywords, std::string());
}

assembly_result assemble(std::string_view source, const std::vector<std::string>& format_keywords,
                         const std::string& output_name)
{
    assembly_options options;
    options.format_keywords = format_keywords;
    options.output_name = output_name;
    return assemble(options, source);
}

namespace {

assembly_result assemble_run(const assembly_options& options, std::string_view source)
{
    assembly_index* const index = options.index;
    if (index)
        *index = assembly_index();
    auto run = std::make_shared<assembly_run>();
    run->diag.format = options.messages_format;
    if (!options.source_name.empty())
        run->diag.file_name = ostrel::printable(options.source_name);
    for (const std::string& keyword : options.format_keywords)
        set_output_format(*run, keyword.c_str());
    assembly_result result;
    result.output_name = options.output_name;
    bool linked = false;
    if (output_needs_name(run->target) && options.output_name.empty()) {
        run_error(*run, "Output format needs an output file name (-o).");
    } else {
        tokenizer_attach(run->tok, source);
        // The index notes each statement's start as the listing does; the
        // source itself stays the caller's.
        listing_request statements;
        linked = assemble_and_link(*run, nullptr, index ? &statements : nullptr);
        if (linked && index)
            *index = gather_index(run->obj.get(), statements.statements);
    }
    finish_messages(*run);
    result.messages = std::move(run->diag.text);
    run->diag.text.clear();
    result.diagnostics = run->diag.list;
    result.error_count = run->diag.error_count;
    result.exit_status = linked ? exit_status(result.error_count) : 1;
    if (linked) {
        result.segments = segments_of(*run->obj);
        result.run = std::move(run);
    }
    return result;
}

}  // namespace

assembly_result assemble(const assembly_options& options, std::string_view source)
{
    return assemble_run(options, source);
}

int write_outputs(assembly_result& result)
{
    if (!result.run)
        return result.error_count;
    assembly_run& run = *result.run;
    const auto before = static_cast<std::ptrdiff_t>(run.diag.list.size());
    code_object_output(run, result.output_name.empty() ? nullptr : result.output_name.c_str());
    // As in the program, a run with errors leaves the named outputs as they were.
    commit_outputs(run, run.diag.error_count != 0);
    finish_messages(run);
    result.messages += run.diag.text;
    run.diag.text.clear();
    result.diagnostics.insert(result.diagnostics.end(), run.diag.list.begin() + before, run.diag.list.end());
    result.error_count = run.diag.error_count;
    result.exit_status = exit_status(result.error_count);
    return result.error_count;
}

assembler_session::assembler_session(std::FILE* messages, std::size_t block_size)
    : run_(std::make_unique<assembly_run>()), block_size_(block_size)
{
    run_->diag.sink = messages;
    run_->diag.keep_all = messages == nullptr;
}

assembler_session::~assembler_session() = default;

void assembler_session::apply_format(const char* keyword) { set_output_format(*run_, keyword); }

bool assembler_session::output_needs_name() const { return ::output_needs_name(run_->target); }

// Nothing follows a message of the command line, so each is written whole at once.
void assembler_session::error(const char* message)
{
    run_error(*run_, "%s", message);
    finish_messages(*run_);
}

void assembler_session::warning(const char* message)
{
    ::warning(*run_, "%s", message);
    finish_messages(*run_);
}

void assembler_session::set_diagnostics_format(diagnostics_format format) { run_->diag.format = format; }

const std::vector<diagnostic>& assembler_session::diagnostics() const { return run_->diag.list; }

const std::string& assembler_session::messages() const { return run_->diag.text; }

int assembler_session::error_count() const { return run_->diag.error_count; }

int assembler_session::assemble_file(std::FILE* source, const char* source_name, const char* output_name,
                                     const char* listing_name, const char* output_list_name)
{
    assembly_run& run = *run_;
    if (source_name)
        run.diag.file_name = ostrel::printable(source_name);
    // Standard input redirected from a file is that file as much as a named source.
    if (const auto id = ostrel::regular_file_id(source))
        run.outputs.protect(*id);
    std::unique_ptr<listing_request> listing;
    if (listing_name) {
        // The listing prints source lines, so the source is read whole first
        // and assembled from memory; standard input too.
        listing = std::make_unique<listing_request>();
        read_source(source, *listing);
        tokenizer_attach(run.tok, std::string_view(listing->source), block_size_);
    } else {
        tokenizer_attach(run.tok, source, block_size_);
    }
    int status = 1;
    if (assemble_and_link(run, source_name, listing.get())) {
        finish_messages(run);
        if (run.diag.sink)
            std::fflush(run.diag.sink);
        code_object_output(run, output_name);
        if (listing)
            output_listing(run, listing_name, listing->source, listing->statements);
        status = run.diag.error_count;
    }
    const int before = run.diag.error_count;
    if (status == 0 && output_list_name)
        write_output_list(run, output_list_name);
    // A run with errors leaves every named output as it was, so that a build
    // never takes a broken file for an up-to-date one; only the listing,
    // which explains the errors, is put in place.
    commit_outputs(run, run.diag.error_count != 0);
    finish_messages(run);
    return exit_status(status + run.diag.error_count - before);
}

}  // namespace ostrel
