// The run-length codec: its reader on arbitrary bytes from each kind of
// source, and round trips through the writer with strides, unframed, as a
// plain framed file and as a Huffman-coded framed file.
//
// Input: one byte choosing the stride, one byte of flags (bit 0: the rest is
// runs of (value, count low, count high) rather than plain data; bits 1-2:
// the buffering of the streams), the data.
#include "fuzz_support.h"

#include "huffman.h"
#include "rle.h"

#include <climits>
#include <memory>

namespace {

using fuzz::buffering;
using fuzz::bytes;
using fuzz::finding;

using fuzz::file_ptr;

// Bounds the work per input: a 4-byte escape stands for up to 65536 bytes.
constexpr std::size_t max_decoded = 1 << 16;
constexpr std::size_t max_expanded = 40000;  // past one run of the largest count
constexpr std::size_t huffman_reads = 1024;

fuzz::scratch_dir& scratch()
{
    static fuzz::scratch_dir dir;
    return dir;
}

file_ptr read_stream(const void* data, std::size_t size, fuzz::stream_buffer& buffer, buffering b)
{
    file_ptr f(::fmemopen(const_cast<void*>(data), size, "rb"));
    if (!f)
        finding("fmemopen failed");
    buffer.apply(f.get(), b);
    return f;
}

bytes captured;
int capture(int c, std::FILE*)
{
    captured.push_back(static_cast<unsigned char>(c));
    return c;
}

// Positions in the order frlewrite and frleread visit them.
std::vector<std::size_t> interleaved(std::size_t count, std::uint64_t stride)
{
    std::vector<std::size_t> order;
    for (std::uint64_t i = 0; i < stride && i < count; ++i)
        for (std::uint64_t p = i; p < count; p += stride)
            order.push_back(static_cast<std::size_t>(p));
    return order;
}

// ---- the reader on arbitrary bytes ------------------------------------------

void read_arbitrary(const std::uint8_t* data, std::size_t size, buffering b)
{
    fuzz::stream_buffer buffer;
    // Type 0: a plain coded file, up to its end.
    bytes from_file;
    bool ended = false;
    {
        file_ptr f = read_stream(data, size, buffer, b);
        frleinit();
        rle_set_source(0, f.get());
        while (from_file.size() < max_decoded) {
            int c = rlegetc();
            if (c == -1) {
                ended = true;
                break;
            }
            if (c < 0 || c > 255)
                finding("type 0: rlegetc returned %d", c);
            from_file.push_back(static_cast<unsigned char>(c));
        }
        if (ended && rlegetc() != -1)
            finding("type 0: a byte after the end");
    }
    // The block reader gives the same bytes.
    {
        file_ptr f = read_stream(data, size, buffer, b);
        frleinit();
        rle_set_source(0, f.get());
        bytes block(from_file.size());
        rleread(block.data(), static_cast<unsigned>(block.size()), 1);
        if (block != from_file)
            finding("type 0: rleread differs from rlegetc (%s)", name_of(b));
    }

    // Type 2: the same bytes in memory. A file's missing bytes read as 255, so
    // 0xFF padding makes memory decode alike; the file pass bounds the reads.
    {
        bytes memory(data, data + size);
        memory.insert(memory.end(), 4, 0xFF);
        frleinit();
        rle_set_source(2, memory.data());
        for (std::size_t i = 0; i < from_file.size(); ++i) {
            int c = rlegetc();
            if (c != from_file[i])
                finding("type 2: byte %zu is %d, the file gave %d", i, c, from_file[i]);
        }
    }

    // Type 1: a Huffman-coded file must decode as memory holding the decoded
    // Huffman symbols. One rlegetc reads at most four symbols.
    {
        bytes symbols(4 * huffman_reads + 4);
        fuzz::stream_buffer plain;
        file_ptr f = read_stream(data, size, plain, buffering::standard);
        fhuffmaninit_read();
        for (unsigned char& s : symbols)
            s = static_cast<unsigned char>(fhuffmangetc(f.get()));

        file_ptr g = read_stream(data, size, buffer, b);
        fhuffmaninit_read();
        frleinit();
        rle_set_source(1, g.get());
        bytes from_huffman(huffman_reads);
        for (unsigned char& v : from_huffman) {
            int c = rlegetc();
            if (c < 0 || c > 255)
                finding("type 1: rlegetc returned %d", c);
            v = static_cast<unsigned char>(c);
        }

        frleinit();
        rle_set_source(2, symbols.data());
        for (std::size_t i = 0; i < huffman_reads; ++i)
            if (int c = rlegetc(); c != from_huffman[i])
                finding("type 1: byte %zu is %d, its symbols give %d (%s)", i, from_huffman[i], c, name_of(b));

        // frleread and the memory block reader give the same bytes.
        file_ptr h = read_stream(data, size, buffer, b);
        fhuffmaninit_read();
        frleinit();
        bytes block(huffman_reads);
        frleread(block.data(), static_cast<unsigned>(block.size()), 1, h.get());
        if (block != from_huffman)
            finding("type 1: frleread differs from rlegetc (%s)", name_of(b));
        frleinit();
        rle_set_source(2, symbols.data());
        rleread(block.data(), static_cast<unsigned>(block.size()), 1);
        if (block != from_huffman)
            finding("type 2: rleread differs from rlegetc");
    }
}

// ---- round trips ------------------------------------------------------------

bytes file_contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    bytes out;
    for (int c; (c = std::fgetc(f)) != EOF;)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

void round_trips(const bytes& input, unsigned stride, buffering b)
{
    const auto count = static_cast<unsigned>(input.size());
    const std::vector<std::size_t> order = interleaved(count, stride);
    bytes fed;
    for (std::size_t p : order)
        fed.push_back(input[p]);

    // Unframed, into memory.
    captured.clear();
    frleinit_write_nochecksum(capture);
    frlewrite(input.data(), count, stride, nullptr);
    frleflush(nullptr);
    const bytes coded = captured;
    if (coded.size() > 3 * fed.size())
        finding("%zu coded bytes for %zu bytes", coded.size(), fed.size());
    {
        bytes memory = coded;
        memory.insert(memory.end(), 4, 0);
        frleinit();
        rle_set_source(2, memory.data());
        for (std::size_t i = 0; i < fed.size(); ++i)
            if (int c = rlegetc(); c != fed[i])
                finding("memory round trip: byte %zu is %d, was %d", i, c, fed[i]);
    }

    const std::string path = scratch().file("coded");

    // Plain framed file: the header word, then the same coded stream.
    {
        fuzz::stream_buffer buffer;
        file_ptr f(std::fopen(path.c_str(), "w+b"));
        if (!f)
            finding("cannot create %s", path.c_str());
        buffer.apply(f.get(), b);
        frleinit_write(f.get(), [](int c, std::FILE* s) { return std::fputc(c, s); });
        frlewrite(input.data(), count, stride, f.get());
        frlefinalize(f.get());
        const bytes file = file_contents(f.get());
        if (file.size() != 4 + coded.size() || file[0] || file[1] || file[2] || file[3] ||
            !std::equal(coded.begin(), coded.end(), file.begin() + 4))
            finding("plain framed file differs from the coded stream (%s)", name_of(b));
        frleinit_read(f.get());
        if (std::ftell(f.get()) != 4)
            finding("frleinit_read left the file at %ld", std::ftell(f.get()));
        rle_set_source(0, f.get());
        for (std::size_t i = 0; i < fed.size(); ++i)
            if (int c = rlegetc(); c != fed[i])
                finding("plain file round trip: byte %zu is %d, was %d (%s)", i, c, fed[i], name_of(b));
        if (int c = rlegetc(); c != -1)
            finding("plain file round trip: %d after the last byte (%s)", c, name_of(b));
    }

    // Huffman-coded framed file, read back through frleread.
    {
        fuzz::stream_buffer buffer;
        file_ptr f(std::fopen(path.c_str(), "w+b"));
        if (!f)
            finding("cannot create %s", path.c_str());
        buffer.apply(f.get(), b);
        frleinit_write(f.get(), fhuffmanputc);
        fhuffmaninit_write();
        frlewrite(input.data(), count, stride, f.get());
        frleflush(f.get());
        fhuffmanflush(f.get());
        frlefinalize(f.get());
        const bytes file = file_contents(f.get());
        if (file.size() < 6 || file[0] || file[1] || file[2] || file[3] || file.size() % 2 != 0)
            finding("Huffman framed file of %zu bytes is malformed", file.size());
        bytes back(count, 0);
        bytes want(count, 0);
        for (std::size_t p : order)
            want[p] = input[p];
        frleinit_read(f.get());
        fhuffmaninit_read();
        frleread(back.data(), count, stride, f.get());
        if (back != want)
            finding("Huffman file round trip differs (stride %u, %s)", stride, name_of(b));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const buffering b = size < 2 ? buffering::standard : fuzz::all_bufferings[(data[1] >> 1 & 3) % 3];
    read_arbitrary(data, size, b);

    if (size < 2)
        return 0;
    // Strides past the count, up to the largest, test the wrap of positions.
    const unsigned stride = data[0] < 240 ? data[0] : UINT_MAX - (data[0] - 240u);
    const bool runs = data[1] & 1;
    bytes input;
    if (runs) {
        for (std::size_t i = 2; i + 2 < size && input.size() < max_expanded; i += 3) {
            std::size_t n = data[i + 1] | data[i + 2] << 8;
            input.insert(input.end(), std::min(n, max_expanded - input.size()), data[i]);
        }
    } else {
        input.assign(data + 2, data + size);
    }
    round_trips(input, stride, b);
    // The frame stores no checksum, so every file passes.
    if (frleverify() != 1)
        finding("frleverify refused a file");
    // Its constants are the program's own, so only the sanitizers judge it.
    static_cast<void>(checksum_bytes(input.data(), static_cast<unsigned>(input.size())));
    return 0;
}
