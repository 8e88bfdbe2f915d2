// The Huffman coder moves bytes straight through the stream's buffer where two fit; whatever
// the buffering, the stream must stand exactly where byte-wise reads and writes leave it.
#include "huffman.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

struct buffering {
    const char* name;
    int mode;
    std::size_t size; // 0: the stream's own buffer
};

const std::vector<buffering> bufferings{
    {"default", _IOFBF, 0},
    {"five-byte buffer", _IOFBF, 5},
    {"unbuffered", _IONBF, 0},
    {"line-buffered", _IOLBF, 64},
};

file_ptr buffered_temp_file(const buffering& how)
{
    file_ptr f(std::tmpfile());
    std::setvbuf(f.get(), nullptr, how.mode, how.size);
    return f;
}

// Mostly short codes with long ones mixed in, so that refills take 0, 1 and 2 bytes.
bytes mixed_data(std::size_t size)
{
    std::mt19937 rng(31);
    bytes data(size);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : rng() % 8);
    return data;
}

TEST(HuffmanStream, EncoderWritesEachCompleteSixteenBitsAtOnce)
{
    const bytes data = mixed_data(5000);
    for (const buffering& how : bufferings) {
        file_ptr f = buffered_temp_file(how);
        fhuffmaninit_write();
        unsigned long bits = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            fhuffmanputc(data[i], f.get());
            bits += huff_compress.length[data[i]];
            ASSERT_EQ(std::ftell(f.get()), long(bits / 16 * 2)) << how.name << ", byte " << i;
        }
        fhuffmanflush(f.get());
        EXPECT_EQ(file_contents(f.get()), encode(data)) << how.name;
    }
}

// After a refill at most 31 bits are pending, so the stream runs at most four bytes ahead of
// the last decoded code, never into what follows further on.
TEST(HuffmanStream, DecoderReadsOnlyWhatTheRefillNeeds)
{
    const bytes data = mixed_data(6000);
    bytes stream = encode(data);
    const bytes trailer{0xA5, 0x5A, 0x3C, 0x0F, 0xF0};
    stream.insert(stream.end(), trailer.begin(), trailer.end());

    // Refill: while at most 23 bits are pending, take one more byte while there is one.
    std::vector<long> position;
    unsigned pending = 0;
    long read = 0;
    for (unsigned char b : data) {
        for (; pending <= 23; pending += 8)
            read += read < long(stream.size()) ? 1 : 0;
        pending -= huff_compress.length[b];
        position.push_back(read);
    }

    for (const buffering& how : bufferings) {
        file_ptr f = buffered_temp_file(how);
        std::fwrite(stream.data(), 1, stream.size(), f.get());
        std::rewind(f.get());
        fhuffmaninit_read();
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(fhuffmangetc(f.get()), data[i]) << how.name << ", byte " << i;
            ASSERT_EQ(std::ftell(f.get()), position[i]) << how.name << ", byte " << i;
        }
        bytes rest;
        for (int c; (c = std::fgetc(f.get())) != EOF;)
            rest.push_back(static_cast<unsigned char>(c));
        EXPECT_EQ(rest, bytes(stream.begin() + position.back(), stream.end())) << how.name;
    }
}

// A reader that takes the frame's header word with fread has the stream's buffer filled before
// the first code is read: decoding must start right behind the word and stand where byte-wise
// reads leave it.
TEST(HuffmanStream, DecodesFromAStreamThatAlreadyHoldsBufferedBytes)
{
    const bytes data = mixed_data(4000);
    bytes file{0, 0, 0, 0};
    const bytes coded = encode(data);
    file.insert(file.end(), coded.begin(), coded.end());
    file.insert(file.end(), {0xA5, 0x5A, 0x3C, 0x0F, 0xF0});

    // The refill rule gives where the stream stands after the last code.
    unsigned pending = 0;
    long expected_end = 4;
    for (unsigned char b : data) {
        for (; pending <= 23; pending += 8)
            expected_end += expected_end < long(file.size()) ? 1 : 0;
        pending -= huff_compress.length[b];
    }
    for (const buffering& how : bufferings) {
        file_ptr f = buffered_temp_file(how);
        std::fwrite(file.data(), 1, file.size(), f.get());
        std::rewind(f.get());
        unsigned char header[4];
        ASSERT_EQ(std::fread(header, 1, 4, f.get()), 4u) << how.name;
        fhuffmaninit_read();
        bytes out;
        for (std::size_t i = 0; i < data.size(); ++i)
            out.push_back(static_cast<unsigned char>(fhuffmangetc(f.get())));
        EXPECT_EQ(out, data) << how.name;
        EXPECT_EQ(std::ftell(f.get()), expected_end) << how.name;
    }
}

} // namespace
