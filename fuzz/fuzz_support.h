// Helpers shared by the fuzz targets: a scratch directory per process, a
// channel for findings that survives libFuzzer's -close_fd_mask, and small
// file utilities.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fuzz {

using bytes = std::vector<unsigned char>;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Taken before libFuzzer reads its flags, so that -close_fd_mask=2 silences
// the programs' own messages but not ours.
inline const int report_fd = ::dup(2);

[[noreturn]] inline void finding(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void finding(const char* fmt, ...)
{
    char text[1024];
    std::va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    const int fd = report_fd >= 0 ? report_fd : 2;
    if (n > 0) {
        [[maybe_unused]] ssize_t w1 = ::write(fd, "FINDING: ", 9);
        [[maybe_unused]] ssize_t w2 = ::write(fd, text, std::min<std::size_t>(std::size_t(n), sizeof text - 1));
        [[maybe_unused]] ssize_t w3 = ::write(fd, "\n", 1);
    }
    std::abort();
}

// One directory per process, under $TMPDIR (or /tmp), removed at exit.
class scratch_dir {
public:
    scratch_dir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ostrel-fuzz-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = name.data();
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// How a stream is buffered. The codecs may work inside the stdio buffer, so
// the targets also run them unbuffered and with a buffer of three bytes, where
// every code or byte pair meets the buffer's edge.
enum class buffering { standard, none, tiny };
constexpr buffering all_bufferings[] = {buffering::standard, buffering::none, buffering::tiny};

// Holds the tiny buffer; it must outlive the stream.
struct stream_buffer {
    char tiny[3];
    void apply(std::FILE* f, buffering b)
    {
        if (b == buffering::none)
            std::setvbuf(f, nullptr, _IONBF, 0);
        else if (b == buffering::tiny)
            std::setvbuf(f, tiny, _IOFBF, sizeof tiny);
    }
};

inline const char* name_of(buffering b)
{
    return b == buffering::standard ? "buffered" : b == buffering::none ? "unbuffered" : "3-byte buffer";
}

inline bool write_file(const std::string& path, const void* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool read_file(const std::string& path, bytes& out)
{
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Standard output of a program driven in process goes to the file `path`,
// opened at the first call, after libFuzzer has set up its own descriptors;
// each call empties it for the next run.
inline void capture_stdout(const std::string& path)
{
    static bool open = false;
    if (!open) {
        if (!std::freopen(path.c_str(), "w+", stdout))
            finding("cannot redirect standard output");
        open = true;
    }
    std::fflush(stdout);
    if (::ftruncate(fileno(stdout), 0) != 0)
        finding("cannot truncate the captured output");
    std::rewind(stdout);
}

// What the program printed since capture_stdout(path).
inline std::string captured_stdout(const std::string& path)
{
    std::fflush(stdout);
    bytes out;
    if (!read_file(path, out))
        finding("cannot read the captured output");
    return std::string(out.begin(), out.end());
}

}  // namespace fuzz
