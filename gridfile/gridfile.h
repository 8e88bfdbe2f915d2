// gridfile's parts: the settings of one run, its one way of failing, whole-file input, output
// that is complete or absent, and the three commands.
#pragma once

#include "output_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

constexpr int status_usage = 1;
constexpr int status_bad_data = 2;

enum class command { encode, decode, info };

struct settings {
    command cmd = command::encode;
    bool huffman = false;
    std::optional<std::uint32_t> stride;
    bool stride_rows = false;
    std::optional<std::uint32_t> count;
    std::optional<std::uint32_t> width; // with --size
    const char* tiles = nullptr;
    std::optional<unsigned char> pad;
    const char* output = nullptr; // null: standard output
    const char* input = nullptr;  // null: standard input
};

// Ends the run: the message has been written, the status is set.
struct run_failed {
    int status;
};

// Writes "gridfile: SUBJECT: MESSAGE" (no subject: "gridfile: MESSAGE") and ends the run.
[[noreturn]] void fail(int status, const std::string& subject, const std::string& message);
[[noreturn]] void usage_error(const std::string& message);
std::string system_text(int err);

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string input_name(const settings& s);
bytes read_input(const settings& s);

// A temporary file beside the output, put in its place by commit() and removed otherwise.
class output_file {
public:
    explicit output_file(const char* name);
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    std::FILE* stream() const { return file_.stream(); }
    void commit();

private:
    std::string name_;  // as given, for messages
    ostrel::output_file file_;
};

// Ends the run when the output would replace the input or the tile file.
void refuse_replacing_inputs(const settings& s);

// Flushes standard output; a failed write ends the run.
void finish_stdout();

void encode(const settings& s);
void decode(const settings& s);
void info(const settings& s);
