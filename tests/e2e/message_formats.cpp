// The --formats check of the runner. The default messages are pinned by the
// cases themselves; here every message must come back in the other format
// with the same text, the same notes in the same order, and a place that
// agrees with the default one.

#include "message_formats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// A line feed ends a line rather than parting two, so "a\n\nb\n" gives "a", "" and "b", and empty
// text gives no lines. Whether the last line had its line feed is lost here.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Bytes from 0x80 up pass through, which keeps UTF-8 names readable, while a tab becomes \x09. The
// test works on unsigned char because a negative char would compare below 0x20 and be escaped as
// well.
std::string printable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      // The four characters of \xHH and the terminating null fill this exactly.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<uint64_t> number(std::string_view digits) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the sum below cannot
  // overflow. A longer number is refused even when leading zeros would keep its value small.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// ---------------------------------------------------------------- JSON
//
// Strict: RFC 8259 text, UTF-8 throughout, nothing after the value (the
// library refuses anything else). Members stay in the order they come, which
// is part of the format.

using json = nlohmann::ordered_json;

// Turns the library's exception into an empty result, so that a malformed line becomes a reported
// problem and the walk over the remaining lines goes on.
std::optional<json> parsed(const std::string& line) {
  try {
    return json::parse(line);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Members named `keys`, in that order.
bool has_keys(const json& obj, std::initializer_list<const char*> keys) {
  // The sizes are compared first because that bounds the loop: `key` moves on once per member and
  // would run off the list if the object held more. Order counts, so {"line", "file"} does not
  // match {"file", "line"}.
  if (!obj.is_object() || obj.size() != keys.size()) return false;
  auto key = keys.begin();
  for (const auto& item : obj.items())
    if (item.key() != *key++) return false;
  return true;
}

// ---------------------------------------------------------------- the default messages

enum class severity { error, warning, note };

const char* severity_word(severity s) {
  return s == severity::error ? "error" : s == severity::warning ? "warning" : "note";
}

// What a checked gnu line says about its position. With `placed` false it is the good result for a
// message of no place; a failed check gives an empty optional instead.
struct place {
  bool placed = false;
  uint64_t line = 0;
  uint64_t column = 0;
};

// One default message taken apart, so that wording and position can be compared separately. The
// assembler's parser fills `line`, `placed` and `notes`; the disassembler's fills `head` and
// leaves those three at their defaults.
struct message {
  severity kind = severity::error;
  std::string text;
  std::string head;  // the disassembler's "FILE" or "FILE line N"
  uint64_t line = 0;  // the default format's line number, 0 when it shows none
  bool placed = false;
  bool verbatim = false;  // a line of neither shape, such as "Out of memory!"
  std::vector<std::string> notes;
};

// Messages of the assembler that concern no place in the source: files and
// the command line.
bool placeless(const std::string& text) {
  // Matched against the start of the text, so a placeless message with a new opening has to be
  // added here. Otherwise the checks would demand a LINE:COLUMN for it.
  static constexpr std::string_view starts[] = {"Couldn't ", "Output file", "Output format", "You ",
                                                "-f option", "The filename", "Too many segments", "--diagnostics="};
  for (std::string_view s : starts)
    if (text.starts_with(s)) return true;
  return text.ends_with(" names a directory, not a file.");
}

std::vector<message> assembler_messages(const std::string& plain) {
  std::vector<message> out;
  for (const std::string& l : lines_of(plain)) {
    // A note belongs to the message before it. With no message yet, the line falls through and is
    // kept as a verbatim one.
    if (l.starts_with("  note: ") && !out.empty()) {
      out.back().notes.push_back(l.substr(8));
      continue;
    }
    message m;
    size_t colon;
    if (l.starts_with("Line ") && (colon = l.find(": ")) != std::string::npos && number(l.substr(5, colon - 5))) {
      m.line = *number(l.substr(5, colon - 5));
      m.text = l.substr(colon + 2);
      // A line number in the default format does not prove that the message concerns that line, so
      // the wording decides whether a place is expected.
      m.placed = !placeless(m.text);
    } else if (l.starts_with("Warning: line ") && (colon = l.find(": ", 14)) != std::string::npos &&
               number(l.substr(14, colon - 14))) {
      // Fourteen is the length of "Warning: line ". This case has to be tried before the plain
      // "Warning: " one, which matches the same lines and would leave the number in the text.
      m.kind = severity::warning;
      m.line = *number(l.substr(14, colon - 14));
      m.text = l.substr(colon + 2);
      m.placed = true;
    } else if (l.starts_with("Warning: ")) {
      m.kind = severity::warning;
      m.text = l.substr(9);
    } else {
      m.text = l;
      m.verbatim = true;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<message> disassembler_messages(const std::string& plain) {
  std::vector<message> out;
  for (const std::string& l : lines_of(plain)) {
    message m;
    const size_t colon = l.find(": ");
    if (colon == std::string::npos) {
      m.text = l;
      m.verbatim = true;
      out.push_back(std::move(m));
      continue;
    }
    m.head = l.substr(0, colon);
    m.text = l.substr(colon + 2);
    if (m.text.starts_with("warning: ")) {
      m.kind = severity::warning;
      m.text = m.text.substr(9);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// ---------------------------------------------------------------- gnu

struct checker {
  // Problems are collected instead of stopping at the first, so one run can report several. An
  // empty list means that the output agreed.
  std::vector<std::string> problems;
  void fail(const std::string& what) { problems.push_back(what); }
};

// "FILE:L:C: KIND: TEXT" or "assembler: KIND: TEXT"; the place found, or
// nothing after a problem.
std::optional<place> assembler_gnu(checker& ck, const std::string& source, const std::string& line, severity kind,
                                   const std::string& text, bool placed, uint64_t most) {
  const std::string tail = std::string(severity_word(kind)) + ": " + text;
  if (!placed) {
    if (line != "assembler: " + tail) {
      ck.fail("expected \"assembler: " + tail + "\", found \"" + line + "\"");
      return std::nullopt;
    }
    return place{};
  }
  const std::string start = source + ":";
  // Measured from the end, so colons in the source name or the text do no harm. With source
  // "a.asm", the line "a.asm:3:7: error: Bad" has 21 characters and a tail of 10, so `at` is 9 and
  // the middle is "3:7". A line too short for the tail gets 0 and fails the comparison below.
  const size_t at = line.size() >= tail.size() + 2 ? line.size() - tail.size() - 2 : 0;
  if (!line.starts_with(start) || line.substr(at) != ": " + tail) {
    ck.fail("expected \"" + start + "LINE:COLUMN: " + tail + "\", found \"" + line + "\"");
    return std::nullopt;
  }
  const std::string middle = line.substr(start.size(), at - start.size());
  const size_t sep = middle.find(':');
  const auto l = number(middle.substr(0, sep));
  // The missing colon needs its own case: npos + 1 wraps to 0, so a middle of "3" would be read
  // again as the column.
  const auto c = sep == std::string::npos ? std::nullopt : number(middle.substr(sep + 1));
  if (!l || !c || *l == 0 || *c == 0) {
    ck.fail("no LINE:COLUMN of two numbers from 1 in \"" + line + "\"");
    return std::nullopt;
  }
  // A line that lies too late is reported but still returned, so the caller can go on to compare a
  // warning with its exact line.
  if (*l > most)
    ck.fail("line " + std::to_string(*l) + " of \"" + line + "\" lies past line " + std::to_string(most) +
            ", where the default message stands");
  return place{true, *l, *c};
}

// The default messages beside the lines of the other format, in order: a
// message past the last line is missing, a verbatim one must come back as
// it stands, every other one goes to `check` with its line and the index of
// the line after it (false stops the walk); lines left over are unexpected.
template <class Check>
void walk_messages(checker& ck, const std::vector<message>& msgs, const std::vector<std::string>& lines, Check check) {
  // `k` is already past the current line when `check` runs and is handed over by reference, so the
  // gnu check can take the note lines that follow a message.
  size_t k = 0;
  for (const message& m : msgs) {
    if (k == lines.size()) {
      ck.fail("missing: \"" + m.text + "\"");
      return;
    }
    const std::string& line = lines[k++];
    if (m.verbatim) {
      if (line != m.text) ck.fail("expected \"" + m.text + "\", found \"" + line + "\"");
      continue;
    }
    if (!check(m, line, k)) return;
  }
  for (; k < lines.size(); ++k) ck.fail("unexpected: \"" + lines[k] + "\"");
}

void check_assembler_gnu(checker& ck, const std::string& source, const std::vector<message>& msgs,
                         const std::vector<std::string>& lines) {
  walk_messages(ck, msgs, lines, [&](const message& m, const std::string& line, size_t& k) {
    const uint64_t most = m.line != 0 ? m.line : UINT64_MAX;
    const auto at = assembler_gnu(ck, source, line, m.kind, m.text, m.placed, most);
    // A warning is where the default format says it is.
    if (at && m.kind == severity::warning && m.placed && at->line != m.line)
      ck.fail("warning \"" + m.text + "\" at line " + std::to_string(at->line) + ", the default says " +
              std::to_string(m.line));
    // In this format notes are lines of their own, right after their message. They share its bound
    // and its placed state; the place returned is dropped, since the default format shows none for
    // a note.
    for (const std::string& n : m.notes) {
      if (k == lines.size()) {
        ck.fail("missing note: \"" + n + "\"");
        return false;
      }
      assembler_gnu(ck, source, lines[k++], severity::note, n, m.placed, most);
    }
    return true;
  });
}

// The disassembler's gnu line spelt back in the default format.
std::string disassembler_plain_of_gnu(const std::string& line) {
  for (severity s : {severity::error, severity::warning}) {
    const std::string word = std::string(": ") + severity_word(s) + ": ";
    const size_t at = line.find(word);
    if (at == std::string::npos) continue;
    std::string head = line.substr(0, at);
    const std::string text = line.substr(at + word.size());
    // FILE:LINE:1 is the default's "FILE line LINE".
    if (head.ends_with(":1")) {
      const size_t sep = head.rfind(':', head.size() - 3);
      if (sep != std::string::npos && number(head.substr(sep + 1, head.size() - 2 - sep - 1)))
        head = head.substr(0, sep) + " line " + head.substr(sep + 1, head.size() - 2 - sep - 1);
    }
    return head + ": " + (s == severity::warning ? "warning: " : "") + text;
  }
  // Neither severity word occurs, so the line is compared with the default one as it stands.
  return line;
}

// ---------------------------------------------------------------- json

bool is_count(const json& v) { return v.is_number_unsigned(); }

// The object's members in order, each of the kind it must be; false after a problem.
bool json_shape(checker& ck, const json& obj, const std::string& line) {
  // Keys are checked before kinds because at() throws on a missing member. A count must be a
  // non-negative integer: the library keeps -1 and 1.0 as other number kinds, so both are refused.
  if (!has_keys(obj, {"file", "line", "column", "end_line", "end_column", "severity", "message", "notes"})) {
    ck.fail("not an object of the eight keys in their order: " + line);
    return false;
  }
  const json& file = obj.at("file");
  const bool ok = (file.is_string() || file.is_null()) && is_count(obj.at("line")) && is_count(obj.at("column")) &&
                  is_count(obj.at("end_line")) && is_count(obj.at("end_column")) && obj.at("severity").is_string() &&
                  obj.at("message").is_string() && obj.at("notes").is_array();
  if (!ok) ck.fail("a member of the wrong kind: " + line);
  return ok;
}

// Call this after the member's kind has been checked: at() throws on a missing key, get() on a
// value that is no number.
uint64_t count_of(const json& obj, const char* key) { return obj.at(key).get<uint64_t>(); }

// file, line and column of a message or note: the source and a place from
// line 1, column 1 on, or null and zeros.
void json_place(checker& ck, const json& obj, bool placed, const std::string& file, uint64_t most,
                const std::string& line) {
  // Serves messages and notes alike, since both name their place with these three members.
  const json& f = obj.at("file");
  const uint64_t l = count_of(obj, "line"), c = count_of(obj, "column");
  if (!placed) {
    if (!f.is_null() || l != 0 || c != 0) ck.fail("a place for a message of none: " + line);
    return;
  }
  if (!f.is_string() || f.get<std::string>() != file) ck.fail("file is not " + file + ": " + line);
  if (l == 0 || c == 0) ck.fail("line and column must count from 1: " + line);
  if (l > most) ck.fail("lies past line " + std::to_string(most) + ", where the default message stands: " + line);
}

void check_json_message(checker& ck, bool is_assembler, const std::string& source, const message& m,
                        const std::string& line) {
  const std::optional<json> read = parsed(line);
  if (!read) {
    ck.fail("not valid JSON: " + line);
    return;
  }
  const json& obj = *read;
  // The code below reads members without further checks, so a wrong shape has to end the work on
  // this line here.
  if (!json_shape(ck, obj, line)) return;
  if (obj.at("severity") != severity_word(m.kind))
    ck.fail(std::string("severity is not ") + severity_word(m.kind) + ": " + line);
  if (obj.at("message") != m.text) ck.fail("message is not \"" + m.text + "\": " + line);
  const uint64_t l = count_of(obj, "line"), c = count_of(obj, "column");
  const uint64_t el = count_of(obj, "end_line"), ec = count_of(obj, "end_column");
  const json& notes = obj.at("notes");
  if (is_assembler) {
    const uint64_t most = m.line != 0 ? m.line : UINT64_MAX;
    json_place(ck, obj, m.placed, source, most, line);
    // The assembler's range stays on one line. An empty range, with equal columns, is accepted.
    if (m.placed && (el != l || ec < c)) ck.fail("the end is not on the line, at or after the start: " + line);
    if (!m.placed && (el != 0 || ec != 0)) ck.fail("an end for a message of no place: " + line);
    if (m.kind == severity::warning && m.placed && l != m.line)
      ck.fail("warning at line " + std::to_string(l) + ", the default says " + std::to_string(m.line));
    // The loop below pairs notes by index, so the two counts must agree before it starts.
    if (notes.size() != m.notes.size()) {
      ck.fail(std::to_string(notes.size()) + " notes, expected " + std::to_string(m.notes.size()) + ": " + line);
      return;
    }
    for (size_t i = 0; i < notes.size(); ++i) {
      const json& n = notes[i];
      const bool shaped = has_keys(n, {"file", "line", "column", "message"}) && is_count(n.at("line")) &&
                          is_count(n.at("column")) && n.at("message").is_string();
      if (!shaped) {
        ck.fail("a note not of file, line, column and message: " + line);
        continue;
      }
      json_place(ck, n, m.placed, source, most, line);
      if (n.at("message") != m.notes[i]) ck.fail("note is not \"" + m.notes[i] + "\": " + line);
    }
  } else {
    // Spelt back in the default format, the message must be the default one.
    const json& f = obj.at("file");
    std::string head = f.is_string() ? f.get<std::string>() : "disassembler";
    if (l != 0) {
      head += " line " + std::to_string(l);
      if (c != 1 || el != l + 1 || ec != 1) ck.fail("a line is not from its start to the next one's: " + line);
    } else if (c != 0 || el != 0 || ec != 0) {
      ck.fail("a column or an end without a line: " + line);
    }
    if (head != m.head) ck.fail("names \"" + head + "\", the default \"" + m.head + "\": " + line);
    if (!notes.empty()) ck.fail("notes where the default has none: " + line);
  }
}

void check_json(checker& ck, bool is_assembler, const std::string& source, const std::vector<message>& msgs,
                const std::vector<std::string>& lines) {
  // A JSON line carries its notes inside, so the index of the next line is left alone here, unlike
  // in the gnu check.
  walk_messages(ck, msgs, lines, [&](const message& m, const std::string& line, size_t&) {
    check_json_message(ck, is_assembler, source, m, line);
    return true;
  });
}

}  // namespace

// Word 0 is the program. The word after -o or -f is stepped over so that it is not taken for the
// source: "assembler -o out.bin a.asm" gives "a.asm". A lone "-" is passed over like an option, so
// without a later name the result is "<stdin>".
std::string assembler_source_name(const std::vector<std::string>& command) {
  for (size_t i = 1; i < command.size(); ++i) {
    const std::string& a = command[i];
    if (a == "-o" || a == "-f")
      ++i;
    else if (!a.empty() && a[0] != '-')
      return printable(a);
    else if (a.empty())
      return "";
  }
  return "<stdin>";
}

std::vector<std::string> check_message_formats(const std::string& program, const std::string& source,
                                               message_style style, const std::string& plain,
                                               const std::string& actual) {
  checker ck;
  const bool is_assembler = program == "assembler";
  const std::vector<message> msgs = is_assembler ? assembler_messages(plain) : disassembler_messages(plain);
  const std::vector<std::string> lines = lines_of(actual);
  if (style == message_style::json) {
    check_json(ck, is_assembler, source, msgs, lines);
  } else if (is_assembler) {
    check_assembler_gnu(ck, source, msgs, lines);
  } else {
    // For the disassembler, gnu lines stand one to one beside the default lines, so they are
    // turned back and compared as text without the parsed messages. The longer list sets the
    // number of rounds, so that a missing line and an extra one both show up.
    const std::vector<std::string> expected = lines_of(plain);
    for (size_t i = 0; i < std::max(expected.size(), lines.size()); ++i) {
      const std::string back = i < lines.size() ? disassembler_plain_of_gnu(lines[i]) : std::string("(nothing)");
      if (i >= expected.size() || back != expected[i])
        ck.fail("\"" + (i < lines.size() ? lines[i] : std::string()) + "\" does not spell \"" +
                (i < expected.size() ? expected[i] : std::string("(nothing)")) + "\"");
    }
  }
  return ck.problems;
}
