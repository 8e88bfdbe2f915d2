// Static Huffman bit coder: one fixed prefix code, built in, shared by writer and reader.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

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
