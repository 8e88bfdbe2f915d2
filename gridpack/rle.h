// Run-length codec: a writer that hands coded bytes to a callback, a reader over a file, a
// Huffman-coded file or memory, a 4-byte file frame and a block checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file frame's header word: four zero bytes before the coded stream.
constexpr std::size_t rle_header_size = 4;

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

// Positions in the interleaved order of frlewrite, frleread and rleread: i, i + stride, ...
// for i = 0 .. stride - 1, each below count; stride 0 visits nothing. 64-bit positions never
// wrap for 32-bit counts and strides.
template <typename F>
void rle_for_each_interleaved(std::uint64_t count, std::uint64_t stride, F visit)
{
    for (std::uint64_t i = 0; i < stride && i < count; ++i)
        for (std::uint64_t p = i; p < count; p += stride)
            visit(p);
}

struct rle_extent {
    std::uint64_t decoded = 0; // bytes that the stream's complete literals and escapes stand for
    bool cut = false;          // the stream ends inside an escape sequence
};

// Walks a plain coded stream of `size` bytes without decoding it, for readers that must know
// what a stream holds before they read it: the stream carries no length. A count of 0 in an
// escape stands for 65536 bytes, as rlegetc takes it.
rle_extent rle_measure(const unsigned char* coded, std::size_t size);
