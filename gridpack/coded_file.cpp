// Bounds of coded files, for readers that must not take the fill behind the data for data.
#include "coded_file.h"

#include "huffman.h"

#include <cstdio>
#include <memory>

namespace {

constexpr unsigned char escape = 95;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

rle_extent rle_measure(const unsigned char* coded, std::size_t size)
{
    rle_extent extent;
    std::size_t i = 0;
    while (i < size) {
        if (coded[i] != escape) {
            ++extent.decoded;
            ++i;
            continue;
        }
        // 95, the run byte, one count byte, or two when the first has bit 7 set.
        if (size - i < 3 || ((coded[i + 2] & 0x80) && size - i < 4)) {
            extent.cut = true;
            break;
        }
        unsigned n = coded[i + 2];
        std::size_t length = 3;
        if (n & 0x80) {
            n = (n & 0x7F) << 8 | coded[i + 3];
            length = 4;
        }
        extent.decoded += n == 0 ? 65536 : n;
        i += length;
    }
    return extent;
}

std::vector<unsigned char> huffman_decode_within(const unsigned char* stream, std::size_t size)
{
    std::vector<unsigned char> out;
    if (size == 0)
        return out;
    std::unique_ptr<std::FILE, file_closer> f(
        ::fmemopen(const_cast<unsigned char*>(stream), size, "rb"));
    if (!f)
        return out;
    fhuffmaninit_read();
    // Every code takes its length in bits, at least 2, so the loop ends.
    std::uint64_t bits_left = std::uint64_t{size} * 8;
    for (;;) {
        const int c = fhuffmangetc(f.get());
        const unsigned length = huff_compress.length[c & 0xFF];
        if (length > bits_left)
            break;
        bits_left -= length;
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}
