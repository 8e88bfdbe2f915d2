// The run-length codec: its reader on arbitrary bytes from each kind of
// source, and round trips through the writer with strides, unframed, as a
// plain framed file and as a Huffman-coded framed file. Each path runs through
// the objects and through the compatibility layer, which must agree; objects
// and the layer's functions are called in turn, so that neither may see the
// other's state.
//
// Input: one byte choosing the stride, one byte of flags (bit 0: the rest is
// runs of (value, count low, count high) rather than plain data; bits 1-2:
// the buffering of the streams), the data.
#include "fuzz_support.h"

#include "huffman.h"
#include "rle.h"

#include <algorithm>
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

    // The object on the same file, in turn with the layer's reader on another one.
    {
        file_ptr f = read_stream(data, size, buffer, b);
        fuzz::stream_buffer other_buffer;
        file_ptr g = read_stream(data, size, other_buffer, b);
        ostrel::rle_reader reader(f.get());
        frleinit();
        rle_set_source(0, g.get());
        for (std::size_t i = 0; i < from_file.size(); ++i) {
            const int c = reader.get();
            if (c != from_file[i] || rlegetc() != from_file[i])
                finding("type 0: byte %zu of the object is %d, rlegetc gave %d (%s)", i, c, from_file[i], name_of(b));
        }
        if (ended && reader.get() != -1)
            finding("type 0: the object reads on past the end");
    }

    // Bounded memory, in a block of exactly its size: the file's bytes up to an escape cut
    // short, as many as rle_measure counts, then the end.
    {
        const auto exact = std::make_unique<unsigned char[]>(size);
        std::copy(data, data + size, exact.get());
        const rle_extent extent = rle_measure(exact.get(), size);
        if (!extent.cut && ended && extent.decoded != from_file.size())
            finding("rle_measure counts %llu bytes, the file gave %zu",
                    static_cast<unsigned long long>(extent.decoded), from_file.size());
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(extent.decoded, from_file.size()));
        ostrel::rle_reader reader(exact.get(), size);
        for (std::size_t i = 0; i < n; ++i)
            if (int c = reader.get(); c != from_file[i])
                finding("bounded: byte %zu is %d, the file gave %d", i, c, from_file[i]);
        if (n == extent.decoded && reader.get() != -1)
            finding("bounded: a byte after the end");
        if (extent.decoded <= max_decoded) {
            ostrel::rle_reader block(exact.get(), size);
            bytes out(n + 1);
            if (block.read(out.data(), out.size(), 1) != n || !std::equal(out.begin(), out.begin() + n, from_file.begin()))
                finding("bounded: read differs from get");
        }
    }

    // Type 2: the same bytes in memory. A file's missing bytes read as 255, so
    // 0xFF padding makes memory decode alike; the file pass bounds the reads.
    {
        bytes memory(data, data + size);
        memory.insert(memory.end(), 4, 0xFF);
        frleinit();
        rle_set_source(2, memory.data());
        ostrel::rle_reader reader = ostrel::rle_reader::unbounded(memory.data());
        for (std::size_t i = 0; i < from_file.size(); ++i) {
            int c = rlegetc();
            if (c != from_file[i])
                finding("type 2: byte %zu is %d, the file gave %d", i, c, from_file[i]);
            if (int o = reader.get(); o != c)
                finding("type 2: byte %zu of the object is %d, rlegetc gave %d", i, o, c);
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

        // Objects on two streams at once: get and read give the layer's bytes.
        file_ptr one = read_stream(data, size, buffer, b);
        fuzz::stream_buffer other_buffer;
        file_ptr two = read_stream(data, size, other_buffer, b);
        ostrel::huffman_decoder first_decoder(one.get());
        ostrel::huffman_decoder second_decoder(two.get());
        ostrel::rle_reader first(first_decoder);
        ostrel::rle_reader second(second_decoder);
        bytes half(huffman_reads / 2);
        if (second.read(half.data(), half.size(), 1) != half.size())
            finding("type 1: the object's read ended");
        for (std::size_t i = 0; i < huffman_reads; ++i) {
            const int c = first.get();
            if (c != from_huffman[i] || (i < half.size() && half[i] != c))
                finding("type 1: byte %zu of the objects differs from rlegetc (%s)", i, name_of(b));
        }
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
        captured.clear();
        ostrel::rle_writer writer(nullptr, capture);
        writer.write(input.data(), input.size(), stride);
        writer.flush();
        if (captured != coded)
            finding("the writer object codes otherwise than frlewrite (stride %u)", stride);
    }
    // Read back from exactly its bytes, in the writer's order, then the end.
    {
        const auto exact = std::make_unique<unsigned char[]>(coded.size());
        std::copy(coded.begin(), coded.end(), exact.get());
        ostrel::rle_reader reader(exact.get(), coded.size());
        bytes back(count, 0);
        bytes want(count, 0);
        for (std::size_t p : order)
            want[p] = input[p];
        if (reader.read(back.data(), count, stride) != fed.size() || back != want)
            finding("bounded round trip differs (stride %u)", stride);
        if (reader.get() != -1)
            finding("bounded round trip: a byte after the end");
    }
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

        // The same file from objects, and read back through objects.
        const std::string objects_path = scratch().file("coded-by-objects");
        fuzz::stream_buffer object_buffer;
        file_ptr g(std::fopen(objects_path.c_str(), "w+b"));
        if (!g)
            finding("cannot create %s", objects_path.c_str());
        object_buffer.apply(g.get(), b);
        ostrel::rle_write_header(g.get());
        ostrel::huffman_encoder encoder(g.get());
        ostrel::rle_writer writer(encoder);
        writer.write(input.data(), input.size(), stride);
        writer.flush();
        encoder.flush();
        if (file_contents(g.get()) != file)
            finding("the objects' Huffman file differs (stride %u, %s)", stride, name_of(b));
        std::fseek(g.get(), rle_header_size, SEEK_SET);
        ostrel::huffman_decoder decoder(g.get());
        ostrel::rle_reader reader(decoder);
        std::fill(back.begin(), back.end(), 0);
        if (reader.read(back.data(), count, stride) != fed.size() || back != want)
            finding("the objects' Huffman round trip differs (stride %u, %s)", stride, name_of(b));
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
