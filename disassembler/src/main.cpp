// The disassembler driver: command line, reading, decoding, one output.
#include "diagnostics_option.h"
#include "disassembler.h"
#include "ostrel_version.h"
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>


namespace {

// Used as the program's place in messages, and as the name in the help text when argv is empty.
const char* const self = "disassembler";

void print_help_text(const char* progname)
{
    std::printf("Usage: %s [-hV] [-S] [-o output] [-f format] file...\n\n"
                "    -S               Write source that assembles to the same files\n"
                "    -o output        Write to this file instead of standard output\n"
                "    -f format        Byte order (and raw segment size) where the file cannot say\n"
                "    --diagnostics=FORMAT\n"
                "                     Messages: plain (the default), gnu (FILE:LINE:COLUMN:) or json\n"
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

// Writes the text as it comes, to standard output or to the -o file; the
// first failure ends the writing and is reported once, at the end.
class stream_sink : public text_sink {
public:
    // Borrows the stream and does not close it, so whoever opened it must keep it open for as long
    // as the sink is in use.
    explicit stream_sink(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view text) override
    {
        // Once err_ is set, later calls drop their text, so the first error number is the one
        // kept. A short write that leaves errno at 0 is stored as EIO, because 0 in err_ means no
        // failure.
        if (err_ == 0 && std::fwrite(text.data(), 1, text.size(), stream_) != text.size())
            err_ = errno ? errno : EIO;
    }
    bool ok() const { return err_ == 0; }
    int error() const { return err_; }

private:
    std::FILE* stream_;
    int err_ = 0;
};

// The -o file, which never replaces a file the program read, under any name
// of it; null when it is refused or cannot be made.
ostrel::output_file* open_output(ostrel::output_set& outputs, const char* name, const std::vector<std::string>& inputs,
                                 const std::vector<program>& programs, reporter& report)
{
    // "-" is standard input rather than a path, so it is passed over. Files are protected by
    // identity, not by spelling, which is how another name of the same file is caught.
    auto protect = [&](const std::string& input) {
        if (input != "-")
            if (const auto id = ostrel::regular_file_id(input.c_str()))
                outputs.protect(*id);
    };
    // The command line and the programs are both walked, because neither list holds the other: a
    // Palm OS script brings in data files that were not given as arguments, and an argument that
    // gave no program still must not be overwritten.
    std::for_each(inputs.begin(), inputs.end(), protect);
    for (const program& p : programs)
        std::for_each(p.files.begin(), p.files.end(), protect);
    // Opening comes after all the protecting, since a file named later would not be held against
    // this name.
    const ostrel::output_set::opened opened = outputs.open(name);
    if (opened.why == ostrel::output_set::refusal::input)
        report.problem(name, "is an input file; it is not overwritten");
    else if (!opened.file)
        report.problem(name, "cannot create: %s", std::strerror(opened.error));
    return opened.file;
}

int run(int argc, char** argv)
{
    reporter report;
    // Chosen before the option loop, so that even a complaint about the first option comes out in
    // the format asked for.
    const ostrel::diagnostics_choice messages = ostrel::choose_diagnostics(argc, argv);
    // The cast below turns the shared number straight into a message_format. This stops the build
    // if somebody reorders the enumeration.
    static_assert(static_cast<int>(message_format::gnu) == 1 && static_cast<int>(message_format::json) == 2,
                  "in the order of the shared words");
    report.format = static_cast<message_format>(messages.format);
    if (messages.bad) {
        report.problem(message_place::program(self), "%s names no message format; the formats are plain, gnu and json",
                       messages.bad);
        return 1;
    }
    read_settings settings;
    bool source = false;
    const char* output_name = nullptr;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" counts as an input, not as an option. Options and inputs may be mixed in any
        // order.
        if (arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            inputs.emplace_back(arg);
        } else if (std::strcmp(arg, "-o") == 0) {
            if (i + 1 == argc) {
                report.problem(message_place::program(self), "you must specify a file name with -o");
                return 1;
            }
            if (output_name) {
                report.problem(message_place::program(self), "you can only specify one output file name");
                return 1;
            }
            output_name = argv[++i];
        } else if (std::strcmp(arg, "-f") == 0) {
            if (i + 1 == argc) {
                report.problem(message_place::program(self), "-f option requires another argument");
                return 1;
            }
            // Each -f is applied to the same settings in turn, so the last one decides the byte
            // order.
            if (!apply_format_keyword(settings, argv[++i])) {
                report.problem(message_place::program(self), "unknown format %s", argv[i]);
                return 1;
            }
        } else if (std::string_view(arg).starts_with(ostrel::diagnostics_option)) {
            // Taken before the others.
        } else if (std::strcmp(arg, "-S") == 0) {
            source = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            print_help_text(argc > 0 ? argv[0] : self);
            return 0;
        } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            print_version_text();
            return 0;
        } else {
            report.problem(message_place::program(self), "unknown option %s", arg);
            return 1;
        }
    }

    // Reading comes before the output is opened, because only the finished programs tell which
    // data files have to be protected. With no names given, read_inputs takes standard input.
    std::vector<program> programs = read_inputs(inputs, settings, report);
    if (source && programs.size() > 1) {
        report.problem(message_place::program(self), "-S rebuilds one program, but the files hold %zu",
                       programs.size());
        return 1;
    }
    // No program is a success only if nothing was reported, and in that case the -o file is not
    // created.
    if (programs.empty())
        return report.problems() == 0 ? 0 : 1;
    // Each segment is written as it is printed; the -o file is put in place
    // only once it is complete.
    ostrel::output_set outputs;
    // The set of outputs is declared ahead of the sink and outlives it, so the stream stays usable
    // until the commit below.
    std::FILE* stream = stdout;
    if (output_name) {
        const ostrel::output_file* file = open_output(outputs, output_name, inputs, programs, report);
        if (!file)
            return 1;
        stream = file->stream();
    }
    stream_sink out(stream);
    // A failed write ends the loop early, as decoding the remaining programs would give text that
    // is dropped anyway.
    for (std::size_t i = 0; i < programs.size() && out.ok(); ++i) {
        decoder dec(programs[i], report, source);
        if (i != 0)
            out.write("\n");
        if (source)
            print_source(programs[i], dec, out);
        else
            print_listing(programs[i], dec, out);
    }
    if (output_name) {
        const ostrel::output_file* failed = nullptr;
        if (const int err = outputs.commit(&failed))
            report.problem(output_name, "cannot write: %s", std::strerror(err));
    } else {
        int err = out.error();
        // Buffered text may reach the device only here, so a full disk can first show up in this
        // flush. It is tried only when no earlier write failed.
        if (err == 0 && std::fflush(stdout) != 0)
            err = errno ? errno : EIO;
        if (err != 0)
            report.problem("standard output", "cannot write: %s", std::strerror(err));
    }
    // Warnings do not count as problems, so a run that gave nothing but warnings returns 0.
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
