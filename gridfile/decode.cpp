// gridfile decode and info: a coded file is measured first, so that nothing is written for a
// file that does not hold what is asked, then read with the library's own read calls.
#include "gridfile.h"

#include "huffman.h"
#include "rle.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <new>

namespace {

constexpr std::uint64_t max_interleaved_decode = std::uint64_t{1} << 28;

// The byte that starts an escape sequence: the run's byte and its count follow.
constexpr unsigned char rle_escape = 95;

struct coded_file {
    bytes file;
    bytes huffman_decoded; // the run-length stream of a Huffman-coded file
    bool huffman = false;
    std::uint64_t available = 0; // bytes the data is known to hold
    bool cut = false;            // the data ends inside an escape sequence
};

std::string bytes_text(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string header_text(const bytes& file)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", file[0], file[1], file[2], file[3]);
    return text;
}

coded_file open_coded(const settings& s)
{
    coded_file c;
    c.file = read_input(s);
    c.huffman = s.huffman;
    const std::string name = input_name(s);
    if (c.file.size() < rle_header_size)
        fail(status_bad_data, name, "file ends inside the 4-byte header word");
    for (std::size_t i = 0; i < rle_header_size; ++i)
        if (c.file[i] != 0)
            fail(status_bad_data, name, "header word is " + header_text(c.file) +
                 ", not the frame's 00 00 00 00");
    const unsigned char* data = c.file.data() + rle_header_size;
    const std::size_t size = c.file.size() - rle_header_size;
    if (s.huffman) {
        if (size % 2 != 0)
            fail(status_bad_data, name, "Huffman-coded data ends inside a 16-bit unit");
        // At most four bytes per coded byte: every code is at least two bits long.
        c.huffman_decoded = huffman_decode_within(data, size);
        const rle_extent e = rle_measure(c.huffman_decoded.data(), c.huffman_decoded.size());
        c.available = e.decoded;
        c.cut = e.cut;
    } else {
        const rle_extent e = rle_measure(data, size);
        c.available = e.decoded;
        c.cut = e.cut;
    }
    return c;
}

// How many bytes to decode: the count asked for, which the data must hold, or all of it.
std::uint64_t decoded_size(const coded_file& c, const settings& s)
{
    const std::string name = input_name(s);
    if (s.count) {
        if (*s.count <= c.available)
            return *s.count;
        if (c.cut)
            fail(status_bad_data, name, "coded data ends inside an escape sequence after " +
                 std::to_string(c.available) + " of " + std::to_string(*s.count) + " bytes");
        fail(status_bad_data, name, "coded data ends after " + std::to_string(c.available) + " of " +
             std::to_string(*s.count) + " bytes");
    }
    if (c.cut)
        fail(status_bad_data, name, "coded data ends inside an escape sequence after " +
             std::to_string(c.available) + " bytes");
    return c.available;
}

// The library's readers over the whole file, as a device reads it.
class coded_reader {
public:
    explicit coded_reader(coded_file& c) : huffman_(c.huffman)
    {
        stream_.reset(::fmemopen(c.file.data(), c.file.size(), "rb"));
        if (!stream_)
            fail(status_bad_data, "", "cannot open a memory stream: " + system_text(errno));
        frleinit_read(stream_.get());
        if (huffman_)
            fhuffmaninit_read();
        else
            rle_set_source(0, stream_.get());
    }

    // The next `count` bytes in plain order.
    void read(unsigned char* buffer, unsigned count)
    {
        if (huffman_)
            frleread(buffer, count, 1, stream_.get());
        else
            rleread(buffer, count, 1);
    }

    // `count` bytes placed in interleaved order.
    void read_interleaved(unsigned char* buffer, unsigned count, unsigned stride)
    {
        if (huffman_)
            frleread(buffer, count, stride, stream_.get());
        else
            rleread(buffer, count, stride);
    }

private:
    bool huffman_;
    file_ptr stream_;
};

// Hands the decoded bytes to sink(data, size) in map order: a chunk at a time in plain order,
// the whole map at once in an interleaved one.
template <typename Sink>
void decode_with(coded_file& c, std::uint64_t count, unsigned stride, Sink sink)
{
    coded_reader reader(c);
    if (stride == 1 || count <= 1) {
        // A chunk at a time: the count may stand for far more than the file.
        bytes chunk(std::min<std::uint64_t>(count, 1 << 16));
        for (std::uint64_t done = 0; done < count;) {
            const auto n = static_cast<unsigned>(std::min<std::uint64_t>(count - done, chunk.size()));
            reader.read(chunk.data(), n);
            sink(chunk.data(), std::size_t{n});
            done += n;
        }
        return;
    }
    bytes buffer;
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        fail(status_out_of_memory, "", "not enough memory for " + std::to_string(count) + " decoded bytes");
    }
    reader.read_interleaved(buffer.data(), static_cast<unsigned>(count), stride);
    sink(buffer.data(), buffer.size());
}

// Calls visit(byte, n) for the runs of the first `limit` decoded bytes of a plain coded stream,
// read from the literals and escape headers as they stand: an escape of 65536 bytes costs what
// a literal does. An escape that is cut short ends the walk, as it ends what a reader gets.
template <typename Visit>
void walk_coded(const unsigned char* coded, std::size_t size, std::uint64_t limit, Visit visit)
{
    std::uint64_t done = 0;
    std::size_t i = 0;
    while (i < size && done < limit) {
        unsigned char b = coded[i];
        std::uint64_t n = 1;
        std::size_t length = 1;
        if (b == rle_escape) {
            if (size - i < 3 || ((coded[i + 2] & 0x80) && size - i < 4))
                break;
            b = coded[i + 1];
            unsigned count = coded[i + 2];
            length = 3;
            if (count & 0x80) {
                count = (count & 0x7F) << 8 | coded[i + 3];
                length = 4;
            }
            n = count == 0 ? 65536 : count;
        }
        n = std::min(n, limit - done);
        if (!visit(b, n, done))
            return;
        done += n;
        i += length;
    }
}

// The run-length stream of the file, plain or after Huffman decoding.
std::pair<const unsigned char*, std::size_t> run_length_stream(const coded_file& c)
{
    if (c.huffman)
        return {c.huffman_decoded.data(), c.huffman_decoded.size()};
    return {c.file.data() + rle_header_size, c.file.size() - rle_header_size};
}

struct run_figures {
    std::uint64_t runs = 0, longest = 0;
};

// Runs of equal bytes in the first `limit` decoded bytes, in plain order.
run_figures count_runs(const coded_file& c, std::uint64_t limit)
{
    run_figures f;
    int previous = -1;
    std::uint64_t current = 0;
    const auto [coded, size] = run_length_stream(c);
    walk_coded(coded, size, limit, [&](unsigned char b, std::uint64_t n, std::uint64_t) {
        if (b == previous) {
            current += n;
        } else {
            ++f.runs;
            current = n;
            previous = b;
        }
        f.longest = std::max(f.longest, current);
        return true;
    });
    return f;
}

// The character of each tile number for decode --tiles: that of its first entry. A line feed
// cannot stand in a row, so its entry gives no character.
std::array<int, 256> tile_characters(const tile_table& table)
{
    std::array<int, 256> chars;
    chars.fill(-1);
    for (unsigned i = 0; i < table.count; ++i) {
        const tile_entry& e = table.entries[i];
        if (e.map_char != '\n' && chars[e.tile] < 0)
            chars[e.tile] = e.map_char;
    }
    return chars;
}

[[noreturn]] void no_character(const settings& s, std::uint64_t position, unsigned tile)
{
    const std::uint32_t width = *map_width(s);
    fail(status_bad_data, input_name(s),
         "line " + std::to_string(position / width + 1) + ", column " + std::to_string(position % width + 1) +
             ": tile " + std::to_string(tile) + " has no character in " + s.tiles);
}

} // namespace

namespace {

unsigned decode_stride(const settings& s, std::uint64_t count)
{
    const unsigned stride = s.stride_rows ? *map_width(s) : s.stride.value_or(1);
    // An interleaved read places bytes all over the map, so the whole map is held in memory:
    // a few bytes of escapes must not be able to ask for gigabytes.
    if (stride != 1 && count > max_interleaved_decode)
        fail(status_bad_data, input_name(s), "decodes to " + std::to_string(count) +
             " bytes, more than an interleaved read holds (" + std::to_string(max_interleaved_decode) + ")");
    return stride;
}

std::uint32_t whole_rows(const settings& s, std::uint64_t count)
{
    const std::uint32_t width = *map_width(s);
    if (count % width != 0)
        fail(status_bad_data, input_name(s), "decodes to " + std::to_string(count) +
             " bytes, not whole rows of " + std::to_string(width) + " tiles");
    return width;
}

// decode --tiles: the map's characters, one row a line. Every tile number is checked before
// the first character is written.
void decode_text(const settings& s, coded_file& c, std::uint64_t count, unsigned stride)
{
    const std::array<int, 256> chars = tile_characters(read_tiles(s.tiles));
    const std::uint32_t width = whole_rows(s, count);
    if (stride == 1) {
        const auto [coded, size] = run_length_stream(c);
        walk_coded(coded, size, count, [&](unsigned char b, std::uint64_t, std::uint64_t at) {
            if (chars[b] < 0)
                no_character(s, at, b);
            return true;
        });
    }
    write_output(s, [&](std::FILE* out) {
        std::uint64_t position = 0;
        std::string text;
        decode_with(c, count, stride, [&](const unsigned char* data, std::size_t n) {
            if (stride != 1)
                for (std::size_t i = 0; i < n; ++i)
                    if (chars[data[i]] < 0)
                        no_character(s, i, data[i]);
            text.clear();
            for (std::size_t i = 0; i < n; ++i) {
                text.push_back(static_cast<char>(chars[data[i]]));
                if (++position % width == 0)
                    text.push_back('\n');
            }
            std::fwrite(text.data(), 1, text.size(), out);
        });
    });
}

} // namespace

void decode(const settings& s)
{
    coded_file c = open_coded(s);
    const std::uint64_t count = decoded_size(c, s);
    // A few bytes of escapes can stand for gigabytes: nothing is written past the limit.
    if (count > s.max_size)
        fail(status_bad_data, input_name(s), "decodes to " + std::to_string(count) +
             " bytes, more than the limit of " + std::to_string(s.max_size) + " (--max-size raises it)");
    const unsigned stride = decode_stride(s, count);
    if (s.tiles != nullptr) {
        decode_text(s, c, count, stride);
        return;
    }
    write_output(s, [&](std::FILE* out) {
        decode_with(c, count, stride, [&](const unsigned char* data, std::size_t n) {
            if (n != 0)
                std::fwrite(data, 1, n, out);
        });
    });
}

bytes decode_map(const settings& s, std::uint64_t limit, const std::string& what)
{
    coded_file c = open_coded(s);
    const std::uint64_t count = decoded_size(c, s);
    if (count > limit)
        fail(status_bad_data, input_name(s), "decodes to " + std::to_string(count) + " bytes, more than " + what);
    whole_rows(s, count);
    const unsigned stride = decode_stride(s, count);
    bytes map;
    map.reserve(count);
    decode_with(c, count, stride, [&](const unsigned char* data, std::size_t n) { map.insert(map.end(), data, data + n); });
    return map;
}

void info(const settings& s)
{
    coded_file c = open_coded(s);
    std::optional<std::uint64_t> count;
    if (!c.huffman || s.count)
        count = decoded_size(c, s);

    std::printf("frame: valid (header word 00 00 00 00)\n");
    std::printf("coding: %s\n", c.huffman ? "Huffman-coded run-length" : "plain run-length");
    std::printf("coded size: %s\n", bytes_text(c.file.size()).c_str());
    if (!count) {
        std::printf("decoded size: unknown (a Huffman-coded stream needs --count or --size)\n");
        finish_stdout();
        return;
    }

    const run_figures f = count_runs(c, *count);
    std::printf("decoded size: %s\n", bytes_text(*count).c_str());
    std::printf("runs: %llu\n", static_cast<unsigned long long>(f.runs));
    std::printf("longest run: %s\n", bytes_text(f.longest).c_str());
    if (*count != 0)
        std::printf("ratio: %.4f (coded size / decoded size)\n", double(c.file.size()) / double(*count));
    else
        std::printf("ratio: none (nothing is decoded)\n");
    finish_stdout();
}
