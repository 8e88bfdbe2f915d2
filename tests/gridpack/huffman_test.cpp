/*
 * Checks the Huffman code tables as data, then the encoder and decoder that work on a stdio
 * stream. The encoder gathers codes from the highest bit down and writes them 16 bits at a time;
 * its flush writes one more word filled up with zero bits, even when nothing is pending. Both
 * directions keep their pending bits between calls, so the matching init call has to come before
 * the first byte. Nothing in the stream marks its end: the reader has to know how many bytes to
 * ask for.
 */
#include "huffman.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The count comes from the caller, because a decoder asked for too many bytes goes on giving 49s
// instead of reporting the end.
bytes decode(const bytes& stream, std::size_t count)
{
    file_ptr f = temp_file_with(stream);
    fhuffmaninit_read();
    bytes out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(fhuffmangetc(f.get())));
    return out;
}

// A code stands in the low bits of its entry, so the digits are taken from bit length - 1 down to
// bit 0. Byte 1 has length 5 and code 27, which gives 11011.
std::string code_string(unsigned b)
{
    std::string s;
    for (unsigned i = huff_compress.length[b]; i-- > 0;)
        s += (huff_compress.code[b] >> i & 1) ? '1' : '0';
    return s;
}

TEST(HuffmanTable, IsACompletePrefixCodeWithTheDocumentedLengths)
{
    std::map<unsigned, unsigned> per_length;
    unsigned long kraft_units = 0; // sum of 2^(12 - length): exactly 4096 for a complete code
    for (unsigned b = 0; b < 256; ++b) {
        unsigned length = huff_compress.length[b];
        ASSERT_GE(length, 2u);
        ASSERT_LE(length, 12u);
        EXPECT_EQ(huff_compress.code[b] >> length, 0u) << "bits above the code, byte " << b;
        ++per_length[length];
        // A 2-bit code adds 1024 units and a 12-bit code adds 1.
        kraft_units += 1ul << (12 - length);
    }
    EXPECT_EQ(kraft_units, 4096u);
    std::map<unsigned, unsigned> expected{{2, 1},  {3, 1},  {4, 2},   {5, 7},  {6, 4}, {7, 8},
                                          {8, 8},  {9, 22}, {10, 30}, {11, 43}, {12, 130}};
    EXPECT_EQ(per_length, expected);

    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b) {
            unsigned la = huff_compress.length[a], lb = huff_compress.length[b];
            // Cutting the longer code down to the shorter length leaves its beginning. For 95 (01)
            // and 13 (0000110) that is 6 >> 5 = 0, which differs from 1. With equal lengths the
            // shift is 0 and the test finds duplicate codes.
            if (a != b && la <= lb) {
                EXPECT_NE(unsigned(huff_compress.code[b]) >> (lb - la), huff_compress.code[a])
                    << "code of " << a << " begins the code of " << b;
            }
        }
}

TEST(HuffmanTable, HoldsTheListedCodes)
{
    const std::map<unsigned, std::string> listed{
        {0, "111"},      {1, "11011"},     {13, "0000110"},       {49, "000000"},
        {95, "01"},      {128, "1010101"}, {177, "001010010000"}, {221, "10111111111"},
        {230, "1000001100"}, {255, "000010001"}};
    for (const auto& [b, code] : listed)
        EXPECT_EQ(code_string(b), code) << "byte " << b;
}

// Fingerprint of the whole published code list: the 256 codes as digit strings, in byte order,
// separated by single blanks, hashed with 32-bit FNV-1a.
TEST(HuffmanTable, MatchesThePublishedCodeListAsAWhole)
{
    std::string text;
    for (unsigned b = 0; b < 256; ++b) {
        if (b != 0)
            text += ' ';
        text += code_string(b);
    }
    std::uint32_t hash = 0x811C9DC5;
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x01000193;
    // The code lengths add up to 2723 digits, and 255 blanks stand between the 256 codes.
    EXPECT_EQ(text.size(), 2978u);
    EXPECT_EQ(hash, 0x1FEDE20Du);
}

TEST(HuffmanTable, PrefixTableIsTheCodeTableSortedByPrefix)
{
    EXPECT_EQ(huff_decompress[0].prefix, 0u);
    EXPECT_EQ(huff_decompress[0].length, 6u);
    EXPECT_EQ(huff_decompress[0].value, 49u);
    std::vector<bool> seen(256);
    for (unsigned r = 0; r < 256; ++r) {
        const huffman_prefix_record& rec = huff_decompress[r];
        if (r > 0) {
            EXPECT_LT(huff_decompress[r - 1].prefix, rec.prefix) << "record " << r;
        }
        // 256 records without a repeated value cover all byte values.
        EXPECT_FALSE(seen[rec.value]) << "byte " << unsigned(rec.value) << " twice";
        seen[rec.value] = true;
        EXPECT_EQ(rec.length, huff_compress.length[rec.value]);
        // The prefix is the code moved to the top of 16 bits: byte 95, code 01, becomes 1 << 14 =
        // 0x4000.
        EXPECT_EQ(rec.prefix, (huff_compress.code[rec.value] << (16 - rec.length)) & 0xFFFF);
    }
}

struct encode_case {
    const char* name;
    bytes data;
    bytes stream;
};

TEST(HuffmanEncoder, WritesTheBitStream)
{
    // In the last case seven 95s fill 14 bits and the code 111 of byte 0 brings them to 17. The
    // first 16 go out as 55 57, and the remaining 1 leads the flushed word 80 00.
    const std::vector<encode_case> cases{
        {"escape byte", {95}, {0x40, 0x00}},
        {"three codes", {95, 0, 95}, {0x7A, 0x00}},
        {"twelve-bit code", {177}, {0x29, 0x00}},
        {"nothing pending", {}, {0x00, 0x00}},
        {"all-zero code", {49}, {0x00, 0x00}},
        {"exactly 16 bits go out at once", bytes(8, 95), {0x55, 0x55, 0x00, 0x00}},
        {"17 bits carry one", {95, 95, 95, 95, 95, 95, 95, 0}, {0x55, 0x57, 0x80, 0x00}},
    };
    for (const encode_case& c : cases)
        EXPECT_EQ(encode(c.data), c.stream) << c.name;
}

TEST(HuffmanEncoder, SixteenPendingBitsAreWrittenBeforeTheFlush)
{
    file_ptr f(std::tmpfile());
    fhuffmaninit_write();
    for (int i = 0; i < 8; ++i)
        fhuffmanputc(95, f.get());
    EXPECT_EQ(file_contents(f.get()), (bytes{0x55, 0x55}));
    // The contents were just read through the same stream; C asks for a positioning call before
    // writing again, and the flushed word belongs behind the first two bytes.
    std::fseek(f.get(), 0, SEEK_END);
    fhuffmanflush(f.get());
    EXPECT_EQ(file_contents(f.get()), (bytes{0x55, 0x55, 0x00, 0x00}));
}

TEST(HuffmanEncoder, OnlyTheLowEightBitsCount)
{
    file_ptr f(std::tmpfile());
    fhuffmaninit_write();
    fhuffmanputc(95 + 256, f.get());
    fhuffmanputc(0 - 256, f.get());
    fhuffmanputc(95 - 512, f.get());
    fhuffmanflush(f.get());
    EXPECT_EQ(file_contents(f.get()), (bytes{0x7A, 0x00}));
}

TEST(HuffmanDecoder, ZeroBitsPastTheEndDecodeAsByte49)
{
    // 95 takes two bits. The other 14 hold two 49s of six zero bits, and the rest comes from zeros
    // supplied past the end.
    EXPECT_EQ(decode({0x40, 0x00}, 5), (bytes{95, 49, 49, 49, 49}));
    EXPECT_EQ(decode({}, 4), (bytes{49, 49, 49, 49}));
}

TEST(HuffmanCodec, EveryByteRoundTrips)
{
    for (unsigned b = 0; b < 256; ++b) {
        bytes one{static_cast<unsigned char>(b)};
        EXPECT_EQ(decode(encode(one), 1), one) << "byte " << b;
    }
}

TEST(HuffmanCodec, RandomDataRoundTrips)
{
    std::mt19937 rng(12345);
    for (std::size_t size : {1u, 2u, 3u, 17u, 1000u, 65537u}) {
        bytes data(size);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        EXPECT_EQ(decode(encode(data), size), data) << "size " << size;
    }
}

// Every bit sequence begins with exactly one code, so decoding arbitrary bits and coding the
// result again must give the same bits back.
TEST(HuffmanCodec, ArbitraryBitsDecodeToCodesThatReproduceThem)
{
    std::mt19937 rng(777);
    bytes stream(4096);
    for (auto& b : stream)
        b = static_cast<unsigned char>(rng());
    // Even 2000 codes of 12 bits would take 24000 of the 32768 bits.
    bytes decoded = decode(stream, 2000); // about 20000 bits: well inside the stream
    bytes again = encode(decoded);
    unsigned long bits = 0;
    for (unsigned char b : decoded)
        bits += huff_compress.length[b];
    ASSERT_LT(bits / 8, stream.size());
    // The comparison stops at the last decoded code, since the encoder's fill follows it. Bit 10,
    // for example, is bit 5 of byte 1.
    for (unsigned long i = 0; i < bits; ++i)
        ASSERT_EQ(again[i / 8] >> (7 - i % 8) & 1, stream[i / 8] >> (7 - i % 8) & 1) << "bit " << i;
}

TEST(HuffmanCodec, EncoderAndDecoderWorkAtTheSameTime)
{
    bytes source{1, 2, 3, 95, 200, 0, 0, 49, 255};
    file_ptr in = temp_file_with(encode(source));
    file_ptr out(std::tmpfile());
    fhuffmaninit_read();
    fhuffmaninit_write();
    // Reads and writes alternate here, so pending bits shared between the two directions would
    // spoil both streams.
    for (std::size_t i = 0; i < source.size(); ++i)
        fhuffmanputc(fhuffmangetc(in.get()), out.get());
    fhuffmanflush(out.get());
    EXPECT_EQ(file_contents(out.get()), encode(source));
}

} // namespace
