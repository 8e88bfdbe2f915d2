// The server through its message loop: framed bytes in, framed bytes out.
#include "server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using ostrel::lsp::json;

// Content-Length counts the bytes of the body, which is what std::string::size gives, so text
// outside ASCII is framed correctly. The body is not checked, so tests can send broken JSON
// through this overload. A literal has to be wrapped in std::string first, because it converts
// equally well to json and the call would be ambiguous.
std::string frame(const std::string& body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// dump throws on a string that is not valid UTF-8, so the invalid UTF-8 case has to build its body
// as text and use the other overload.
std::string frame(const json& message) { return frame(message.dump()); }

// A null `params` leaves the member out altogether instead of sending "params": null; shutdown is
// sent that way. Ids are chosen by the caller and must differ within one session, since answer()
// expects exactly one reply for each.
json request(int id, const char* method, json params = nullptr)
{
    json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null())
        m["params"] = std::move(params);
    return m;
}

json notification(const char* method, json params)
{
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// The one document the tests open. Its text reaches the server inside didOpen, and at() and the
// expected locations name the same URI, so a change here carries through to both sides.
const char* uri = "file:///src/fixture.ost";

// Makes the opening handshake: the initialize request, with id 0, and then the initialized
// notification. Tests number their own requests from 1 so that answer(s, 0) stays the reply to
// initialize. A null argument leaves its member out, which tests the server's defaults.
std::string initialize(json options = nullptr, json encodings = nullptr)
{
    json params = {{"capabilities", json::object()}};
    if (!options.is_null())
        params["initializationOptions"] = std::move(options);
    // Indexing a null json value with a name turns it into an object, so the "general" level comes
    // into being here and is absent when no encodings are given.
    if (!encodings.is_null())
        params["capabilities"]["general"]["positionEncodings"] = std::move(encodings);
    return frame(request(0, "initialize", params)) + frame(notification("initialized", json::object()));
}

// Sends the whole text as version 1. The change test sends version 2 next and tells the published
// lists apart by these numbers.
std::string open(const std::string& text)
{
    return frame(
        notification("textDocument/didOpen",
                     {{"textDocument", {{"uri", uri}, {"languageId", "ostrel"}, {"version", 1}, {"text", text}}}}));
}

// What one run leaves behind: the server's messages in the order sent, with their framing removed,
// and the value serve returned as exit status.
struct session {
    std::vector<json> messages;
    int status = -1;
};

// Runs the loop over `input` to its end and parses every message it sent;
// a message that is not framed and valid JSON fails the test.
session run(const std::string& input, std::uint64_t limit = ostrel::lsp::max_message_size)
{
    // The loop works on memory buffers, so the whole input is there before it starts and its end
    // plays the part of a client that closes the connection.
    std::stringbuf in(input), out;
    session s;
    s.status = ostrel::lsp::serve(in, out, limit);
    const std::string written = out.str();
    std::size_t at = 0;
    while (at < written.size()) {
        const std::size_t blank = written.find("\r\n\r\n", at);
        const std::string prefix = "Content-Length: ";
        EXPECT_EQ(written.compare(at, prefix.size(), prefix), 0) << written.substr(at, 80);
        // EXPECT_EQ only records a failure and carries on, so the loop must stop itself here;
        // without a header to read, the length and the next position would be meaningless.
        if (blank == std::string::npos || written.compare(at, prefix.size(), prefix) != 0)
            break;
        // The digits lie between the prefix and the blank line. A length that is no number makes
        // stoul throw, and a bad body makes json::parse throw; either one fails the test.
        const std::size_t length = std::stoul(written.substr(at + prefix.size(), blank - at - prefix.size()));
        s.messages.push_back(json::parse(written.substr(blank + 4, length)));
        // The next header must begin right after this body. If the server counted characters
        // instead of bytes, the prefix check would fail on the next round.
        at = blank + 4 + length;
    }
    return s;
}

// The answer to request `id`, which must come exactly once.
json answer(const session& s, int id)
{
    // Stays null when no reply matches, and the count then fails the test. Errors sent with a null
    // id never match a number, so tests look for those in the message list directly.
    json found;
    int seen = 0;
    for (const json& m : s.messages)
        if (m.contains("id") && m["id"] == id)
            found = m, ++seen;
    EXPECT_EQ(seen, 1) << "answers to request " << id;
    return found;
}

// Collects the params of each diagnostics notification in the order sent, so an index stands for a
// step of the session: open, then change, then close.
std::vector<json> published(const session& s)
{
    std::vector<json> list;
    for (const json& m : s.messages)
        if (m.value("method", "") == "textDocument/publishDiagnostics")
            list.push_back(m["params"]);
    return list;
}

// Lines and characters count from 0 and `to` is exclusive: "main" in ".export main 1 x" is
// range(2, 8, 12).
json range(int line, int from, int to)
{
    return {{"start", {{"line", line}, {"character", from}}}, {"end", {{"line", line}, {"character", to}}}};
}

// The params shared by hover, definition, references and completion requests. The values are not
// checked, so a test can pass a negative line or a column past the end.
json at(int line, int character)
{
    return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

// `base` with one more member.
json with(json base, const char* name, json value)
{
    // Assignment also replaces a member that is already there; the test of a position that is not
    // a number overwrites the one from at() this way. `base` is a copy, so the caller's value is
    // untouched.
    base[name] = std::move(value);
    return base;
}

json hover_of(const std::string& text, int line, int from, int to)
{
    return {{"contents", {{"kind", "markdown"}, {"value", text}}}, {"range", range(line, from, to)}};
}

// Bytes: ldib is 0f, call 06 with a 16-bit offset and a segment byte, jmp 27
// with the offset; raw output is in the host's order (little-endian here);
// .link aligns to 2, then flags, segment, offset.
const std::string fixture = "; a fixture\n"
                            ".extern show 1 120 x\n"
                            ".export main 1 x\n"
                            "        ldib 2 ldib 3\n"
                            "        call show\n"
                            "        jmp main\n"
                            ".link main\n";

TEST(LanguageServer, AnswersEachRequestOnTheFixture)
{
    const json main_at_2 = {{"uri", uri}, {"range", range(2, 8, 12)}};
    const json main_at_5 = {{"uri", uri}, {"range", range(5, 12, 16)}};
    const json main_at_6 = {{"uri", uri}, {"range", range(6, 6, 10)}};
    const std::string main_hover = "**main**: defined at line 3: segment 0, offset 0, flags 1; 2 fields refer to it";
    struct {
        const char* what;
        const char* method;
        json params;
        json expected;
    } cases[] = {
        {"a mnemonic: its row and its statement's bytes", "textDocument/hover", at(5, 9),
         hover_of("**jmp**: opcode 0x27, 3 bytes; operands: label (16-bit offset)\n\nsegment 0, offset 8: `27 00 00`",
                  5, 8, 11)},
        {"the second statement of a line", "textDocument/hover", at(3, 16),
         hover_of("**ldib**: opcode 0x0f, 2 bytes; operands: byte\n\nsegment 0, offset 2: `0f 03`", 3, 15, 19)},
        {"a label", "textDocument/hover", at(5, 14), hover_of(main_hover, 5, 12, 16)},
        {"an external", "textDocument/hover", at(4, 13),
         hover_of("**show**: external, declared at line 2: offset 120, flags 1; 1 field refers to it", 4, 13, 17)},
        {"a directive", "textDocument/hover", at(6, 2),
         hover_of("**.link** label: Aligns to 2 and reserves a link field: the label's flags, segment and offset.", 6,
                  0, 5)},
        {"a column past the line's end is its end", "textDocument/hover", at(5, 500), hover_of(main_hover, 5, 12, 16)},
        {"white space", "textDocument/hover", at(3, 3), nullptr},
        {"a comment", "textDocument/hover", at(0, 4), nullptr},
        {"a number", "textDocument/hover", at(3, 13), nullptr},
        {"a line outside the document", "textDocument/hover", at(99, 0), nullptr},
        {"a document never opened",
         "textDocument/hover",
         {{"textDocument", {{"uri", "file:///other.ost"}}}, {"position", {{"line", 0}, {"character", 0}}}},
         nullptr},
        {"definition of a reference", "textDocument/definition", at(6, 7), json::array({main_at_2})},
        {"definition of the definition itself", "textDocument/definition", at(2, 9), json::array({main_at_2})},
        {"definition where there is no label", "textDocument/definition", at(4, 9), nullptr},
        {"definition outside the document", "textDocument/definition", at(7, 40), nullptr},
        {"references", "textDocument/references", with(at(2, 9), "context", {{"includeDeclaration", false}}),
         json::array({main_at_5, main_at_6})},
        {"references with the declaration", "textDocument/references",
         with(at(5, 12), "context", {{"includeDeclaration", true}}), json::array({main_at_2, main_at_5, main_at_6})},
        {"document symbols: every .export and .extern",
         "textDocument/documentSymbol",
         {{"textDocument", {{"uri", uri}}}},
         json::array({{{"name", "show"},
                       {"detail", ".extern, external, declared at line 2: offset 120, flags 1"},
                       {"kind", 12},
                       {"range", range(1, 0, 20)},
                       {"selectionRange", range(1, 8, 12)}},
                      {{"name", "main"},
                       {"detail", ".export, defined at line 3: segment 0, offset 0, flags 1"},
                       {"kind", 12},
                       {"range", range(2, 0, 16)},
                       {"selectionRange", range(2, 8, 12)}}})},
    };
    // All cases share one session, so no request may change what a later one sees. Ids run from 1
    // in table order, and the loop over the answers must count the same way to pair each reply
    // with its case.
    std::string input = initialize() + open(fixture);
    int id = 1;
    for (const auto& c : cases)
        input += frame(request(id++, c.method, c.params));
    const session s = run(input);
    id = 1;
    for (const auto& c : cases)
        EXPECT_EQ(answer(s, id++)["result"], c.expected) << c.what;
}

TEST(LanguageServer, CompletesMnemonicsDirectivesAndTheDocumentsLabels)
{
    const session s = run(initialize() + open(fixture) + frame(request(1, "textDocument/completion", at(3, 8))));
    const json items = answer(s, 1)["result"]["items"];
    // Returns a marker for a label that was not offered, so the comparison fails with a readable
    // value. It stops at the first match; the count at the end of the test is what rules out
    // duplicates.
    auto detail_of = [&](const char* label) {
        for (const json& item : items)
            if (item["label"] == label)
                return item["detail"].get<std::string>();
        return std::string("(missing)");
    };
    EXPECT_EQ(detail_of("ldr2"), "byte, byte");
    EXPECT_EQ(detail_of("call"), "label (offset and segment)");
    EXPECT_EQ(detail_of("halt"), "no operands");
    EXPECT_EQ(detail_of(".extern"), "label, flags, offset, any word");
    EXPECT_EQ(detail_of(".split"), "no arguments");
    EXPECT_EQ(detail_of("main"), "label");
    EXPECT_EQ(detail_of("show"), "label");
    // 48 mnemonics, 10 directives, 2 labels, each once.
    EXPECT_EQ(items.size(), 60u);
}

TEST(LanguageServer, PublishesErrorsWarningsAndNotesAfterEachChangeAndNoneOnClose)
{
    const std::string faulty = ".export main 1 x\nldib 300\ncall nowhere\n";
    // Three events should give three lists: the fixture opens without diagnostics, the change
    // replaces the whole text (it carries no range), and closing clears what was shown.
    const session s =
        run(initialize() + open(fixture) +
            frame(notification("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                                          {"contentChanges", json::array({{{"text", faulty}}})}})) +
            frame(notification("textDocument/didClose", {{"textDocument", {{"uri", uri}}}})));
    const std::vector<json> lists = published(s);
    // An assertion, not an expectation, because the lines below index the list and must not run on
    // a shorter one.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0]["diagnostics"], json::array());
    EXPECT_EQ(lists[0]["version"], 1);
    EXPECT_EQ(lists[1]["version"], 2);
    // The warning's 44 is the low byte of 300, that is 300 - 256. It comes before the error, in
    // line order. The related location has equal start and end, so it marks the point where the
    // operand begins and not a stretch of text.
    const json expected = json::array({
        {{"range", range(1, 5, 8)},
         {"severity", 2},
         {"source", "ostrel"},
         {"message", "300 does not fit the byte operand of ldib (-128 to 255); 44 is written."}},
        {{"range", range(2, 5, 12)},
         {"severity", 1},
         {"source", "ostrel"},
         {"message", "Undefined external symbol: nowhere"},
         {"relatedInformation",
          json::array({{{"location", {{"uri", uri}, {"range", range(2, 5, 5)}}},
                        {"message", "the field of \"call nowhere\" at line 3 is in segment 0; nowhere is not defined "
                                    "anywhere (define it with .export or declare it with .extern)"}}})}},
    });
    EXPECT_EQ(lists[1]["diagnostics"], expected);
    // The whole object is compared, so the list sent on close must be empty and must carry no
    // version.
    EXPECT_EQ(lists[2], json({{"uri", uri}, {"diagnostics", json::array()}}));
}

TEST(LanguageServer, ColumnsAreUtf16UnitsUnlessTheClientTakesBytes)
{
    // "/* é😀 */ call gone": é is 2 bytes and 1 unit, 😀 4 bytes and 2 units.
    const std::string text = "/* \xc3\xa9\xf0\x9f\x98\x80 */ call gone\n";
    struct {
        json encodings;
        const char* negotiated;
        int gone;  // where "gone" begins on the wire
    } cases[] = {
        {nullptr, "utf-16", 15},
        {json::array({"utf-16"}), "utf-16", 15},
        {json::array({"utf-32", "utf-8"}), "utf-8", 18},
    };
    for (const auto& c : cases) {
        // The request points two places into "gone", so it tests incoming columns while the ranges
        // test outgoing ones. Column 17 is the "n" in UTF-16 units but, read as a byte offset,
        // would be the space before the word.
        const session s = run(initialize(nullptr, c.encodings) + open(text) +
                              frame(request(1, "textDocument/references",
                                            with(at(0, c.gone + 2), "context", {{"includeDeclaration", true}}))));
        EXPECT_EQ(answer(s, 0)["result"]["capabilities"]["positionEncoding"], c.negotiated);
        const json where = range(0, c.gone, c.gone + 4);
        EXPECT_EQ(answer(s, 1)["result"], json::array({{{"uri", uri}, {"range", where}}})) << c.negotiated;
        ASSERT_EQ(published(s).size(), 1u);
        // The undefined label is reported over the same range as the reference, so diagnostics
        // must use the negotiated encoding too.
        EXPECT_EQ(published(s)[0]["diagnostics"][0]["range"], where) << c.negotiated;
    }
}

TEST(LanguageServer, AssemblesForTheFormatsOfTheInitializationOptions)
{
    // 60000 bytes without a split point fit a raw segment, not a Palm OS one.
    std::string big;
    // Each ldil takes 5 bytes, so 12000 of them make the 60000. Fewer repetitions could bring the
    // program under the Palm OS limit and leave the second half of the test without an error.
    for (int i = 0; i < 12000; ++i)
        big += "ldil 1\n";
    const session raw = run(initialize() + open(big));
    ASSERT_EQ(published(raw).size(), 1u);
    EXPECT_EQ(published(raw)[0]["diagnostics"], json::array());
    const session palm = run(initialize({{"format", {"palmos"}}}) + open(big));
    ASSERT_EQ(published(palm).size(), 1u);
    ASSERT_EQ(published(palm)[0]["diagnostics"].size(), 1u);
    EXPECT_EQ(published(palm)[0]["diagnostics"][0]["severity"], 1);

    // "format" must be an array of known format names. The three values break that in turn: a bare
    // string, an array with one unknown name after a good one, and an array holding a number.
    for (const json& faulty :
         {json({{"format", "palmos"}}), json({{"format", {"palmos", "nonsense"}}}), json({{"format", {7}}})}) {
        // The initialized notification still follows the refused request, so the test also shows
        // that it does not bring the server up by itself.
        const session s = run(initialize(faulty) + frame(request(1, "shutdown")));
        EXPECT_EQ(answer(s, 0)["error"]["code"], -32602) << faulty;
        // A refused initialize leaves the server uninitialized.
        EXPECT_EQ(answer(s, 1)["error"]["code"], -32002) << faulty;
    }
}

TEST(LanguageServer, RefusesFaultyMessagesWithTheirErrorCodes)
{
    const std::string init = initialize();
    // Balanced brackets are valid JSON, so this one is answered as an invalid request (-32600) and
    // not as a parse error (-32700).
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // The id is null wherever the server could not take one from the message: broken JSON, a bad
    // header, or an id of the wrong type. Where the id was readable, the error must repeat it,
    // even if the rest of the request is faulty.
    struct {
        const char* what;
        std::string input;
        json id;  // of the error answer
        int code;
    } cases[] = {
        {"malformed JSON", init + frame(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,")), nullptr, -32700},
        {"invalid UTF-8", init + frame(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}")), nullptr,
         -32700},
        {"not an object", init + frame(std::string("[1,2]")), nullptr, -32600},
        {"no jsonrpc member", init + frame(json({{"id", 1}, {"method", "shutdown"}})), 1, -32600},
        {"an id that is an object",
         init + frame(json({{"jsonrpc", "2.0"}, {"id", {{"a", 1}}}, {"method", "shutdown"}})), nullptr, -32600},
        {"a method that is a number", init + frame(json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", 5}})), 1, -32600},
        {"params that are a string",
         init + frame(json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "shutdown"}, {"params", "x"}})), 1, -32600},
        {"an unknown method", init + frame(request(1, "textDocument/formatting", json::object())), 1, -32601},
        {"a request before initialize", frame(request(1, "textDocument/hover", at(0, 0))), 1, -32002},
        {"initialize twice", init + frame(request(1, "initialize", {{"capabilities", json::object()}})), 1, -32600},
        {"a request after shutdown",
         init + frame(request(1, "shutdown")) + frame(request(2, "textDocument/hover", at(0, 0))), 2, -32600},
        {"a position that is not a number",
         init + frame(request(1, "textDocument/hover", with(at(0, 0), "position", {{"line", "0"}, {"character", 0}}))),
         1, -32602},
        {"a negative line", init + frame(request(1, "textDocument/definition", at(-1, 0))), 1, -32602},
        {"a header without Content-Length", init + "Content-Type: x\r\n\r\n", nullptr, -32700},
        {"a length that is not a number", init + "Content-Length: 1x\r\n\r\n{}", nullptr, -32700},
        {"a header line of 10000 bytes", init + "Content-Length: 2" + std::string(10000, ' ') + "\r\n\r\n{}", nullptr,
         -32700},
        {"nesting too deep", init + frame(deep), nullptr, -32600},
    };
    // Each case gets a session of its own, because a fault in the header or a shutdown would
    // affect whatever followed it.
    for (const auto& c : cases) {
        const session s = run(c.input);
        json error;
        // Keeps the last error of the session, so a case must be built to cause just one.
        for (const json& m : s.messages)
            if (m.contains("error"))
                error = m;
        ASSERT_FALSE(error.is_null()) << c.what;
        EXPECT_EQ(error["id"], c.id) << c.what;
        EXPECT_EQ(error["error"]["code"], c.code) << c.what;
        EXPECT_TRUE(error["error"]["message"].is_string()) << c.what;
    }
}

TEST(LanguageServer, IgnoresUnknownNotificationsAndResponsesAndSkipsOverlongMessages)
{
    // Over the limit (1000 bytes here), the body is read past and the next
    // message answered.
    const std::string overlong = frame(request(5, "textDocument/hover", {{"pad", std::string(2000, 'x')}}));
    // The limit of 1000 holds for the whole session, so the other messages here must stay below
    // it. The one with id 9 has a result and no method, which makes it a response, and it must go
    // unanswered.
    const session s = run(initialize() + frame(notification("$/setTrace", {{"value", "off"}})) +
                              frame(notification("ostrel/unknown", json::object())) +
                              frame(json({{"jsonrpc", "2.0"}, {"id", 9}, {"result", nullptr}})) + overlong +
                              frame(request(1, "shutdown")),
                          1000);
    ASSERT_EQ(s.messages.size(), 3u);  // initialize's answer, the refusal, shutdown's answer
    EXPECT_EQ(s.messages[1]["error"]["code"], -32600);
    // The refused request had id 5, but its body was skipped unparsed, so the error cannot name
    // it.
    EXPECT_TRUE(s.messages[1]["id"].is_null());
    EXPECT_EQ(answer(s, 1)["result"], nullptr);
}

TEST(LanguageServer, ExitsWithZeroOnlyAfterShutdown)
{
    const std::string exit = frame(notification("exit", json::object()));
    // A request placed behind exit as a marker: any message with id 7 shows that the loop kept
    // reading.
    const std::string after = frame(request(7, "shutdown"));
    // The status depends on whether shutdown was received, not on how the input stops: after
    // shutdown, a plain end of input also gives 0. The last length has 23 digits and does not fit
    // in 64 bits; it must end the run like a body cut short.
    struct {
        const char* what;
        std::string input;
        int status;
    } cases[] = {
        {"shutdown, then exit", initialize() + frame(request(1, "shutdown")) + exit + after, 0},
        {"exit alone", initialize() + exit + after, 1},
        {"exit before initialize", exit + after, 1},
        {"the input ends after shutdown", initialize() + frame(request(1, "shutdown")), 0},
        {"the input ends", initialize(), 1},
        {"the input ends inside a message", initialize() + "Content-Length: 100\r\n\r\n{\"jsonrpc\"", 1},
        {"a length no input reaches", initialize() + "Content-Length: 99999999999999999999999\r\n\r\n{}", 1},
    };
    for (const auto& c : cases) {
        const session s = run(c.input);
        EXPECT_EQ(s.status, c.status) << c.what;
        // Nothing is read after exit.
        for (const json& m : s.messages)
            EXPECT_NE(m.value("id", json()), 7) << c.what;
    }
}

TEST(LanguageServer, AnswersOnADocumentOfManyMegabytesOnOneLine)
{
    // Four megabytes on one line, after a character of two UTF-16 units:
    // each column goes through the position map, not a walk from the start.
    std::string text = "\xf0\x9f\x98\x80";
    for (int i = 0; i < 1000000; ++i)
        text += " nop";
    // The emoji takes 2 units, each of the 999999 earlier " nop" takes 4, and the last one's own
    // space takes 1, so its "n" is at 3999999. In bytes it would be at 4000001, so mixing up the
    // two units shows in the range.
    const int last = 2 + 4 * 999999 + 1;  // the last nop, in UTF-16 units
    const session s = run(initialize() + open(text) + frame(request(1, "textDocument/hover", at(0, last + 1))));
    const json result = answer(s, 1)["result"];
    EXPECT_EQ(result["range"], range(0, last, last + 3));
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // segment and offset that follow in the hover text are left unchecked.
    EXPECT_EQ(result["contents"]["value"].get<std::string>().rfind("**nop**: opcode 0x01, 1 bytes", 0), 0u);
}

}  // namespace
