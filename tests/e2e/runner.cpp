// e2e_runner: runs the tool chain's programs on the cases of lit-style case
// files and compares exit status, standard output, standard error and the
// files left behind byte for byte.  The case format is in docs/testing.md.

#include "message_formats.h"

#include <cctype>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Longest text one {N*TEXT} may produce; keeps a typo from eating all memory.
constexpr size_t max_expansion = size_t(64) << 20;
// Longest --timeout; larger values would overflow the clock arithmetic.
constexpr double max_timeout = 1e6;

std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of that size. The
// arguments are copied beforehand because the first pass uses `ap` up. The extra byte in the
// second call is the string's own terminator, which may be overwritten with a null. A failed or
// empty format gives an empty string.
std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

// ---------------------------------------------------------------- files

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Replaces `out` with the bytes of the file. Callers print strerror(errno) after a false result,
// so nothing that may change errno should be added on the way out. A failed open leaves `out` as
// it was; a failed read leaves the part read so far.
bool read_file(const fs::path& path, std::string& out) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  out.clear();
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  return !std::ferror(f.get());
}

bool write_file(const fs::path& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Buffered data may reach the disk no sooner than fclose(), so its result counts too. It is
  // called first in the expression, so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

// A descriptor that is closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  // May be called early and again by the destructor. Going back to -1 keeps the second call from
  // closing a number that has been given to another file since.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The program may leave directories without write or search permission;
// open them up first so that removing the tree works for any user.
void open_up(const fs::path& dir) {
  ::chmod(dir.c_str(), 0700);
  // The type is read without following links, so a link to a directory is not entered and no mode
  // outside the tree is changed. Errors just end the loop; remove_tree() reports what could not be
  // removed.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::directory) open_up(it->path());
}

// A failure here is printed as a warning and does not change the result of the case.
void remove_tree(const fs::path& root) {
  open_up(root);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) std::printf("warning: cannot remove %s: %s\n", root.c_str(), ec.message().c_str());
}

// A directory of its own for one case; removed unless it is to be kept.
struct TempDir {
  // Empty until make_temp_dir() succeeds, so that destroying an unused object removes nothing.
  fs::path path;
  bool keep = false;
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path.empty() && !keep) remove_tree(path);
  }
};

bool make_temp_dir(TempDir& dir, std::string& err) {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both mean /tmp. mkdtemp() replaces the six X in this string, so
  // it has to be a writable copy.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ostrel-e2e.XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    err = strf("cannot create a temporary directory from %s: %s", tmpl.c_str(),
               std::strerror(errno));
    return false;
  }
  dir.path = fs::absolute(tmpl);
  return true;
}

// ---------------------------------------------------------------- case model

enum class Encoding { text, noeol, hex, repeat };

// `name` is spelt the way scan_tree() spells what it finds, with "/" between parts, so the two can
// be compared as strings. `data` stays empty for a directory.
struct InputEntry {
  std::string name;  // normalised, relative to the scratch directory
  bool is_dir = false;
  std::string data;
};

struct ModeSetting {
  std::string name;
  mode_t mode = 0;
};

// One parsed case, filled by parse_case() and read-only afterwards. A stream without a section
// keeps its empty expected text, so leaving out ">>> stderr" demands that nothing is written
// there. The has_ flags record that a section was given, which catches a second one.
struct Case {
  std::string name;
  int line = 0;
  std::vector<std::string> command;  // program alias, then the arguments
  std::string stdin_data;
  bool has_stdin = false;
  std::vector<InputEntry> inputs;  // in creation order
  std::vector<ModeSetting> modes;
  std::string expected_stdout, expected_stderr;
  bool has_stdout = false, has_stderr = false;
  std::map<std::string, std::string> expected_files;
  std::set<std::string> absent_files;
  // -1 until ">>> status" has been read; parse_case() uses that to see whether the closing section
  // has come.
  int status = -1;
};

// Null when the case makes no such entry. The pointer leads into `c.inputs` and does not survive
// adding another one.
const InputEntry* find_input(const Case& c, const std::string& name) {
  for (const InputEntry& e : c.inputs)
    if (e.name == name) return &e;
  return nullptr;
}

// ---------------------------------------------------------------- words

// {N*TEXT} stands for TEXT repeated N times, for long names and arguments.
bool expand_repeats(const std::string& word, std::string& out, std::string& err) {
  // "a{3*xy}" becomes "axyxyxy" and a count of 0 gives nothing. TEXT ends at the first "}", so it
  // cannot contain one. A brace that does not open this form, as in "{x}" or "{3}", is copied as
  // an ordinary character.
  out.clear();
  size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '{') {
      size_t j = i + 1, count = 0;
      bool too_big = false;
      while (j < word.size() && word[j] >= '0' && word[j] <= '9') {
        count = count * 10 + size_t(word[j++] - '0');
        // The count is held at the limit so that a long row of digits cannot overflow it;
        // `too_big` remembers that the real number was larger.
        if (count > max_expansion) too_big = true, count = max_expansion;
      }
      size_t close = j > i + 1 && j < word.size() && word[j] == '*' ? word.find('}', j + 1)
                                                                   : std::string::npos;
      if (close != std::string::npos) {
        std::string_view text(word.data() + j + 1, close - j - 1);
        // Dividing avoids the overflow that count * text.size() could have. The limit takes in
        // what the word already holds: with nothing before it, a TEXT of 4 bytes may be repeated
        // 16777216 times. An empty TEXT is let through here, as it would divide by zero.
        if (too_big || (!text.empty() && count > (max_expansion - out.size()) / text.size())) {
          err = "repetition '" + word.substr(i, close + 1 - i) + "' is too long";
          return false;
        }
        for (size_t k = 0; k < count; ++k) out.append(text);
        i = close + 1;
        continue;
      }
    }
    out += word[i++];
  }
  return true;
}

// Splits at spaces and tabs; '...' keeps spaces and may be empty.
bool split_words(std::string_view text, std::vector<std::string>& words, std::string& err) {
  words.clear();
  std::string word, expanded;
  bool in_word = false;
  // Ends the current word, if there is one. Repeats are expanded here, after the quotes are gone,
  // so '{2*a b}' is one word that becomes "a ba b".
  auto finish = [&] {
    if (!in_word) return true;
    if (!expand_repeats(word, expanded, err)) return false;
    words.push_back(expanded);
    word.clear();
    in_word = false;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      if (!finish()) return false;
      continue;
    }
    // Set before the quote is looked at, so that '' yields an empty word. Quoted and bare parts
    // that touch join up: a'b c'd is the single word "ab cd".
    in_word = true;
    if (c != '\'') {
      word += c;
      continue;
    }
    size_t close = text.find('\'', i + 1);
    if (close == std::string_view::npos) {
      err = "unterminated quote";
      return false;
    }
    word.append(text.substr(i + 1, close - i - 1));
    i = close;
  }
  return finish();
}

// ---------------------------------------------------------------- case file parser

struct CaseFile {
  std::string path;
  std::vector<std::string> lines;
  // The parsing functions share this as their cursor. A header is stepped over by whoever reads
  // it, and a body by take_body(), which stops at the next header or the end.
  size_t next = 0;     // index of the first line not yet read
  int error_line = 0;  // 0 when the error belongs to no line
  std::string error;
};

// Returns false in every case, so that callers can report and leave in one statement. The first
// error is kept, and the index from 0 becomes a line number from 1.
bool fail(CaseFile& cf, size_t index, const std::string& message) {
  if (cf.error.empty()) {
    cf.error_line = int(index) + 1;
    cf.error = message;
  }
  return false;
}

// The three markers are four characters long with their space, which is why callers cut a header
// with substr(4). "===" without the space is ordinary text.
bool is_header(std::string_view line) {
  return line.starts_with("<<< ") || line.starts_with(">>> ") || line.starts_with("=== ");
}

// A carriage return counts as blank, so files with CRLF line ends can still have empty lines
// between sections.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r") + 1 - b));
}

// A body runs up to the next header line; blank lines inside it are content.
std::pair<size_t, size_t> take_body(CaseFile& cf) {
  // The result is the half-open range [first, end) of line indexes, empty when a header follows at
  // once. Expected text with a line that starts like a header has to be written differently, for
  // example as hex.
  size_t first = cf.next;
  while (cf.next < cf.lines.size() && !is_header(cf.lines[cf.next])) ++cf.next;
  return {first, cf.next};
}

bool expect_no_body(CaseFile& cf, const std::string& after) {
  // The body is taken even though nothing is wanted from it, which leaves the cursor on the next
  // header. The first line that is not blank is the one reported.
  auto [first, end] = take_body(cf);
  for (size_t i = first; i < end; ++i)
    if (!is_blank(cf.lines[i]))
      return fail(cf, i, "unexpected text after " + after + "; only blank lines may follow it");
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes are pairs of hex digits parted by blanks, and "#" starts a comment, so "4f 0A # end" adds
// the bytes 0x4f and 0x0a. Line ends add nothing. "4f0a" is refused, since a token must have
// exactly two digits.
bool decode_hex(CaseFile& cf, size_t first, size_t end, std::string& out) {
  for (size_t i = first; i < end; ++i) {
    std::string_view line = cf.lines[i];
    line = line.substr(0, line.find('#'));
    size_t p = 0;
    for (;;) {
      p = line.find_first_not_of(" \t\r", p);
      if (p == std::string_view::npos) break;
      size_t q = std::min(line.find_first_of(" \t\r", p), line.size());
      std::string_view token = line.substr(p, q - p);
      if (token.size() != 2 || hex_digit(token[0]) < 0 || hex_digit(token[1]) < 0)
        return fail(cf, i, "bad hex byte '" + std::string(token) + "' (two hex digits expected)");
      out += char(hex_digit(token[0]) * 16 + hex_digit(token[1]));
      p = q;
    }
  }
  return true;
}

// Reads the lines up to the next header as the content of a stream or file. In the text encoding a
// line feed follows each line; noeol and repeat leave it off after the last. Blank lines before
// the next header are content too, so a separating blank line in a case file changes the expected
// bytes.
bool read_body(CaseFile& cf, Encoding enc, std::string& out) {
  auto [first, end] = take_body(cf);
  out.clear();
  if (enc == Encoding::hex) return decode_hex(cf, first, end, out);
  std::string expanded, err;
  for (size_t i = first; i < end; ++i) {
    if (enc == Encoding::repeat) {
      // \n stands for a line feed, so that repeated text can span lines.
      std::string line;
      for (size_t k = 0; k < cf.lines[i].size(); ++k) {
        // Done before the repeats are expanded, so "{3*ab\n}" makes three lines. A backslash at
        // the end of the line is compared with one character left and stays as it is.
        if (cf.lines[i].compare(k, 2, "\\n") == 0) {
          line += '\n';
          ++k;
        } else {
          line += cf.lines[i][k];
        }
      }
      if (!expand_repeats(line, expanded, err)) return fail(cf, i, err);
      out += expanded;
    } else {
      out += cf.lines[i];
    }
    // For lines "a" and "b", text gives "a\nb\n" and the other encodings that get here give
    // "a\nb".
    if (enc == Encoding::text || i + 1 < end) out += '\n';
  }
  return true;
}

bool header_words(CaseFile& cf, size_t index, std::vector<std::string>& words) {
  std::string err;
  if (!split_words(std::string_view(cf.lines[index]).substr(4), words, err))
    return fail(cf, index, err);
  if (words.empty()) return fail(cf, index, "section header without a kind");
  return true;
}

bool word_count(CaseFile& cf, size_t index, const std::vector<std::string>& words, size_t min,
                size_t max, const char* form) {
  if (words.size() < min || words.size() > max)
    return fail(cf, index, std::string("expected '") + form + "'");
  return true;
}

// The encoding word is optional and stands at position pos.
bool parse_encoding(CaseFile& cf, size_t index, const std::vector<std::string>& words,
                    size_t pos, Encoding& enc) {
  // Words beyond `pos` are not looked at, so the caller has to limit their number with
  // word_count() first.
  enc = Encoding::text;
  if (words.size() <= pos) return true;
  if (words[pos] == "noeol") enc = Encoding::noeol;
  else if (words[pos] == "hex") enc = Encoding::hex;
  else if (words[pos] == "repeat") enc = Encoding::repeat;
  else return fail(cf, index, "unknown encoding '" + words[pos] + "' (noeol, hex or repeat)");
  return true;
}

// Names stay inside the scratch directory; "." (the directory itself) only
// where allow_root says so.
bool scratch_name(CaseFile& cf, size_t index, const std::string& word, bool allow_root,
                  std::string& name) {
  // Normalising makes "./a", "b/../a" and "a/" the same name "a", which duplicate checks and the
  // comparison with the scanned tree depend on. Steps up that cannot be resolved end at the front,
  // so testing for ".." there is enough: "a/../../b" becomes "../b" and is refused, while "..b" is
  // a plain name. Nothing here looks at the disk.
  fs::path p = fs::path(word).lexically_normal();
  name = p.generic_string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (word.empty() || p.is_absolute())
    return fail(cf, index, "name '" + word + "' must be relative to the scratch directory");
  if (name == ".." || name.starts_with("../"))
    return fail(cf, index, "name '" + word + "' leads out of the scratch directory");
  if (name == "." && !allow_root)
    return fail(cf, index, "name '" + word + "' is the scratch directory itself");
  return true;
}

// Entries are created in the order of the case file, so a directory has to be declared before what
// lies in it. Checking the direct parent is enough: "a/b/c" needs "a/b", which was itself accepted
// after "a".
bool parent_declared(CaseFile& cf, size_t index, const Case& c, const std::string& name) {
  std::string parent = fs::path(name).parent_path().generic_string();
  if (parent.empty()) return true;
  const InputEntry* e = find_input(c, parent);
  if (e && e->is_dir) return true;
  return fail(cf, index, "directory '" + parent + "' must be made first with '<<< dir " +
                             parent + "'");
}

// Four octal digits at most, so the value cannot go above 07777. On false `mode` may hold a
// partial value.
bool parse_octal(const std::string& word, mode_t& mode) {
  if (word.empty() || word.size() > 4) return false;
  mode = 0;
  for (char ch : word) {
    if (ch < '0' || ch > '7') return false;
    mode = mode * 8 + mode_t(ch - '0');
  }
  return true;
}

// Handles "<<< NAME" and "<<< dir NAME". The parent and the uniqueness of the name are settled
// before the entry is stored, which lets make_inputs() create the list from front to back.
bool parse_input_entry(CaseFile& cf, size_t index, const std::vector<std::string>& w, Case& c) {
  bool is_dir = w[0] == "dir";
  if (is_dir ? !word_count(cf, index, w, 2, 2, "<<< dir NAME")
             : !word_count(cf, index, w, 1, 2, "<<< NAME [noeol|hex|repeat]"))
    return false;
  InputEntry e;
  e.is_dir = is_dir;
  Encoding enc = Encoding::text;
  if (!scratch_name(cf, index, w[is_dir ? 1 : 0], false, e.name) ||
      !parent_declared(cf, index, c, e.name) || (!is_dir && !parse_encoding(cf, index, w, 1, enc)))
    return false;
  if (find_input(c, e.name)) return fail(cf, index, "'" + e.name + "' is already made");
  if (is_dir ? !expect_no_body(cf, "'<<< dir'") : !read_body(cf, enc, e.data)) return false;
  c.inputs.push_back(std::move(e));
  return true;
}

// The first word selects the kind, so "stdin", "mode" and "dir" are not read as file names. A file
// of such a name can be written with a path: "<<< ./dir" is normalised to an ordinary file called
// "dir".
bool parse_input(CaseFile& cf, size_t index, Case& c) {
  std::vector<std::string> w;
  if (!header_words(cf, index, w)) return false;
  if (w[0] == "stdin") {
    Encoding enc;
    if (!word_count(cf, index, w, 1, 2, "<<< stdin [noeol|hex|repeat]") ||
        !parse_encoding(cf, index, w, 1, enc))
      return false;
    if (c.has_stdin) return fail(cf, index, "second '<<< stdin' in this case");
    c.has_stdin = true;
    return read_body(cf, enc, c.stdin_data);
  }
  if (w[0] == "mode") {
    ModeSetting m;
    if (!word_count(cf, index, w, 3, 3, "<<< mode NAME OCTAL") ||
        !scratch_name(cf, index, w[1], true, m.name))
      return false;
    // The scratch directory itself may be given a mode as well. Other names must have been
    // declared above this line.
    if (m.name != "." && !find_input(c, m.name))
      return fail(cf, index, "'<<< mode' names '" + m.name + "', which this case does not make");
    if (!parse_octal(w[2], m.mode) || m.mode > 07777)
      return fail(cf, index, "bad permission bits '" + w[2] + "' (octal, at most 7777)");
    c.modes.push_back(m);
    return expect_no_body(cf, "'<<< mode'");
  }
  return parse_input_entry(cf, index, w, c);
}

bool parse_expected_stream(CaseFile& cf, size_t index, const std::vector<std::string>& w,
                           Case& c) {
  // One function serves both streams; the reference picks the flag that belongs to the stream
  // named.
  bool out = w[0] == "stdout";
  bool& seen = out ? c.has_stdout : c.has_stderr;
  Encoding enc;
  if (!word_count(cf, index, w, 1, 2, out ? ">>> stdout [noeol|hex|repeat]" : ">>> stderr [noeol|hex|repeat]") ||
      !parse_encoding(cf, index, w, 1, enc))
    return false;
  if (seen) return fail(cf, index, "second '>>> " + w[0] + "' in this case");
  seen = true;
  return read_body(cf, enc, out ? c.expected_stdout : c.expected_stderr);
}

// A name can be expected as a file or as absent, not both and not twice. Its directory need not be
// declared, since the program under test may be the one that makes it.
bool parse_expected_file(CaseFile& cf, size_t index, const std::vector<std::string>& w, Case& c) {
  bool absent = w[0] == "nofile";
  std::string name;
  Encoding enc = Encoding::text;
  if (absent ? !word_count(cf, index, w, 2, 2, ">>> nofile NAME")
             : !word_count(cf, index, w, 2, 3, ">>> file NAME [noeol|hex|repeat]"))
    return false;
  if (!scratch_name(cf, index, w[1], false, name) ||
      (!absent && !parse_encoding(cf, index, w, 2, enc)))
    return false;
  if (c.expected_files.count(name) || c.absent_files.count(name))
    return fail(cf, index, "'" + name + "' is already expected");
  if (absent) {
    c.absent_files.insert(name);
    return expect_no_body(cf, "'>>> nofile'");
  }
  return read_body(cf, enc, c.expected_files[name]);
}

bool parse_expectation(CaseFile& cf, size_t index, Case& c) {
  std::vector<std::string> w;
  if (!header_words(cf, index, w)) return false;
  if (w[0] == "stdout" || w[0] == "stderr") return parse_expected_stream(cf, index, w, c);
  if (w[0] == "file" || w[0] == "nofile") return parse_expected_file(cf, index, w, c);
  if (w[0] != "status") return fail(cf, index, "unknown section '>>> " + w[0] + "'");
  // The mix of a string and a literal makes a temporary string, which the reference keeps alive
  // until the function ends. A wrong number of words becomes an empty text and is refused below.
  const std::string& n = w.size() == 2 ? w[1] : "";
  // The length and the digits are tested before stoi(), which throws on text that is no number or
  // too large. "007" is accepted as 7, "256" is not.
  if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(n) > 255)
    return fail(cf, index, "expected '>>> status N' with N from 0 to 255");
  c.status = std::stoi(n);
  return expect_no_body(cf, "'>>> status'");
}

// Blank lines may stand between the case name and the command. When the file ends before a
// command, the case header is the line blamed, since there is no later one to point at.
bool parse_command(CaseFile& cf, size_t case_index, Case& c) {
  while (cf.next < cf.lines.size() && is_blank(cf.lines[cf.next])) ++cf.next;
  if (cf.next == cf.lines.size() || !cf.lines[cf.next].starts_with("$ "))
    return fail(cf, cf.next == cf.lines.size() ? case_index : cf.next,
                "expected '$ PROGRAM ARGUMENT...' after the case name");
  size_t index = cf.next++;
  std::string err;
  if (!split_words(std::string_view(cf.lines[index]).substr(2), c.command, err))
    return fail(cf, index, err);
  // The callers that use command[0] rely on this check.
  if (c.command.empty() || c.command[0].empty())
    return fail(cf, index, "no program after '$'");
  // Also moves the cursor to a header or the end, which the section loop in parse_case() counts
  // on.
  return expect_no_body(cf, "the command line");
}

// Expects the cursor on a "=== " line and leaves it on the next one or at the end of the file. The
// command comes first, then the sections, then ">>> status" as the closing mark.
bool parse_case(CaseFile& cf, Case& c) {
  size_t index = cf.next++;
  c.line = int(index) + 1;
  c.name = trim(std::string_view(cf.lines[index]).substr(4));
  if (c.name.empty()) return fail(cf, index, "case without a name");
  if (!parse_command(cf, index, c)) return false;
  while (cf.next < cf.lines.size() && !cf.lines[cf.next].starts_with("=== ")) {
    size_t h = cf.next++;
    // Once the status is set, a further section is an error. This finds a case whose "=== " line
    // was forgotten, since its sections would otherwise join the case before.
    if (c.status >= 0) return fail(cf, h, "'>>> status' must be the last section of a case");
    // Section parsers stop at a header or the end, and "=== " ends the loop, so what is not "<<< "
    // here is ">>> ".
    bool ok = cf.lines[h].starts_with("<<< ") ? parse_input(cf, h, c) : parse_expectation(cf, h, c);
    if (!ok) return false;
  }
  if (c.status < 0) return fail(cf, index, "case does not end with '>>> status N'");
  return true;
}

// Appends to `lines`. A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two
// lines.
void split_lines(const std::string& text, std::vector<std::string>& lines) {
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    lines.emplace_back(text, p, nl - p);
    p = nl + 1;
  }
}

// Parsing stops at the first error. `cases` may hold earlier cases by then, and main() skips them
// along with the file. An unreadable file or one without cases leaves error_line at 0, as there is
// no line to name.
bool load_case_file(CaseFile& cf, std::vector<Case>& cases) {
  std::string text;
  if (!read_file(cf.path, text)) {
    cf.error = strf("cannot read the file: %s", std::strerror(errno));
    return false;
  }
  split_lines(text, cf.lines);
  // Comments are possible just here, ahead of the first case. Further down a line with "#" belongs
  // to a body, where it is content, or is refused as text out of place.
  for (; cf.next < cf.lines.size() && !cf.lines[cf.next].starts_with("=== "); ++cf.next)
    if (!is_blank(cf.lines[cf.next]) && cf.lines[cf.next][0] != '#')
      return fail(cf, cf.next, "text before the first case (comments start with '#')");
  std::set<std::string> names;
  while (cf.next < cf.lines.size()) {
    Case c;
    if (!parse_case(cf, c)) return false;
    // Names are unique within one file. The index is the header's line less one, because fail()
    // adds one again.
    if (!names.insert(c.name).second) return fail(cf, size_t(c.line - 1), "duplicate case name");
    cases.push_back(std::move(c));
  }
  if (cases.empty()) cf.error = "the file holds no case";
  return !cases.empty();
}

// ---------------------------------------------------------------- running

struct Outcome {
  std::string cannot_start;  // why the program did not run, if it did not
  bool timed_out = false;
  // Stays at -1 when a signal ended the program or it did not start.
  int status = -1;  // exit status, when it exited
  int signal = 0;   // the signal that killed it, when one did
};

// What the child tells the parent through the report pipe before dying.
struct StartFailure {
  // The step that failed: 1 for redirecting the streams, 2 for entering the directory, 3 for
  // execv(). 0 means none so far.
  int step;
  int error;
};

// Runs in the child after fork() and does not return. Each step is tried if the ones before it
// worked, and the first failure is sent through `report` with its errno. dup2() makes copies
// without the close-on-exec flag, so streams 0 to 2 survive execv() while the descriptors they
// came from are closed by it.
[[noreturn]] void start_child(const char* program, char* const* argv, const char* dir,
                              const int fds[3], int report) {
  // Own process group, so that a hang can be killed with all it started.
  ::setpgid(0, 0);
  StartFailure f{0, 0};
  for (int i = 0; i < 3 && f.step == 0; ++i)
    if (::dup2(fds[i], i) < 0) f = {1, errno};
  if (f.step == 0 && ::chdir(dir) != 0) f = {2, errno};
  if (f.step == 0) {
    ::execv(program, argv);
    // Reached when execv() fails, since a successful call does not come back.
    f = {3, errno};
  }
  ssize_t ignored = ::write(report, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

// Step 3 names the program, as a wrong path is then the likely cause; the other steps concern the
// runner's own files.
std::string start_failure_text(const StartFailure& f, const std::string& program) {
  const char* what = f.step == 1 ? "cannot redirect the standard streams"
                     : f.step == 2 ? "cannot enter the scratch directory"
                                   : "cannot execute";
  return strf("%s %s: %s", what, f.step == 3 ? program.c_str() : "", std::strerror(f.error));
}

// Polls rather than blocking so that a hang ends at the deadline.
bool wait_with_timeout(pid_t pid, double timeout, int& status, bool& timed_out) {
  using namespace std::chrono;
  // The steady clock is used so that setting the system time neither cuts a run short nor extends
  // it.
  auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(timeout));
  auto pause = microseconds(500);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // The child is looked at before the clock, so a program that has ended by the time of the last
    // look is not counted as hanging.
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (steady_clock::now() >= deadline) {
      timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      // After the kill a blocking wait is enough, and it is needed to collect the child. `status`
      // then describes the kill, but `timed_out` makes judge() report a hang instead.
      while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
      return true;
    }
    std::this_thread::sleep_for(pause);
    // Waits of 0.5, 1, 2 ms and so on up to 50 ms: short programs are noticed quickly and long
    // ones cost little to watch.
    pause = std::min(pause * 2, microseconds(50000));
  }
}

// Runs one program with its streams tied to the files stdin, stdout and stderr in `io`; stdin must
// exist already. Everything opened here is close-on-exec, so the program does not inherit it.
// `args` starts with the alias, which the program sees as argv[0], while `program` is the path
// executed.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& work, const fs::path& io, double timeout) {
  Outcome o;
  Fd in(::open((io / "stdin").c_str(), O_RDONLY | O_CLOEXEC));
  Fd out(::open((io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Fd err(::open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  int pipe_fds[2];
  if (in.fd < 0 || out.fd < 0 || err.fd < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    o.cannot_start = strf("cannot set up the standard streams: %s", std::strerror(errno));
    return o;
  }
  Fd report_in(pipe_fds[0]), report_out(pipe_fds[1]);
  std::vector<char*> argv;
  // The pointers lead into `args`, which outlives the child's use of them; execv() does not write
  // through them.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const int fds[3] = {in.fd, out.fd, err.fd};
  pid_t pid = ::fork();
  if (pid == 0) start_child(program.c_str(), argv.data(), work.c_str(), fds, report_out.fd);
  if (pid < 0) {
    o.cannot_start = strf("cannot fork: %s", std::strerror(errno));
    return o;
  }
  ::setpgid(pid, pid);  // also here, so the group exists before any kill
  // The parent's copy of the write end must go before the read below. While it is open the pipe
  // has a writer, and the read would not end after a successful start.
  report_out.reset();
  StartFailure f{0, 0};
  ssize_t got;
  // Waits until the child has started or failed. A successful execv() closes the last write end
  // and gives 0 bytes; a failure gives a whole StartFailure. An interrupted read is repeated.
  while ((got = ::read(report_in.fd, &f, sizeof f)) < 0 && errno == EINTR) {
  }
  int status = 0;
  if (!wait_with_timeout(pid, timeout, status, o.timed_out)) {
    o.cannot_start = strf("cannot wait for the program: %s", std::strerror(errno));
    return o;
  }
  ::kill(-pid, SIGKILL);  // whatever the program left running in the background
  // Tested first: after a failed start the child exits with 127, which would otherwise look like
  // the program's own status.
  if (got == sizeof f) o.cannot_start = start_failure_text(f, program);
  else if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  else if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  return o;
}

struct SignalName {
  int number;
  const char* name;
};
constexpr SignalName signal_names[] = {
    {SIGABRT, "SIGABRT"}, {SIGALRM, "SIGALRM"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGHUP, "SIGHUP"},   {SIGILL, "SIGILL"},   {SIGINT, "SIGINT"},   {SIGKILL, "SIGKILL"},
    {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"}, {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"},
    {SIGTRAP, "SIGTRAP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
};

// A number missing from the table keeps the text "unknown signal", next to the number and the
// system's description.
std::string signal_text(int sig) {
  const char* name = "unknown signal";
  for (const SignalName& s : signal_names)
    if (s.number == sig) name = s.name;
  return strf("killed by signal %d (%s: %s)", sig, name, ::strsignal(sig));
}

// ---------------------------------------------------------------- comparing

using Problems = std::vector<std::string>;

// Printable ASCII with line feeds, tabs and carriage returns. Bytes from 0x80 up are not text
// here, so a difference close to UTF-8 characters is shown in hex.
bool is_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t' || c == '\r';
  });
}

// The result stays on one line of printable ASCII. Quotes and backslashes are escaped too, so a
// real line feed, shown as \n, cannot be confused with a backslash followed by n, shown as \\n.
std::string escaped(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: out += c >= 0x20 && c < 0x7f ? std::string(1, ch) : strf("\\x%02x", c);
    }
  }
  return out;
}

// How much of the data around the first difference a report shows.
constexpr size_t text_before = 30, text_after = 40, hex_before = 8, hex_after = 16;

// The opening is 4 characters after a cut and 1 at the start of the data. compare() adds the same
// numbers to place its caret, so the two have to change together.
std::string text_window(std::string_view data, size_t from, size_t to) {
  std::string s = from > 0 ? "...\"" : "\"";
  s += escaped(data.substr(from, to - from)) + "\"";
  return s + (to < data.size() ? "..." : " (end)");
}

// The byte at `off` stands in brackets, as in "from byte 2: 41 [42] 43 (end)" for an `off` of 3.
// When the data ends at or before `off`, no byte is marked.
std::string hex_window(std::string_view data, size_t from, size_t to, size_t off) {
  std::string s = strf("from byte %zu:", from);
  for (size_t i = from; i < to; ++i)
    s += strf(i == off ? " [%02x]" : " %02x", static_cast<unsigned char>(data[i]));
  return s + (to < data.size() ? " ..." : " (end)");
}

// Adds nothing to `p` when the two are equal, which compare_stream() relies on to notice a
// difference. Otherwise it reports the first differing byte, with quoted text if the surroundings
// of both sides are text and with hex bytes if not.
void compare(Problems& p, const std::string& what, const std::string& expected,
             const std::string& actual) {
  if (expected == actual) return;
  // The form with both end iterators stops at the shorter string, so when one is a prefix of the
  // other, `off` is the shorter length.
  size_t off = size_t(std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end())
                          .first - expected.begin());
  // Subtracting the smaller of the two keeps this from going below 0: a difference at byte 10
  // starts the window at 0, one at byte 100 at 70.
  size_t from = off - std::min(off, text_before);
  std::string_view e = std::string_view(expected).substr(from, off - from + text_after);
  std::string_view a = std::string_view(actual).substr(from, off - from + text_after);
  if (is_text(e) && is_text(a)) {
    size_t line = 1 + size_t(std::count(expected.begin(), expected.begin() + long(off), '\n'));
    size_t line_start = expected.rfind('\n', off == 0 ? 0 : off - 1);
    size_t column = off == 0 || line_start == std::string::npos ? off + 1 : off - line_start;
    p.push_back(strf("%s differs at byte %zu (line %zu, column %zu): expected %zu bytes, got %zu",
                     what.c_str(), off, line, column, expected.size(), actual.size()));
    size_t end_e = std::min(expected.size(), off + text_after);
    size_t end_a = std::min(actual.size(), off + text_after);
    p.push_back("  expected: " + text_window(expected, from, end_e));
    p.push_back("  actual:   " + text_window(actual, from, end_a));
    // Twelve is the width of both labels, "  expected: " and "  actual:   ". The text before the
    // difference is equal on both sides, and it is measured after escaping because a line feed
    // takes two columns there. So the caret fits both lines above.
    size_t caret = 12 + (from > 0 ? 4 : 1) + escaped(expected.substr(from, off - from)).size();
    p.push_back(std::string(caret, ' ') + "^");
    return;
  }
  p.push_back(strf("%s differs at byte %zu: expected %zu bytes, got %zu", what.c_str(), off,
                   expected.size(), actual.size()));
  size_t hfrom = off - std::min(off, hex_before);
  p.push_back("  expected " + hex_window(expected, hfrom, std::min(expected.size(), off + hex_after), off));
  p.push_back("  actual   " + hex_window(actual, hfrom, std::min(actual.size(), off + hex_after), off));
}

// Sanitizer and crash reports land on stderr; show their start.
void show_head(Problems& p, const std::string& what, const std::string& data) {
  // Bounded in bytes, lines and width, so a flood of output cannot bury the report. The width is
  // cut before escaping, so a shown line can be longer than that.
  constexpr size_t max_lines = 12, max_width = 160;
  std::vector<std::string> lines;
  split_lines(data.substr(0, 4096), lines);
  p.push_back(what + " begins:");
  for (size_t i = 0; i < lines.size() && i < max_lines; ++i)
    p.push_back("  | " + escaped(std::string_view(lines[i]).substr(0, max_width)));
}

void compare_stream(Problems& p, const char* what, const std::string& expected,
                    const fs::path& path) {
  std::string actual;
  if (!read_file(path, actual)) {
    p.push_back(strf("cannot read the captured %s: %s", what, std::strerror(errno)));
    return;
  }
  // A larger count afterwards means that compare() found a difference.
  size_t before = p.size();
  compare(p, what, expected, actual);
  if (p.size() > before && !actual.empty() && std::string_view(what) == "stderr" &&
      is_text(std::string_view(actual).substr(0, 4096)))
    show_head(p, "actual stderr", actual);
}

// ---------------------------------------------------------------- scratch tree

const char* kind_name(fs::file_type t) {
  switch (t) {
    case fs::file_type::regular: return "file";
    case fs::file_type::directory: return "directory";
    case fs::file_type::symlink: return "symbolic link";
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::socket: return "socket";
    case fs::file_type::block:
    case fs::file_type::character: return "device";
    default: return "entry";
  }
}

// Every entry below root by its relative name; symbolic links are not followed.
void scan_tree(const fs::path& root, const std::string& prefix,
               std::map<std::string, fs::file_type>& found, Problems& p) {
  // The names built here are relative to the root, such as "sub/a.txt", and directories are
  // recorded as well as entered. A scan that breaks off is itself a problem, since files missed by
  // it would look as if they did not exist.
  std::error_code ec;
  fs::path dir = prefix.empty() ? root : root / prefix;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = prefix.empty() ? it->path().filename().string()
                                      : prefix + "/" + it->path().filename().string();
    // A link is recorded as a link, not as what it points to, so a loop of links cannot trap the
    // recursion.
    fs::file_type t = it->symlink_status(ec).type();
    found[name] = t;
    if (t == fs::file_type::directory) scan_tree(root, name, found, p);
  }
  if (ec) p.push_back("cannot scan '" + (prefix.empty() ? "." : prefix) + "': " + ec.message());
}

void check_expected_files(const Case& c, const fs::path& work,
                          const std::map<std::string, fs::file_type>& found, Problems& p) {
  for (const auto& [name, expected] : c.expected_files) {
    // The scan result is asked before the file is opened, so a link, a fifo or a directory in
    // place of the file is named as such and not read.
    auto it = found.find(name);
    std::string actual;
    if (it == found.end())
      p.push_back("file '" + name + "' does not exist after the run");
    else if (it->second != fs::file_type::regular)
      p.push_back("'" + name + "' is a " + kind_name(it->second) + ", not a file");
    else if (!read_file(work / name, actual))
      p.push_back("cannot read '" + name + "': " + std::strerror(errno));
    else
      compare(p, "file '" + name + "'", expected, actual);
  }
  // lstat() looks at the entry itself, so a dangling link also counts as existing.
  struct stat st;
  for (const std::string& name : c.absent_files)
    if (::lstat((work / name).c_str(), &st) == 0)
      p.push_back("'" + name + "' exists after the run but must not");
}

// A created or changed file that the case does not expect is a fault.
void check_unlisted_files(const Case& c, const fs::path& work,
                          const std::map<std::string, fs::file_type>& found, Problems& p) {
  // Names listed in the case are left to check_expected_files(), and directories made by the run
  // are accepted. What remains has to be an input file with its bytes unchanged.
  for (const auto& [name, type] : found) {
    if (type == fs::file_type::directory || c.expected_files.count(name) ||
        c.absent_files.count(name))
      continue;
    const InputEntry* in = find_input(c, name);
    std::string data;
    if (type != fs::file_type::regular) {
      p.push_back(std::string("unexpected ") + kind_name(type) + " '" + name + "' after the run");
    } else if (!read_file(work / name, data)) {
      p.push_back("cannot read '" + name + "': " + std::strerror(errno));
    } else if (!in || in->is_dir) {
      // Short text is quoted in the message, which often tells what the file is without a second
      // run with --keep.
      std::string shown = data.size() <= 60 && is_text(data) ? ": \"" + escaped(data) + "\"" : "";
      p.push_back(strf("unexpected file '%s' (%zu byte%s%s) created by the run; list it with "
                       "'>>> file %s'", name.c_str(), data.size(), data.size() == 1 ? "" : "s",
                       shown.c_str(), name.c_str()));
    } else if (data != in->data) {
      p.push_back("input file '" + name + "' was changed by the run; list it with '>>> file " +
                  name + "'");
    }
  }
  // Covers the other direction: inputs that have gone. One that the case lists as a file or as
  // absent is already dealt with.
  for (const InputEntry& in : c.inputs)
    if (!found.count(in.name) && !c.expected_files.count(in.name) && !c.absent_files.count(in.name))
      p.push_back("input '" + in.name + "' was removed by the run; list it with '>>> nofile " +
                  in.name + "'");
}

bool make_inputs(const Case& c, const fs::path& io, const fs::path& work, Problems& p) {
  // Written even when the case gives no stdin, since run_program() opens this file in any case;
  // the program then reads end of file at once.
  if (!write_file(io / "stdin", c.stdin_data)) {
    p.push_back(strf("cannot write the standard input: %s", std::strerror(errno)));
    return false;
  }
  for (const InputEntry& e : c.inputs) {
    fs::path path = work / e.name;
    // The order of `inputs` puts a directory ahead of its contents, so the parent exists when an
    // entry is made.
    bool ok = e.is_dir ? ::mkdir(path.c_str(), 0755) == 0 : write_file(path, e.data);
    if (!ok) {
      p.push_back("cannot make input '" + e.name + "': " + std::strerror(errno));
      return false;
    }
  }
  // After all entries, so that a read-only directory still gets its files.
  for (const ModeSetting& m : c.modes)
    if (::chmod((work / m.name).c_str(), m.mode) != 0) {
      p.push_back("cannot set the mode of '" + m.name + "': " + std::strerror(errno));
      return false;
    }
  return true;
}

// ---------------------------------------------------------------- one case

struct Options {
  // Maps the alias used after "$" in a case to an absolute path.
  std::map<std::string, std::string> programs;
  bool keep = false;
  double timeout = 30;
  // Matched as a part of the case name. Empty matches all cases.
  std::string filter;
  std::vector<std::string> files;
  // Runs each case with messages again in the gnu and the json format and
  // checks them against the case's default ones, instead of running it as is.
  bool formats = false;
};

// A case of the assembler or the disassembler that expects messages and
// does not choose their format itself.
bool has_messages(const Case& c) {
  // command[0] exists because parse_command() refuses a case without a program.
  if (c.command[0] != "assembler" && c.command[0] != "disassembler") return false;
  for (const std::string& w : c.command)
    if (w.starts_with("--diagnostics=")) return false;
  return c.has_stderr && !c.expected_stderr.empty();
}

// Adds to `p` what the run got wrong. A program that did not start or had to be killed ends the
// judgement at once; otherwise status, streams and files are all checked, so one report shows the
// differences together. With a `style`, stderr goes to the format check with the case's expected
// text as the default messages, while the rest is judged as usual.
void judge(const Case& c, const Outcome& o, const Options& opt, const fs::path& io,
           const fs::path& work, const message_style* style, Problems& p) {
  if (!o.cannot_start.empty()) {
    p.push_back(o.cannot_start);
    return;
  }
  if (o.timed_out) {
    p.push_back(strf("hangs: still running after %g s, killed", opt.timeout));
    return;
  }
  // A killed program has no exit status, so the two are reported as alternatives.
  if (o.signal) p.push_back(signal_text(o.signal));
  else if (o.status != c.status) p.push_back(strf("exit status %d, expected %d", o.status, c.status));
  compare_stream(p, "stdout", c.expected_stdout, io / "stdout");
  if (!style) {
    compare_stream(p, "stderr", c.expected_stderr, io / "stderr");
  } else if (std::string actual; !read_file(io / "stderr", actual)) {
    p.push_back(strf("cannot read the captured stderr: %s", std::strerror(errno)));
  } else {
    for (const std::string& problem : check_message_formats(c.command[0], assembler_source_name(c.command), *style,
                                                            c.expected_stderr, actual))
      p.push_back("stderr: " + problem);
  }
  std::map<std::string, fs::file_type> found;
  open_up(work);  // a directory the run locked must not hide its files
  scan_tree(work, "", found, p);
  check_expected_files(c, work, found, p);
  check_unlisted_files(c, work, found, p);
}

// `style`: the run with --diagnostics in that style, its messages checked
// against the case's default ones.
bool run_case(const Options& opt, const std::string& file, const Case& c, const message_style* style = nullptr) {
  // An empty list at the end is a pass. The steps below form one chain of else branches, so after
  // a failed preparation the later steps are skipped and the result is still printed.
  Problems p;
  TempDir dir;
  std::string err;
  // The scratch directory is work/; the standard streams sit beside it.
  fs::path work;
  if (!make_temp_dir(dir, err)) {
    p.push_back(err);
  } else if (work = dir.path / "work"; ::mkdir(work.c_str(), 0755) != 0) {
    p.push_back(strf("cannot make the scratch directory: %s", std::strerror(errno)));
  } else if (make_inputs(c, dir.path, work, p)) {
    auto prog = opt.programs.find(c.command[0]);
    if (prog == opt.programs.end()) {
      p.push_back("no program is given for '" + c.command[0] + "'; give one with --prog " +
                  c.command[0] + "=PATH");
    } else {
      // A copy, because the option is added for this run alone. It goes in after the program name,
      // ahead of the case's own arguments.
      std::vector<std::string> command = c.command;
      if (style)
        command.insert(command.begin() + 1,
                       *style == message_style::gnu ? "--diagnostics=gnu" : "--diagnostics=json");
      Outcome o = run_program(prog->second, command, work, dir.path, opt.timeout);
      judge(c, o, opt, dir.path, work, style, p);
    }
  }
  // Added when something else has failed, so the hint cannot turn a passing case into a failing
  // one.
  if (!p.empty() && !c.modes.empty() && ::geteuid() == 0)
    p.push_back("note: running as root, so permission bits from '<<< mode' deny nothing");
  std::printf("%s  %s:%d: %s%s\n", p.empty() ? "PASS" : "FAIL", file.c_str(), c.line, c.name.c_str(),
              !style ? "" : *style == message_style::gnu ? " [gnu]" : " [json]");
  for (const std::string& line : p) std::printf("      %s\n", line.c_str());
  // Applies to passing cases too. Without a path the temporary directory was not made, and there
  // is nothing to keep.
  if (opt.keep && !dir.path.empty()) {
    dir.keep = true;
    std::printf("      kept in %s\n", dir.path.c_str());
  }
  return p.empty();
}

// ---------------------------------------------------------------- command line

void usage(FILE* f) {
  std::fprintf(f,
               "usage: e2e_runner [--prog NAME=PATH]... [--keep] [--timeout SECONDS]\n"
               "                  [--filter TEXT] [--formats] CASE-FILE...\n");
}

bool set_option(std::string_view name, const std::string& value, Options& opt) {
  if (name == "--prog") {
    // The first "=" parts name and path, so the path may contain others. "sh=/bin/sh" gives the
    // alias "sh" and sets PROG_SH; an empty name or path is refused.
    size_t eq = value.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == value.size()) {
      std::fprintf(stderr, "e2e_runner: --prog wants NAME=PATH, not '%s'\n", value.c_str());
      return false;
    }
    // Absolute, because the program starts in the scratch directory.
    const std::string alias = value.substr(0, eq);
    opt.programs[alias] = fs::absolute(value.substr(eq + 1)).lexically_normal().string();
    // A case run through `sh` reaches the other programs as $PROG_<ALIAS>.
    std::string var = "PROG_";
    for (char ch : alias) var += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ::setenv(var.c_str(), opt.programs[alias].c_str(), 1);
  } else if (name == "--timeout") {
    char* end = nullptr;
    opt.timeout = std::strtod(value.c_str(), &end);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // along with 0, negative and too large values. A rest after the number, as in "5s", is refused
    // as well.
    if (value.empty() || *end || !(opt.timeout > 0 && opt.timeout <= max_timeout)) {
      std::fprintf(stderr, "e2e_runner: bad --timeout '%s'\n", value.c_str());
      return false;
    }
  } else {
    // parse_options() passes three names to this function, so what is left is --filter.
    opt.filter = value;
  }
  return true;
}

bool parse_options(int argc, char** argv, Options& opt) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Both "--timeout=5" and "--timeout 5" are accepted: without "=", find() gives npos and the
    // name is the whole argument. Options without a value are compared as a whole, so "--keep=1"
    // is unknown.
    std::string_view name = a.substr(0, a.find('='));
    // After "--" everything is a case file, even with a leading dash. An empty argument and a lone
    // "-" are taken as file names too.
    if (only_files || a.empty() || a[0] != '-' || a == "-") {
      opt.files.emplace_back(a);
    } else if (a == "--") {
      only_files = true;
    } else if (a == "--keep") {
      opt.keep = true;
    } else if (a == "--formats") {
      opt.formats = true;
    } else if (name == "--prog" || name == "--timeout" || name == "--filter") {
      // Equal sizes mean that the value is the next argument, which must exist before argv[++i]
      // reads it. "--filter=" is a value too, the empty one.
      if (name.size() == a.size() && i + 1 == argc) {
        std::fprintf(stderr, "e2e_runner: %s wants a value\n", argv[i]);
        return false;
      }
      std::string value(name.size() < a.size() ? a.substr(name.size() + 1) : argv[++i]);
      if (!set_option(name, value, opt)) return false;
    } else {
      std::fprintf(stderr, "e2e_runner: unknown option '%s'\n", argv[i]);
      return false;
    }
  }
  if (opt.files.empty()) std::fprintf(stderr, "e2e_runner: no case file given\n");
  return !opt.files.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for ahead of the real parsing, so --help works even beside wrong options or without a
  // case file.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help") {
      usage(stdout);
      return 0;
    }
  Options opt;
  if (!parse_options(argc, argv, opt)) {
    usage(stderr);
    // 2 is for a wrong command line; 1 is for failed cases or unusable case files.
    return 2;
  }
  // Descriptors 0 to 2 must be taken, or a redirection could land on one.
  for (int fd = 0; fd < 3; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  int passed = 0, failed = 0;
  bool bad_file = false;
  for (const std::string& path : opt.files) {
    CaseFile cf;
    cf.path = path;
    std::vector<Case> cases;
    // A file that does not parse runs none of its cases, but the files after it are still tried.
    // It makes the exit status 1 even when no case failed.
    if (!load_case_file(cf, cases)) {
      if (cf.error_line > 0) std::printf("%s:%d: error: %s\n", path.c_str(), cf.error_line, cf.error.c_str());
      else std::printf("%s: error: %s\n", path.c_str(), cf.error.c_str());
      bad_file = true;
      continue;
    }
    for (const Case& c : cases) {
      if (c.name.find(opt.filter) == std::string::npos) continue;
      if (!opt.formats) {
        ++(run_case(opt, path, c) ? passed : failed);
        continue;
      }
      // With --formats, a case without messages to compare is passed over and counted neither as
      // passed nor as failed.
      if (!has_messages(c)) continue;
      // The two runs are counted separately, so one case can add 2 to the totals.
      for (const message_style style : {message_style::gnu, message_style::json})
        ++(run_case(opt, path, c, &style) ? passed : failed);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed > 0 || bad_file ? 1 : 0;
}
