// The listing file: every statement with its place and final bytes beside
// its source line, then every identifier with where it ended up.
#include "label.h"
#include "ostrel/assembler.h"
#include "output.h"
#include "run.h"

#include "safe_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

// Turns a finished code object and the list of its statements into the text of a listing. The work
// has two stages: gather_index copies places, bytes and identifier facts out of the object, then
// the list functions format the text from those facts and the source alone. A byte_cursor maps
// positions counted over all segments to a segment and an offset in both stages. It moves forward
// only, so statements must come in order of position.
constexpr std::size_t bytes_per_line = 8;

// A source line as the listing shows it: tabs kept for the layout, every
// other control character escaped.
std::string shown_line(std::string_view line)
{
    // `line` is a view passed by value, so cutting its front after each tab leaves the caller's
    // line whole.
    std::string shown;
    for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1))
        shown += ostrel::printable(line.substr(0, tab)) + '\t';
    return shown + ostrel::printable(line);
}

// Source text of each line, without its line feed.
std::vector<std::string_view> split_lines(const std::string& source)
{
    // The views point into `source`, which must outlive them. Line n is element n - 1. A source
    // ending in a line feed gives one more, empty line, and an empty source gives one empty line.
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = source.find('\n', begin);
        std::string_view line(source.data() + begin, (end == std::string::npos ? source.size() : end) - begin);
        // Drops the carriage return of a CR LF line end, which would otherwise show up escaped.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string::npos)
            return lines;
        begin = end + 1;
    }
}

// Walks the segments in order, which is the order the bytes were written in.
// Only their sizes matter, so the text can be made from the gathered facts.
class byte_cursor {
public:
    // Keeps a reference, so the sizes must outlive the cursor.
    explicit byte_cursor(const std::vector<std::uint32_t>& sizes) : sizes_(sizes) {}

    // Moves to `position`, counted over all segments; a position at the end
    // of a segment is the start of the next one, unless `at_end`.
    void seek(std::uint64_t position, bool at_end = false)
    {
        // With sizes 4 and 6, position 4 gives segment 1, offset 0, but with `at_end` segment 0,
        // offset 4. Without `at_end`, empty segments are stepped over too. The last segment is
        // never left, so the position after the final byte is an offset equal to its size.
        while (index_ + 1 < sizes_.size() &&
               (position > start_ + sizes_[index_] || (position == start_ + sizes_[index_] && !at_end))) {
            start_ += sizes_[index_];
            ++index_;
        }
        position_ = position;
    }

    std::uint32_t segment() const { return index_; }
    // Holds only if positions passed to seek never decrease: one before `start_` would wrap around
    // here.
    std::uint32_t offset() const { return static_cast<std::uint32_t>(position_ - start_); }

private:
    const std::vector<std::uint32_t>& sizes_;
    std::uint32_t index_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t position_ = 0;
};

// The attribute lets the compiler check the arguments against the format; it needs a declaration
// apart from the definition.
void append_line(std::string& text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void append_line(std::string& text, const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    text += vretprintf(fmt, args);
    va_end(args);
}

void gather_statements(ostrel::assembly_index& index, const code_object* obj,
                       const std::vector<listing_statement>& statements)
{
    std::uint64_t total = 0;
    for (const auto& seg : obj->data) {
        index.segment_sizes.push_back(seg->size);
        total += seg->size;
    }
    // A segment is cut at its last split point, so the statements without
    // bytes up to that .split stay at the end of the segment, as their
    // labels do; those after it begin the next one.
    std::vector<bool> before_split(statements.size(), false);
    // No statement is expected at this position, so nothing counts as before a split until one is
    // met.
    std::uint64_t split_at = UINT64_MAX;
    // Runs backwards so that each statement is compared with the nearest split at or after it.
    // Take a label, a .split and another label, all at position 4: the last label stays false,
    // while the .split and the first label become true.
    for (std::size_t k = statements.size(); k-- > 0;) {
        if (statements[k].split)
            split_at = statements[k].position;
        before_split[k] = statements[k].position == split_at;
    }
    byte_cursor cursor(index.segment_sizes);
    index.statements.reserve(statements.size());
    for (std::size_t k = 0; k < statements.size(); ++k) {
        const listing_statement& st = statements[k];
        // A statement's bytes reach to where the next one begins, and the last one's to the end of
        // all segments. Two statements at the same position leave the first without bytes.
        const std::uint64_t end = k + 1 < statements.size() ? statements[k + 1].position : total;
        ostrel::statement_fact fact;
        fact.line = st.line;
        fact.position = st.position;
        // Must come before the byte loop, which moves the cursor on. The flag matters just for
        // statements without bytes, since one followed by a split at its own position has none.
        cursor.seek(st.position, before_split[k]);
        fact.segment = cursor.segment();
        fact.offset = cursor.offset();
        for (std::uint64_t g = st.position; g < end; ++g) {
            // Seeks for each byte, as a statement's bytes may run on into the next segment.
            cursor.seek(g);
            fact.bytes.push_back(obj->data[cursor.segment()]->data[cursor.offset()]);
        }
        index.statements.push_back(std::move(fact));
    }
}

void gather_identifiers(ostrel::assembly_index& index, const code_object* obj)
{
    const std::vector<label_location> where = locate_identifiers(obj);
    const std::vector<line_number> lines = definition_lines(obj);
    // Sized before the records are counted, as the counts go straight into the entries by
    // identifier number.
    index.identifiers.resize(where.size());
    for (const auto& seg : obj->data)
        for (const relocation_data rec : records_of(*seg))
            if (rec.type >= reloc::link && rec.identifier < where.size())
                ++index.identifiers[rec.identifier].fields;
    for (std::uint32_t id = 0; id < where.size(); ++id) {
        ostrel::identifier_fact& fact = index.identifiers[id];
        const label_location& loc = where[id];
        if (const char* name = lookup_label_string(obj, id))
            fact.name = name;
        // The missing segment is tested first, so an identifier without one is undefined even if
        // marked external.
        fact.place = loc.segment == UINT32_MAX ? ostrel::identifier_fact::undefined
                     : loc.external            ? ostrel::identifier_fact::external
                                               : ostrel::identifier_fact::defined;
        fact.segment = loc.segment;
        fact.offset = loc.offset;
        fact.flags = loc.flags;
        fact.line = lines[id];
    }
}

void list_statements(std::string& text, const std::string& source, const ostrel::assembly_index& index)
{
    const std::vector<std::string_view> lines = split_lines(source);
    byte_cursor cursor(index.segment_sizes);
    line_number last_line = 0;
    text += " line  seg offset  bytes                    source\n";
    for (const ostrel::statement_fact& st : index.statements) {
        // Several statements on one line show its text once.
        std::string_view source_text;
        // Line numbers start at 1, so a line of 0 or one past the end of the source gets a row
        // without text.
        if (st.line != last_line && st.line >= 1 && st.line <= lines.size())
            source_text = lines[st.line - 1];
        last_line = st.line;
        std::size_t k = 0;
        // The body runs at least once, so a statement without bytes still gets its row. One of 20
        // bytes takes three rows, of 8, 8 and 4 bytes.
        do {
            const bool first = k == 0;
            std::string row = first ? retprintf("%5" PRIu64, st.line) : std::string(5, ' ');
            // The first row takes the place from the fact, because a plain seek would put a
            // statement kept at the end of a segment into the next one. Later rows start at a byte
            // of their own, so the cursor finds their place.
            if (first) {
                row += retprintf(" %4u %6u  ", st.segment, st.offset);
            } else {
                cursor.seek(st.position + k);
                row += retprintf(" %4u %6u  ", cursor.segment(), cursor.offset());
            }
            std::size_t n = 0;
            for (; n < bytes_per_line && k < st.bytes.size(); ++n, ++k)
                row += retprintf("%02x ", st.bytes[k]);
            if (first && !source_text.empty()) {
                // Each byte takes three columns, so the missing ones are filled up to keep the
                // source aligned: after 3 bytes, 3 * 5 + 1 = 16 spaces.
                row.append(3 * (bytes_per_line - n) + 1, ' ');
                row += shown_line(source_text);
            } else {
                // Without source text nothing follows the bytes, so the trailing blanks go.
                while (!row.empty() && row.back() == ' ')
                    row.pop_back();
            }
            text += row;
            text += '\n';
        } while (k < st.bytes.size());
    }
}

void list_identifiers(std::string& text, const ostrel::assembly_index& index)
{
    const std::vector<ostrel::identifier_fact>& ids = index.identifiers;
    // The escaped names are kept, since the column width must be known before the first row is
    // written.
    std::vector<std::string> shown(ids.size());
    std::size_t width = 4;
    for (std::uint32_t id = 0; id < ids.size(); ++id) {
        shown[id] = ostrel::printable(ids[id].name);
        width = std::max(width, shown[id].size());
    }
    // The column is from 4, the length of its heading, to 32 wide. A longer name is printed whole
    // and pushes the rest of its row to the right.
    width = std::min<std::size_t>(width, 32);

    append_line(text, "\n%u identifiers\n", static_cast<unsigned>(ids.size()));
    append_line(text, "%-*s number fields  definition\n", static_cast<int>(width), "name");
    for (std::uint32_t id = 0; id < ids.size(); ++id) {
        const ostrel::identifier_fact& fact = ids[id];
        append_line(text, "%-*s %6u %6u  ", static_cast<int>(width), shown[id].c_str(), id, fact.fields);
        if (fact.place == ostrel::identifier_fact::undefined)
            text += "undefined\n";
        else if (fact.place == ostrel::identifier_fact::external)
            append_line(text, "external, offset %i, flags %i (line %" PRIu64 ")\n",
                        static_cast<std::int32_t>(fact.offset), fact.flags, fact.line);
        else
            append_line(text, "segment %u, offset %u, flags %i (line %" PRIu64 ")\n", fact.segment, fact.offset,
                        fact.flags, fact.line);
    }
}

}  // namespace

// Needs the object with its final segments and bytes, since sizes and bytes are copied as they
// stand at the call.
ostrel::assembly_index gather_index(const code_object* obj, const std::vector<listing_statement>& statements)
{
    ostrel::assembly_index index;
    gather_statements(index, obj, statements);
    gather_identifiers(index, obj);
    return index;
}

int output_listing(assembly_run& run, const char* listing_filename, const std::string& source,
                   const std::vector<listing_statement>& statements)
{
    output_file out(run);
    // The listing explains a failed link, so it is kept after one.
    if (!out.open(listing_filename, true))
        return 0;
    const ostrel::assembly_index index = gather_index(run.obj.get(), statements);
    std::string text;
    list_statements(text, source, index);
    list_identifiers(text, index);
    out.write(text.data(), text.size());
    // Returns 1 when the file closes successfully, and 0 when opening or closing fails.
    return out.close() ? 1 : 0;
}
