// What a coded file holds, found without reading past its data: the run-length stream and the
// Huffman stream carry no length, and their readers go on past the end of what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The file frame's header word, four zero bytes before the coded stream.
constexpr std::size_t rle_header_size = 4;

struct rle_extent {
    std::uint64_t decoded = 0; // bytes that the stream's complete literals and escapes stand for
    bool cut = false;          // the stream ends inside an escape sequence
};

// Walks a plain run-length coded stream of `size` bytes without decoding it. A count of 0 in an
// escape stands for 65536 bytes, as the reader takes it.
rle_extent rle_measure(const unsigned char* coded, std::size_t size);

// Every byte of a Huffman stream whose code lies wholly within its `size` bytes, decoded by
// fhuffmangetc. The zero bits that fill the last 16-bit unit decode as byte 49, so up to two
// 49s behind the written bytes cannot be told from data.
std::vector<unsigned char> huffman_decode_within(const unsigned char* stream, std::size_t size);

// Positions in the interleaved order of frlewrite and frleread: i, i + stride, ... for
// i = 0 .. stride - 1; stride 0 visits nothing.
template <typename F>
void for_each_interleaved_position(std::uint64_t count, std::uint64_t stride, F visit)
{
    for (std::uint64_t i = 0; i < stride && i < count; ++i)
        for (std::uint64_t p = i; p < count; p += stride)
            visit(p);
}
