#include "safe_text.h"

namespace ostrel {

namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

void append_escaped(std::string& out, unsigned char c)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

bool is_plain_shell(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_control(c))
            append_escaped(out, c);
        else
            out += ch;
    }
    return out;
}

std::string shell_quote(std::string_view word)
{
    bool plain = !word.empty();
    for (const char ch : word)
        plain = plain && is_plain_shell(static_cast<unsigned char>(ch));
    if (plain)
        return std::string(word);
    std::string out = "'";
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\'')
            out += "'\\''";
        else if (is_control(c))
            append_escaped(out, c);
        else
            out += ch;
    }
    out += '\'';
    return out;
}

} // namespace ostrel
