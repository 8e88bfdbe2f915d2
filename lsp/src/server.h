// The language server: one record per connection, fed one message body at a
// time, answering with the messages to send back.
#pragma once

#include "document.h"
#include "framing.h"

#include <ostrel/assembler.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::lsp {

using json = nlohmann::json;

// A message may nest this deep and hold this many values: the text bounds
// its size, these what parsing it costs beyond that.
inline constexpr int max_json_depth = 64;
inline constexpr std::size_t max_json_values = std::size_t{1} << 20;

// One version of an open source: the server's reading of it and what the
// assembler made of it.
struct analysis {
    analysis(std::string text, position_encoding encoding) : doc(std::move(text), encoding) {}
    document doc;
    std::vector<ostrel::diagnostic> diagnostics;
    ostrel::assembly_index index;
    // For each statement of doc, its row of index.statements, or -1.
    std::vector<std::int32_t> fact_of;
    std::unordered_map<std::string, std::uint32_t> identifier_of;
    json version;  // the client's, null when it gave none
};

class server {
public:
    // Handles one message body; returns the bodies of the messages to send.
    std::vector<std::string> handle(std::string_view body);
    // The answer to a message the reader could not take.
    std::vector<std::string> refuse(const incoming& message);

    bool exited() const { return exited_; }
    // As the protocol has it: 0 when shutdown came before exit, else 1.
    int exit_status() const { return shutdown_ ? 0 : 1; }

private:
    using reply = std::vector<std::string>;
    void dispatch(const json& message, reply& out);
    json request(const std::string& method, const json& params);
    void notification(const std::string& method, const json& params, reply& out);

    json initialize(const json& params);
    void open(const std::string& uri, std::string text, const json& version, reply& out);
    void change(const json& params, reply& out);
    void publish(const std::string& uri, reply& out);
    const analysis* find(const json& params) const;

    json hover(const json& params) const;
    json definition(const json& params) const;
    json references(const json& params) const;
    json symbols(const json& params) const;
    json completion(const json& params) const;

    json range_of(const document& doc, std::size_t begin, std::size_t end) const;
    json location(const std::string& uri, const document& doc, const token& t) const;

    bool initialized_ = false;
    bool shutdown_ = false;
    bool exited_ = false;
    position_encoding encoding_ = position_encoding::utf16;
    std::vector<std::string> formats_;
    std::map<std::string, std::unique_ptr<analysis>> documents_;
};

// Reads messages from `in` and answers on `out` until exit or the end of
// the input (which counts as exit); returns the exit status. `limit` bounds
// the size of one message.
int serve(std::streambuf& in, std::streambuf& out, std::uint64_t limit = max_message_size);

}  // namespace ostrel::lsp
