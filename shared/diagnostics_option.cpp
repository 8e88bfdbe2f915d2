/*
 * Walks the arguments once, left to right, for the format words, stopping early at a help or
 * version option or at a word not in the list.
 */
#include "diagnostics_option.h"

#include <iterator>

namespace ostrel {

diagnostics_choice choose_diagnostics(int argc, char** argv)
{
    diagnostics_choice choice;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // Steps over the argument as well: in `-o --diagnostics=json` the second word is a file
        // name and chooses nothing.
        if (arg == "-o" || arg == "-f") {
            ++i;
            continue;
        }
        if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version")
            return choice;
        if (!arg.starts_with(diagnostics_option))
            continue;
        const std::string_view word = arg.substr(diagnostics_option.size());
        int found = -1;
        for (int w = 0; w < static_cast<int>(std::size(diagnostics_words)); ++w)
            if (word == diagnostics_words[w])
                found = w;
        if (found < 0) {
            choice.bad = argv[i];
            return choice;
        }
        choice.format = found;
    }
    return choice;
}

}  // namespace ostrel
