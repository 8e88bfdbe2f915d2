// Byte order, the output files of a run and text helpers that every writer shares.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct assembly_run;
struct target_settings;

std::int16_t htots(const target_settings& target, std::int16_t s);
std::int32_t htotl(const target_settings& target, std::int32_t l);
void fill_word(const target_settings& target, std::uint8_t* data, std::uint16_t val);
void fill_long(const target_settings& target, std::uint8_t* data, std::uint32_t val);

// The files of a run: the source, which no output may replace, and every
// named file written so far, so that no output replaces another (a listing
// named like the output, a data file linked to the script). A set, not a
// list: a Palm OS run writes a file per segment, and a list made that check
// quadratic in their number.
struct run_outputs {
    struct file_id {
        dev_t device;
        ino_t inode;
    };
    bool source_known = false;
    file_id source{};
    std::set<std::pair<dev_t, ino_t>> written;
};

// The source file; set once it is open.
void set_source_file(run_outputs& outputs, std::FILE* source);
std::FILE* open_output_filename(assembly_run& run, const char* name);
std::string retprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vretprintf(const char* fmt, std::va_list args);
std::int32_t round_up(std::int32_t alignment, std::int32_t value);
char* strnfill(char* dst, const char* str, std::size_t len);

// One output stream of a writer. Every write and the close pass through it,
// so a failure (a full disk) is reported once, the writer learns of it, and a
// named regular file that could not be written whole is removed.
class output_file {
public:
    explicit output_file(assembly_run& run) : run_(run) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Opens `name` ("wb"), or standard output when `name` is null.
    bool open(const char* name);
    void write(const void* bytes, std::size_t length);
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Flushes and closes; false (after reporting) when anything was lost.
    bool close();

private:
    void fail(int err);

    assembly_run& run_;
    std::FILE* stream_ = nullptr;
    std::string name_;
    bool named_ = false;
    bool regular_ = false;
    int errno_ = 0;  // first failure seen, 0 while all is well
};
