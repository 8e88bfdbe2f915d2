// The language server's message loop on arbitrary bytes. The first byte
// picks the layout: bit 0 puts an initialize request first (bit 1 offers
// byte columns in it); bit 2 takes the rest as lines, each a message body
// that the target frames, and otherwise as the raw stream with its headers.
// Besides the sanitizers' findings it checks that every message sent is
// framed, is a JSON-RPC 2.0 object and stays in proportion to the input,
// and that the exit status is 0 or 1.
#include "fuzz_support.h"

#include "server.h"

#include <sstream>
#include <string>
#include <string_view>

namespace {

using fuzz::finding;
using ostrel::lsp::json;

std::string framed(std::string_view body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

void check_output(const std::string& written, std::size_t input_size)
{
    if (written.size() > 4096 * input_size + (1u << 20))
        finding("%zu bytes written for %zu bytes of input", written.size(), input_size);
    std::size_t at = 0;
    const std::string_view prefix = "Content-Length: ";
    while (at < written.size()) {
        if (written.compare(at, prefix.size(), prefix) != 0)
            finding("a message without its header at byte %zu", at);
        const std::size_t blank = written.find("\r\n\r\n", at);
        if (blank == std::string::npos)
            finding("a header that never ends at byte %zu", at);
        const std::string digits = written.substr(at + prefix.size(), blank - at - prefix.size());
        const std::size_t length = std::stoul(digits);
        if (std::to_string(length) != digits || blank + 4 + length > written.size())
            finding("a Content-Length of '%s' that does not fit", digits.c_str());
        const json message = json::parse(written.substr(blank + 4, length), nullptr, false);
        if (!message.is_object() || message.value("jsonrpc", "") != "2.0")
            finding("a message that is not a JSON-RPC 2.0 object at byte %zu", at);
        at = blank + 4 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned layout = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string input;
    if (layout & 1) {
        json params = {{"capabilities", json::object()}};
        if (layout & 2)
            params["capabilities"]["general"]["positionEncodings"] = {"utf-8"};
        input += framed(json({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", params}}).dump());
    }
    if (layout & 4) {
        for (std::size_t begin = 0; begin <= rest.size();) {
            std::size_t end = rest.find('\n', begin);
            if (end == std::string_view::npos)
                end = rest.size();
            input += framed(rest.substr(begin, end - begin));
            begin = end + 1;
        }
    } else {
        input += rest;
    }
    std::stringbuf in(input), out;
    const int status = ostrel::lsp::serve(in, out);
    if (status != 0 && status != 1)
        finding("exit status %d", status);
    check_output(out.str(), size);
    return 0;
}
