// Byte order, the output files of a run and text helpers that every writer shares.
#pragma once

#include "output_file.h"
#include "target.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>


struct assembly_run;

// Inline: the emitters call these once per operand, and a call costs more
// than the swap.
inline std::int16_t htots(const target_settings& target, std::int16_t s)
{
    if (target.target_endianness == target.host_endianness)
        return s;
    const auto u = static_cast<std::uint16_t>(s);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(u << 8 | u >> 8));
}

inline std::int32_t htotl(const target_settings& target, std::int32_t l)
{
    if (target.target_endianness == target.host_endianness)
        return l;
    const auto u = static_cast<std::uint32_t>(l);
    return static_cast<std::int32_t>(u << 24 | (u & 0xFF00u) << 8 | (u >> 8 & 0xFF00u) | u >> 24);
}

void fill_word(const target_settings& target, std::uint8_t* data, std::uint16_t val);
void fill_long(const target_settings& target, std::uint8_t* data, std::uint32_t val);

// Puts the run's staged outputs in place (after a run with errors, only
// those that explain them); a failure is reported and counted.
bool commit_outputs(assembly_run& run, bool run_failed);
std::string retprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vretprintf(const char* fmt, std::va_list args);
std::int32_t round_up(std::int32_t alignment, std::int32_t value);
char* strnfill(char* dst, const char* str, std::size_t len);

// One output stream of a writer. Every write and the close pass through it,
// so a failure (a full disk) is reported once and the writer learns of it.
// A named file is staged in the run's output set: it appears under its name
// only when the set is committed, complete, and the old file stays until then.
class output_file {
public:
    explicit output_file(assembly_run& run) : run_(run) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Stages `name` in the run's outputs, or opens standard output when
    // `name` is null. An output that explains a failure (the listing) is put
    // in place after a failed run too.
    bool open(const char* name, bool explains_failure = false);
    void write(const void* bytes, std::size_t length);
    // Pieces of one gathered write: a whole output in one system call.
    void write(std::span<const iovec> pieces);
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Flushes and closes; false (after reporting) when anything was lost.
    bool close();

private:
    void fail(int err);

    assembly_run& run_;
    std::FILE* stream_ = nullptr;  // standard output
    ostrel::output_file* staged_ = nullptr;
    std::string name_;
    int errno_ = 0;  // first failure of standard output, 0 while all is well
};
