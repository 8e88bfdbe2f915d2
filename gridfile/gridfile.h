// gridfile's parts: the settings of one run, its one way of failing, whole-file input, output
// that is complete or absent, and the three commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

constexpr int status_usage = 1;
constexpr int status_bad_data = 2;
// Out of memory: the status every program of the tool chain ends with for it.
constexpr int status_out_of_memory = 1;

// What decode writes at most unless --max-size says otherwise: 1 GiB.
constexpr std::uint64_t default_max_size = std::uint64_t{1} << 30;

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
    std::uint64_t max_size = default_max_size;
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

// A temporary file beside the output, renamed over it by commit() and removed otherwise.
class output_file {
public:
    explicit output_file(const char* name);
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    std::FILE* stream() const { return stream_.get(); }
    void commit();

private:
    std::string name_;    // as given, for messages
    std::string target_;  // where the file lands: through a symbolic link, its target
    std::string temp_;    // empty when written in place (a device or a pipe)
    file_ptr stream_;
};

// Flushes standard output; a failed write ends the run.
void finish_stdout();

void encode(const settings& s);
void decode(const settings& s);
void info(const settings& s);
