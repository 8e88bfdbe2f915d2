// gridfile's diagnostics and files: whole inputs, and outputs that appear complete or not at all.
#include "gridfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

void fail(int status, const std::string& subject, const std::string& message)
{
    if (subject.empty())
        std::fprintf(stderr, "gridfile: %s\n", message.c_str());
    else
        std::fprintf(stderr, "gridfile: %s: %s\n", subject.c_str(), message.c_str());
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

output_file::output_file(const char* name) : name_(name)
{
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
    if (s.output == nullptr)
        return;
    for (const char* input : {s.input, s.tiles})
        if (ostrel::replaces(s.output, input))
            fail(status_bad_data, s.output, "is an input file; it is not overwritten");
}

void finish_stdout()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(status_bad_data, "standard output", "cannot write: " + system_text(errno));
}

