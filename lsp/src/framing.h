// Messages of the protocol on a byte stream: a header block (Content-Length,
// optionally Content-Type), an empty line, then that many bytes of JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

namespace ostrel::lsp {

// A message body may cost this much and no more; a longer one is skipped
// without being stored.
inline constexpr std::uint64_t max_message_size = std::uint64_t{64} << 20;
// Header lines are short; a longer one is a broken stream, not a message.
inline constexpr std::size_t max_header_line = 4096;

struct incoming {
    enum status_kind {
        message,     // body holds the message
        bad_header,  // a header block without a usable Content-Length
        too_large,   // declared_size is over the reader's limit; the body was skipped
        end,         // the input ended (also in the middle of a message)
    } status = end;
    std::string body;
    std::uint64_t declared_size = 0;
};

class message_reader {
public:
    explicit message_reader(std::streambuf& in, std::uint64_t limit = max_message_size) : in_(in), limit_(limit) {}
    incoming next();

private:
    // One header line without its line end; false at the end of input.
    bool read_line(std::string& line, bool& overlong);
    std::streambuf& in_;
    std::uint64_t limit_;
};

// Writes one message with its header and flushes it.
void write_message(std::streambuf& out, std::string_view body);

}  // namespace ostrel::lsp
