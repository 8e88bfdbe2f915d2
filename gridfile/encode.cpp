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

// The rows of a text map, translated but not padded: padding a few long lines and many short
// ones would make the whole map, which can be thousands of times the size of the text.
struct text_map {
    bytes tiles;                        // the rows one after another, line feeds dropped
    std::vector<std::size_t> row_start{0}; // where each row starts in tiles, and one past the last
    std::size_t width = 0;
    std::uint8_t pad_tile = 0;

    std::size_t rows() const { return row_start.size() - 1; }
    std::size_t row_size(std::size_t r) const { return row_start[r + 1] - row_start[r]; }
    std::uint64_t size() const { return std::uint64_t{width} * rows(); }
};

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
    text_map map;
    if (s.pad) {
        const tile_entry* e = find_tile(table, *s.pad);
        if (e == nullptr)
            fail(status_bad_data, s.tiles, "the pad character " + char_text(*s.pad) + " has no entry");
        map.pad_tile = e->tile;
    }
    map.tiles.reserve(text.size());
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t end = line_start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        for (std::size_t i = line_start; i < end; ++i) {
            const tile_entry* e = find_tile(table, text[i]);
            if (e == nullptr)
                fail(status_bad_data, input_name(s),
                     "line " + std::to_string(map.rows() + 1) + ", column " + std::to_string(i - line_start + 1) +
                         ": " + char_text(text[i]) + " has no entry in " + s.tiles);
            map.tiles.push_back(e->tile);
        }
        map.row_start.push_back(map.tiles.size());
        line_start = end + 1;
    }

    if (map.rows() != 0)
        map.width = map.row_size(0);
    for (std::size_t i = 1; i < map.rows(); ++i) {
        if (map.row_size(i) == map.width)
            continue;
        if (!s.pad)
            fail(status_bad_data, input_name(s),
                 "line " + std::to_string(i + 1) + ": " + std::to_string(map.row_size(i)) +
                     " tiles, but line 1 has " + std::to_string(map.width) + " (--pad fills short rows)");
        map.width = std::max(map.width, map.row_size(i));
    }
    return map;
}

int put_plain(int c, std::FILE* stream)
{
    return std::fputc(c, stream);
}

// The bytes of a map in coding order: a row at a time with its padding, or position by
// position for an interleaved order. Either way the padded map is never held whole.
void write_map_bytes(std::FILE* f, const text_map& map, unsigned stride)
{
    if (map.tiles.size() == map.size()) {
        frlewrite(map.tiles.data(), static_cast<unsigned>(map.size()), stride, f);
        return;
    }
    if (stride != 1) {
        // frlewrite's order (i, i + stride, ... for each i below stride), with the row and
        // column of each position carried along instead of divided out.
        const std::uint64_t count = map.size(), step_rows = stride / map.width, step_cols = stride % map.width;
        for (std::uint64_t i = 0; i < stride && i < count; ++i) {
            std::size_t r = std::size_t(i / map.width), c = std::size_t(i % map.width);
            for (std::uint64_t p = i; p < count; p += stride) {
                frleputc(c < map.row_size(r) ? map.tiles[map.row_start[r] + c] : map.pad_tile, f);
                r += step_rows;
                c += step_cols;
                if (c >= map.width) {
                    c -= map.width;
                    ++r;
                }
            }
        }
        return;
    }
    const bytes padding(std::min<std::size_t>(map.width, 1 << 16), map.pad_tile);
    for (std::size_t r = 0; r < map.rows(); ++r) {
        frlewrite(map.tiles.data() + map.row_start[r], static_cast<unsigned>(map.row_size(r)), 1, f);
        for (std::size_t left = map.width - map.row_size(r); left != 0;) {
            const std::size_t n = std::min(left, padding.size());
            frlewrite(padding.data(), static_cast<unsigned>(n), 1, f);
            left -= n;
        }
    }
}

// The calling orders of a plain and of a Huffman-coded framed file.
void write_coded_file(std::FILE* f, const text_map& map, unsigned stride, bool huffman)
{
    if (huffman) {
        frleinit_write(f, fhuffmanputc);
        fhuffmaninit_write();
        write_map_bytes(f, map, stride);
        frleflush(f);
        fhuffmanflush(f);
        frlefinalize(f);
    } else {
        frleinit_write(f, put_plain);
        write_map_bytes(f, map, stride);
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
    text_map map;
    if (s.tiles != nullptr) {
        map = translate_map(data, s);
        if (s.stride_rows)
            stride = map.width != 0 ? static_cast<unsigned>(std::min<std::size_t>(map.width, UINT_MAX)) : 1;
    } else {
        // Raw tile bytes are a map of one row.
        map.width = data.size();
        map.row_start = {0, data.size()};
        map.tiles = std::move(data);
    }
    if (map.size() > UINT_MAX)
        fail(status_bad_data, input_name(s), std::to_string(map.size()) +
             " bytes are more than a coded file can hold (4294967295)");

    // The frame is completed by rewinding, so even standard output is written through a file.
    if (s.output != nullptr) {
        output_file out(s.output);
        write_coded_file(out.stream(), map, stride, s.huffman);
        out.commit();
    } else {
        file_ptr f(std::tmpfile());
        if (!f)
            fail(status_bad_data, "standard output", "cannot create a temporary file: " + system_text(errno));
        write_coded_file(f.get(), map, stride, s.huffman);
        if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
            fail(status_bad_data, "standard output", "cannot write a temporary file: " + system_text(errno));
        copy_to_stdout(f.get());
    }
}
