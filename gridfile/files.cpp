// gridfile's diagnostics and files: whole inputs, and outputs that appear complete or not at all.
#include "gridfile.h"

#include "safe_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The functions below report a failure through here: the line goes to stderr, then run_failed
// carries the exit status up the stack. Because this throws instead of returning, callers put no
// cleanup after it and rely on destructors to close what they hold.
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
    // The empty subject makes fail leave out the subject and its colon.
    fail(status_usage, "", message + " (gridfile --help lists the options)");
}

std::string system_text(int err)
{
    // An errno of 0 would print as success inside an error message, so it is reported as an I/O
    // error.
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
    // fread returns 0 both at the end and on an error; the stream's error flag tells them apart.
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
    // fail throws, so the failing cases need no break and the table is returned for a loaded file
    // alone.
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
    // Closes the descriptor on each way out, including the throws from fail. The errno text is
    // built before the throw, so close cannot change the message.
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
    // An early refusal by the size the file has now; it can still grow before it is read, so the
    // size is checked again after the loop.
    if (std::uint64_t(st.st_size) > limit)
        fail(status_bad_data, name, too_large);
    // One byte more than allowed, so that an oversized file shows itself: with a limit of 100,
    // reading 101 bytes proves the file too large, while 100 bytes followed by end of file pass.
    bytes data(limit + 1);
    std::size_t size = 0;
    // read may deliver less than asked for, so the loop goes on until end of file or a full
    // buffer. A call interrupted by a signal is repeated.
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

output_file::output_file(const char* name) : name_(name)
{
    // open gives 0 or an error number, which is kept in err so that the wording can be chosen
    // before the text is made.
    if (const int err = file_.open(name)) {
        // A directory in the way is met where a renamed file would land.
        const char* what = err == EISDIR ? "cannot write: " : file_.in_place() ? "cannot open: " : "cannot create: ";
        fail(status_bad_data, name_, what + system_text(err));
    }
}

void output_file::commit()
{
    if (const int err = file_.commit())
        fail(status_bad_data, name_, "cannot write: " + system_text(err));
}

void refuse_replacing_inputs(const settings& s)
{
    // Standard output has no name that could match an input's.
    if (s.output == nullptr)
        return;
    for (const char* input : {s.input, s.tiles, s.palette})
        if (ostrel::replaces(s.output, input))
            fail(status_bad_data, s.output, "is an input file; it is not overwritten");
}

void finish_stdout()
{
    // The error flag may stem from an earlier write whose errno is long gone. Starting from 0 lets
    // system_text report a plain I/O error instead of an unrelated leftover.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(status_bad_data, "standard output", "cannot write: " + system_text(errno));
}

