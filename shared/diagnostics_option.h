// --diagnostics=WORD, which both programs take before their other options.
#pragma once

#include <string_view>

namespace ostrel {

inline constexpr std::string_view diagnostics_option = "--diagnostics=";
// The words, in the order of each program's own list of formats.
inline constexpr std::string_view diagnostics_words[] = {"plain", "gnu", "json"};

struct diagnostics_choice {
    int format = 0;             // into diagnostics_words: the last word given before `bad`
    const char* bad = nullptr;  // the first --diagnostics= option that names no format
};

// Read before any other option, so that every message of the run, those
// about options too, comes out in the format chosen; the words after -o and
// -f are their arguments, and help or version ends the scan as it ends the
// reading of options.
diagnostics_choice choose_diagnostics(int argc, char** argv);

}  // namespace ostrel
