// The listing file: every statement with its place and final bytes beside
// its source line, then every identifier with where it ended up.
#include "label.h"
#include "output.h"
#include "run.h"

#include "safe_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

constexpr std::size_t bytes_per_line = 8;

// A source line as the listing shows it: tabs kept for the layout, every
// other control character escaped.
std::string shown_line(std::string_view line)
{
    std::string shown;
    for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1))
        shown += ostrel::printable(line.substr(0, tab)) + '\t';
    return shown + ostrel::printable(line);
}

// Source text of each line, without its line feed.
std::vector<std::string_view> split_lines(const std::string& source)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = source.find('\n', begin);
        std::string_view line(source.data() + begin, (end == std::string::npos ? source.size() : end) - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string::npos)
            return lines;
        begin = end + 1;
    }
}

// Walks the segments in order, which is the order the bytes were written in.
class byte_cursor {
public:
    explicit byte_cursor(const code_object* obj) : obj_(obj) {}

    // Moves to `position`, counted over all segments; a position at the end
    // of a segment is the start of the next one, unless `at_end`.
    void seek(std::uint64_t position, bool at_end = false)
    {
        while (index_ + 1 < obj_->num_segments &&
               (position > start_ + obj_->data[index_]->size ||
                (position == start_ + obj_->data[index_]->size && !at_end))) {
            start_ += obj_->data[index_]->size;
            ++index_;
        }
        position_ = position;
    }

    std::uint32_t segment() const { return index_; }
    std::uint32_t offset() const { return static_cast<std::uint32_t>(position_ - start_); }
    std::uint8_t byte() const { return obj_->data[index_]->data[offset()]; }

private:
    const code_object* obj_;
    std::uint32_t index_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t position_ = 0;
};

void append_line(std::string& text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void append_line(std::string& text, const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    text += vretprintf(fmt, args);
    va_end(args);
}

std::uint64_t total_bytes(const code_object* obj)
{
    std::uint64_t total = 0;
    for (const auto& seg : obj->data)
        total += seg->size;
    return total;
}

void list_statements(std::string& text, const code_object* obj, const std::string& source,
                     const std::vector<listing_statement>& statements)
{
    const std::vector<std::string_view> lines = split_lines(source);
    const std::uint64_t total = total_bytes(obj);
    byte_cursor cursor(obj);
    line_number last_line = 0;
    // A segment is cut at its last split point, so the statements without
    // bytes up to that .split stay at the end of the segment, as their
    // labels do; those after it begin the next one.
    std::vector<bool> before_split(statements.size(), false);
    std::uint64_t split_at = UINT64_MAX;
    for (std::size_t k = statements.size(); k-- > 0;) {
        if (statements[k].split)
            split_at = statements[k].position;
        before_split[k] = statements[k].position == split_at;
    }
    text += " line  seg offset  bytes                    source\n";
    for (std::size_t k = 0; k < statements.size(); ++k) {
        const listing_statement& st = statements[k];
        const std::uint64_t end = k + 1 < statements.size() ? statements[k + 1].position : total;
        std::uint64_t g = st.position;
        // Several statements on one line show its text once.
        std::string_view source_text;
        if (st.line != last_line && st.line >= 1 && st.line <= lines.size())
            source_text = lines[st.line - 1];
        last_line = st.line;
        bool first = true;
        do {
            cursor.seek(g, first && before_split[k]);
            std::string row = first ? retprintf("%5" PRIu64, st.line) : std::string(5, ' ');
            row += retprintf(" %4u %6u  ", cursor.segment(), cursor.offset());
            std::size_t n = 0;
            for (; n < bytes_per_line && g < end; ++n, ++g) {
                cursor.seek(g);
                row += retprintf("%02x ", cursor.byte());
            }
            if (first && !source_text.empty()) {
                row.append(3 * (bytes_per_line - n) + 1, ' ');
                row += shown_line(source_text);
            } else {
                while (!row.empty() && row.back() == ' ')
                    row.pop_back();
            }
            text += row;
            text += '\n';
            first = false;
        } while (g < end);
    }
}

void list_identifiers(std::string& text, const code_object* obj)
{
    const std::vector<label_location> where = locate_identifiers(obj);
    const std::vector<line_number> lines = definition_lines(obj);
    std::vector<std::uint32_t> fields(where.size(), 0);
    for (const auto& seg : obj->data)
        for (const relocation_data rec : records_of(*seg))
            if (rec.type >= reloc::link && rec.identifier < fields.size())
                ++fields[rec.identifier];
    // Names as shown, made again where they are printed rather than kept.
    auto shown_name = [&](std::uint32_t id) {
        const char* name = lookup_label_string(obj, id);
        return name ? ostrel::printable(name) : std::string();
    };
    std::size_t width = 4;
    for (std::uint32_t id = 0; id < where.size(); ++id)
        width = std::max(width, shown_name(id).size());
    width = std::min<std::size_t>(width, 32);

    append_line(text, "\n%u identifiers\n", static_cast<unsigned>(where.size()));
    append_line(text, "%-*s number fields  definition\n", static_cast<int>(width), "name");
    for (std::uint32_t id = 0; id < where.size(); ++id) {
        const label_location& loc = where[id];
        append_line(text, "%-*s %6u %6u  ", static_cast<int>(width), shown_name(id).c_str(), id, fields[id]);
        if (loc.segment == UINT32_MAX)
            text += "undefined\n";
        else if (loc.external)
            append_line(text, "external, offset %i, flags %i (line %" PRIu64 ")\n", static_cast<std::int32_t>(loc.offset),
                        loc.flags, lines[id]);
        else
            append_line(text, "segment %u, offset %u, flags %i (line %" PRIu64 ")\n", loc.segment, loc.offset, loc.flags,
                        lines[id]);
    }
}

}  // namespace

int output_listing(assembly_run& run, const char* listing_filename, const std::string& source,
                   const std::vector<listing_statement>& statements)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    // The listing explains a failed link, so it is kept after one.
    if (!out.open(listing_filename, true))
        return 0;
    std::string text;
    list_statements(text, obj, source, statements);
    list_identifiers(text, obj);
    out.write(text.data(), text.size());
    return out.close() ? 1 : 0;
}
