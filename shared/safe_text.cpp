/*
 * Renders arbitrary bytes as text for messages, shell command lines and JSON. Each of the three
 * public functions walks its input once and builds a new string, sharing one test for control
 * bytes and one \x escape. Only the JSON form examines UTF-8; the other two pass bytes from 0x80
 * up unchanged.
 */
#include "safe_text.h"

namespace ostrel {

namespace {

// Takes an unsigned char because a negative plain char would count as below 0x20.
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

// Bytes of the well-formed UTF-8 sequence that starts `text` (no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when none does.
std::size_t utf8_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs at least one byte in `text`.
    const unsigned char c = byte(0);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xbf;  // of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // The second byte's range shuts out the bad forms: e0 80 80 would be overlong, ed a0 80
        // the surrogate U+D800.
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut short is never read past its end.
    if (text.size() < n || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return n;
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
    // An empty word must become '' or it would vanish from the command line.
    bool plain = !word.empty();
    for (const char ch : word)
        plain = plain && is_plain_shell(static_cast<unsigned char>(ch));
    if (plain)
        return std::string(word);
    std::string out = "'";
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        // Nothing can be escaped inside single quotes, so the quote closes, adds \' and reopens:
        // it's gives 'it'\''s'.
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

std::string json_string(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (is_control(c)) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = utf8_length(text.substr(i)); n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // The doubled backslash keeps the JSON valid: a stray ff is written \\xff and parses
            // back as the four characters \xff. Only one byte is consumed, so a sequence starting
            // at the next is still found.
            out += '\\';
            append_escaped(out, c);
            ++i;
        }
    }
    out += '"';
    return out;
}

} // namespace ostrel
