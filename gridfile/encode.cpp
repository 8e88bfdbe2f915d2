// gridfile encode: raw tile bytes or a text map in, one framed coded file out, written in the
// calling order of a plain or of a Huffman-coded file.
#include "gridfile.h"

#include "huffman.h"
#include "rle.h"
#include "tiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

struct text_map {
    bytes tiles;
    std::size_t width = 0;
};

tile_table read_tiles(const char* name)
{
    file_ptr f(std::fopen(name, "r"));
    if (!f)
        fail(status_bad_data, name, "cannot open: " + system_text(errno));
    tile_table table;
    read_tile_table(f.get(), table);
    if (std::ferror(f.get()))
        fail(status_bad_data, name, "cannot read: " + system_text(errno));
    return table;
}

std::string char_text(unsigned char c)
{
    char text[16];
    if (c >= 0x21 && c < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte %u", unsigned{c});
    return text;
}

// One row per line; a last line without a line feed is a row too.
text_map translate_map(const bytes& text, const settings& s)
{
    const tile_table table = read_tiles(s.tiles);
    std::optional<std::uint8_t> pad_tile;
    if (s.pad) {
        const tile_entry* e = find_tile(table, *s.pad);
        if (e == nullptr)
            fail(status_bad_data, s.tiles, "the pad character " + char_text(*s.pad) + " has no entry");
        pad_tile = e->tile;
    }

    std::vector<bytes> rows;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t end = line_start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        bytes row;
        for (std::size_t i = line_start; i < end; ++i) {
            const tile_entry* e = find_tile(table, text[i]);
            if (e == nullptr)
                fail(status_bad_data, input_name(s),
                     "line " + std::to_string(rows.size() + 1) + ", column " + std::to_string(i - line_start + 1) +
                         ": " + char_text(text[i]) + " has no entry in " + s.tiles);
            row.push_back(e->tile);
        }
        rows.push_back(std::move(row));
        line_start = end + 1;
    }

    text_map map;
    if (!rows.empty())
        map.width = rows[0].size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].size() == map.width)
            continue;
        if (!pad_tile)
            fail(status_bad_data, input_name(s),
                 "line " + std::to_string(i + 1) + ": " + std::to_string(rows[i].size()) +
                     " tiles, but line 1 has " + std::to_string(map.width) + " (--pad fills short rows)");
        map.width = std::max(map.width, rows[i].size());
    }
    for (bytes& row : rows) {
        row.resize(map.width, pad_tile.value_or(0));
        map.tiles.insert(map.tiles.end(), row.begin(), row.end());
    }
    return map;
}

int put_plain(int c, std::FILE* stream)
{
    return std::fputc(c, stream);
}

// The calling orders of a plain and of a Huffman-coded framed file.
void write_coded_file(std::FILE* f, const bytes& data, unsigned stride, bool huffman)
{
    const auto count = static_cast<unsigned>(data.size());
    if (huffman) {
        frleinit_write(f, fhuffmanputc);
        fhuffmaninit_write();
        frlewrite(data.data(), count, stride, f);
        frleflush(f);
        fhuffmanflush(f);
        frlefinalize(f);
    } else {
        frleinit_write(f, put_plain);
        frlewrite(data.data(), count, stride, f);
        frlefinalize(f);
    }
}

void copy_to_stdout(std::FILE* f)
{
    std::rewind(f);
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;)
        std::fwrite(buffer, 1, n, stdout);
    if (std::ferror(f))
        fail(status_bad_data, "standard output", "cannot write: " + system_text(errno));
    finish_stdout();
}

} // namespace

void encode(const settings& s)
{
    bytes data = read_input(s);
    unsigned stride = s.stride.value_or(1);
    if (s.tiles != nullptr) {
        text_map map = translate_map(data, s);
        data = std::move(map.tiles);
        if (s.stride_rows)
            stride = map.width != 0 ? static_cast<unsigned>(std::min<std::size_t>(map.width, UINT_MAX)) : 1;
    }
    if (data.size() > UINT_MAX)
        fail(status_bad_data, input_name(s), std::to_string(data.size()) +
             " bytes are more than a coded file can hold (4294967295)");

    // The frame is completed by rewinding, so even standard output is written through a file.
    if (s.output != nullptr) {
        output_file out(s.output);
        write_coded_file(out.stream(), data, stride, s.huffman);
        out.commit();
    } else {
        file_ptr f(std::tmpfile());
        if (!f)
            fail(status_bad_data, "standard output", "cannot create a temporary file: " + system_text(errno));
        write_coded_file(f.get(), data, stride, s.huffman);
        if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
            fail(status_bad_data, "standard output", "cannot write a temporary file: " + system_text(errno));
        copy_to_stdout(f.get());
    }
}

