// Static Huffman bit coder: one fixed prefix code, built in, shared by writer and reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Indexed by byte value; a code sits in the low `length` bits, first bit highest.
struct huffman_code_table {
    std::uint16_t code[256];
    std::uint8_t length[256];
};

// One code left-aligned at bit 15; huff_decompress holds these ascending by prefix.
struct huffman_prefix_record {
    std::uint16_t prefix;
    std::uint8_t length;
    std::uint8_t value;
};

extern const huffman_code_table huff_compress;
extern const std::array<huffman_prefix_record, 256> huff_decompress;

namespace ostrel {

// One Huffman-coded output stream. The stream is the caller's and must stay open while the
// encoder is used: the encoder neither owns nor closes it.
class huffman_encoder {
public:
    constexpr explicit huffman_encoder(std::FILE* stream) : stream_(stream) {}

    // Appends the code of the low 8 bits of c; 16 bits go out as soon as they are complete.
    void put(int c);
    // Writes the 16 oldest pending bits as two bytes, filled up with zero bits. Once, after the
    // last byte: in the middle of a stream the fill would decode as bytes.
    void flush();
    // Drops the pending bits.
    void reset()
    {
        pending_ = 0;
        pending_length_ = 0;
    }

private:
    friend struct huffman_compat;
    int put_to(int c, std::FILE* stream);
    int put_slowly(unsigned b, std::uint32_t pending, unsigned length, std::FILE* stream);
    void flush_to(std::FILE* stream);

    std::FILE* stream_;
    std::uint32_t pending_ = 0; // from bit 31 down
    unsigned pending_length_ = 0; // at most 15 between calls
    // Where put() stores the two bytes while 16 bits are not complete yet, so that whether
    // they count is decided without a branch. Written, never read.
    unsigned char unused_pair_[2] = {};
};

// One Huffman-coded input stream, open while the decoder is used. get() never ends: past the stream's last byte the bits are
// zero, which decode as byte 49, so the caller must know how many bytes to take. The decoder
// reads up to four bytes ahead of the last code it returned.
class huffman_decoder {
public:
    constexpr explicit huffman_decoder(std::FILE* stream) : stream_(stream) {}

    // The next decoded byte, 0 to 255.
    int get() { return get_from(stream_); }
    // Drops the bits read ahead, for a decoder that starts again where the stream now stands.
    void reset()
    {
        pending_ = 0;
        pending_length_ = 0;
    }

private:
    friend struct huffman_compat;
    int get_from(std::FILE* stream);
    int get_slowly(std::uint64_t pending, unsigned length, std::FILE* stream);

    std::FILE* stream_;
    std::uint64_t pending_ = 0; // from bit 63 down, zeros below
    unsigned pending_length_ = 0;
};

} // namespace ostrel

// Every byte of a coded stream whose code lies wholly within its `size` bytes, for readers that
// must not take the fill behind the data for data. The zero bits that fill the last 16-bit unit
// decode as byte 49, so up to two 49s behind the written bytes cannot be told from data. It
// decodes with a decoder of its own and leaves fhuffmangetc's untouched.
std::vector<unsigned char> huffman_decode_within(const unsigned char* stream, std::size_t size);

// ---- Compatibility layer --------------------------------------------------------------------
// Today's device interface: one encoder and one decoder for the whole program, each call given
// its stream. They are the default objects behind these functions, the only state the codec
// keeps outside objects, because this interface has nowhere else to keep it.

void fhuffmaninit_write();
int  fhuffmanputc(int c, std::FILE* stream);
void fhuffmanflush(std::FILE* stream);
void fhuffmaninit_read();
int  fhuffmangetc(std::FILE* stream);
