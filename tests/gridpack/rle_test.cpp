/*
 * Checks the run-length coder: its writer, its readers, the block calls that go through a buffer
 * column by column, and the four zero bytes in front of a file. One or two equal bytes are coded
 * as themselves; longer runs, and 95 in any number, become 95, the value and a count. The writer
 * hands coded bytes to a callback, while the reader takes them from a file (source type 0), a
 * Huffman stream (1) or memory (2). Open runs, callback and source persist between calls, so the
 * tests set them up before use and flush before they compare the output.
 */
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

// Callback that records what the writer hands it.
bytes captured;
std::FILE* captured_stream;
// Has the signature of std::fputc and returns the byte as that does, so it can take the place of
// fputc or fhuffmanputc as the writer's callback.
int capture(int c, std::FILE* stream)
{
    captured.push_back(static_cast<unsigned char>(c));
    captured_stream = stream;
    return c;
}

// Installs the callback without writing a header, so the capturing tests need no file. What an
// earlier test recorded has to go first, as the buffer is shared.
void start_capture()
{
    captured.clear();
    captured_stream = nullptr;
    frleinit_write_nochecksum(capture);
}

struct run {
    unsigned char value;
    unsigned count;
};

bytes expand(const std::vector<run>& runs)
{
    bytes out;
    for (const run& r : runs)
        out.insert(out.end(), r.count, r.value);
    return out;
}

// The stream argument is merely passed on to the callback, which writes nothing to it. Without the
// flush the last run would be missing. The result is a copy, so the next start_capture does not
// disturb it.
bytes rle_encode(const bytes& data)
{
    start_capture();
    for (unsigned char b : data)
        frleputc(b, stdout);
    frleflush(stdout);
    return captured;
}

// A memory source has no length and no end, so the count must not ask for more than the coded
// bytes give. The source still points into this function's copy after the return; set a new one
// before reading again. An empty stream may give a null pointer, which is refused, but then the
// count of 0 reads nothing.
bytes decode_memory(bytes coded, std::size_t count)
{
    frleinit();
    rle_set_source(2, coded.data());
    bytes out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(rlegetc()));
    return out;
}

// Runs of random length, 95 among the values, a few past the 32767 limit.
bytes random_runs(std::mt19937& rng, std::size_t runs)
{
    const unsigned char values[] = {0, 1, 7, 95, 127, 128, 200, 255};
    // The lengths lie around the points where the coding changes: 2 and 3 for literal or run, 127
    // and 128 for one or two count bytes, 32767 and 32768 for one run or two.
    const unsigned lengths[] = {1, 2, 3, 5, 126, 127, 128, 129, 300, 32767, 32768, 40000};
    bytes out;
    for (std::size_t i = 0; i < runs; ++i) {
        bool literal = rng() % 2 != 0;
        unsigned char v = literal ? static_cast<unsigned char>(rng()) : values[rng() % 8];
        unsigned n = literal ? 1 : lengths[rng() % 12];
        out.insert(out.end(), n, v);
    }
    return out;
}

// One table serves the writer and the reader, so the coded bytes must be the very form the writer
// chooses, not just one that decodes to the data.
struct coding_case {
    const char* name;
    std::vector<run> data;
    bytes coded;
};

// A count up to 127 takes one byte. A longer one is split into 128 plus its high part, then its
// low byte: 200 gives 128 200, 300 gives 129 44 and 32767 gives 255 255. Of 32768 equal bytes one
// is left over, and it follows as a literal.
const std::vector<coding_case> coding_cases{
    {"nothing", {}, {}},
    {"single byte", {{7, 1}}, {7}},
    {"pair stays literal", {{7, 2}}, {7, 7}},
    {"three make a run", {{7, 3}}, {95, 7, 3}},
    {"single escape byte", {{95, 1}}, {95, 95, 1}},
    {"two escape bytes", {{95, 2}}, {95, 95, 2}},
    {"long escape run", {{95, 200}}, {95, 95, 128, 200}},
    {"longest one-byte count", {{7, 127}}, {95, 7, 127}},
    {"shortest two-byte count", {{7, 128}}, {95, 7, 128, 128}},
    {"two-byte count", {{7, 300}}, {95, 7, 129, 44}},
    {"longest run", {{7, 32767}}, {95, 7, 255, 255}},
    {"run past the limit", {{7, 32768}}, {95, 7, 255, 255, 7}},
    {"mixed", {{1, 2}, {2, 3}, {95, 1}, {3, 1}}, {1, 1, 95, 2, 3, 95, 95, 1, 3}},
};

TEST(RleWriter, CodesRuns)
{
    for (const coding_case& c : coding_cases)
        EXPECT_EQ(rle_encode(expand(c.data)), c.coded) << c.name;
}

TEST(RleReader, DecodesRunsFromMemory)
{
    for (const coding_case& c : coding_cases) {
        bytes data = expand(c.data);
        EXPECT_EQ(decode_memory(c.coded, data.size()), data) << c.name;
    }
}

TEST(RleWriter, PassesTheStreamToTheCallback)
{
    start_capture();
    frleputc(7, stderr);
    frleflush(stderr);
    EXPECT_EQ(captured_stream, stderr);
}

// The values must be reduced to eight bits before they are compared: 263, 7 and -505 are all 7 and
// join into one run of three, and -161 is 95.
TEST(RleWriter, OnlyTheLowEightBitsCount)
{
    start_capture();
    frleputc(7 + 256, stdout);
    frleputc(7, stdout);
    frleputc(7 - 512, stdout);
    frleputc(95 - 256, stdout);
    frleflush(stdout);
    EXPECT_EQ(captured, (bytes{95, 7, 3, 95, 95, 1}));
}

TEST(RleWriter, FlushEndsTheRunAndRepeatsNothing)
{
    start_capture();
    frleflush(stdout);
    EXPECT_TRUE(captured.empty());
    frleputc(7, stdout);
    frleflush(stdout);
    frleflush(stdout);
    // The earlier 7 has already gone out, so these three start a run of their own: 95 7 3, not a
    // count of 4.
    frleputc(7, stdout);
    frleputc(7, stdout);
    frleputc(7, stdout);
    frleflush(stdout);
    EXPECT_EQ(captured, (bytes{7, 95, 7, 3}));
}

TEST(RleWriter, InitDropsTheOpenRun)
{
    start_capture();
    frleputc(7, stdout);
    frleputc(7, stdout);
    // This drops the two 7s held back but keeps the callback: the 9 still arrives in the capture
    // buffer.
    frleinit();
    frleputc(9, stdout);
    frleflush(stdout);
    EXPECT_EQ(captured, (bytes{9}));
}

TEST(RleWriter, InitWriteDropsTheOpenRun)
{
    start_capture();
    frleputc(7, stdout);
    frleputc(7, stdout);
    frleputc(7, stdout);
    file_ptr f(std::tmpfile());
    // The run of three 7s is still open here and must not reach the new callback. The four zero
    // bytes go straight to the file.
    frleinit_write(f.get(), capture);
    frleputc(9, stdout);
    frleflush(stdout);
    EXPECT_EQ(captured, (bytes{9}));
    EXPECT_EQ(file_contents(f.get()), (bytes{0, 0, 0, 0}));
}

struct stride_case {
    unsigned count;
    unsigned stride;
    bytes order; // the positions' bytes in the order they are handled
};

// All bytes of the buffer differ, so in any order each one is coded as itself.
const bytes stride_buffer{1, 2, 3, 4, 5, 6};
// Positions run i, i + stride, i + 2 * stride and so on for each column i. Five bytes at stride 3
// are taken from positions 0 3, 1 4, 2, which hold 1 4 2 5 3. A stride above the count leaves the
// order as it is, and stride 0 handles nothing.
const std::vector<stride_case> stride_cases{
    {6, 3, {1, 4, 2, 5, 3, 6}}, {5, 3, {1, 4, 2, 5, 3}}, {6, 2, {1, 3, 5, 2, 4, 6}},
    {6, 1, {1, 2, 3, 4, 5, 6}}, {6, 6, {1, 2, 3, 4, 5, 6}}, {3, 10, {1, 2, 3}},
    {6, 0, {}}, {0, 3, {}},
};

TEST(RleBlock, WriteFeedsColumnByColumn)
{
    for (const stride_case& c : stride_cases) {
        start_capture();
        frlewrite(stride_buffer.data(), c.count, c.stride, stdout);
        frleflush(stdout);
        EXPECT_EQ(captured, c.order) << "count " << c.count << " stride " << c.stride;
    }
}

TEST(RleBlock, WriteDoesNotFlush)
{
    start_capture();
    frlewrite(stride_buffer.data(), 6, 1, stdout);
    // The 6 is still held as an open run, so a following block could extend it.
    EXPECT_EQ(captured, (bytes{1, 2, 3, 4, 5}));
}

TEST(RleBlock, ReadFillsColumnByColumnFromAHuffmanStream)
{
    for (const stride_case& c : stride_cases) {
        file_ptr f(std::tmpfile());
        // The bytes go straight to the Huffman coder: no two neighbours are equal and none is 95,
        // so they are their own run-length form.
        fhuffmaninit_write();
        for (unsigned char b : c.order)
            fhuffmanputc(b, f.get());
        fhuffmanflush(f.get());
        std::rewind(f.get());

        // The filler 0xEE shows positions that must stay untouched: those from the count on, or
        // the whole buffer for stride 0.
        bytes buffer(stride_buffer.size(), 0xEE);
        bytes expected = buffer;
        std::copy_n(stride_buffer.begin(), c.stride == 0 ? 0 : c.count, expected.begin());
        frleinit();
        fhuffmaninit_read();
        frleread(buffer.data(), c.count, c.stride, f.get());
        EXPECT_EQ(buffer, expected) << "count " << c.count << " stride " << c.stride;
    }
}

TEST(RleReader, MemorySourceReadsEscapedRun)
{
    EXPECT_EQ(decode_memory({95, 7, 3, 9}, 4), (bytes{7, 7, 7, 9}));
}

// A count of 0 stands for 65536: one copy is returned at once and 65535 wait, so the 9 is the
// 65537th byte.
TEST(RleReader, CountZeroLeaves65535CopiesPending)
{
    bytes out = decode_memory({95, 7, 0, 9}, 65537);
    EXPECT_EQ(std::count(out.begin(), out.end() - 1, 7), 65536);
    EXPECT_EQ(out.back(), 9);
}

TEST(RleReader, FileSourceEndsWithMinusOne)
{
    file_ptr f = temp_file_with({95, 7, 4, 8});
    frleinit();
    rle_set_source(0, f.get());
    // Kept as int, because as a byte the end mark -1 would look like 255.
    std::vector<int> got;
    for (int i = 0; i < 7; ++i)
        got.push_back(rlegetc());
    EXPECT_EQ(got, (std::vector<int>{7, 7, 7, 7, 8, -1, -1}));
}

// The missing count bytes read as 255 255: a run of 32767.
TEST(RleReader, FileEndingInsideAnEscapeYields255ForMissingBytes)
{
    file_ptr f = temp_file_with({95, 7});
    frleinit();
    rle_set_source(0, f.get());
    int sevens = 0;
    while (rlegetc() == 7)
        ++sevens;
    EXPECT_EQ(sevens, 32767);
    EXPECT_EQ(rlegetc(), -1);
}

// An unknown type or a null source is refused: the source set before stays, and the pointer,
// which here points nowhere, is not used.
TEST(RleReader, UnknownTypeOrNullSourceIsRefused)
{
    // The reads of 1, 2 and 3 between the refused calls show that neither the source nor its
    // position has moved. A block read from a null stream must likewise leave both the buffer and
    // the source alone.
    bytes first{1, 2, 3};
    void* nowhere = reinterpret_cast<void*>(std::uintptr_t{8});
    frleinit();
    EXPECT_EQ(rle_set_source(2, first.data()), 1);
    EXPECT_EQ(rlegetc(), 1);
    EXPECT_EQ(rle_set_source(9, nowhere), 0);
    EXPECT_EQ(rle_set_source(-1, nowhere), 0);
    for (int type : {0, 1, 2})
        EXPECT_EQ(rle_set_source(type, nullptr), 0) << "type " << type;
    EXPECT_EQ(rlegetc(), 2);
    bytes untouched{0xEE};
    frleread(untouched.data(), 1, 1, nullptr);
    EXPECT_EQ(untouched, bytes{0xEE});
    EXPECT_EQ(rlegetc(), 3);
}

TEST(RleReader, InitDropsThePendingRun)
{
    bytes coded{95, 7, 3};
    bytes next{9};
    frleinit();
    rle_set_source(2, coded.data());
    EXPECT_EQ(rlegetc(), 7);
    // Two copies of 7 are still pending here and would otherwise come out before the 9.
    frleinit();
    rle_set_source(2, next.data());
    EXPECT_EQ(rlegetc(), 9);
}

TEST(RleFrame, PlainFileIsZeroHeaderThenTheStream)
{
    file_ptr f(std::tmpfile());
    frleinit_write(f.get(), std::fputc);
    frleputc(5, f.get());
    // Closes the open run, which sends the 5 to the file, then writes the header over the first
    // four bytes. That is why the stream stands at 4 afterwards and not at the end.
    frlefinalize(f.get());
    EXPECT_EQ(std::ftell(f.get()), 4);
    EXPECT_EQ(file_contents(f.get()), (bytes{0, 0, 0, 0, 5}));

    frleinit_read(f.get());
    EXPECT_EQ(std::ftell(f.get()), 4);
    rle_set_source(0, f.get());
    EXPECT_EQ(rlegetc(), 5);
    EXPECT_EQ(rlegetc(), -1);
}

TEST(RleFrame, HeaderIsWrittenDirectlyNotThroughTheCallback)
{
    file_ptr f(std::tmpfile());
    captured.clear();
    frleinit_write(f.get(), capture);
    frleputc(5, f.get());
    frlefinalize(f.get());
    // The 5 arrives from the flush inside frlefinalize. Since this callback does not write, the
    // file holds nothing but the header.
    EXPECT_EQ(captured, (bytes{5}));
    EXPECT_EQ(file_contents(f.get()), (bytes{0, 0, 0, 0}));
}

TEST(RleFrame, FinalizeOverwritesTheFirstFourBytes)
{
    file_ptr f = temp_file_with({9, 9, 9, 9, 9, 9});
    // No header space is reserved in this mode, so finalizing replaces four bytes of whatever the
    // file began with.
    frleinit_write_nochecksum(std::fputc);
    frlefinalize(f.get());
    EXPECT_EQ(file_contents(f.get()), (bytes{0, 0, 0, 0, 9, 9}));
}

TEST(RleFrame, PlainFileRoundTripsRandomRuns)
{
    std::mt19937 rng(2024);
    bytes data = random_runs(rng, 3000);
    file_ptr f(std::tmpfile());
    frleinit_write(f.get(), std::fputc);
    frlewrite(data.data(), unsigned(data.size()), 1, f.get());
    frlefinalize(f.get());

    frleinit_read(f.get());
    rle_set_source(0, f.get());
    bytes out;
    for (std::size_t i = 0; i < data.size(); ++i)
        out.push_back(static_cast<unsigned char>(rlegetc()));
    EXPECT_EQ(out, data);
    EXPECT_EQ(rlegetc(), -1);
}

TEST(RleFrame, HuffmanFileRoundTripsRandomRunsInStrideOrder)
{
    std::mt19937 rng(99);
    bytes data = random_runs(rng, 3000);
    const unsigned count = unsigned(data.size());
    for (unsigned stride : {1u, 7u}) {
        file_ptr f(std::tmpfile());
        frleinit_write(f.get(), fhuffmanputc);
        fhuffmaninit_write();
        frlewrite(data.data(), count, stride, f.get());
        // The order of the three closing calls matters. The last run must pass through the Huffman
        // coder before that coder is flushed, or its codes would land behind the fill bits. The
        // header comes last because writing it moves the stream back to the start.
        frleflush(f.get());
        fhuffmanflush(f.get());
        frlefinalize(f.get());
        bytes file = file_contents(f.get());
        EXPECT_EQ(bytes(file.begin(), file.begin() + 4), (bytes{0, 0, 0, 0}));
        // The header takes four bytes and the Huffman coder writes two at a time.
        EXPECT_EQ(file.size() % 2, 0u);

        bytes out(count);
        frleinit_read(f.get());
        fhuffmaninit_read();
        frleread(out.data(), count, stride, f.get());
        EXPECT_EQ(out, data) << "stride " << stride;
    }
}

TEST(RleReader, MemoryRoundTripsRandomRuns)
{
    std::mt19937 rng(5);
    bytes data = random_runs(rng, 3000);
    EXPECT_EQ(decode_memory(rle_encode(data), data.size()), data);
}

// Any coded stream, escapes cut short and counts of 0 included: the file reader, whatever the
// stream's buffering, and the memory reader give the same bytes until the file has ended. The
// memory behind the stream holds 255s, which is what the file gives for missing bytes.
TEST(RleReader, FileAndMemoryReadersAgreeOnEveryStream)
{
    std::mt19937 rng(77);
    const unsigned char alphabet[] = {95, 95, 0, 1, 7, 127, 128, 129, 200, 255};
    for (int round = 0; round < 3000; ++round) {
        bytes coded(rng() % 24);
        for (auto& b : coded)
            b = rng() % 4 == 0 ? static_cast<unsigned char>(rng()) : alphabet[rng() % std::size(alphabet)];
        for (int how = 0; how < 3; ++how) {
            bytes source = coded;
            // fmemopen may refuse a size of 0, so an empty stream is read from an empty temporary
            // file instead.
            std::FILE* f = fmemopen(source.data(), source.size(), "rb");
            if (source.empty())
                f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            char tiny[3];
            // setvbuf has to come before any other operation on the stream, and tiny must outlive
            // it, hence the fclose inside this block. The three-byte buffer makes escapes straddle
            // refills.
            if (how == 1)
                std::setvbuf(f, nullptr, _IONBF, 0);
            else if (how == 2)
                std::setvbuf(f, tiny, _IOFBF, sizeof tiny);
            frleinit();
            rle_set_source(0, f);
            bytes from_file;
            // Counts of 0 can blow 23 coded bytes up to several hundred thousand. The limit is
            // tested before the read, and the comparison then covers the bytes gathered so far.
            for (int c; from_file.size() < 200000 && (c = rlegetc()) != -1;)
                from_file.push_back(static_cast<unsigned char>(c));
            std::fclose(f);

            bytes memory = coded;
            // A stream cut right behind a 95 lacks three bytes, the value and two count bytes, so
            // four are enough.
            memory.insert(memory.end(), 4, 255);
            EXPECT_EQ(decode_memory(memory, from_file.size()), from_file) << "round " << round << ", buffering " << how;
        }
    }
}

// Coded streams of every kind: well-formed ones and random bytes with escapes cut short.
std::vector<bytes> coded_streams()
{
    std::mt19937 rng(4242);
    std::vector<bytes> streams;
    // Six streams come from the writer and are well formed. The forty below are random, rich in 95
    // and count bytes with special meaning, and may be empty or end inside an escape.
    for (int i = 0; i < 6; ++i)
        streams.push_back(rle_encode(random_runs(rng, 200)));
    const unsigned char alphabet[] = {95, 95, 0, 7, 128, 255};
    for (int i = 0; i < 40; ++i) {
        bytes b(rng() % 40);
        for (auto& c : b)
            c = rng() % 3 == 0 ? static_cast<unsigned char>(rng()) : alphabet[rng() % std::size(alphabet)];
        streams.push_back(b);
    }
    return streams;
}

// What rlegetc gives over `count` bytes in interleaved order, then `after` more bytes.
bytes bytewise(unsigned count, unsigned stride, unsigned after)
{
    // Serves as the reference for the block reader. Past the end of a file the -1 is stored as
    // 255, so the block reader is expected to store 255 there too.
    bytes out(count, 0xEE);
    for (unsigned i = 0; i < stride && i < count; ++i)
        for (unsigned p = i; p < count; p += stride)
            out[p] = static_cast<unsigned char>(rlegetc());
    for (unsigned i = 0; i < after; ++i)
        out.push_back(static_cast<unsigned char>(rlegetc()));
    return out;
}

bytes blockwise(unsigned count, unsigned stride, unsigned after)
{
    bytes out(count, 0xEE);
    rleread(out.data(), count, stride);
    // These single reads show whether a run that the block ended inside goes on with the right
    // number of copies.
    for (unsigned i = 0; i < after; ++i)
        out.push_back(static_cast<unsigned char>(rlegetc()));
    return out;
}

// The block reader gives what as many rlegetc calls give, from every source and in every
// order, and leaves the run where rlegetc carries on from it.
TEST(RleBlock, BlockReadEqualsByteReadsFromEverySource)
{
    const std::vector<bytes> streams = coded_streams();
    for (std::size_t s = 0; s < streams.size(); ++s) {
        for (unsigned stride : {1u, 3u, 8u}) {
            for (unsigned count : {0u, 1u, 5u, 100u, 3000u}) {
                SCOPED_TRACE("stream " + std::to_string(s) + ", count " + std::to_string(count) + ", stride " +
                             std::to_string(stride));
                bytes memory = streams[s];
                // At most 3050 bytes are asked for, and a single one can use up four coded bytes,
                // so 12200 bytes behind the data would do. The filler 1 decodes as itself.
                memory.resize(memory.size() + 70000, 1); // memory is read past the data
                frleinit();
                rle_set_source(2, memory.data());
                const bytes from_memory = bytewise(count, stride, 50);
                // Both calls are needed to start over: one drops the pending run, the other puts
                // the source back to the first byte.
                frleinit();
                rle_set_source(2, memory.data());
                EXPECT_EQ(blockwise(count, stride, 50), from_memory);

                file_ptr f = temp_file_with(streams[s]);
                frleinit();
                rle_set_source(0, f.get());
                const bytes from_file = bytewise(count, stride, 50);
                const long end_bytewise = std::ftell(f.get());
                std::rewind(f.get());
                frleinit();
                rle_set_source(0, f.get());
                EXPECT_EQ(blockwise(count, stride, 50), from_file);
                // Equal bytes are not enough: the block reader must not leave the file further on
                // than single reads do.
                EXPECT_EQ(std::ftell(f.get()), end_bytewise);

                file_ptr h = temp_file_with(encode(streams[s]));
                frleinit();
                fhuffmaninit_read();
                rle_set_source(1, h.get());
                const bytes from_huffman = bytewise(count, stride, 50);
                const long end_huffman = std::ftell(h.get());
                std::rewind(h.get());
                frleinit();
                // The decoder still holds bits from the first pass. Rewinding the file does not
                // clear them, so they would be decoded ahead of the new data.
                fhuffmaninit_read();
                bytes out(count, 0xEE);
                // Takes its codes from the stream it is given, and the rlegetc calls below carry
                // on from there.
                frleread(out.data(), count, stride, h.get());
                for (int i = 0; i < 50; ++i)
                    out.push_back(static_cast<unsigned char>(rlegetc()));
                EXPECT_EQ(out, from_huffman);
                EXPECT_EQ(std::ftell(h.get()), end_huffman);
            }
        }
    }
}

// Writing a block gives the coded bytes of writing its bytes one by one, also after an open
// run and across the 32767 limit of a run.
TEST(RleBlock, BlockWriteEqualsByteWrites)
{
    std::mt19937 rng(808);
    for (int round = 0; round < 20; ++round) {
        const bytes data = random_runs(rng, 60);
        for (unsigned stride : {1u, 5u}) {
            // The split may be 0 or the full size, so either block can be empty.
            const unsigned split = unsigned(rng() % (data.size() + 1));
            start_capture();
            // Repeats the first data byte so that a run is already open when the block starts, and
            // the block has to extend it.
            frleputc(data.empty() ? 7 : data[0], stdout);
            for (unsigned i = 0; i < stride && i < data.size(); ++i)
                for (unsigned p = i; p < data.size(); p += stride)
                    frleputc(data[p], stdout);
            frleflush(stdout);
            // A copy is needed, as start_capture clears the buffer for the second pass.
            const bytes expected = captured;

            start_capture();
            frleputc(data.empty() ? 7 : data[0], stdout);
            // Only stride 1 can be split into two calls; with columns, two blocks would visit the
            // positions in a different order.
            if (stride == 1) {
                frlewrite(data.data(), split, 1, stdout);
                frlewrite(data.data() + split, unsigned(data.size()) - split, 1, stdout);
            } else {
                frlewrite(data.data(), unsigned(data.size()), stride, stdout);
            }
            frleflush(stdout);
            EXPECT_EQ(captured, expected) << "round " << round << ", stride " << stride;
        }
    }
}

TEST(RleChecksum, KnownValues)
{
    const bytes abc{'a', 'b', 'c'};
    bytes all(256);
    for (unsigned i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    // No bytes give the start value, and the null pointer is fine with length 0. The next line
    // shows that a single zero byte already changes it.
    EXPECT_EQ(checksum_bytes(nullptr, 0), 0x811C9DC5u);
    EXPECT_EQ(checksum_bytes(all.data(), 1), 0xA343D6D8u);
    EXPECT_EQ(checksum_bytes(abc.data(), 3), 0x36CF8E02u);
    EXPECT_EQ(checksum_bytes(all.data(), 256), 0x7DCBA145u);
}

TEST(RleChecksum, VerifyAcceptsEveryFile)
{
    EXPECT_EQ(frleverify(), 1);
}

} // namespace
