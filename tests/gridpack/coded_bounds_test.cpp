/*
 * Checks the calls that measure, decode and walk coded data within a given size, against hand-made
 * cases and against the stream calls that do the same work step by step. The random tests use
 * fixed seeds, so a failure repeats. The last test collects what the writer's callback receives in
 * a buffer at namespace level, since the callback has no parameter for a context; the buffer has
 * to be cleared before a stride is tried.
 */
#include "huffman.h"
#include "rle.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct extent_case {
    const char* name;
    bytes coded;
    std::uint64_t decoded;
    bool cut;
};

TEST(RleMeasure, CountsWhatTheCompleteItemsStandFor)
{
    // A count byte with its high bit set takes a second byte: 129 44 is (129 - 128) * 256 + 44 =
    // 300. Items cut short add nothing, so the 1 in front is all that counts.
    const extent_case cases[] = {
        {"nothing", {}, 0, false},
        {"literals", {1, 2, 3}, 3, false},
        {"one-byte count", {95, 7, 3, 9}, 4, false},
        {"two-byte count", {95, 7, 129, 44}, 300, false},
        {"count 0 stands for 65536", {95, 7, 0}, 65536, false},
        {"two-byte count 0 too", {95, 7, 0x80, 0}, 65536, false},
        {"cut behind the escape", {1, 95}, 1, true},
        {"cut behind the run byte", {1, 95, 7}, 1, true},
        {"cut inside a two-byte count", {1, 95, 7, 0x81}, 1, true},
    };
    for (const extent_case& c : cases) {
        const rle_extent e = rle_measure(c.coded.data(), c.coded.size());
        EXPECT_EQ(e.decoded, c.decoded) << c.name;
        EXPECT_EQ(e.cut, c.cut) << c.name;
    }
}

TEST(RleMeasure, AgreesWithTheReaderOnArbitraryBytes)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        bytes coded(rng() % 40);
        for (unsigned char& b : coded)
            b = rng() % 3 == 0 ? 95 : static_cast<unsigned char>(rng() % 140);
        const rle_extent e = rle_measure(coded.data(), coded.size());
        // For a cut stream the file reader takes 255 for the missing bytes and gives more than the
        // measure counts.
        if (e.cut)
            continue;
        file_ptr f = temp_file_with(coded);
        frleinit();
        rle_set_source(0, f.get());
        std::uint64_t n = 0;
        while (rlegetc() != -1)
            ++n;
        EXPECT_EQ(n, e.decoded);
    }
}

TEST(HuffmanWithin, DecodesOnlyCodesInsideTheData)
{
    // 95 0 95 take 7 bits of 7A 00; the 9 zero bits behind them hold one 49.
    EXPECT_EQ(huffman_decode_within(bytes{0x7A, 0x00}.data(), 2), (bytes{95, 0, 95, 49}));
    EXPECT_EQ(huffman_decode_within(nullptr, 0), bytes{});
    // Byte 177 takes 12 bits: a single byte of data cannot hold it.
    EXPECT_EQ(huffman_decode_within(bytes{0x29}.data(), 1), bytes{});
}

TEST(HuffmanWithin, GivesTheEncodedBytesAndAtMostTwo49sOfFill)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 100; ++round) {
        bytes data(rng() % 50);
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(rng());
        const bytes coded = encode(data);
        const bytes back = huffman_decode_within(coded.data(), coded.size());
        ASSERT_GE(back.size(), data.size());
        // The flush adds 1 to 16 zero bits and byte 49 takes six of them, so two at most fit.
        ASSERT_LE(back.size(), data.size() + 2);
        EXPECT_EQ(bytes(back.begin(), back.begin() + data.size()), data);
        for (std::size_t i = data.size(); i < back.size(); ++i)
            EXPECT_EQ(back[i], 49);
    }
}

bytes fed;
int record(int c, std::FILE*)
{
    fed.push_back(static_cast<unsigned char>(c));
    return c;
}

TEST(Interleaved, VisitsPositionsInTheOrderOfFrlewrite)
{
    bytes data(23);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 2 + 1); // no two alike, no 95: coded as themselves
    // Strides above 23 make columns of one position; adding the largest to a 32-bit position would
    // wrap around.
    for (unsigned stride : {0u, 1u, 2u, 5u, 23u, 40u, 0xFFFFFFFFu}) {
        fed.clear();
        frleinit_write_nochecksum(record);
        frlewrite(data.data(), unsigned(data.size()), stride, stdout);
        // The writer holds the last byte back as an open run until the flush.
        frleflush(stdout);
        bytes visited;
        rle_for_each_interleaved(data.size(), stride, [&](std::uint64_t p) { visited.push_back(data[p]); });
        EXPECT_EQ(visited, fed) << "stride " << stride;
    }
}

} // namespace
