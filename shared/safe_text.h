// Bytes that come from input files, made safe to print on a terminal or in a
// comment line that a shell might read.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The text with every control character (below 0x20, and 0x7f) shown as \xHH,
// so that no escape sequence of a file reaches the terminal. A line feed is
// escaped too: callers print the line feed that ends their own line.
std::string printable(std::string_view text);

// One word for a POSIX shell: as it stands when it holds only characters no
// shell treats specially, else in single quotes (a quote as '\''). Control
// characters are shown as by printable(), so the word stays on one line.
std::string shell_quote(std::string_view word);

// The text as a JSON string, quotes included, valid whatever the bytes: a
// control character as \u00HH, a byte that is not part of well-formed UTF-8
// as the six characters \\xHH (the text \xHH, as printable() shows bytes).
std::string json_string(std::string_view text);

} // namespace ostrel
