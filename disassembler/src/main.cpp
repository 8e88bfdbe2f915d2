// The disassembler driver: command line, reading, decoding, one output.
#include "disassembler.h"
#include "ostrel_version.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const self = "disassembler";

void print_help_text(const char* progname)
{
    std::printf("Usage: %s [-hV] [-S] [-o output] [-f format] file...\n\n"
                "    -S               Write source that assembles to the same files\n"
                "    -o output        Write to this file instead of standard output\n"
                "    -f format        Byte order (and raw segment size) where the file cannot say\n"
                "    -h, --help       Display help text\n"
                "    -V, --version    Display version information\n\n",
                progname);
}

void print_version_text()
{
    std::fputs("Ostrel bytecode tool chain\n"
               "Disassembler " OSTREL_VERSION_SHORT ".\n" OSTREL_BANNER_NOTICE,
               stdout);
}

// Writes beside the target and renames into place, so that no reader ever
// sees half a file.
bool write_output(const char* name, const std::string& text, reporter& report)
{
    if (!name) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        if (!ok)
            report.problem("standard output", "cannot write: %s", std::strerror(errno ? errno : EIO));
        return ok;
    }
    // Only a plain file is replaced; a device, a pipe or a link is written
    // in place.
    struct stat st {};
    if (::lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::FILE* f = std::fopen(name, "wb");
        if (!f) {
            report.problem(name, "cannot create: %s", std::strerror(errno));
            return false;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        int err = errno;
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok)
            report.problem(name, "cannot write: %s", std::strerror(err ? err : EIO));
        return ok;
    }
    std::string tmp = std::string(name) + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        report.problem(name, "cannot create: %s", std::strerror(errno));
        return false;
    }
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // mkstemp makes the file private; an output file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (err == 0 && ::chmod(tmp.c_str(), 0666 & ~mask) != 0)
        err = errno;
    if (err == 0 && std::rename(tmp.c_str(), name) != 0)
        err = errno;
    if (err != 0) {
        std::remove(tmp.c_str());
        report.problem(name, "cannot write: %s", std::strerror(err));
        return false;
    }
    return true;
}

// The output must not replace a file it was read from, under any name of it.
bool replaces_input(const char* output_name, const std::vector<std::string>& inputs,
                    const std::vector<program>& programs, reporter& report)
{
    struct stat out {};
    if (!output_name || ::stat(output_name, &out) != 0)
        return false;
    auto same = [&](const std::string& name) {
        struct stat in {};
        return name != "-" && ::stat(name.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    };
    bool found = std::any_of(inputs.begin(), inputs.end(), same);
    for (const program& p : programs)
        found = found || std::any_of(p.files.begin(), p.files.end(), same);
    if (found)
        report.problem(output_name, "is an input file; it is not overwritten");
    return found;
}

// Standard output, written as the text comes; the first failure ends the
// writing and is reported once.
class stdout_sink : public text_sink {
public:
    void write(std::string_view text) override
    {
        if (err_ == 0 && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
            err_ = errno ? errno : EIO;
    }
    bool ok() const { return err_ == 0; }
    void finish(reporter& report)
    {
        if (err_ == 0 && std::fflush(stdout) != 0)
            err_ = errno ? errno : EIO;
        if (err_ != 0)
            report.problem("standard output", "cannot write: %s", std::strerror(err_));
    }

private:
    int err_ = 0;
};

class string_sink : public text_sink {
public:
    void write(std::string_view text) override { this->text += text; }
    std::string text;
};

int run(int argc, char** argv)
{
    reporter report;
    read_settings settings;
    bool source = false;
    const char* output_name = nullptr;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            inputs.emplace_back(arg);
        } else if (std::strcmp(arg, "-o") == 0) {
            if (i + 1 == argc) {
                report.problem(self, "you must specify a file name with -o");
                return 1;
            }
            if (output_name) {
                report.problem(self, "you can only specify one output file name");
                return 1;
            }
            output_name = argv[++i];
        } else if (std::strcmp(arg, "-f") == 0) {
            if (i + 1 == argc) {
                report.problem(self, "-f option requires another argument");
                return 1;
            }
            if (!apply_format_keyword(settings, argv[++i])) {
                report.problem(self, "unknown format %s", argv[i]);
                return 1;
            }
        } else if (std::strcmp(arg, "-S") == 0) {
            source = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            print_help_text(argc > 0 ? argv[0] : self);
            return 0;
        } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            print_version_text();
            return 0;
        } else {
            report.problem(self, "unknown option %s", arg);
            return 1;
        }
    }

    std::vector<program> programs = read_inputs(inputs, settings, report);
    if (source && programs.size() > 1) {
        report.problem(self, "-S rebuilds one program, but the files hold %zu", programs.size());
        return 1;
    }
    if (programs.empty())
        return report.problems() == 0 ? 0 : 1;
    // Standard output gets each segment as it is printed; the -o file is
    // written whole at the end.
    const bool to_file = output_name != nullptr;
    stdout_sink console;
    string_sink collected;
    text_sink& out = to_file ? static_cast<text_sink&>(collected) : console;
    for (std::size_t i = 0; i < programs.size() && console.ok(); ++i) {
        decoder dec(programs[i], report, source);
        if (i != 0)
            out.write("\n");
        if (source)
            print_source(programs[i], dec, out);
        else
            print_listing(programs[i], dec, out);
    }
    if (!to_file)
        console.finish(report);
    else if (!replaces_input(output_name, inputs, programs, report))
        write_output(output_name, collected.text, report);
    return report.problems() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const int status = run(argc, argv);
        std::fflush(stderr);
        return status;
    } catch (const std::bad_alloc&) {
        // Output already written stays; the status says it is incomplete.
        std::fflush(stdout);
        std::fputs("disassembler: out of memory\n", stderr);
        return 1;
    }
}
