// The Ostrel assembler as a library: one source in, the linked segments, the
// messages and the count of errors out. Every call makes a run of its own,
// so calls on different threads never see each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(OSTREL_ASM_BUILDING)
#define OSTREL_ASM_API __attribute__((visibility("default")))
#else
#define OSTREL_ASM_API
#endif

struct assembly_run;

namespace ostrel {

// How `messages` spells each message: as the program always has ("Line N: "),
// as compilers do ("FILE:LINE:COLUMN: error: ", for editors), or one JSON
// object a line.
enum class diagnostics_format { plain, gnu, json };

struct diagnostic_note {
    std::uint64_t line = 0;
    std::uint32_t column = 0;
    std::string message;
};

// One message with its place in the source. Columns are 1-based and count
// bytes.
struct diagnostic {
    enum class level { error, warning } severity = level::error;
    std::uint64_t line = 0;      // 1-based; 0 when the message has no place in the source
    std::uint32_t column = 0;    // 1-based, in bytes; 0 with line 0
    std::uint64_t end_line = 0;  // end of the token at fault, exclusive column
    std::uint32_t end_column = 0;
    std::string message;         // the default format's text without "Line N: " / "Warning: line N: "
    std::vector<diagnostic_note> notes;
};

struct assembly_result {
    // Each segment's bytes after linking, without padding; none when the run
    // stopped before linking.
    std::vector<std::vector<std::uint8_t>> segments;
    // What the assembler program writes to standard error for this source
    // and these options, byte for byte.
    std::string messages;
    // The same messages with their places, whatever format `messages` has.
    std::vector<diagnostic> diagnostics;
    int error_count = 0;
    // The program's exit status for the same run.
    int exit_status = 0;
    // The linked run, for write_outputs; null when there is nothing to write.
    std::shared_ptr<::assembly_run> run;
    std::string output_name;
};

// Assembles and links `source` as `assembler -f K...` (one -f per keyword,
// applied in turn) does with its output on standard output; nothing is
// written.
OSTREL_ASM_API assembly_result assemble(std::string_view source, const std::vector<std::string>& format_keywords);
// The same as `assembler -f K... -o output_name` up to its writing, for the
// formats that build their file names from the -o name.
OSTREL_ASM_API assembly_result assemble(std::string_view source, const std::vector<std::string>& format_keywords,
                                        const std::string& output_name);

// What a linked run knows of each statement and identifier: the facts that
// --listing prints, for tools that show them beside the source.
struct statement_fact {
    std::uint64_t line = 0;
    // Where its first byte is, or where it stands when it has none.
    std::uint32_t segment = 0;
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;  // after linking
    std::uint64_t position = 0;       // bytes before it, over all segments
};
struct identifier_fact {
    enum place_kind { undefined, defined, external } place = undefined;
    std::string name;
    std::uint32_t segment = 0;
    std::uint32_t offset = 0;  // an external's is signed: read it as std::int32_t
    std::int16_t flags = 0;
    std::uint64_t line = 0;    // of the definition or declaration
    std::uint32_t fields = 0;  // the fields that refer to it
};
struct assembly_index {
    std::vector<statement_fact> statements;     // in source order
    std::vector<identifier_fact> identifiers;   // by identifier number
    std::vector<std::uint32_t> segment_sizes;
};

struct assembly_options {
    std::vector<std::string> format_keywords;  // -f, in turn
    std::string output_name;                   // -o; empty for none
    diagnostics_format messages_format = diagnostics_format::plain;
    // The source's name in gnu and json messages; empty names it "<stdin>".
    std::string source_name;
    // Filled, when set, with the facts of the linked run; left empty when the
    // source pass stopped.
    assembly_index* index = nullptr;
};
// Assembles and links as the overloads above do, with the choices of
// `options`. The options come first, so that assemble(source, {}) still
// means no -f at all.
OSTREL_ASM_API assembly_result assemble(const assembly_options& options, std::string_view source);

// Writes the outputs of `result` as the program does after linking: to the
// files named after its output name, put in place together and only when
// there were no errors, or to standard output when it has none. Messages
// go to result.messages and are counted in error_count and exit_status; the
// new error count is returned. A result that holds no linked run writes
// nothing.
OSTREL_ASM_API int write_outputs(assembly_result& result);

// One run as the assembler program makes it, command-line option by option:
// messages go to `messages` as they come (null: kept, see messages()).
// `block_size` is how much of the source is read at a time (0: 64 KiB;
// small sizes are for tests, so that block ends fall everywhere).
class OSTREL_ASM_API assembler_session {
public:
    explicit assembler_session(std::FILE* messages, std::size_t block_size = 0);
    ~assembler_session();
    assembler_session(const assembler_session&) = delete;
    assembler_session& operator=(const assembler_session&) = delete;

    // -f: a word that names no target is ignored with a warning.
    void apply_format(const char* keyword);
    // Whether the selected format builds its file names from the -o name.
    bool output_needs_name() const;
    // How messages are spelt from here on; plain until set.
    void set_diagnostics_format(diagnostics_format format);
    // A message of the command line, counted as an error.
    void error(const char* message);
    // A warning of the command line, not counted.
    void warning(const char* message);
    // Assembles `source`, links and writes the outputs (and the listing
    // when `listing_name` is set, and after a run without errors the list of
    // the files written when `output_list_name` is); `source_name` names it
    // in messages (null: standard input). The named outputs appear together,
    // complete, and not at all after a run with errors. Returns the exit
    // status. One source per session.
    int assemble_file(std::FILE* source, const char* source_name, const char* output_name, const char* listing_name,
                      const char* output_list_name = nullptr);

    const std::string& messages() const;
    // The messages with their places; kept only when they go to messages(),
    // since a program's run may report without end.
    const std::vector<diagnostic>& diagnostics() const;
    int error_count() const;

private:
    std::unique_ptr<::assembly_run> run_;
    std::size_t block_size_;
};

}  // namespace ostrel
