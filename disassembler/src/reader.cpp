// Container readers: each checks its format's layout as the writer makes it
// and names every difference, then hands on what it could read.
#include "disassembler.h"

#include "output_layout.h"
#include "reloc_types.h"
#include "safe_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string_view>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- messages -------------------------------------------------------------

namespace {

// Builds the complete line, line feed included, and hands it to stderr in one call. The argument
// list is used up here, so a caller cannot format from it a second time.
void report_line(message_format format, bool is_problem, const message_place& where, const char* fmt, std::va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    const std::string lines = where.line != 0 ? std::to_string(where.line) : std::string();
    // Names and text from input files may hold escape sequences.
    std::string line;
    switch (format) {
    case message_format::plain:
        line = ostrel::printable(where.file + (where.line != 0 ? " line " + lines : "") + ": " +
                                 (is_problem ? "" : "warning: ") + text);
        break;
    case message_format::gnu:
        line = ostrel::printable(where.file + (where.line != 0 ? ":" + lines + ":1" : "") + ": " +
                                 (is_problem ? "error: " : "warning: ") + text);
        break;
    case message_format::json: {
        // A line is at fault as a whole: from its start to the next one's.
        const std::uint64_t end_line = where.line != 0 ? where.line + 1 : 0;
        line = "{\"file\":" + (where.is_file ? ostrel::json_string(ostrel::printable(where.file)) : "null") +
               ",\"line\":" + std::to_string(where.line) + ",\"column\":" + (where.line != 0 ? "1" : "0") +
               ",\"end_line\":" + std::to_string(end_line) + ",\"end_column\":" + (where.line != 0 ? "1" : "0") +
               ",\"severity\":\"" + (is_problem ? "error" : "warning") +
               "\",\"message\":" + ostrel::json_string(ostrel::printable(text)) + ",\"notes\":[]}";
        break;
    }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void reporter::problem(const message_place& where, const char* fmt, ...)
{
    // Counted ahead of the quiet test, so a silent reporter still tells whether there were
    // problems.
    ++problems_;
    if (quiet)
        return;
    std::va_list args;
    va_start(args, fmt);
    report_line(format, true, where, fmt, args);
    va_end(args);
}

// Leaves the problem count alone, so a warning does not change the exit status.
void reporter::warning(const message_place& where, const char* fmt, ...)
{
    if (quiet)
        return;
    std::va_list args;
    va_start(args, fmt);
    report_line(format, false, where, fmt, args);
    va_end(args);
}

// ---- settings -------------------------------------------------------------

byte_order host_order()
{
    // The low byte is 01, so finding it first in memory means a little-endian host.
    const std::uint16_t probe = 0x0201;
    unsigned char b[2];
    std::memcpy(b, &probe, 2);
    return b[0] == 0x01 ? byte_order::little : byte_order::big;
}

// Returns false for an unknown keyword and leaves the settings as they were. A known one sets the
// order, with "reverse" meaning the opposite of the host's.
bool apply_format_keyword(read_settings& settings, const char* keyword)
{
    const byte_order host = host_order();
    const byte_order other = host == byte_order::big ? byte_order::little : byte_order::big;
    const target_keyword* k = find_target(keyword);
    if (!k)
        return false;
    settings.order_given = true;
    settings.order = k->order == target_order::big      ? byte_order::big
                     : k->order == target_order::little ? byte_order::little
                     : k->order == target_order::reverse ? other
                                                         : host;
    // A target with size 0 sets no limit of its own, so the raw segment size from an earlier -f
    // stays in force.
    if (k->max_size != 0)
        settings.raw_max_size = k->max_size;
    return true;
}

namespace {

using bytes = std::vector<std::uint8_t>;

// Reads four bytes, which the caller must have checked to be there. They are widened before
// shifting, since a byte of 0x80 or more moved up 24 places would not fit an int. Bytes 00 00 01
// 02 give 258 big-endian and 33619968 little-endian.
std::uint32_t get32(const std::uint8_t* p, byte_order o)
{
    if (o == byte_order::big)
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Printable form of a few bytes for messages.
std::string shown(const std::uint8_t* p, std::size_t n)
{
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        // The quote and the backslash are escaped too, so the end of the shown text and the start
        // of an escape cannot be mistaken. A line feed comes out as \x0a.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        }
    }
    return s + "\"";
}

std::string hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // Just large enough for a blank, two digits and the closing null.
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string shown(std::string_view text, std::size_t limit = 40)
{
    // The limit counts bytes of the input, not characters shown: 40 control bytes become 160
    // characters. The dots go after the closing quote, so they do not read as part of the text.
    const std::size_t n = std::min(text.size(), limit);
    std::string s = shown(reinterpret_cast<const std::uint8_t*>(text.data()), n);
    if (text.size() > limit)
        s += "...";
    return s;
}

// Takes the length apart from the text, so a prefix need not end at a null byte.
bool starts_with(const bytes& data, const char* text, std::size_t n)
{
    return data.size() >= n && std::memcmp(data.data(), text, n) == 0;
}

bool ends_with(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the slash, so the folder can be put straight in front of a file name: "a/b.x" gives "a/",
// and a bare "b.x" gives an empty string.
std::string dir_name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Needs at least one digit, then the rest of the first line including its line feed. Size and
// leading zeros of the number are not judged here; read_text does that.
bool is_text_dump(const bytes& data)
{
    std::size_t i = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9')
        ++i;
    static const char tail[] = " total segments\n";
    return i > 0 && data.size() - i >= sizeof tail - 1 && std::memcmp(data.data() + i, tail, sizeof tail - 1) == 0;
}

bool is_native(const bytes& data) { return starts_with(data, native_magic, sizeof native_magic); }

// Tests the first five bytes only. The remainder of the line is judged by parse_data_line, so a
// malformed script is still read, and reported, as a script.
bool is_palm_script(const bytes& data) { return starts_with(data, "DATA ", 5); }

bool is_calc_file(const bytes& data)
{
    return starts_with(data, oth::signature_89, 8) || starts_with(data, oth::signature_92p, 8);
}

// The view points into the data and must not outlive it. A file without a line feed is one line as
// a whole.
std::string_view first_line(const bytes& data)
{
    const auto* p = reinterpret_cast<const char*>(data.data());
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', data.size()));
    return {p, nl ? static_cast<std::size_t>(nl - p) : data.size()};
}

// A warning that the rebuilt source repeats: the files cannot come back.
void restore_warning(program& prog, reporter& report, const std::string& where, const std::string& text)
{
    // Kept with the program as well as shown, because the two outputs are made later. The text
    // goes through "%s", since it may hold percent signs from a file name.
    prog.warnings.push_back(where + ": " + text);
    report.warning(where, "%s", text.c_str());
}

// ---- raw ------------------------------------------------------------------

void read_raw(program& prog, const std::string& name, const bytes& data, const read_settings& settings,
              reporter& report)
{
    prog.format = input_format::raw;
    // Raw bytes carry no sign of their order, so without -f big-endian is taken and the note says
    // so.
    prog.order = settings.order_given ? settings.order : byte_order::big;
    prog.order_note = settings.order_given ? "from -f" : "no -f given";
    prog.max_size = settings.raw_max_size;
    prog.output_name = name;
    // Files end up here when no other reader recognised them. A name with a known extension
    // therefore points to a damaged container, and the message says what was missing; the plain
    // size test is left for the rest. An empty file with another name is no problem, as 0 is a
    // multiple of 4.
    if (data.empty() && (ends_with(name, calc_file_extension) || ends_with(name, palm_script_extension) ||
                         ends_with(name, native_extension)))
        report.problem(name, "empty file");
    else if (ends_with(name, calc_file_extension))
        report.problem(name, "expected signature %s, found %s", shown(oth::signature_89).c_str(),
                       shown(data.data(), std::min<std::size_t>(data.size(), 8)).c_str());
    else if (ends_with(name, palm_script_extension))
        report.problem(name, "expected a DATA line, found %s",
                       shown(first_line(data)).c_str());
    else if (ends_with(name, native_extension) && data.size() < 4)
        report.problem(name, "%zu bytes, too short for a native container", data.size());
    else if (data.size() % 4 != 0)
        report.problem(name, "%zu bytes, no multiple of 4: raw segments are padded to 4 bytes", data.size());
    // A segment is made whatever was reported, even from an empty file, so the listing can show
    // what is there.
    segment_image seg;
    seg.bytes = data;
    seg.file = 0;
    prog.segments.push_back(std::move(seg));
}

// ---- native container -----------------------------------------------------

// Where the size words of one byte order stop accounting for the file.
struct native_walk {
    bool exact = false;
    std::string fault;
};

// Follows the size words as if the file were in this order and sees whether they end exactly at
// its last byte. The caller must have checked that the 8 header bytes exist. With count 1 and size
// 4, pos goes 8, 12, 16, so only a file of 16 bytes fits.
native_walk walk_native(const bytes& data, byte_order o)
{
    native_walk w;
    const std::uint32_t count = get32(data.data() + 4, o);
    std::size_t pos = 8;
    char text[160];
    for (std::uint32_t i = 0; i < count; ++i) {
        // pos stays within the file throughout, so this subtraction cannot wrap. Comparing a sum
        // such as pos + size with the file size would bring in overflow on a narrow size type.
        if (data.size() - pos < 4) {
            std::snprintf(text, sizeof text, "the file ends before the size word of segment %u of %u", i, count);
            w.fault = text;
            return w;
        }
        const std::uint32_t size = get32(data.data() + pos, o);
        pos += 4;
        if (size > data.size() - pos) {
            std::snprintf(text, sizeof text, "segment %u: size word %u, but only %zu bytes follow", i, size,
                          data.size() - pos);
            w.fault = text;
            return w;
        }
        pos += size;
    }
    // Bytes left over count against the order just as missing ones do. A wrong order that reads
    // few or small segments would otherwise seem to fit.
    if (pos != data.size()) {
        std::snprintf(text, sizeof text, "%zu bytes after the last of %u segment%s", data.size() - pos, count,
                      count == 1 ? "" : "s");
        w.fault = text;
        return w;
    }
    w.exact = true;
    return w;
}

void read_native(program& prog, const std::string& name, const bytes& data, const read_settings& settings,
                 reporter& report)
{
    prog.format = input_format::native;
    prog.max_size = first_target_of(container::native).max_size;
    prog.output_name = name;
    // Without a header there is no count to read, so the program comes back with no segments. An
    // order is set all the same, because the summary prints it.
    if (data.size() < 8) {
        report.problem(name, "truncated: %zu bytes, the header needs 8", data.size());
        prog.order = settings.order_given ? settings.order : host_order();
        return;
    }
    const native_walk big = walk_native(data, byte_order::big);
    const native_walk little = walk_native(data, byte_order::little);
    const byte_order fallback = settings.order_given ? settings.order : host_order();
    // If just one order accounts for the file, it wins even over -f. If both do, as in an 8-byte
    // file with count 0, or neither does, the order comes from -f or else from the host.
    if (big.exact != little.exact) {
        prog.order = big.exact ? byte_order::big : byte_order::little;
        prog.order_note = "the size words fit this order only";
    } else {
        prog.order = fallback;
        if (big.exact)
            prog.order_note = settings.order_given ? "both orders fit; from -f" : "both orders fit; the host's";
        else
            prog.order_note = settings.order_given ? "from -f" : "the host's";
        if (!big.exact)
            report.problem(name, "the size words fit neither byte order: big-endian, %s; little-endian, %s",
                           big.fault.c_str(), little.fault.c_str());
    }
    // Lists what the chosen order can reach.
    const std::uint32_t count = get32(data.data() + 4, prog.order);
    std::size_t pos = 8;
    // Made once at its size: growing doubles the list while it is copied.
    prog.segments.reserve(std::min<std::size_t>(count, (data.size() - pos) / 4));
    repeat_counter repeats;
    for (std::uint32_t i = 0; i < count && data.size() - pos >= 4; ++i) {
        std::uint32_t size = get32(data.data() + pos, prog.order);
        pos += 4;
        // A size word reaching past the end is cut to the bytes left, so the last segment is kept
        // in part.
        const std::size_t avail = std::min<std::size_t>(size, data.size() - pos);
        if (size % 4 != 0 && repeats.count("unpadded", name))
            report.problem(name, "segment %u: size word %u, no multiple of 4", i, size);
        // Three bytes of slack allow for a segment of the full size that was padded to a multiple
        // of 4.
        if (size > prog.max_size + 3 && repeats.count("too big", name))
            report.problem(name, "segment %u: %u bytes, more than the format's %u", i, size, prog.max_size);
        segment_image seg;
        seg.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                         data.begin() + static_cast<std::ptrdiff_t>(pos + avail));
        seg.file = 0;
        prog.segments.push_back(std::move(seg));
        pos += avail;
    }
    // repeats lets through the first few messages of a kind; this adds how many more there were.
    for (const repeat_counter::cut& c : repeats.cuts())
        report.problem(c.where, "%s", more_like_it(c.more).c_str());
    if (count == 0)
        report.problem(name, "no segments: the writer always writes at least one");
}

// ---- text dump ------------------------------------------------------------

class line_reader {
public:
    // Keeps a reference, so the data must outlive the reader. The views it returns point into the
    // same data.
    explicit line_reader(const bytes& data) : data_(data) {}
    bool at_end() const { return pos_ >= data_.size(); }
    // The next line without its line feed; `complete` is false when the file
    // ends without one.
    std::string_view next(bool& complete)
    {
        // At the end of the data this gives an empty line with complete set to false, so a caller
        // that reads on sees a malformed line instead of reading outside.
        const auto* begin = data_.data() + pos_;
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', data_.size() - pos_));
        const std::size_t n = nl ? static_cast<std::size_t>(nl - begin) : data_.size() - pos_;
        complete = nl != nullptr;
        // Steps over the line feed as well, if there is one. Without one, pos_ lands on the end
        // and at_end becomes true.
        pos_ += n + (nl ? 1 : 0);
        ++line_;
        return {reinterpret_cast<const char*>(begin), n};
    }
    // Finds the same line as next but moves neither the position nor the line number, so a caller
    // can look before deciding how to read it.
    std::string_view peek() const
    {
        const auto* begin = data_.data() + pos_;
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', data_.size() - pos_));
        const std::size_t n = nl ? static_cast<std::size_t>(nl - begin) : data_.size() - pos_;
        return {reinterpret_cast<const char*>(begin), n};
    }
    int line() const { return line_; }

private:
    const bytes& data_;
    std::size_t pos_ = 0;
    int line_ = 0;
};

// A decimal number as the dump's "%i" prints it: optional '-', digits, no
// leading zeros, within 32 bits.
bool parse_int(std::string_view& s, std::int64_t& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t first = i;
    std::int64_t v = 0;
    // Eleven digits are one more than a 32-bit number can have, and still far from overflowing v.
    // A longer run stops here with a value that the range test below refuses.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - first < 11) {
        v = v * 10 + (s[i] - '0');
        ++i;
    }
    // Refuses no digits, leading zeros and "-0", because "%i" prints none of these.
    if (i == first || (s[first] == '0' && i - first > 1) || (negative && v == 0))
        return false;
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    // The value and the view change only on success; after a failure the caller still holds the
    // whole text. "12, x" gives 12 and leaves ", x".
    value = v;
    s.remove_prefix(i);
    return true;
}

// Takes the word off the front if it is there, else leaves the view alone, so calls can be chained
// with &&.
bool eat(std::string_view& s, std::string_view word)
{
    if (s.substr(0, word.size()) != word)
        return false;
    s.remove_prefix(word.size());
    return true;
}

// Lines of bytes hold hexadecimal digits and blanks, so an '@' is enough to tell a record from
// them.
bool is_record_line(std::string_view line) { return line.find('@') != std::string_view::npos; }

// One line of "%2x " entries; false if it is not exactly that.
bool parse_byte_line(std::string_view line, std::vector<std::uint8_t>& out, std::size_t& entries)
{
    entries = 0;
    // An entry is three characters, counting the blank after it, so a full line of 16 has 48. The
    // empty line passes with no entries.
    if (line.size() % 3 != 0)
        return false;
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (std::size_t i = 0; i < line.size(); i += 3) {
        const char a = line[i], b = line[i + 1], c = line[i + 2];
        const int lo = hex(b);
        if (c != ' ' || lo < 0)
            return false;
        int value;
        if (a == ' ') {
            value = lo;
        } else {
            const int hi = hex(a);
            // Refuses a high digit of 0 along with characters that are no digits: "%2x" prints 5
            // as " 5", not "05". For "a5" the value is 10 * 16 + 5 = 165.
            if (hi <= 0)
                return false;
            value = hi * 16 + lo;
        }
        // Bytes ahead of a bad entry stay in out after a failure, so a damaged line still gives
        // its good beginning.
        out.push_back(static_cast<std::uint8_t>(value));
        ++entries;
    }
    return true;
}

void read_text(program& prog, const std::string& name, const bytes& data, const read_settings& settings,
               reporter& report)
{
    prog.format = input_format::text;
    prog.order = settings.order_given ? settings.order : host_order();
    prog.order_note = settings.order_given ? "from -f" : "the host's: the dump cannot say";
    prog.max_size = first_target_of(container::text).max_size;
    prog.output_name = name;
    line_reader in(data);
    bool complete = true;
    // Reads the line number when it is called, so each message names the line last taken.
    auto where = [&] { return message_place(name, static_cast<std::uint64_t>(in.line())); };

    std::string_view line = in.next(complete);
    std::int64_t total = 0;
    std::string_view rest = line;
    parse_int(rest, total);  // recognised as a dump, so the digits are there
    // A number with leading zeros or beyond 32 bits passes the recogniser but not parse_int. The
    // digits then remain in rest and are refused by this comparison.
    if (rest != " total segments" || total < 0) {
        report.problem(where(), "expected \"N total segments\", found %s", shown(line).c_str());
        return;
    }
    if (total == 0)
        report.problem(where(), "no segments: the writer always writes at least one");
    repeat_counter repeats;
    // Told once however the reading ends.
    struct counted {
        repeat_counter& repeats;
        reporter& report;
        // Runs on every return below, so the closing counts need not be repeated at each. An
        // exception must not leave a destructor, as that would end the program.
        ~counted()
        {
            // Left out when memory ran out on the way.
            try {
                for (const repeat_counter::cut& c : repeats.cuts())
                    report.problem(c.where, "%s", more_like_it(c.more).c_str());
            } catch (const std::bad_alloc&) {
            }
        }
    } counted_at_end{repeats, report};
    // Runs to the end of the file, not to the stated total, so segments beyond the count are read
    // and reported too. i is the number the next heading has to carry.
    for (std::int64_t i = 0; !in.at_end(); ++i) {
        line = in.next(complete);
        const std::string want = "Segment " + std::to_string(i) + ":";
        if (line != want) {
            report.problem(where(), "expected %s, found %s", shown(want).c_str(), shown(line).c_str());
            return;
        }
        if (i >= total && repeats.count("beyond the count", name))
            report.problem(where(), "segment %lld, but the dump counts %lld", static_cast<long long>(i),
                           static_cast<long long>(total));
        segment_image seg;
        seg.file = 0;
        line = in.next(complete);
        rest = line;
        std::int64_t size = 0, split = 0;
        if (!eat(rest, "size ") || !parse_int(rest, size) || !eat(rest, ", last split at ") ||
            !parse_int(rest, split) || !rest.empty() || size < 0) {
            report.problem(where(), "expected \"size N, last split at N\", found %s", shown(line).c_str());
            return;
        }
        // A negative split passes parse_int and is kept as its 32-bit pattern.
        seg.last_split = static_cast<std::uint32_t>(split);
        while (!in.at_end() && is_record_line(in.peek())) {
            line = in.next(complete);
            rest = line;
            dump_record r;
            // The first word that the line begins with is taken. If one word ever began another,
            // the longer would have to stand first in the table.
            for (int t = 0; t < static_cast<int>(std::size(reloc_types)); ++t) {
                if (eat(rest, reloc_types[t].word)) {
                    r.type = t;
                    break;
                }
            }
            std::int64_t off = 0, id = 0;
            // The identifier may not be negative, but the offset may; the cast below keeps -1 as
            // 0xFFFFFFFF. Anything left after the identifier makes the line invalid.
            if (!eat(rest, " @") || !parse_int(rest, off) || !eat(rest, ": ") || !parse_int(rest, id) ||
                !rest.empty() || id < 0) {
                report.problem(where(), "expected a relocation record, found %s", shown(line).c_str());
                return;
            }
            r.offset = static_cast<std::uint32_t>(off);
            r.identifier = static_cast<std::uint32_t>(id);
            seg.records.push_back(r);
        }
        // The bytes: 16 entries a line, one line feed alone for no bytes.
        const auto want_bytes = static_cast<std::uint64_t>(size);
        // The body runs at least once, because a segment of size 0 still has its one empty line.
        do {
            if (in.at_end()) {
                report.problem(where(), "the dump ends after %zu of segment %lld's %lld bytes", seg.bytes.size(),
                               static_cast<long long>(i), static_cast<long long>(size));
                prog.segments.push_back(std::move(seg));
                return;
            }
            line = in.next(complete);
            // A segment of 20 bytes wants a line of 16 and then one of 4. The difference cannot
            // wrap, as each line had to give exactly the number wanted.
            const std::uint64_t want_line = std::min<std::uint64_t>(16, want_bytes - seg.bytes.size());
            std::size_t entries = 0;
            if (!parse_byte_line(line, seg.bytes, entries) || entries != want_line) {
                report.problem(where(), "expected %llu bytes as \"%%2x \", found %s",
                               static_cast<unsigned long long>(want_line), shown(line).c_str());
                // The segment is kept with the bytes read so far. Reading ends here, since the
                // start of the next segment cannot be told reliably after a bad line.
                prog.segments.push_back(std::move(seg));
                return;
            }
        } while (seg.bytes.size() < want_bytes);
        // Only the last line of the file can lack a line feed, so this is reported once at most,
        // and the segment still counts.
        if (!complete)
            report.problem(where(), "no line feed at the end of the dump");
        prog.segments.push_back(std::move(seg));
    }
    if (static_cast<std::int64_t>(prog.segments.size()) < total)
        report.problem(name, "the dump ends after %zu of %lld segments", prog.segments.size(),
                       static_cast<long long>(total));
}

// ---- Palm OS resources ----------------------------------------------------

struct data_line {
    std::string type;
    std::int64_t id = 0;
    std::string file;
};

// Takes exactly DATA "type" ID number "file", with single blanks and nothing after it. There is no
// escaping, so a quote ends the name. An empty type is accepted here, an empty file name is not.
// On failure, parts of out may already be set.
bool parse_data_line(std::string_view line, data_line& out)
{
    std::string_view s = line;
    if (!eat(s, "DATA \""))
        return false;
    std::size_t q = s.find('"');
    if (q == std::string_view::npos)
        return false;
    out.type = std::string(s.substr(0, q));
    s.remove_prefix(q + 1);
    if (!eat(s, " ID ") || !parse_int(s, out.id) || !eat(s, " \""))
        return false;
    q = s.find('"');
    if (q == std::string_view::npos || q + 1 != s.size() || q == 0)
        return false;
    out.file = std::string(s.substr(0, q));
    return true;
}

// The largest data file the writer makes: the largest segment, the count
// word in front of segment 0 and up to three bytes of padding.
constexpr std::uint64_t max_data_file = first_target_of(container::palmos).max_size + 4 + 3;

void refuse_script(program& prog)
{
    // Drops the segments read so far and all files but the first, which is the script, so a
    // refused script gives no partial program.
    prog.segments.clear();
    prog.files.resize(1);
}

// Opens the data file at `path` (the script's folder and the last component
// of the name on its DATA line) without following a link and without waiting
// on a pipe, and checks what it is on the open descriptor, so that nothing
// can be swapped in between. `named` is the name the script gives it; the
// fault returned shows only that and what lies beside the script. Empty: read.
std::string read_data_file(const std::string& path, const std::string& named, bytes& out, file_id& id)
{
    const std::string base = base_name(named);
    const std::string shown_as = base == named ? named : named + " (looked for as " + base + " beside the script)";
    // O_NOFOLLOW makes the open fail with ELOOP if the last component is a link, and O_NONBLOCK
    // keeps a pipe with no writer from holding it up. The kind and size are then taken from this
    // descriptor, not from the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return shown_as + " is a symbolic link; data files are read only as they stand";
        return "cannot open " + shown_as + ": " + std::strerror(errno);
    }
    std::string fault;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fault = "cannot read " + shown_as + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        fault = shown_as + " is not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > max_data_file) {
        fault = shown_as + " has " + std::to_string(st.st_size) + " bytes, more than the " +
                std::to_string(max_data_file) + " of the largest data file";
    } else {
        // Set only for a regular file within the limit. The caller uses it when the returned text
        // is empty.
        id = {true, st.st_dev, st.st_ino};
        // A file that grows while it is read is cut at the limit, and refused.
        out.resize(max_data_file + 1);
        std::size_t done = 0;
        while (fault.empty() && done < out.size()) {
            // A read may give less than was asked for, so done moves on by what came. An
            // interrupted call is repeated, and 0 means the end of the file.
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fault = "cannot read " + shown_as + ": " + std::strerror(errno);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Cuts the buffer back to what was read, which may be less than fstat said if the file
        // shrank.
        out.resize(done);
        if (fault.empty() && done > max_data_file)
            fault = shown_as + " has grown past the " + std::to_string(max_data_file) +
                    " bytes of the largest data file";
    }
    ::close(fd);
    return fault;
}

void read_palm(program& prog, const std::string& name, const bytes& data, const file_id& script,
               reporter& report)
{
    prog.format = input_format::palmos;
    prog.order = byte_order::big;
    prog.order_note = "always, for Palm OS";
    prog.max_size = first_target_of(container::palmos).max_size;
    // The script takes index 0 in files and its data files follow; refuse_script and the segments'
    // file numbers depend on that.
    prog.files.push_back(name);
    line_reader in(data);
    std::vector<data_line> lines;
    bool complete = true;
    // A fault of every line or segment is shown for the first few only.
    repeat_counter line_repeats, repeats;
    // Tells what was left out and starts both counters afresh. It is called once after the lines
    // and once when the data files are done or refused.
    auto end_repeats = [&] {
        for (const repeat_counter::cut& c : line_repeats.cuts())
            report.problem(c.where, "%s", more_like_it(c.more, "lines").c_str());
        for (const repeat_counter::cut& c : repeats.cuts())
            report.problem(c.where, "%s", more_like_it(c.more).c_str());
        line_repeats = repeat_counter();
        repeats = repeat_counter();
    };
    while (!in.at_end()) {
        std::string_view line = in.next(complete);
        const message_place where(name, static_cast<std::uint64_t>(in.line()));
        data_line d;
        // A bad line is skipped and does not raise lines.size(), so the IDs and names expected
        // afterwards count good lines only.
        if (!parse_data_line(line, d)) {
            if (line_repeats.count("no DATA line", name))
                report.problem(where, "expected DATA \"%s\" ID %u \"NAME_%zu.dat\", found %s", palm_resource_type,
                           static_cast<unsigned>(palm_first_id + lines.size()), lines.size(), shown(line).c_str());
            continue;
        }
        if (!complete)
            report.problem(where, "no line feed at the end of the script");
        if (d.type != palm_resource_type && line_repeats.count("type", name))
            report.problem(where, "resource type %s, expected %s", shown(d.type).c_str(),
                           shown(std::string_view(palm_resource_type)).c_str());
        const std::int64_t want = palm_first_id + static_cast<std::int64_t>(lines.size());
        if (d.id != want && line_repeats.count("ID", name))
            report.problem(where, "expected ID %lld, found %lld", static_cast<long long>(want),
                           static_cast<long long>(d.id));
        prog.header.push_back(name + " line " + std::to_string(where.line) + ": " + std::string(line));
        lines.push_back(std::move(d));
    }
    end_repeats();
    if (lines.empty()) {
        report.problem(name, "no DATA lines");
        return;
    }
    // The base name that gives these file names back with -o.
    const std::string& first = lines[0].file;
    const std::string want_tail = "_0.dat";
    // "App_0.dat" gives "App". A first name without that ending gives an empty output name, which
    // the source later shows as NAME.
    prog.output_name = ends_with(first, want_tail.c_str()) ? first.substr(0, first.size() - want_tail.size()) : "";
    bool names_follow = !prog.output_name.empty();
    // Each name must match with its own index, in order, and the loop stops at the first that does
    // not. With "App", the second line has to name "App_1.dat".
    for (std::size_t i = 0; i < lines.size() && names_follow; ++i)
        names_follow = lines[i].file == prog.output_name + "_" + std::to_string(i) + ".dat";
    if (!names_follow)
        restore_warning(prog, report, name,
                        "the data file names do not follow NAME_i.dat; assembler cannot give them back");

    // Refused before any file is opened: a script that names one file many
    // times would have it read and listed again for every line.
    const std::string folder = dir_name(name);
    std::unordered_set<std::string> named;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const message_place where(name, i + 1);
        // Only the last component is used, so a script cannot lead to files outside its own
        // folder: "x/y.dat" is looked for as "y.dat" beside the script.
        const std::string base = base_name(lines[i].file);
        if (base.empty()) {
            report.problem(where, "%s names no file", lines[i].file.c_str());
            return refuse_script(prog);
        }
        // read_inputs clears the identity of standard input and gives it this name. A real file
        // that happens to be called so has a known identity and passes.
        if (!script.known && name == "standard input") {
            report.problem(where, "a script on standard input has no folder to look for %s in",
                           lines[i].file.c_str());
            return refuse_script(prog);
        }
        if (base == base_name(name)) {
            report.problem(where, "%s names the script itself; the script is not read further",
                           lines[i].file.c_str());
            return refuse_script(prog);
        }
        // Compares last components, since "a/x.dat" and "b/x.dat" would both be looked for as
        // "x.dat".
        if (!named.insert(base).second) {
            report.problem(where, "%s is named a second time; a script names each data file once",
                           lines[i].file.c_str());
            return refuse_script(prog);
        }
    }

    prog.segments.reserve(lines.size());
    std::set<std::pair<dev_t, ino_t>> opened;
    // The script goes in first, so a data file that is a hard link to it is caught the same way as
    // two links to one data file.
    if (script.known)
        opened.emplace(script.dev, script.ino);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const message_place where(name, i + 1);
        const std::string path = folder + base_name(lines[i].file);
        bytes file;
        file_id id;
        const std::string fault = read_data_file(path, lines[i].file, file, id);
        if (!fault.empty()) {
            // A data file that cannot be read is passed over and the others are still read, so
            // there may be fewer segments than lines.
            if (repeats.count("data file", name))
                report.problem(where, "%s", fault.c_str());
            continue;
        }
        // Another name of the script or of an earlier data file: a hard link.
        if (!opened.emplace(id.dev, id.ino).second) {
            report.problem(where, "%s is the script or an earlier data file under another name; the script is not "
                                  "read further",
                           lines[i].file.c_str());
            end_repeats();
            return refuse_script(prog);
        }
        prog.files.push_back(path);
        std::size_t head = 0;
        // The first data file starts with the segment count, which is not part of segment 0 and is
        // taken off its front. If fewer than 4 bytes are there, head covers them all and the
        // segment is empty.
        if (i == 0) {
            if (file.size() < 4) {
                report.problem(path, "truncated: %zu bytes, the segment count needs 4", file.size());
                head = file.size();
            } else {
                head = 4;
                prog.count = get32(file.data(), byte_order::big);
                prog.count_word = true;
                if (prog.count != lines.size())
                    report.problem(path, "segment count %u, but the script has %zu DATA line%s", prog.count,
                                   lines.size(), lines.size() == 1 ? "" : "s");
            }
        }
        // The head test is false only for a truncated first file, which was reported already. For
        // the others both sides are 0.
        if (file.size() % 4 != 0 && head == 4 * (i == 0) && repeats.count("unpadded", path))
            report.problem(path, "%zu bytes, no multiple of 4: segments are padded to 4 bytes", file.size());
        if (file.size() - head > prog.max_size + 3 && repeats.count("too big", path))
            report.problem(path, "%zu bytes of segment, more than the format's %u", file.size() - head, prog.max_size);
        segment_image seg;
        seg.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(head), file.end());
        // Taken from the list's length and not from i, because files that failed were not added.
        seg.file = prog.files.size() - 1;
        prog.segments.push_back(std::move(seg));
    }
    end_repeats();
}

// ---- calculator variable files --------------------------------------------

std::uint32_t le32(const std::uint8_t* p) { return get32(p, byte_order::little); }

// Names fill a fixed field and end at the first null byte, or at the end of the field if there is
// none.
std::string field_text(const std::uint8_t* p, std::size_t n)
{
    std::size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Checks one variable file; returns its user data (empty when none).
bytes read_calc_file(const std::string& name, const bytes& v, std::vector<std::string>& header, reporter& report,
                     bool& truncated)
{
    truncated = false;
    using namespace oth;
    // The trailer is a null byte, the extension, another null byte and the tag, hence the
    // extension's length plus 3. An extension of 3 letters makes it 6 bytes.
    const std::size_t trailer = std::strlen(calc_extension) + 3;
    // The smallest file has no user data: header, trailer and the 2 checksum bytes. Every fixed
    // offset below relies on this test.
    const std::size_t least = header_size + trailer + 2;
    if (v.size() < least) {
        report.problem(name, "truncated: %zu bytes, a variable file needs at least %zu", v.size(), least);
        truncated = true;
        return {};
    }
    // Text fields are shown as text, the others as hexadecimal bytes.
    auto expect = [&](std::size_t off, const std::uint8_t* want, std::size_t n, const char* what, bool text) {
        if (std::memcmp(v.data() + off, want, n) == 0)
            return;
        if (text)
            report.problem(name, "%s %s, expected %s", what, shown(v.data() + off, n).c_str(), shown(want, n).c_str());
        else
            report.problem(name, "%s %s, expected %s", what, hex(v.data() + off, n).c_str(), hex(want, n).c_str());
    };
    expect(off_signature, reinterpret_cast<const std::uint8_t*>(signature_89), 8, "signature", true);
    expect(off_fill1, oth::fill1, sizeof oth::fill1, "bytes 8-9", false);
    std::uint8_t folder[field_length] = {};
    std::memcpy(folder, default_folder, std::strlen(default_folder));
    expect(off_folder, folder, field_length, "folder", true);
    for (std::size_t i = 0; i < desc_length; ++i) {
        if (v[off_desc + i] != 0) {
            report.problem(name, "description byte %zu is 0x%02x, expected all 40 zero", i, v[off_desc + i]);
            // One message is enough, so a filled-in description does not give forty.
            break;
        }
    }
    expect(off_fill2, oth::fill2, sizeof oth::fill2, "bytes 58-63", false);
    const std::uint8_t type[4] = {type_code, 0, 0, 0};
    expect(off_type, type, 4, "type", false);
    expect(off_fill3, oth::fill3, sizeof oth::fill3, "bytes 80-85", false);
    const std::uint32_t size = le32(v.data() + off_size);
    if (size != v.size())
        report.problem(name, "size field %u, but the file has %zu bytes", size, v.size());
    // High byte first, unlike the size field above and the checksum below, which are stored low
    // byte first.
    const unsigned datasize = v[off_datasize] << 8 | v[off_datasize + 1];
    if (datasize != v.size() - datasize_bias)
        report.problem(name, "data size %u, expected %zu", datasize, v.size() - datasize_bias);
    // Trailer: 00, the extension, 00, the OTH tag.
    std::uint8_t tail[16] = {};
    // The array is zeroed, so copying the extension to index 1 leaves the null bytes on both sides
    // of it in place.
    std::memcpy(tail + 1, calc_extension, trailer - 3);
    tail[trailer - 1] = tag;
    expect(v.size() - 2 - trailer, tail, trailer, "trailer", false);
    unsigned sum = 0;
    // Adds the bytes from the data size field up to the checksum, which is left out itself, and
    // keeps the low 16 bits of the sum.
    for (std::size_t i = off_datasize; i + 2 < v.size(); ++i)
        sum += v[i];
    sum &= 0xFFFF;
    // Bytes 34 12 at the end of the file give 0x1234.
    const unsigned stored = v[v.size() - 2] | v[v.size() - 1] << 8;
    if (stored != sum)
        report.problem(name, "checksum 0x%04x, computed 0x%04x", stored, sum);
    char line[256];
    std::snprintf(line, sizeof line, "%s: variable %s, folder %s, %zu bytes, checksum 0x%04x", name.c_str(),
                  shown(field_text(v.data() + off_name, field_length)).c_str(),
                  shown(field_text(v.data() + off_folder, field_length)).c_str(), v.size(), stored);
    header.push_back(line);
    // What lies between the header and the trailer. The length test above keeps the two ends from
    // crossing; at the least size this is empty.
    bytes user(v.begin() + header_size, v.end() - static_cast<std::ptrdiff_t>(2 + trailer));
    if (user.size() % 4 != 0)
        report.problem(name, "%zu bytes of user data, no multiple of 4", user.size());
    return user;
}

// Names that follow the writer's rule, NAME plus one suffix per segment,
// give the segment order; any other set keeps the order given.
std::vector<std::size_t> calc_order(const std::vector<std::string>& names, std::string& base)
{
    std::vector<std::size_t> order(names.size());
    // The order given is the starting point, and each early return hands it back with base left
    // empty.
    for (std::size_t i = 0; i < names.size(); ++i)
        order[i] = i;
    std::vector<int> index(names.size(), -1);
    std::string common;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Six characters are one for the name, one for the suffix and four for the extension. The
        // last component is measured as well, so "dir/1.89y" is refused for having no name in
        // front of its suffix.
        const std::string& n = names[i];
        if (!ends_with(n, calc_file_extension) || n.size() < 6 || base_name(n).size() < 6)
            return order;
        const std::string stem = n.substr(0, n.size() - 5);
        const int k = calc_suffix_index(n[n.size() - 5]);
        // An index as large as the number of files would mean that a segment is missing. All names
        // must also share one stem, folder included.
        if (k < 0 || static_cast<std::size_t>(k) >= names.size() || (i > 0 && stem != common))
            return order;
        common = stem;
        index[i] = k;
    }
    std::vector<bool> seen(names.size(), false);
    // With n indexes, all below n and none twice, every segment from 0 to n - 1 is there, so the
    // assignment below fills each place.
    for (int k : index) {
        if (seen[static_cast<std::size_t>(k)])
            return order;
        seen[static_cast<std::size_t>(k)] = true;
    }
    // Turns "this file is segment k" into "segment k is this file". Indexes 2, 0, 1 give the order
    // 1, 2, 0.
    for (std::size_t i = 0; i < names.size(); ++i)
        order[static_cast<std::size_t>(index[i])] = i;
    base = common;
    return order;
}

void read_calc(program& prog, const std::vector<std::string>& names, const std::vector<bytes>& files,
               reporter& report)
{
    prog.format = input_format::ticalc;
    prog.order = byte_order::big;
    prog.order_note = "always, for calculator files";
    prog.max_size = first_target_of(container::ticalc).max_size;
    std::string base;
    const std::vector<std::size_t> order = calc_order(names, base);
    prog.output_name = base;
    // A single file with another kind of name gets no warning, as there is no order to doubt.
    if (base.empty() && names.size() > 1)
        restore_warning(prog, report, names[0],
                        "the file names do not follow NAME1.89y, NAME2.89y, ...: taken in the order given");
    if (names.size() > max_calc_segments)
        report.problem(names[0], "%zu files, the writer makes at most %u", names.size(), max_calc_segments);
    // k is the segment number and order[k] the place of its file in the two lists, which must run
    // in step.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string& name = names[order[k]];
        bool truncated = false;
        bytes user = read_calc_file(name, files[order[k]], prog.header, report, truncated);
        // A truncated file may lack the name field, so it is not looked at. Without a common base
        // there is no output name to compare with either.
        if (!base.empty() && !truncated) {
            // The variable is named after the output name, so a renamed file
            // does not come back as it is.
            const std::string want =
                (base_name(base) + calc_suffix(static_cast<std::uint32_t>(k))).substr(0, oth::field_length);
            const std::string found = field_text(files[order[k]].data() + oth::off_name, oth::field_length);
            if (found != want)
                restore_warning(prog, report, name,
                                "variable " + shown(found) + ", but assembler -o " + base + " names it " + shown(want));
        }
        prog.files.push_back(name);
        std::size_t head = 0;
        // Only segment 0 carries the count word. A truncated file has no user data and was
        // reported, so a second message about the count is left out.
        if (k == 0 && !truncated) {
            if (user.size() < 4) {
                report.problem(name, "%zu bytes of user data, too few for the segment count", user.size());
                head = user.size();
            } else {
                head = 4;
                prog.count = get32(user.data(), byte_order::big);
                prog.count_word = true;
                if (prog.count != names.size())
                    report.problem(name, "segment count %u, but %zu %s given", prog.count, names.size(),
                                   names.size() == 1 ? "file was" : "files were");
            }
        }
        if (user.size() - head > prog.max_size + 3)
            report.problem(name, "%zu bytes of segment, more than the format's %u", user.size() - head,
                           prog.max_size);
        // Made for a truncated file too, though empty, so later segments keep their numbers.
        segment_image seg;
        seg.bytes.assign(user.begin() + static_cast<std::ptrdiff_t>(head), user.end());
        seg.file = prog.files.size() - 1;
        prog.segments.push_back(std::move(seg));
    }
}

// ---- the readers ----------------------------------------------------------

// How a container is told from the others by its first bytes, and read.
struct reader_row {
    bool (*recognises)(const bytes& data);  // null: whatever no other row claims
    // Calculator files come here one at a time; read_inputs reads them together.
    void (*read)(program& prog, const std::string& name, const bytes& data, const read_settings& settings,
                 const file_id& id, reporter& report);
};

// Indexed by the container kind. The recognisers look at prefixes that no
// two containers share, so their order does not matter.
constexpr reader_row readers[] = {
    {nullptr,
     [](program& prog, const std::string& name, const bytes& data, const read_settings& settings, const file_id&,
        reporter& report) { read_raw(prog, name, data, settings, report); }},
    {is_text_dump,
     [](program& prog, const std::string& name, const bytes& data, const read_settings& settings, const file_id&,
        reporter& report) { read_text(prog, name, data, settings, report); }},
    {is_native,
     [](program& prog, const std::string& name, const bytes& data, const read_settings& settings, const file_id&,
        reporter& report) { read_native(prog, name, data, settings, report); }},
    {is_palm_script,
     [](program& prog, const std::string& name, const bytes& data, const read_settings&, const file_id& id,
        reporter& report) {
         prog.files.clear();
         read_palm(prog, name, data, id, report);
     }},
    {is_calc_file,
     [](program& prog, const std::string& name, const bytes& data, const read_settings&, const file_id&,
        reporter& report) {
         prog.files.clear();
         read_calc(prog, {name}, {data}, report);
     }},
};
// The table is indexed by the enumeration, so a kind without a row would read outside it. This
// catches a missing row when building, but not two rows in the wrong order.
static_assert(std::size(readers) == container_count, "a reader for every container");

// Rows without a recogniser are skipped, and what nobody claims is raw, so every input has a
// reader.
container recognise(const bytes& data)
{
    for (std::size_t k = 0; k < std::size(readers); ++k)
        if (readers[k].recognises && readers[k].recognises(data))
            return static_cast<container>(k);
    return container::raw;
}

}  // namespace

bool read_whole_file(const std::string& name, std::vector<std::uint8_t>& out, reporter& report, file_id* id)
{
    out.clear();
    const bool standard = name == "-";
    const std::string shown_name = standard ? "standard input" : name;
    const int fd = standard ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report.problem(name, "cannot open: %s", std::strerror(errno));
        return false;
    }
    // Used both for a size known beforehand and for a limit met while reading.
    auto refuse = [&] {
        report.problem(shown_name, "more than %llu bytes (16 MiB), the most disassembler reads from one file",
                       static_cast<unsigned long long>(max_input_size));
    };
    struct stat st {};
    bool ok = true;
    if (::fstat(fd, &st) == 0) {
        // Set as soon as fstat succeeds, even if the reading fails afterwards, so it is for use
        // only when the function returns true.
        if (id)
            *id = {true, st.st_dev, st.st_ino};
        // Refused before a byte is read; a pipe or a device is cut at the limit below.
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_input_size) {
            refuse();
            ok = false;
        } else if (S_ISREG(st.st_mode)) {
            // Room for the stated size saves copies while growing. The loop still reads to the
            // real end of the file.
            out.reserve(static_cast<std::size_t>(st.st_size));
        }
    }
    std::uint8_t buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            report.problem(shown_name, "cannot read: %s", std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Tested before the bytes are added, so out does not go past the limit. Input of exactly
        // the limit is accepted.
        if (out.size() + static_cast<std::size_t>(n) > max_input_size) {
            refuse();
            ok = false;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    // Standard input was not opened here, so it is left open.
    if (!standard)
        ::close(fd);
    // Replacing the vector gives up its contents and its memory, so a failed read leaves the
    // caller with no half a file.
    if (!ok)
        out = bytes();
    return ok;
}

const std::string& origin(const program& prog, std::size_t s)
{
    // A static, because the function returns a reference and a local string would be gone. It is
    // used when the segment's file number is outside the list.
    static const std::string none = "input";
    const std::size_t file = prog.segments[s].file;
    return file < prog.files.size() ? prog.files[file] : none;
}

program read_bytes(const std::string& name, const std::vector<std::uint8_t>& data, const read_settings& settings,
                   reporter& report, const file_id& id)
{
    program prog;
    // Raw, text and native readers rely on the name being in the list already. The script and
    // calculator rows clear it first, since their readers add the names themselves.
    prog.files.push_back(name);
    readers[index_of(recognise(data))].read(prog, name, data, settings, id, report);
    return prog;
}

std::vector<program> read_inputs(const std::vector<std::string>& names, const read_settings& settings,
                                 reporter& report)
{
    std::vector<program> programs;
    std::vector<std::string> calc_names;
    std::vector<bytes> calc_files;
    std::size_t calc_slot = 0;
    const std::vector<std::string> given = names.empty() ? std::vector<std::string>{"-"} : names;
    for (const std::string& name : given) {
        bytes data;
        file_id id;
        // The failure has been reported, and the remaining inputs are still read.
        if (!read_whole_file(name, data, report, &id))
            continue;
        // Standard input is no file beside which a script's data files lie.
        if (name == "-")
            id = file_id();
        const std::string shown_name = name == "-" ? "standard input" : name;
        if (recognise(data) == input_format::ticalc) {
            // Calculator files make one program together, placed where the first stood.
            if (calc_names.empty()) {
                // The place is remembered as an index, as a pointer into programs could be left
                // dangling when more are added.
                calc_slot = programs.size();
                programs.emplace_back();
            }
            calc_names.push_back(shown_name);
            calc_files.push_back(std::move(data));
            continue;
        }
        programs.push_back(read_bytes(shown_name, data, settings, report, id));
    }
    if (!calc_names.empty())
        read_calc(programs[calc_slot], calc_names, calc_files, report);
    // Data files given beside their script are read through the script.
    std::unordered_set<std::string> data_files;
    for (const program& p : programs)
        if (p.format == input_format::palmos)
            data_files.insert(p.files.begin(), p.files.end());
    // Removes a raw program if its name equals a path that a script has read, as with "*" in the
    // script's folder. The path texts are compared, so the two spellings must agree.
    std::erase_if(programs, [&](const program& p) {
        return p.format == input_format::raw && p.files.size() == 1 && data_files.count(p.files[0]) != 0;
    });
    return programs;
}
