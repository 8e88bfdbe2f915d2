// gridfile's diagnostics and files: whole inputs, and outputs that appear complete or not at all.
#include "gridfile.h"

#include "safe_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void fail(int status, const std::string& subject, const std::string& message)
{
    // Names and values come from command lines and files of others: no control character
    // reaches the terminal.
    const std::string text = ostrel::printable(message);
    if (subject.empty())
        std::fprintf(stderr, "gridfile: %s\n", text.c_str());
    else
        std::fprintf(stderr, "gridfile: %s: %s\n", ostrel::printable(subject).c_str(), text.c_str());
    throw run_failed{status};
}

void usage_error(const std::string& message)
{
    fail(status_usage, "", message + " (gridfile --help lists the options)");
}

std::string system_text(int err)
{
    return std::strerror(err != 0 ? err : EIO);
}

std::string input_name(const settings& s)
{
    return s.input != nullptr ? s.input : "standard input";
}

namespace {

bytes read_whole(std::FILE* f, const std::string& name)
{
    bytes data;
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;)
        data.insert(data.end(), buffer, buffer + n);
    if (std::ferror(f))
        fail(status_bad_data, name, "cannot read: " + system_text(errno));
    return data;
}

} // namespace

bytes read_input(const settings& s)
{
    if (s.input == nullptr)
        return read_whole(stdin, input_name(s));
    file_ptr f(std::fopen(s.input, "rb"));
    if (!f)
        fail(status_bad_data, s.input, "cannot open: " + system_text(errno));
    return read_whole(f.get(), s.input);
}

tile_table read_tiles(const char* name)
{
    tile_table table;
    switch (load_tile_file(name, table)) {
    case tile_file_result::loaded: break;
    case tile_file_result::cannot_open: fail(status_bad_data, name, "cannot open: " + system_text(errno));
    case tile_file_result::not_regular: fail(status_bad_data, name, "cannot open: not a regular file");
    case tile_file_result::too_large:
        fail(status_bad_data, name, "cannot open: more than " + std::to_string(tile_file_limit) +
             " bytes, the limit of a tile file");
    case tile_file_result::cannot_read: fail(status_bad_data, name, "cannot read: " + system_text(errno));
    }
    return table;
}

bytes read_small_file(const char* name, std::size_t limit, const char* what)
{
    // Opened without blocking and checked on the descriptor: a FIFO or device in its place
    // must not stall the run or feed it without end.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(status_bad_data, name, "cannot open: " + system_text(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_on_return{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail(status_bad_data, name, "cannot open: " + system_text(errno));
    if (!S_ISREG(st.st_mode))
        fail(status_bad_data, name, "cannot open: not a regular file");
    const std::string too_large = "cannot open: more than " + std::to_string(limit) + " bytes, the limit of " + what;
    if (std::uint64_t(st.st_size) > limit)
        fail(status_bad_data, name, too_large);
    bytes data(limit + 1);
    std::size_t size = 0;
    while (size < data.size()) {
        const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(status_bad_data, name, "cannot read: " + system_text(errno));
        if (n == 0)
            break;
        size += std::size_t(n);
    }
    if (size > limit)
        fail(status_bad_data, name, too_large);
    data.resize(size);
    return data;
}

output_file::output_file(const char* name) : name_(name), target_(name)
{
    // A link stays a link: the file it names is the one replaced.
    struct stat st;
    const bool exists = ::stat(name, &st) == 0;
    if (exists) {
        if (char* real = ::realpath(name, nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    // Devices and pipes cannot be replaced by a renamed file: they are written in place.
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        stream_.reset(std::fopen(target_.c_str(), "wb"));
        if (!stream_)
            fail(status_bad_data, name_, "cannot open: " + system_text(errno));
        return;
    }
    std::string dir = target_;
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    std::string pattern = dir + ".gridfile-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        fail(status_bad_data, name_, "cannot create: " + system_text(errno));
    temp_ = buffer.data();
    // mkstemp gives 0600; the output keeps the mode of the file it replaces, or gets what a
    // newly created file would.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    static_cast<void>(::fchmod(fd, mode));
    stream_.reset(::fdopen(fd, "w+b"));
    if (!stream_) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        fail(status_bad_data, name_, "cannot create: " + system_text(err));
    }
}

output_file::~output_file()
{
    stream_.reset();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

void output_file::commit()
{
    std::FILE* f = stream_.release();
    errno = 0;
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    const int err = errno;
    if (std::fclose(f) != 0 || !written)
        fail(status_bad_data, name_, "cannot write: " + system_text(written ? errno : err));
    if (temp_.empty())
        return;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        fail(status_bad_data, name_, "cannot write: " + system_text(errno));
    temp_.clear();
}

void finish_stdout()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(status_bad_data, "standard output", "cannot write: " + system_text(errno));
}

