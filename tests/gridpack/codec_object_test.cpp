// The codecs as objects: a bounded reader stops at its end, readers and writers on different
// streams do not see each other, and the objects give the compatibility layer's bytes.
#include "huffman.h"
#include "rle.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

// Random coded streams: escapes of every count width, counts of 0, escapes cut short.
std::vector<bytes> random_coded_streams(unsigned seed, int n)
{
    // The fixed seed makes a failing stream come back on the next run. Lengths run from 0 to 23,
    // so empty streams are among them.
    std::mt19937 rng(seed);
    // 95 is the escape byte and is listed twice so that escapes are frequent. 127, 128 and 129 lie
    // on both sides of the point where a count takes a second byte.
    const unsigned char alphabet[] = {95, 95, 0, 1, 7, 127, 128, 129, 200, 255};
    std::vector<bytes> streams;
    for (int i = 0; i < n; ++i) {
        bytes coded(rng() % 24);
        for (auto& b : coded)
            b = rng() % 4 == 0 ? static_cast<unsigned char>(rng()) : alphabet[rng() % std::size(alphabet)];
        streams.push_back(coded);
    }
    return streams;
}

// Drains the reader through get, which returns an int so that the end, -1, stays distinct from a
// data byte of 255.
bytes all_of(ostrel::rle_reader& reader)
{
    bytes out;
    for (int c; (c = reader.get()) != -1;)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// The bytes the compatibility layer's writer codes `data` into, and what rlegetc decodes from it.
bytes compat_coded(const bytes& data, unsigned stride)
{
    // The bytes go through fputc with no Huffman stage, and the flush has to come before the
    // contents are read, or a run still pending would be missing.
    file_ptr f(std::tmpfile());
    frleinit_write_nochecksum(std::fputc);
    frlewrite(data.data(), unsigned(data.size()), stride, f.get());
    frleflush(f.get());
    return file_contents(f.get());
}

// Data made of runs: about seven in eight are 1 to 6 bytes long, the others up to 40000, long
// enough to need two-byte counts. The tile 95 equals the escape byte, so the writer must also code
// that value as data.
bytes map_like(unsigned seed, std::size_t size)
{
    std::mt19937 rng(seed);
    const unsigned char tiles[] = {0, 0, 1, 7, 95, 200};
    bytes data;
    while (data.size() < size)
        data.insert(data.end(), 1 + rng() % (rng() % 8 == 0 ? 40000 : 6), tiles[rng() % std::size(tiles)]);
    // The last run may overshoot, so the data is cut to exactly the size asked for.
    data.resize(size);
    return data;
}

struct bounded_case {
    const char* name;
    // An escape is 95, the run byte, then a count. A first count byte of 128 or more is followed
    // by a second one: 128, 130 stands for 130.
    bytes coded;
    bytes decoded;
};

// Each stream is held in a vector of exactly its size, so a read past it is a heap overflow.
const std::vector<bounded_case> bounded_cases{
    {"empty", {}, {}},
    {"literals", {7, 8}, {7, 8}},
    {"escape", {95, 7, 3, 9}, {7, 7, 7, 9}},
    {"two-byte count", {95, 7, 128, 130}, bytes(130, 7)},
    {"cut after the escape", {9, 95}, {9}},
    {"cut after the run byte", {9, 95, 7}, {9}},
    {"cut inside a two-byte count", {9, 95, 7, 0x81}, {9}},
    {"count 0 stands for 65536", {95, 7, 0}, bytes(65536, 7)},
};

TEST(RleReaderObject, BoundedReadsStopAtTheEnd)
{
    for (const bounded_case& c : bounded_cases) {
        SCOPED_TRACE(c.name);
        // For the empty case this is still a non-null pointer, so a size of 0 is tested apart from
        // a null source.
        const auto exact = std::make_unique<unsigned char[]>(c.coded.size());
        std::copy(c.coded.begin(), c.coded.end(), exact.get());

        ostrel::rle_reader by_byte(exact.get(), c.coded.size());
        EXPECT_EQ(all_of(by_byte), c.decoded);
        // The end is lasting: asking again after -1 gives -1 again.
        EXPECT_EQ(by_byte.get(), -1);

        ostrel::rle_reader block(exact.get(), c.coded.size());
        // Five spare bytes hold a marker. For the "escape" case the buffer has 9 bytes, read
        // returns 4, and the last five must still be 0xEE.
        bytes out(c.decoded.size() + 5, 0xEE);
        EXPECT_EQ(block.read(out.data(), out.size(), 1), c.decoded.size());
        bytes expected = c.decoded;
        expected.resize(out.size(), 0xEE);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(block.read(out.data(), out.size(), 1), 0u);
        EXPECT_EQ(block.get(), -1);
    }
}

// Interleaved: 1 2 3 4 5 6 in the order 0 3 1 4 2 5; four bytes fill positions 0, 3, 1 and 4.
TEST(RleReaderObject, BoundedInterleavedReadLeavesThePositionsNotReached)
{
    const bytes coded{1, 4, 2, 5};
    ostrel::rle_reader reader(coded.data(), coded.size());
    bytes out(6, 0xEE);
    EXPECT_EQ(reader.read(out.data(), 6, 3), 4u);
    EXPECT_EQ(out, (bytes{1, 2, 0xEE, 4, 5, 0xEE}));

    // With a stride this large each pass holds a single position. Adding it to position 1 would
    // wrap round to 0, so an implementation that adds without checking could write outside its
    // pass.
    ostrel::rle_reader huge_stride(coded.data(), coded.size());
    bytes two(2, 0xEE);
    EXPECT_EQ(huge_stride.read(two.data(), 2, SIZE_MAX), 2u);
    EXPECT_EQ(two, (bytes{1, 4}));
    // A stride of 0 reads nothing and also consumes nothing: after 1 and 4, the next byte is still
    // 2.
    EXPECT_EQ(huge_stride.read(two.data(), 2, 0), 0u);
    EXPECT_EQ(huge_stride.get(), 2);
}

// A bounded reader gives what the file reader gives until its end, except that an escape cut
// short ends it; it decodes exactly the bytes rle_measure counts.
TEST(RleReaderObject, BoundedMemoryAgreesWithTheFileReaderAndTheMeasure)
{
    for (const bytes& coded : random_coded_streams(91, 2000)) {
        ostrel::rle_reader memory(coded.data(), coded.size());
        const bytes from_memory = all_of(memory);
        const rle_extent extent = rle_measure(coded.data(), coded.size());
        ASSERT_EQ(from_memory.size(), extent.decoded);

        file_ptr f = temp_file_with(coded);
        ostrel::rle_reader file(f.get());
        // Only as many bytes are asked of the file reader as memory gave, because the two may
        // differ once an escape is cut short. For the same reason the end is compared only when
        // the extent is not cut.
        bytes from_file(from_memory.size());
        for (auto& b : from_file)
            b = static_cast<unsigned char>(file.get());
        ASSERT_EQ(from_file, from_memory);
        if (!extent.cut) {
            EXPECT_EQ(file.get(), -1);
        }

        // Three spare bytes make the block read meet the end before its buffer is full, here with
        // stride 2. It must report the decoded size, not the buffer size.
        ostrel::rle_reader block(coded.data(), coded.size());
        bytes out(from_memory.size() + 3);
        EXPECT_EQ(block.read(out.data(), out.size(), 2), from_memory.size());
    }
}

TEST(RleReaderObject, NullSourcesReadNothing)
{
    EXPECT_EQ(ostrel::rle_reader(nullptr, 10).get(), -1);
    // The cast makes the null a stream pointer, which selects the constructor that takes a file.
    EXPECT_EQ(ostrel::rle_reader(static_cast<std::FILE*>(nullptr)).get(), -1);
    EXPECT_EQ(ostrel::rle_reader::unbounded(nullptr).get(), -1);
}

// Two readers of each kind, on two streams at once, byte by byte in turn.
TEST(RleReaderObject, TwoReadersOnTwoStreamsInterleaved)
{
    const bytes a = map_like(1, 50000);
    const bytes b = map_like(2, 50000);
    const bytes coded_a = compat_coded(a, 1);
    const bytes coded_b = compat_coded(b, 1);
    file_ptr file_a = temp_file_with(coded_a);
    file_ptr file_b = temp_file_with(coded_b);
    // The run-length bytes are Huffman-coded on top, so reading undoes the layers in reverse: the
    // decoder yields coded bytes and the reader expands them.
    file_ptr huffman_a = temp_file_with(encode(coded_a));
    file_ptr huffman_b = temp_file_with(encode(coded_b));
    ostrel::huffman_decoder decoder_a(huffman_a.get());
    ostrel::huffman_decoder decoder_b(huffman_b.get());

    struct pair {
        const char* name;
        ostrel::rle_reader first;
        ostrel::rle_reader second;
    };
    // Building a vector from a braced list copies its elements, so the readers must be copyable.
    // They are copied before anything has been read.
    std::vector<pair> pairs{
        {"bounded memory", {coded_a.data(), coded_a.size()}, {coded_b.data(), coded_b.size()}},
        {"unbounded memory", ostrel::rle_reader::unbounded(coded_a.data()),
         ostrel::rle_reader::unbounded(coded_b.data())},
        {"plain files", ostrel::rle_reader(file_a.get()), ostrel::rle_reader(file_b.get())},
        {"Huffman-coded files", ostrel::rle_reader(decoder_a), ostrel::rle_reader(decoder_b)},
    };
    for (pair& p : pairs) {
        bytes got_a, got_b;
        // The loop counts bytes instead of waiting for -1, since an unbounded reader has no end to
        // report. An early -1 would be stored as 255, which map_like never produces, so the
        // comparison would fail.
        for (std::size_t i = 0; i < a.size(); ++i) {
            got_a.push_back(static_cast<unsigned char>(p.first.get()));
            got_b.push_back(static_cast<unsigned char>(p.second.get()));
        }
        EXPECT_EQ(got_a, a) << p.name;
        EXPECT_EQ(got_b, b) << p.name;
    }
}

// An object reader between two rlegetc calls leaves the compatibility layer's reader alone.
TEST(RleReaderObject, LeavesTheDefaultReaderAlone)
{
    const bytes coded{95, 7, 3, 9};
    const bytes other{95, 5, 4};
    frleinit();
    ASSERT_EQ(rle_set_source(2, const_cast<unsigned char*>(coded.data())), 1);
    // This takes the first of three 7s, leaving the default reader in the middle of a run while
    // the object works. The two remaining 7s and the 9 must follow unchanged.
    EXPECT_EQ(rlegetc(), 7);
    ostrel::rle_reader reader(other.data(), other.size());
    EXPECT_EQ(all_of(reader), (bytes{5, 5, 5, 5}));
    EXPECT_EQ(rlegetc(), 7);
    EXPECT_EQ(rlegetc(), 7);
    EXPECT_EQ(rlegetc(), 9);
}

// rleread differs here from the object's read: past the end it stores -1 as a byte, so four
// decoded bytes are followed by two of 255 where the object would leave the buffer untouched.
TEST(RleReaderCompat, BoundedMemorySourceEndsWithMinusOne)
{
    const bytes coded{95, 7, 3, 9};
    frleinit();
    ASSERT_EQ(rle_set_memory_source(coded.data(), coded.size()), 1);
    bytes out(6, 0);
    rleread(out.data(), 6, 1);
    EXPECT_EQ(out, (bytes{7, 7, 7, 9, 255, 255}));
    EXPECT_EQ(rlegetc(), -1);

    // A null pointer with a nonzero size is refused, while null with size 0 is accepted as an
    // empty source. Both leave rlegetc at -1.
    EXPECT_EQ(rle_set_memory_source(nullptr, 3), 0);
    EXPECT_EQ(rlegetc(), -1);
    EXPECT_EQ(rle_set_memory_source(nullptr, 0), 1);
    EXPECT_EQ(rlegetc(), -1);
}

// Writers on two streams at once, each in turn, give what the compatibility layer gives for
// each stream alone.
TEST(RleWriterObject, TwoWritersInterleavedGiveTheCompatibilityBytes)
{
    const bytes a = map_like(3, 80000);
    const bytes b = map_like(4, 80000);
    file_ptr fa(std::tmpfile());
    file_ptr fb(std::tmpfile());
    ostrel::rle_writer wa(fa.get());
    ostrel::rle_writer wb(fb.get(), std::fputc);
    // Each round gives both writers 1000 bytes, the first one half by put and half by write. Runs
    // that cross these borders must be carried over from call to call, because the reference is
    // coded in one call.
    for (std::size_t i = 0; i < a.size(); i += 1000) {
        for (std::size_t j = i; j < i + 500; ++j)
            wa.put(a[j]);
        wa.write(a.data() + i + 500, 500, 1);
        wb.write(b.data() + i, 1000, 1);
    }
    wa.flush();
    wb.flush();
    EXPECT_EQ(file_contents(fa.get()), compat_coded(a, 1));
    EXPECT_EQ(file_contents(fb.get()), compat_coded(b, 1));

    // 80000 is not a multiple of 3, so that stride gives passes of unequal length: 26667, 26667
    // and 26666 bytes.
    for (unsigned stride : {0u, 3u, 40u}) {
        file_ptr f(std::tmpfile());
        ostrel::rle_writer w(f.get(), nullptr); // a null callback writes to the stream
        w.write(a.data(), a.size(), stride);
        w.flush();
        EXPECT_EQ(file_contents(f.get()), compat_coded(a, stride)) << "stride " << stride;
    }
}

// A framed Huffman-coded file made with objects is byte for byte the compatibility layer's, and
// reads back through objects while another such file is being written.
TEST(RleWriterObject, HuffmanFramedFileMatchesTheCompatibilityLayer)
{
    const bytes data = map_like(5, 60000);
    const unsigned count = unsigned(data.size());
    file_ptr compat(std::tmpfile());
    frleinit_write(compat.get(), fhuffmanputc);
    fhuffmaninit_write();
    frlewrite(data.data(), count, 40, compat.get());
    // The run-length layer is flushed first because its last run still has to pass through the
    // Huffman coder, whose own flush then writes out the remaining bits.
    frleflush(compat.get());
    fhuffmanflush(compat.get());
    frlefinalize(compat.get());

    file_ptr f(std::tmpfile());
    file_ptr g(std::tmpfile());
    // The header goes straight to the stream, ahead of the encoder's output and not Huffman-coded.
    // That is why the decoder below starts at rle_header_size.
    ostrel::rle_write_header(f.get());
    ostrel::huffman_encoder encoder(f.get());
    ostrel::rle_writer writer(encoder);
    ostrel::huffman_encoder other_encoder(g.get());
    ostrel::rle_writer other(other_encoder);
    // The other writer gets the same data backwards, so state shared between the two would change
    // the bytes compared below.
    for (std::size_t i = 0; i < data.size(); ++i)
        other.put(data[data.size() - 1 - i]);
    writer.write(data.data(), data.size(), 40);
    other.flush();
    other_encoder.flush();
    writer.flush();
    encoder.flush();
    EXPECT_EQ(file_contents(f.get()), file_contents(compat.get()));

    std::fseek(f.get(), rle_header_size, SEEK_SET);
    ostrel::huffman_decoder decoder(f.get());
    ostrel::rle_reader reader(decoder);
    bytes back(count);
    // Reading with the stride used for writing puts each byte back in its place: the first decoded
    // bytes go to positions 0, 40, 80 and so on.
    EXPECT_EQ(reader.read(back.data(), count, 40), data.size());
    EXPECT_EQ(back, data);
}

// Two encoders take turns byte by byte, then two decoders take turns with the compatibility
// layer's decoder, so three decoding states are live at once.
TEST(HuffmanObject, TwoEncodersAndDecodersInterleaved)
{
    const bytes a = map_like(6, 20000);
    const bytes b = map_like(7, 20000);
    file_ptr fa(std::tmpfile());
    file_ptr fb(std::tmpfile());
    ostrel::huffman_encoder ea(fa.get());
    ostrel::huffman_encoder eb(fb.get());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ea.put(a[i]);
        eb.put(b[i]);
    }
    ea.flush();
    eb.flush();
    EXPECT_EQ(file_contents(fa.get()), encode(a));
    EXPECT_EQ(file_contents(fb.get()), encode(b));

    // The streams stand wherever writing and file_contents left them, so both go back to the start
    // before decoding.
    std::rewind(fa.get());
    std::rewind(fb.get());
    ostrel::huffman_decoder da(fa.get());
    ostrel::huffman_decoder db(fb.get());
    fhuffmaninit_read();
    // The third file holds the same data as the second, so the compatibility decoder is checked
    // against b on a stream of its own.
    file_ptr third = temp_file_with(encode(b));
    bytes got_a, got_b, got_compat;
    for (std::size_t i = 0; i < a.size(); ++i) {
        got_a.push_back(static_cast<unsigned char>(da.get()));
        got_compat.push_back(static_cast<unsigned char>(fhuffmangetc(third.get())));
        got_b.push_back(static_cast<unsigned char>(db.get()));
    }
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_b, b);
    EXPECT_EQ(got_compat, b);
}

} // namespace
