// The disassembler driver: command line, reading, decoding, one output.
#include "disassembler.h"
#include "ostrel_version.h"
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>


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

// A named output appears complete or not at all, and never replaces a file
// the program read, under any name of it.
bool write_output(const char* name, const std::string& text, const std::vector<std::string>& inputs,
                  const std::vector<program>& programs, reporter& report)
{
    if (!name) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        if (!ok)
            report.problem("standard output", "cannot write: %s", std::strerror(errno ? errno : EIO));
        return ok;
    }
    ostrel::output_set outputs;
    auto protect = [&](const std::string& input) {
        if (input != "-")
            if (const auto id = ostrel::regular_file_id(input.c_str()))
                outputs.protect(*id);
    };
    std::for_each(inputs.begin(), inputs.end(), protect);
    for (const program& p : programs)
        std::for_each(p.files.begin(), p.files.end(), protect);
    const ostrel::output_set::opened opened = outputs.open(name);
    if (opened.why == ostrel::output_set::refusal::input) {
        report.problem(name, "is an input file; it is not overwritten");
        return false;
    }
    if (!opened.file) {
        report.problem(name, "cannot create: %s", std::strerror(opened.error));
        return false;
    }
    opened.file->write(text.data(), text.size());
    const ostrel::output_file* failed = nullptr;
    if (const int err = outputs.commit(&failed)) {
        report.problem(name, "cannot write: %s", std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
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
    std::string text;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const decoded_program dec = decode_program(programs[i], report, source);
        if (i != 0)
            text += '\n';
        text += source ? source_text(programs[i], dec) : listing_text(programs[i], dec);
    }
    if (!programs.empty())
        write_output(output_name, text, inputs, programs, report);
    std::fflush(stderr);
    return report.problems() == 0 ? 0 : 1;
}
