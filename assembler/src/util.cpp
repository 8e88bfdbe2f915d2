// Diagnostics, byte order and the routines every output writer shares.
#include "run.h"

#include "safe_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>


namespace {

// One piece per line, so that a message is never split.
void write_line(diagnostics& diag, std::string line)
{
    line += '\n';
    // Without a sink the lines collect in diag.text instead, each still ending in its own newline.
    if (diag.sink)
        std::fwrite(line.data(), 1, line.size(), diag.sink);
    else
        diag.text += line;
}

std::string gnu_prefix(const diagnostics& diag, line_number line, std::uint32_t column)
{
    if (line == 0)
        return "assembler: ";
    return diag.file_name + ':' + std::to_string(line) + ':' + std::to_string(column) + ": ";
}

// A message without a place gets a bare JSON null, not a quoted string.
std::string json_file(const diagnostics& diag, line_number line)
{
    return line == 0 ? std::string("null") : ostrel::json_string(diag.file_name);
}

// Builds the whole object as a single line. json_string must supply its own quotes, because none
// are added around its result here, while the severity is quoted by hand.
std::string json_object(const diagnostics& diag, const ostrel::diagnostic& d)
{
    std::string out = "{\"file\":" + json_file(diag, d.line) + ",\"line\":" + std::to_string(d.line) +
                      ",\"column\":" + std::to_string(d.column) + ",\"end_line\":" + std::to_string(d.end_line) +
                      ",\"end_column\":" + std::to_string(d.end_column) + ",\"severity\":\"" +
                      (d.severity == ostrel::diagnostic::level::error ? "error" : "warning") +
                      "\",\"message\":" + ostrel::json_string(d.message) + ",\"notes\":[";
    for (std::size_t i = 0; i < d.notes.size(); ++i) {
        const ostrel::diagnostic_note& n = d.notes[i];
        // The comma goes in front of every note but the first, so the array needs no trimming at
        // the end.
        out += (i != 0 ? ",{\"file\":" : "{\"file\":") + json_file(diag, n.line) +
               ",\"line\":" + std::to_string(n.line) + ",\"column\":" + std::to_string(n.column) +
               ",\"message\":" + ostrel::json_string(n.message) + '}';
    }
    return out + "]}";
}

// A message: kept with its place, and written in the run's format (in json
// only once its notes are known). `plain_prefix` is what the default format
// puts before it.
void report(assembly_run& run, ostrel::diagnostic::level severity, const source_place& place,
            const std::string& plain_prefix, const char* fmt, std::va_list args)
{
    diagnostics& diag = run.diag;
    // A json message may still be waiting for its notes. It has to be written before the list is
    // cleared or extended, because finish_messages takes whatever stands last in the list.
    finish_messages(run);
    // Even when messages are not kept, the newest stays in the list: later notes attach to it and
    // the json writer reads it.
    if (!diag.keep_all)
        diag.list.clear();
    ostrel::diagnostic& d = diag.list.emplace_back();
    d.severity = severity;
    d.line = place.line;
    // Without a line the columns and the end mean nothing, so they are forced to 0 whatever the
    // place holds.
    d.column = place.line != 0 ? place.column : 0;
    d.end_line = place.line != 0 ? place.end_line : 0;
    d.end_column = place.line != 0 ? place.end_column : 0;
    d.message = vretprintf(fmt, args);
    const bool is_error = severity == ostrel::diagnostic::level::error;
    switch (diag.format) {
    case ostrel::diagnostics_format::plain:
        write_line(diag, plain_prefix + d.message);
        break;
    case ostrel::diagnostics_format::gnu:
        // The gnu format builds its own prefix and ignores plain_prefix.
        write_line(diag, gnu_prefix(diag, d.line, d.column) + (is_error ? "error: " : "warning: ") + d.message);
        break;
    case ostrel::diagnostics_format::json:
        // Nothing is written yet. The object goes out at the next report or at an explicit
        // finish_messages, so the last message of a run depends on that explicit call.
        diag.json_pending = true;
        break;
    }
    // Warnings do not count, and neither do muted messages, since the public functions return
    // before they get here.
    if (is_error)
        ++diag.error_count;
}

// Adds a note to the latest message. A null place borrows the line and column of that message; the
// text formats print the note at once.
void report_note(assembly_run& run, const source_place* place, const char* fmt, std::va_list args)
{
    diagnostics& diag = run.diag;
    ostrel::diagnostic_note n;
    if (place) {
        n.line = place->line;
        n.column = place->line != 0 ? place->column : 0;
    } else if (!diag.list.empty()) {
        n.line = diag.list.back().line;
        n.column = diag.list.back().column;
    }
    n.message = vretprintf(fmt, args);
    switch (diag.format) {
    case ostrel::diagnostics_format::plain:
        write_line(diag, "  note: " + n.message);
        break;
    case ostrel::diagnostics_format::gnu:
        write_line(diag, gnu_prefix(diag, n.line, n.column) + "note: " + n.message);
        break;
    // The note is written later, inside the object of its message.
    case ostrel::diagnostics_format::json:
        break;
    }
    // A note with no message before it has nothing to attach to and is not kept.
    if (!diag.list.empty())
        diag.list.back().notes.push_back(std::move(n));
}

}  // namespace

// The place is the current token. The plain prefix takes its line from tok.lineno, while the gnu
// and json formats use the token's own line.
void error(assembly_run& run, const char* fmt, ...)
{
    // Muting is tested before any formatting, so a muted error is neither counted nor listed.
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report(run, ostrel::diagnostic::level::error, token_place(run), "Line " + std::to_string(run.tok.lineno) + ": ",
           fmt, args);
    va_end(args);
}

// Only the gnu and json formats show the given place; the plain prefix still names the line the
// tokenizer has reached.
void error_at(assembly_run& run, const source_place& place, const char* fmt, ...)
{
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report(run, ostrel::diagnostic::level::error, place, "Line " + std::to_string(run.tok.lineno) + ": ", fmt, args);
    va_end(args);
}

void run_error(assembly_run& run, const char* fmt, ...)
{
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report(run, ostrel::diagnostic::level::error, source_place{}, "Line " + std::to_string(run.tok.lineno) + ": ", fmt,
           args);
    va_end(args);
}

void note(assembly_run& run, const char* fmt, ...)
{
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report_note(run, nullptr, fmt, args);
    va_end(args);
}

void note_at(assembly_run& run, const source_place& place, const char* fmt, ...)
{
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report_note(run, &place, fmt, args);
    va_end(args);
}

void warning(assembly_run& run, const char* fmt, ...)
{
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report(run, ostrel::diagnostic::level::warning, source_place{}, "Warning: ", fmt, args);
    va_end(args);
}

// Unlike error_at, the plain prefix takes its line from the place given.
void line_warning(assembly_run& run, const source_place& place, const char* fmt, ...)
{
    if (run.diag.messages_muted)
        return;
    std::va_list args;
    va_start(args, fmt);
    report(run, ostrel::diagnostic::level::warning, place, "Warning: line " + std::to_string(place.line) + ": ", fmt,
           args);
    va_end(args);
}

void finish_messages(assembly_run& run)
{
    diagnostics& diag = run.diag;
    if (!diag.json_pending)
        return;
    // Clearing the flag makes a second call do nothing, so callers may finish at any point without
    // writing a message twice.
    diag.json_pending = false;
    if (!diag.list.empty())
        write_line(diag, json_object(diag, diag.list.back()));
}

source_place token_place(const assembly_run& run)
{
    const tokenizer& t = run.tok;
    // A token ends on the line it starts on, so the same line serves for both ends.
    return {t.token_line, t.token_column, t.token_line, t.token_end_column};
}

// Bypasses the run's diagnostics, so muting and formats do not apply, and no newline is added.
// std::exit does not unwind the stack: destructors of the callers' local objects do not run.
void fatal(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::exit(1);
}

// ---- byte order -----------------------------------------------------------

void check_endianness(target_settings& target)
{
    const std::uint16_t probe16 = 0x0201;
    unsigned char b16[2];
    std::memcpy(b16, &probe16, 2);
    std::int32_t& host_endianness = target.host_endianness;
    // 0x0201 lies in memory as 01 02 on a little-endian host and as 02 01 on a big-endian one.
    host_endianness = b16[0] == 0x01 ? ENDIAN_LITTLE : ENDIAN_BIG;

    const std::uint32_t probe32 = 0x04030201;
    unsigned char b32[4];
    std::memcpy(b32, &probe32, 4);
    unsigned first = 0;
    for (unsigned char b : b32) {
        if (b != 0) {
            first = b;
            break;
        }
    }
    // Both probes must agree. A host that stores 0x04030201 as 03 04 01 02 looks little-endian to
    // the first probe, but gives 3 here and is refused.
    if ((first == 1 && host_endianness != ENDIAN_LITTLE) || (first == 4 && host_endianness != ENDIAN_BIG) ||
        (first != 1 && first != 4))
        fatal("Endianness on this machine is weird (middle endian?)");
}

void fill_word(const target_settings& target, std::uint8_t* data, std::uint16_t val)
{
    // Any setting other than ENDIAN_BIG is written low byte first. 0x1234 becomes 12 34 for a
    // big-endian target and 34 12 otherwise.
    if (target.target_endianness == ENDIAN_BIG) {
        data[0] = static_cast<std::uint8_t>(val >> 8);
        data[1] = static_cast<std::uint8_t>(val);
    } else {
        data[0] = static_cast<std::uint8_t>(val);
        data[1] = static_cast<std::uint8_t>(val >> 8);
    }
}

void fill_long(const target_settings& target, std::uint8_t* data, std::uint32_t val)
{
    for (int i = 0; i < 4; ++i) {
        // For i = 1 the shift is 16 in big-endian order and 8 in little-endian, so 0x11223344
        // starts 11 22 or 44 33.
        int shift = target.target_endianness == ENDIAN_BIG ? 24 - 8 * i : 8 * i;
        data[i] = static_cast<std::uint8_t>(val >> shift);
    }
}

// ---- output files ---------------------------------------------------------

bool commit_outputs(assembly_run& run, bool run_failed)
{
    const ostrel::output_file* failed = nullptr;
    const int err = run.outputs.commit(&failed, run_failed);
    const std::string failed_name = err != 0 ? failed->name() : std::string();
    // The temporary files of what was not put in place go now, not when the
    // run ends: the program ends without taking its run apart.
    run.outputs = ostrel::output_set();
    if (err == 0)
        return true;
    run_error(run, "Couldn't write output file %s: %s.", ostrel::printable(failed_name).c_str(), std::strerror(err));
    return false;
}

std::string vretprintf(const char* fmt, std::va_list args)
{
    // Most texts fit the buffer and are formatted once; measuring first
    // doubled the cost of a source with a message on every line.
    char buffer[512];
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, again);
    va_end(again);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string retprintf(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::string text = vretprintf(fmt, args);
    va_end(args);
    return text;
}

// With alignment 4, value 10 leaves 2 and becomes 12, while 12 stays as it is. The alignment
// divides, so it must not be 0.
std::int32_t round_up(std::int32_t alignment, std::int32_t value)
{
    std::int32_t rem = value % alignment;
    return rem == 0 ? value : value + (alignment - rem);
}

// Writes exactly len bytes. "ab" into 4 gives a, b, 0, 0, but a string of len characters or more
// leaves no terminator.
char* strnfill(char* dst, const char* str, std::size_t len)
{
    std::size_t i = 0;
    for (; i < len && str[i] != '\0'; ++i)
        dst[i] = str[i];
    for (; i < len; ++i)
        dst[i] = '\0';
    return dst;
}

output_file::~output_file()
{
    if (stream_)
        std::fclose(stream_);
}

bool output_file::open(const char* name, bool explains_failure)
{
    name_ = name ? name : "standard output";
    errno_ = 0;
    if (!name) {
        stream_ = stdout;
        return true;
    }
    const ostrel::output_set::opened opened = run_.outputs.open(name, explains_failure);
    switch (opened.why) {
    case ostrel::output_set::refusal::input:
        run_error(run_, "Output file %s is the source file.", ostrel::printable(name).c_str());
        return false;
    case ostrel::output_set::refusal::repeated:
        run_error(run_, "Output file %s is already an output of this run.", ostrel::printable(name).c_str());
        return false;
    case ostrel::output_set::refusal::none:
        break;
    }
    if (!opened.file) {
        run_error(run_, "Couldn't open output file %s: %s.", ostrel::printable(name).c_str(), std::strerror(opened.error));
        return false;
    }
    staged_ = opened.file;
    return true;
}

// Keeps the first failure only. An error number of 0 becomes EIO, because close takes 0 to mean
// success.
void output_file::fail(int err)
{
    if (errno_ == 0)
        errno_ = err != 0 ? err : EIO;
}

// Failures are not reported here; they surface when close is called.
void output_file::write(const void* bytes, std::size_t length)
{
    if (staged_)
        staged_->write(bytes, length);
    else if (length != 0 && std::fwrite(bytes, 1, length, stream_) != length)
        fail(errno);
}

void output_file::write(std::span<const iovec> pieces)
{
    if (staged_) {
        staged_->write(pieces);
        return;
    }
    // The pieces go straight to the descriptor, past the stream's buffer, so bytes already
    // buffered must leave first or the output would be out of order.
    if (std::fflush(stream_) != 0)
        fail(errno);
    else if (const int err = ostrel::write_pieces(fileno(stream_), pieces))
        fail(err);
}

void output_file::print(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    const std::string text = vretprintf(fmt, args);
    va_end(args);
    write(text.data(), text.size());
}

bool output_file::close()
{
    if (staged_) {
        const int err = staged_->close();
        staged_ = nullptr;
        if (err == 0)
            return true;
        run_error(run_, "Couldn't write output file %s: %s.", ostrel::printable(name_).c_str(), std::strerror(err));
        return false;
    }
    if (!stream_)
        return false;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        fail(errno);
    if (std::fclose(stream_) != 0)
        fail(errno);
    stream_ = nullptr;
    if (errno_ == 0)
        return true;
    run_error(run_, "Couldn't write output file %s: %s.", ostrel::printable(name_).c_str(), std::strerror(errno_));
    return false;
}
