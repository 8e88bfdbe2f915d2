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

void fhuffmaninit_write();
int  fhuffmanputc(int c, std::FILE* stream);
void fhuffmanflush(std::FILE* stream);
void fhuffmaninit_read();
int  fhuffmangetc(std::FILE* stream);

// Every byte of a coded stream whose code lies wholly within its `size` bytes, for readers that
// must not take the fill behind the data for data. The zero bits that fill the last 16-bit unit
// decode as byte 49, so up to two 49s behind the written bytes cannot be told from data. It
// decodes through fhuffmangetc, so it starts the decoder afresh (fhuffmaninit_read).
std::vector<unsigned char> huffman_decode_within(const unsigned char* stream, std::size_t size);
