/*
 * Splits a byte stream into length-prefixed messages and writes replies in the same form. next()
 * reads header lines through read_line until an empty one, takes the body size from
 * Content-Length, then pulls the body in chunks, either storing it or only counting it off. Each
 * call goes on where the last one left the stream, so a body over the limit is still consumed in
 * full. write_message is the way out and shares no state with the reader.
 */
#include "framing.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace ostrel::lsp {

namespace {

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// takes no end for b.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool message_reader::read_line(std::string& line, bool& overlong)
{
    line.clear();
    for (;;) {
        const int c = in_.sbumpc();
        // A last line without a newline is dropped here, and next() then reports the end of input.
        if (c == std::char_traits<char>::eof())
            return false;
        if (c == '\n')
            break;
        // Bytes over the cap are dropped but still read up to the newline, so the next call starts
        // on a fresh line.
        if (line.size() < max_header_line)
            line.push_back(static_cast<char>(c));
        else
            overlong = true;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

incoming message_reader::next()
{
    incoming result;
    std::string line;
    bool seen_line = false, has_length = false, faulty = false;
    std::uint64_t length = 0;
    for (;;) {
        bool overlong = false;
        if (!read_line(line, overlong))
            return result;
        // Blank lines between messages are no header block.
        if (line.empty() && !seen_line && !overlong)
            continue;
        // A faulty line does not stop the loop earlier: the block is consumed up to its empty line
        // before bad_header is reported.
        if (line.empty() && !overlong)
            break;
        seen_line = true;
        const std::size_t colon = line.find(':');
        if (overlong || colon == std::string::npos) {
            faulty = true;
            continue;
        }
        if (!same_name(trimmed(std::string_view(line).substr(0, colon)), "Content-Length"))
            continue;
        const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        // Catches an empty value, "12x" and "-5", since from_chars stops before the end of each. A
        // number too large for 64 bits passes, because its digits are all consumed.
        if (value.empty() || end != value.data() + value.size()) {
            faulty = true;
        } else if (error == std::errc::result_out_of_range) {
            length = UINT64_MAX;
            has_length = true;
        } else {
            length = n;
            has_length = true;
        }
    }
    if (faulty || !has_length) {
        result.status = incoming::bad_header;
        return result;
    }
    result.declared_size = length;
    // The body is read in pieces, so a length that the input never delivers
    // costs no more than what did arrive.
    const bool keep = length <= limit_;
    char chunk[1 << 16];
    std::uint64_t left = length;
    while (left > 0) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof chunk));
        const std::streamsize got = in_.sgetn(chunk, want);
        if (got <= 0) {
            result.body.clear();
            result.status = incoming::end;
            return result;
        }
        if (keep)
            result.body.append(chunk, static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
    result.status = keep ? incoming::message : incoming::too_large;
    return result;
}

void write_message(std::streambuf& out, std::string_view body)
{
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.sputn(header.data(), static_cast<std::streamsize>(header.size()));
    out.sputn(body.data(), static_cast<std::streamsize>(body.size()));
    out.pubsync();
}

}  // namespace ostrel::lsp
