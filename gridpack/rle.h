// Run-length codec: a writer that hands coded bytes to a callback, a reader over a file, a
// Huffman-coded file or memory, a 4-byte file frame and a block checksum.
#pragma once

#include <cstdint>
#include <cstdio>

// Same shape as std::fputc: byte value first, stream second; the result is ignored.
using rle_putc_fn = int (*)(int, std::FILE*);

void frleinit();
void frleinit_write(std::FILE* stream, rle_putc_fn putc_fn);
void frleinit_write_nochecksum(rle_putc_fn putc_fn);
void frleputc(int c, std::FILE* stream);
void frleflush(std::FILE* stream);
void frlefinalize(std::FILE* stream);
void frlewrite(const unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream);
void frleinit_read(std::FILE* stream);
// type 0: source is a std::FILE* of a plain coded stream; 1: a std::FILE* of a Huffman-coded
// stream; 2: a pointer to the first coded byte in memory. Any other type only replaces the
// source and keeps the reading routine.
void rle_set_source(int type, void* source);
int  rlegetc();
void frleread(unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream);
// Fills the buffer in frlewrite's interleaved order from the source set last: the bytes that
// as many rlegetc calls would return, without a call per byte.
void rleread(unsigned char* buffer, unsigned count, unsigned stride);
std::uint32_t checksum_bytes(const unsigned char* data, unsigned count);
int  frleverify();
