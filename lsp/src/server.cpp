/*
 * Answers the Language Server Protocol: serve reads a message, handle checks and parses it,
 * dispatch sorts it into request or notification, and the replies travel back as serialized
 * strings that serve writes in order. A new or changed text goes through open, which scans and
 * assembles all of it again and stores the result under its URI. publish turns the stored
 * diagnostics into a notification, while hover, definition, references, symbols and completion
 * only read what is stored. Requests other than initialize are refused until it has succeeded, and
 * after shutdown every request is refused.
 */
#include "server.h"

#include "ostrel_version.h"
#include "output_layout.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <unordered_set>

namespace ostrel::lsp {

namespace {

namespace code {
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
// This code comes from the Language Server Protocol; the ones above are those of JSON-RPC.
constexpr int not_initialized = -32002;
}  // namespace code

// Thrown by the parameter readers and the handlers and caught in dispatch, which makes it an error
// reply for a request and drops it for a notification.
struct protocol_error {
    int code;
    std::string message;
};

// Strings of the document pass through as they came, so they are valid
// UTF-8; the replacement only guards what could slip through.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string result_message(const json& id, json result)
{
    return dumped(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

std::string error_message(const json& id, int error_code, const std::string& text)
{
    return dumped(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error_code}, {"message", text}}}});
}

std::string notification_message(const char* method, json params)
{
    return dumped(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Depth and number of values, counted on the text before it is parsed, so
// that a small message cannot grow into a large tree.
bool within_bounds(std::string_view body)
{
    int depth = 0;
    std::size_t values = 0;
    bool in_string = false, escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_json_depth)
                return false;
            // An opening bracket counts as a value too: {"a":[1,2]} comes to 4, for the brace, the
            // colon, the bracket and the comma, at a depth of 2.
            [[fallthrough]];
        case ',':
        case ':':
            if (++values > max_json_values)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// Anything that is not an object, or lacks the name, yields a shared null, so calls can be nested
// along a path without a test at each step. The reference otherwise points into object, which must
// outlive it.
const json& member(const json& object, const char* name)
{
    static const json missing;  // read only, shared by every call
    if (!object.is_object())
        return missing;
    const auto it = object.find(name);
    return it == object.end() ? missing : *it;
}

// The returned reference points into the message, so it holds as long as the message does. A
// missing member is null and therefore throws as well.
const std::string& string_member(const json& object, const char* name)
{
    const json& value = member(object, name);
    if (!value.is_string())
        throw protocol_error{code::invalid_params, std::string("\"") + name + "\" must be a string"};
    return value.get_ref<const std::string&>();
}

// A line or column: a number of 0 or more; one too large for any document
// is a place outside it.
std::optional<std::uint32_t> index_member(const json& object, const char* name)
{
    const json& value = member(object, name);
    // The parser stores an integer without a minus sign as unsigned, so -1, 1.5 and a missing
    // member all reach the throw, while 4294967296 gives no value.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= UINT32_MAX ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt;
    }
    throw protocol_error{code::invalid_params, std::string("\"") + name + "\" must be a number of 0 or more"};
}

// A missing or malformed position throws and becomes an error reply. Only a number too large for
// 32 bits gives no position, which the handlers answer with null.
std::optional<position> position_member(const json& params)
{
    const json& p = member(params, "position");
    const auto line = index_member(p, "line");
    const auto character = index_member(p, "character");
    if (!line || !character)
        return std::nullopt;
    return position{*line, *character};
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        // Room for a space, two digits and the terminator. The first byte goes without the space,
        // so 0x0a and 0xff give "0a ff".
        char cell[4];
        std::snprintf(cell, sizeof cell, "%s%02x", text.empty() ? "" : " ", b);
        text += cell;
    }
    return text;
}

std::string operand_list(const instruction_def& def)
{
    std::string text;
    for (const operand kind : def.operands)
        if (kind != operand::none) {
            if (!text.empty())
                text += ", ";
            text += operand_name(kind);
        }
    return text.empty() ? "no operands" : text;
}

std::string identifier_place(const ostrel::identifier_fact& fact)
{
    char text[160];
    switch (fact.place) {
    case ostrel::identifier_fact::defined:
        std::snprintf(text, sizeof text, "defined at line %" PRIu64 ": segment %u, offset %u, flags %d", fact.line,
                      fact.segment, fact.offset, fact.flags);
        break;
    // The offset of an external is shown as signed, so a stored 4294967295 reads as -1.
    case ostrel::identifier_fact::external:
        std::snprintf(text, sizeof text, "external, declared at line %" PRIu64 ": offset %d, flags %d", fact.line,
                      static_cast<std::int32_t>(fact.offset), fact.flags);
        break;
    default:
        std::snprintf(text, sizeof text, "undefined");
        break;
    }
    return text;
}

// The -o name of every run, which the formats that name their files after
// it need; nothing is ever written.
constexpr const char* unwritten_output = "lsp-check";

}  // namespace

// The replies carry a null id, because no body was parsed that could name one. serve leaves its
// loop on end, so the status here is either too_large or bad_header.
std::vector<std::string> server::refuse(const incoming& message)
{
    if (message.status == incoming::too_large)
        return {error_message(nullptr, code::invalid_request,
                              "Message of " + std::to_string(message.declared_size) + " bytes is over the limit")};
    return {error_message(nullptr, code::parse_error, "Header without a Content-Length")};
}

std::vector<std::string> server::handle(std::string_view body)
{
    reply out;
    if (!within_bounds(body)) {
        out.push_back(error_message(nullptr, code::invalid_request, "Message nests too deep or holds too many values"));
        return out;
    }
    // With the last argument false, malformed text gives a discarded value and no exception. That
    // matters here because the try block only starts inside dispatch.
    const json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        out.push_back(error_message(nullptr, code::parse_error, "Malformed JSON"));
        return out;
    }
    dispatch(message, out);
    return out;
}

void server::dispatch(const json& message, reply& out)
{
    const json& method = member(message, "method");
    // Presence is kept apart from the value: an id of null is present but not acceptable, so such
    // a message is refused and not taken for a notification.
    const bool has_id = message.is_object() && message.contains("id");
    const json& id = member(message, "id");
    const bool id_ok = id.is_string() || id.is_number_integer();
    // A top-level array fails the first test, so batches are refused as a whole. The reply repeats
    // the id only when it is a string or an integer.
    if (!message.is_object() || member(message, "jsonrpc") != "2.0" || (has_id && !id_ok)) {
        out.push_back(error_message(id_ok ? id : json(nullptr), code::invalid_request, "Not a JSON-RPC 2.0 message"));
        return;
    }
    if (method.is_null() && has_id && (message.contains("result") || message.contains("error")))
        return;  // an answer to a request of ours; there are none
    const json& params = member(message, "params");
    if (!method.is_string() || !(params.is_null() || params.is_object() || params.is_array())) {
        out.push_back(
            error_message(has_id ? id : json(nullptr), code::invalid_request, "Not a request or notification"));
        return;
    }
    const std::string& name = method.get_ref<const std::string&>();
    try {
        if (!has_id) {
            notification(name, params, out);
            return;
        }
        // The result is complete before anything is added to out, so a handler that throws leaves
        // just the error reply for this id.
        json result = request(name, params);
        out.push_back(result_message(id, std::move(result)));
    } catch (const protocol_error& e) {
        if (has_id)
            out.push_back(error_message(id, e.code, e.message));
    } catch (const json::exception& e) {
        // Wrong types met while reading the parameters end up here as invalid params. This handler
        // has to stand before the one for std::exception, which is its base class.
        if (has_id)
            out.push_back(error_message(id, code::invalid_params, e.what()));
    } catch (const std::exception& e) {
        if (has_id)
            out.push_back(error_message(id, code::internal_error, e.what()));
    }
}

json server::request(const std::string& method, const json& params)
{
    // This test comes first, so even initialize is refused after a shutdown.
    if (shutdown_)
        throw protocol_error{code::invalid_request, "The server is shut down"};
    if (method == "initialize") {
        if (initialized_)
            throw protocol_error{code::invalid_request, "initialize came twice"};
        return initialize(params);
    }
    if (!initialized_)
        throw protocol_error{code::not_initialized, "The server is not initialized"};
    if (method == "shutdown") {
        // From here on notification ignores everything but exit, so no document can be opened
        // again after the clear. The null returned below is still a successful result.
        shutdown_ = true;
        documents_.clear();
        return nullptr;
    }
    if (method == "textDocument/hover")
        return hover(params);
    if (method == "textDocument/definition")
        return definition(params);
    if (method == "textDocument/references")
        return references(params);
    if (method == "textDocument/documentSymbol")
        return symbols(params);
    if (method == "textDocument/completion")
        return completion(params);
    throw protocol_error{code::method_not_found, "Unknown method " + method};
}

void server::notification(const std::string& method, const json& params, reply& out)
{
    // Tested before the state check, so exit works before initialize and after shutdown alike.
    if (method == "exit") {
        exited_ = true;
        return;
    }
    // A notification has no reply to carry an error, so one that comes at the wrong time is
    // dropped silently.
    if (!initialized_ || shutdown_)
        return;
    if (method == "textDocument/didOpen") {
        const json& item = member(params, "textDocument");
        open(string_member(item, "uri"), string_member(item, "text"), member(item, "version"), out);
    } else if (method == "textDocument/didChange") {
        change(params, out);
    } else if (method == "textDocument/didClose") {
        const std::string& uri = string_member(member(params, "textDocument"), "uri");
        // The empty list makes the client remove the diagnostics it still shows for the document.
        // It is sent only when the document was open.
        if (documents_.erase(uri) != 0)
            out.push_back(notification_message("textDocument/publishDiagnostics",
                                               {{"uri", uri}, {"diagnostics", json::array()}}));
    } else if (method == "textDocument/didSave") {
        const std::string& uri = string_member(member(params, "textDocument"), "uri");
        const json& text = member(params, "text");
        const auto it = documents_.find(uri);
        // A save with text is treated as a new version of the source but keeps the last known
        // version number. Without text nothing is assembled again; the stored diagnostics are just
        // sent once more.
        if (text.is_string())
            open(uri, text.get<std::string>(), it != documents_.end() ? it->second->version : json(), out);
        else if (it != documents_.end())
            publish(uri, out);
    }
}

json server::initialize(const json& params)
{
    const json& offered = member(member(member(params, "capabilities"), "general"), "positionEncodings");
    // UTF-16 is the protocol's default and holds unless the client lists utf-8 at any place in its
    // offer. The choice must be made before the first open, because each document is built with
    // it.
    encoding_ = position_encoding::utf16;
    if (offered.is_array() && std::find(offered.begin(), offered.end(), "utf-8") != offered.end())
        encoding_ = position_encoding::utf8;
    // An initialize that failed may be repeated, and the failed one may already have added the
    // keywords that stood before the bad one.
    formats_.clear();
    const json& format = member(member(params, "initializationOptions"), "format");
    if (!format.is_null()) {
        if (!format.is_array())
            throw protocol_error{code::invalid_params, "\"format\" must be a list of -f keywords"};
        for (const json& keyword : format) {
            // The type is tested first because get_ref throws on anything but a string, which
            // would replace this message with a less specific one.
            if (!keyword.is_string() || !find_target(keyword.get_ref<const std::string&>().c_str()))
                throw protocol_error{code::invalid_params,
                                     "\"format\" holds " + dumped(keyword) + ", which is none of " + target_names()};
            formats_.push_back(keyword.get<std::string>());
        }
    }
    // Set only after every check has passed, so a refused initialize leaves the server
    // uninitialized and the client can try again.
    initialized_ = true;
    // Change kind 1 asks for the full text with each change, and includeText false asks for saves
    // without it. change and the didSave branch still accept the other forms.
    json sync = {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}};
    json capabilities = {
        {"positionEncoding", encoding_ == position_encoding::utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync", std::move(sync)},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"documentSymbolProvider", true},
        {"completionProvider", {{"triggerCharacters", {"."}}}},
    };
    return {{"capabilities", std::move(capabilities)},
            {"serverInfo", {{"name", "ostrel-lsp"}, {"version", OSTREL_VERSION}}}};
}

void server::open(const std::string& uri, std::string text, const json& version, reply& out)
{
    auto a = std::make_unique<analysis>(std::move(text), encoding_);
    // Anything but an integer leaves the field as it was constructed; publish sends a version only
    // when it is not null.
    if (version.is_number_integer())
        a->version = version;
    // The parameter was moved into the document above, so the text has to be read from there.
    const std::string& source = a->doc.text();
    // Only the messages and the index are kept: the run and its segments
    // would double what an open source costs.
    ostrel::assembly_options options;
    options.format_keywords = formats_;
    options.output_name = unwritten_output;
    options.index = &a->index;
    a->diagnostics = ostrel::assemble(options, source).diagnostics;
    // The assembler's statements of a line are the reader's of that line, in
    // the same order.
    const std::vector<statement>& statements = a->doc.statements();
    // -1 marks a statement for which the assembler listed nothing; hover then leaves out the
    // segment, offset and bytes.
    a->fact_of.assign(statements.size(), -1);
    for (std::size_t i = 0, j = 0; i < statements.size() && j < a->index.statements.size();) {
        // Token lines count from 0 and the assembler's from 1, hence the added 1. It is 64 bits
        // wide so that the sum cannot wrap.
        const std::uint64_t lexed = a->doc.tokens()[statements[i].first_token].line + std::uint64_t{1};
        const std::uint64_t listed = a->index.statements[j].line;
        if (lexed < listed) {
            ++i;
        } else if (lexed > listed) {
            ++j;
        } else {
            a->fact_of[i++] = static_cast<std::int32_t>(j++);
        }
    }
    for (std::uint32_t id = 0; id < a->index.identifiers.size(); ++id)
        a->identifier_of.emplace(a->index.identifiers[id].name, id);
    // This destroys the previous analysis of the URI, and with it all tokens and views taken from
    // it. If anything above throws, the previous one stays in place. publish looks the document up
    // by URI, so it has to come after.
    documents_[uri] = std::move(a);
    publish(uri, out);
}

void server::change(const json& params, reply& out)
{
    const std::string& uri = string_member(member(params, "textDocument"), "uri");
    const auto it = documents_.find(uri);
    const json& changes = member(params, "contentChanges");
    // A change to a document that is not open is ignored, and so is an empty list, which would
    // otherwise replace the source with an empty text.
    if (it == documents_.end() || !changes.is_array() || changes.empty())
        return;
    std::string text;
    bool whole = false;  // text holds a version, not yet the old one
    for (const json& c : changes) {
        const std::string& replacement = string_member(c, "text");
        const json& range = member(c, "range");
        // A change without a range is the whole text, so it discards whatever earlier entries of
        // the list built up.
        if (range.is_null()) {
            text = replacement;
            whole = true;
            continue;
        }
        // The stored text is copied only when a piece comes before any whole text.
        if (!whole) {
            text = it->second->doc.text();
            whole = true;
        }
        // A client may send a piece despite the full sync it was offered.
        const document current(text, encoding_);
        // Positions refer to the text as the earlier changes of this list left it, which is why
        // current is built anew for each piece. An index too large for 32 bits becomes UINT32_MAX:
        // as a line it lies outside the text, as a column it means the line's end.
        auto begin = current.offset_of({index_member(member(range, "start"), "line").value_or(UINT32_MAX),
                                        index_member(member(range, "start"), "character").value_or(UINT32_MAX)});
        auto end = current.offset_of({index_member(member(range, "end"), "line").value_or(UINT32_MAX),
                                      index_member(member(range, "end"), "character").value_or(UINT32_MAX)});
        // A start outside the text means its end, so the piece is appended. The max keeps e - b
        // from wrapping: a start of 9 with an end of 4 gives 9 and 9, a plain insertion.
        const std::size_t b = begin.value_or(text.size()), e = std::max(b, end.value_or(text.size()));
        text.replace(b, e - b, replacement);
    }
    // The reader limits a single message, but pieces can add up over many of them. Throwing before
    // open leaves the stored analysis as it was.
    if (text.size() > max_message_size)
        throw protocol_error{code::invalid_params, "The document grew over the size limit"};
    open(uri, std::move(text), member(member(params, "textDocument"), "version"), out);
}

// Takes byte offsets, with end just past the last byte, and gives columns in the client's
// encoding.
json server::range_of(const document& doc, std::size_t begin, std::size_t end) const
{
    const position a = doc.position_of(begin), b = doc.position_of(end);
    return {{"start", {{"line", a.line}, {"character", a.character}}},
            {"end", {{"line", b.line}, {"character", b.character}}}};
}

json server::location(const std::string& uri, const document& doc, const token& t) const
{
    return {{"uri", uri}, {"range", range_of(doc, t.offset, t.offset + t.length)}};
}

void server::publish(const std::string& uri, reply& out)
{
    // at() throws for an unknown URI, so callers must have stored or found the document first.
    const analysis& a = *documents_.at(uri);
    const document& doc = a.doc;
    auto place = [&](std::uint64_t line, std::uint32_t column) {
        const position p = doc.from_line_column(line, column);
        return json{{"line", p.line}, {"character", p.character}};
    };
    json list = json::array();
    for (const ostrel::diagnostic& d : a.diagnostics) {
        json start = place(d.line, d.column);
        // An end_line of 0 means that the diagnostic has no end; it becomes an empty range at its
        // start.
        json end = d.end_line != 0 ? place(d.end_line, d.end_column) : start;
        // Compares line first, then column, and replaces an end that lies before the start: a
        // start of (3, 8) with an end of (3, 2) gives (3, 8) for both.
        if (std::make_pair(end["line"].get<std::uint32_t>(), end["character"].get<std::uint32_t>()) <
            std::make_pair(start["line"].get<std::uint32_t>(), start["character"].get<std::uint32_t>()))
            end = start;
        std::string message = d.message;
        json related = json::array();
        for (const ostrel::diagnostic_note& n : d.notes) {
            // Related information needs a location, so a note without a line is added to the
            // message text as a line of its own.
            if (n.line == 0) {
                message += "\n" + n.message;
                continue;
            }
            json at = place(n.line, n.column);
            related.push_back(
                {{"location", {{"uri", uri}, {"range", {{"start", at}, {"end", at}}}}}, {"message", n.message}});
        }
        // In the protocol severity 1 is an error and 2 a warning; every level other than error is
        // sent as 2.
        json item = {{"range", {{"start", std::move(start)}, {"end", std::move(end)}}},
                     {"severity", d.severity == ostrel::diagnostic::level::error ? 1 : 2},
                     {"source", "ostrel"},
                     {"message", std::move(message)}};
        if (!related.empty())
            item["relatedInformation"] = std::move(related);
        list.push_back(std::move(item));
    }
    json params = {{"uri", uri}, {"diagnostics", std::move(list)}};
    if (!a.version.is_null())
        params["version"] = a.version;
    out.push_back(notification_message("textDocument/publishDiagnostics", std::move(params)));
}

// Throws when the URI is missing or no string, and returns null when the document is not open. The
// pointer lasts until that document is opened again, changed, closed or dropped by shutdown.
const analysis* server::find(const json& params) const
{
    const auto it = documents_.find(string_member(member(params, "textDocument"), "uri"));
    return it == documents_.end() ? nullptr : it->second.get();
}

json server::hover(const json& params) const
{
    const analysis* a = find(params);
    const auto p = position_member(params);
    if (!a || !p)
        return nullptr;
    const document& doc = a->doc;
    const auto offset = doc.offset_of(*p);
    const token* t = offset ? doc.token_at(*offset) : nullptr;
    if (!t)
        return nullptr;
    // The subtraction gives the token's number, and is valid only because t points into the vector
    // that tokens() returns.
    const auto index = static_cast<std::size_t>(t - doc.tokens().data());
    const statement* s = doc.statement_of(index);
    if (!s)
        return nullptr;
    std::string text;
    // The kind has to be tested before code is used, as it decides which table code indexes, and
    // -1 belongs to neither. Only a keyword or a label operand gets a hover; any other token ends
    // in null.
    if (index == s->first_token && s->kind == statement_kind::instruction) {
        const instruction_def& def = instruction_table[s->code];
        char head[160];
        std::snprintf(head, sizeof head, "**%s**: opcode 0x%02x, %u bytes; operands: %s", def.mnemonic,
                      static_cast<unsigned>(s->code), instruction_length(def), operand_list(def).c_str());
        text = head;
        const std::int32_t fact = a->fact_of[static_cast<std::size_t>(s - doc.statements().data())];
        if (fact >= 0) {
            const ostrel::statement_fact& f = a->index.statements[static_cast<std::size_t>(fact)];
            text += "\n\nsegment " + std::to_string(f.segment) + ", offset " + std::to_string(f.offset) + ": `" +
                    hex_bytes(f.bytes) + "`";
        }
    } else if (index == s->first_token && s->kind == statement_kind::directive) {
        const directive_def& def = directive_table[s->code];
        text = std::string("**") + def.name + "**" + (*def.arguments ? " " : "") + def.arguments + ": " + def.summary;
    } else if (doc.label_token(*s) == t) {
        const std::string name(doc.token_text(*t));
        text = "**" + name + "**: ";
        const auto it = a->identifier_of.find(name);
        if (it != a->identifier_of.end()) {
            const ostrel::identifier_fact& f = a->index.identifiers[it->second];
            text += identifier_place(f) + "; " + std::to_string(f.fields) +
                    (f.fields == 1 ? " field refers" : " fields refer") + " to it";
        } else {
            text += "label; the source does not assemble, so where it ends up is not known";
        }
    } else {
        return nullptr;
    }
    return {{"contents", {{"kind", "markdown"}, {"value", text}}},
            {"range", range_of(doc, t->offset, t->offset + t->length)}};
}

namespace {

// The label named where the position is: the name of a label operand.
const token* label_at(const document& doc, position p)
{
    const auto offset = doc.offset_of(p);
    const token* t = offset ? doc.token_at(*offset) : nullptr;
    if (!t)
        return nullptr;
    // A keyword or any other operand gives null here, so definition and references answer only on
    // a label itself.
    const statement* s = doc.statement_of(static_cast<std::size_t>(t - doc.tokens().data()));
    return s && doc.label_token(*s) == t ? t : nullptr;
}

}  // namespace

// Matches by name within the one document and returns every .export and .extern of it, so there
// may be several places. No label at the position gives null, while a label that is never declared
// gives an empty list.
json server::definition(const json& params) const
{
    const analysis* a = find(params);
    const auto p = position_member(params);
    const token* t = a && p ? label_at(a->doc, *p) : nullptr;
    if (!t)
        return nullptr;
    const std::string_view name = a->doc.token_text(*t);
    const std::string& uri = string_member(member(params, "textDocument"), "uri");
    json found = json::array();
    for (const statement& s : a->doc.statements())
        if (const token* label = a->doc.label_token(s);
            label && a->doc.is_definition(s) && a->doc.token_text(*label) == name)
            found.push_back(location(uri, a->doc, *label));
    return found;
}

json server::references(const json& params) const
{
    const analysis* a = find(params);
    const auto p = position_member(params);
    const token* t = a && p ? label_at(a->doc, *p) : nullptr;
    if (!t)
        return nullptr;
    const json& declaration = member(member(params, "context"), "includeDeclaration");
    // A missing flag, or one that is not a boolean, counts as false, and the .export and .extern
    // lines are then left out.
    const bool with_definitions = declaration.is_boolean() && declaration.get<bool>();
    const std::string_view name = a->doc.token_text(*t);
    const std::string& uri = string_member(member(params, "textDocument"), "uri");
    json found = json::array();
    for (const statement& s : a->doc.statements())
        if (const token* label = a->doc.label_token(s);
            label && a->doc.token_text(*label) == name && (with_definitions || !a->doc.is_definition(s)))
            found.push_back(location(uri, a->doc, *label));
    return found;
}

json server::symbols(const json& params) const
{
    const analysis* a = find(params);
    if (!a)
        return nullptr;
    const document& doc = a->doc;
    json list = json::array();
    for (const statement& s : doc.statements()) {
        const token* label = doc.label_token(s);
        if (!label || !doc.is_definition(s))
            continue;
        const token& first = doc.tokens()[s.first_token];
        // A statement has at least its keyword, so the index cannot fall below first_token: with
        // first_token 5 and 3 tokens this is token 7. The range thus runs from the keyword to the
        // last operand and encloses selectionRange, as the protocol demands.
        const token& last = doc.tokens()[s.first_token + s.tokens - 1];
        std::string detail = directive_table[s.code].name;
        // The place is added only when the assembler's index knows the name; otherwise the detail
        // is just the directive.
        if (const auto it = a->identifier_of.find(std::string(doc.token_text(*label))); it != a->identifier_of.end())
            detail += ", " + identifier_place(a->index.identifiers[it->second]);
        list.push_back({{"name", doc.token_text(*label)},
                        {"detail", std::move(detail)},
                        {"kind", 12},  // Function: an entry point, or a routine of the host
                        {"range", range_of(doc, first.offset, last.offset + last.length)},
                        {"selectionRange", range_of(doc, label->offset, label->offset + label->length)}});
    }
    return list;
}

json server::completion(const json& params) const
{
    const analysis* a = find(params);
    // The position is not looked at: the same list is offered everywhere in a document.
    // Instructions and directives are offered even when the document is not open.
    json items = json::array();
    for (const instruction_def& def : instruction_table)
        items.push_back({{"label", def.mnemonic}, {"kind", 14}, {"detail", operand_list(def)}});
    for (const directive_def& def : directive_table)
        items.push_back(
            {{"label", def.name}, {"kind", 14}, {"detail", *def.arguments ? def.arguments : "no arguments"}});
    if (a) {
        // Holds views into the document's text, which does not change during the call. insert
        // reports whether the name is new, so a label used many times is offered once, in order of
        // first use.
        std::unordered_set<std::string_view> seen;
        for (const statement& s : a->doc.statements())
            if (const token* label = a->doc.label_token(s); label && seen.insert(a->doc.token_text(*label)).second)
                items.push_back({{"label", a->doc.token_text(*label)}, {"kind", 18}, {"detail", "label"}});
    }
    return {{"isIncomplete", false}, {"items", std::move(items)}};
}

int serve(std::streambuf& in, std::streambuf& out, std::uint64_t limit)
{
    server s;
    message_reader reader(in, limit);
    while (!s.exited()) {
        const incoming message = reader.next();
        if (message.status == incoming::end)
            break;
        // A refused message is answered and the loop goes on, since after too_large the stream
        // stands at the next header. The replies to one message are written before the next is
        // read, so they leave in the order the messages came.
        for (const std::string& body : message.status == incoming::message ? s.handle(message.body) : s.refuse(message))
            write_message(out, body);
    }
    return s.exit_status();
}

}  // namespace ostrel::lsp
