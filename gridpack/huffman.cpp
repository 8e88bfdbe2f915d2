// Static Huffman bit coder. The code of every byte is fixed in the program; the decoding
// tables are derived from it while compiling, so the code list below is the only source.
#include "huffman.h"

#include <algorithm>
#include <memory>

namespace {

// Code of each byte value, first bit on the left. The codes are not canonical (they cannot be
// rebuilt from their lengths), so the list itself is the definition.
constexpr const char* code_bits[256] = {
    "111", "11011", "1100", "0011",                                  // 0
    "11010", "00011", "10100", "00100",                              // 4
    "00010", "101011", "100011", "1011101",                          // 8
    "1000101", "0000110", "1010100", "1011100",                      // 12
    "0000101", "10110110", "101111000", "1001100",                   // 16
    "10011111", "00001001", "101111001", "000011110",                // 20
    "10011010", "10110010", "1001101101", "101100110",               // 24
    "100001000", "100110111", "10000100100", "000011111",            // 28
    "10010", "000001", "101101111", "1011001110",                    // 32
    "10110101", "1011001111", "10000100101", "1000001101",           // 36
    "100111001", "1011111110", "001010000", "1011000100",            // 40
    "1000001111", "10000100111", "100001100", "1011000101",          // 44
    "1000011110", "000000", "1011110101", "1000011111",              // 48
    "1011000111", "001010001", "1011010010", "1011010011",           // 52
    "10111110100", "10000001111", "100111101", "1011111011",         // 56
    "000010000", "1000000001", "101101110", "10000000001",           // 60
    "0010100111", "10011101", "001011101110", "00101100101",         // 64
    "001011101111", "001011001110", "10111110101", "001011001111",   // 68
    "1011000010", "10000010111", "100000101011", "00101111111",      // 72
    "0010110111", "100010001111", "001011011011", "000011100",       // 76
    "1011000011", "001011010111", "00101001001", "1011010000",       // 80
    "001011110111", "001011100100", "1000100101", "00101110011",     // 84
    "10000111010", "1011110111", "1011111100", "001011100101",       // 88
    "1000000101", "10000101000", "100001110111", "01",               // 92
    "100001010110", "100001010111", "10000010001", "001010111111",   // 96
    "10111101101", "10111111010", "100000100111", "10111111011",     // 100
    "00101100001", "100000001111", "001011000111", "001010110111",   // 104
    "10000101111", "10011011001", "100001101111", "100001011011",    // 108
    "10111101000", "100001101011", "10001001101", "001010110011",    // 112
    "00101011100", "100000001011", "10111101001", "001010111010",    // 116
    "001010111011", "100001110011", "10111110010", "00101110001",    // 120
    "100010010011", "100111000", "001011110011", "10111110011",      // 124
    "1010101", "00101010", "00101111101", "0010111010",              // 128
    "001011010011", "10111111110", "1000000110", "001010011010",     // 132
    "001010011011", "100000111010", "100000111011", "100010001001",  // 136
    "100010001011", "100000010011", "100010011101", "100010011111",  // 140
    "10111110000", "001010010111", "101100000", "001010010101",      // 144
    "100000010001", "100000111000", "100000111001", "001010011001",  // 148
    "001011111001", "001011010001", "001011110001", "10001001000",   // 152
    "001011100001", "100010000", "100001110001", "100000001001",     // 156
    "00101011000", "100010011001", "100001101001", "100001011001",   // 160
    "100110110001", "100001011101", "100001101101", "00101100010",   // 164
    "001010110101", "001011000001", "10000010010", "10000010000",    // 168
    "100000001101", "001010111101", "100111100", "100001010101",     // 172
    "10111110001", "001010010000", "001010010001", "001011110101",   // 176
    "001011011000", "001011011001", "001011111101", "100010001101",  // 180
    "10000010100", "100000101101", "001011001000", "001011001001",   // 184
    "001011101101", "100000000001", "100000011101", "100001001101",  // 188
    "100001001100", "100000011100", "100000000000", "001011101100",  // 192
    "00101100110", "100000101100", "100010001100", "001011111100",   // 196
    "00101101010", "001011110100", "000011101", "100001010100",      // 200
    "001010111100", "100000001100", "001011000000", "001010110100",  // 204
    "100001101100", "100001011100", "100110110000", "100001011000",  // 208
    "100001101000", "100010011000", "100000001000", "100001110000",  // 212
    "001011100000", "001011110000", "001011010000", "001011111000",  // 216
    "001010011000", "10111111111", "100000010000", "001010010100",   // 220
    "001010010110", "100010011110", "100010011100", "100000010010",  // 224
    "100010001010", "100010001000", "1000001100", "1011000110",      // 228
    "001011010010", "001011110010", "100010010010", "100001110010",  // 232
    "1011010001", "100000001010", "001010110010", "100001101010",    // 236
    "100001011010", "100001101110", "001010110110", "001011000110",  // 240
    "100000001110", "100000100110", "001010111110", "10000101001",   // 244
    "100001110110", "10111101100", "001011110110", "001011010110",   // 248
    "001011011010", "100010001110", "100000101010", "000010001",     // 252
};

constexpr huffman_code_table build_code_table()
{
    huffman_code_table table{};
    for (int b = 0; b < 256; ++b) {
        unsigned code = 0;
        unsigned length = 0;
        for (const char* p = code_bits[b]; *p != '\0'; ++p) {
            if (*p != '0' && *p != '1')
                throw "code digits are 0 and 1";
            code = code << 1 | unsigned(*p - '0');
            ++length;
        }
        if (length < 2 || length > 12)
            throw "codes have 2 to 12 bits";
        table.code[b] = std::uint16_t(code);
        table.length[b] = std::uint8_t(length);
    }
    return table;
}

constexpr std::array<huffman_prefix_record, 256> build_prefix_table(const huffman_code_table& codes)
{
    std::array<huffman_prefix_record, 256> records{};
    for (int b = 0; b < 256; ++b) {
        unsigned length = codes.length[b];
        records[b] = {std::uint16_t(codes.code[b] << (16 - length)), std::uint8_t(length),
                      std::uint8_t(b)};
    }
    std::sort(records.begin(), records.end(),
              [](const huffman_prefix_record& a, const huffman_prefix_record& b) {
                  return a.prefix < b.prefix;
              });
    return records;
}

// Codes have at most 12 bits, so the 12 oldest pending bits already decide which code comes
// next: the record a bisection of the prefix table would find.
constexpr unsigned lookup_bits = 12;

// A decoded code packed in 16 bits: its length in the low byte, its byte value in the high.
using decoded_code = std::uint16_t;
using code_lookup = std::array<decoded_code, 1u << lookup_bits>;

constexpr unsigned code_length(unsigned code)
{
    return code & 0xFF;
}

constexpr int code_value(unsigned code)
{
    return int(code >> 8);
}

// Fails to compile unless every 12-bit sequence begins with exactly one code.
constexpr code_lookup build_lookup(const std::array<huffman_prefix_record, 256>& records)
{
    code_lookup lookup{};
    std::array<bool, 1u << lookup_bits> taken{};
    for (const huffman_prefix_record& record : records) {
        unsigned first = record.prefix >> (16 - lookup_bits);
        unsigned span = 1u << (lookup_bits - record.length);
        for (unsigned i = first; i < first + span; ++i) {
            if (taken[i])
                throw "no code begins another";
            taken[i] = true;
            lookup[i] = decoded_code(record.length | record.value << 8);
        }
    }
    for (bool t : taken)
        if (!t)
            throw "every bit sequence begins with a code";
    return lookup;
}

// Each code with its first bit at bit 31, ready to be placed below the pending bits.
struct aligned_code {
    std::uint32_t bits;
    std::uint32_t length;
};

constexpr std::array<aligned_code, 256> build_aligned(const huffman_code_table& codes)
{
    std::array<aligned_code, 256> aligned{};
    for (unsigned b = 0; b < 256; ++b)
        aligned[b] = {std::uint32_t{codes.code[b]} << (32 - codes.length[b]), codes.length[b]};
    return aligned;
}

} // namespace

extern constexpr huffman_code_table huff_compress = build_code_table();
extern constexpr std::array<huffman_prefix_record, 256> huff_decompress =
    build_prefix_table(huff_compress);

namespace {

constexpr code_lookup code_of_key = build_lookup(huff_decompress);
constexpr std::array<aligned_code, 256> aligned_of_byte = build_aligned(huff_compress);

#if defined(__GLIBC__)
// glibc's getc_unlocked and putc_unlocked are inline moves of the stream's buffer pointers;
// moving them by hand, only where both bytes fit, leaves the stream as two such calls would.
bool two_bytes_between(const char* from, const char* to)
{
    return reinterpret_cast<std::uintptr_t>(to) >= reinterpret_cast<std::uintptr_t>(from) + 2;
}

#endif

} // namespace

namespace ostrel {

// Byte by byte through the stream; the fast path below leaves the same bytes and state.
[[gnu::noinline]] int huffman_encoder::put_slowly(unsigned b, std::uint32_t pending, unsigned length,
                                                  std::FILE* stream)
{
    pending_ = pending;
    pending_length_ = length;
    if (length > 15)
        flush_to(stream);
    return int(b);
}

int huffman_encoder::put_to(int c, std::FILE* stream)
{
    unsigned b = unsigned(c) & 0xFF;
    const aligned_code code = aligned_of_byte[b];
    unsigned length = pending_length_;
    std::uint32_t pending = pending_ | code.bits >> length;
    length += code.length; // at most 15 + 12
#if defined(__GLIBC__)
    char* out = stream->_IO_write_ptr;
    if (two_bytes_between(out, stream->_IO_write_end)) [[likely]] {
        unsigned written = length & 16; // 16 when length > 15, since length <= 27
        unsigned char* to = written ? reinterpret_cast<unsigned char*>(out) : unused_pair_;
        to[0] = std::uint8_t(pending >> 24);
        to[1] = std::uint8_t(pending >> 16);
        stream->_IO_write_ptr = out + written / 8;
        pending_ = pending << written;
        pending_length_ = length - written;
        return int(b);
    }
#endif
    return put_slowly(b, pending, length, stream);
}

void huffman_encoder::flush_to(std::FILE* stream)
{
    putc_unlocked(int(pending_ >> 24), stream);
    putc_unlocked(int(pending_ >> 16 & 0xFF), stream);
    pending_ <<= 16;
    pending_length_ = pending_length_ > 15 ? pending_length_ - 16 : 0;
}

void huffman_encoder::put(int c)
{
    put_to(c, stream_);
}

void huffman_encoder::flush()
{
    flush_to(stream_);
}

// The refill as defined: byte by byte while at most 23 bits are pending. Past the end of the
// input the new bits stay zero; the stream carries no length.
[[gnu::noinline]] int huffman_decoder::get_slowly(std::uint64_t pending, unsigned length, std::FILE* stream)
{
    while (length <= 23) {
        length += 8;
        if (!feof_unlocked(stream)) {
            int c = getc_unlocked(stream);
            if (c != EOF)
                pending |= std::uint64_t(unsigned(c)) << (64 - length);
        }
    }
    const unsigned code = code_of_key[pending >> (64 - lookup_bits)];
    pending_ = pending << code_length(code);
    pending_length_ = length - code_length(code);
    return code_value(code);
}

int huffman_decoder::get_from(std::FILE* stream)
{
    std::uint64_t pending = pending_;
    unsigned length = pending_length_;
    if (length > 23) {
        // No refill: the stream is not touched.
        const unsigned code = code_of_key[pending >> (64 - lookup_bits)];
        pending_ = pending << code_length(code);
        pending_length_ = length - code_length(code);
        return code_value(code);
    }
#if defined(__GLIBC__)
    // Only the first call after a reset finds fewer than 12 bits: a refill leaves at least 24
    // and a code takes at most 12. With 12 the code is known before the refill. The refill brings
    // the count to length | 24, the byte-wise loop's 24 to 31: one byte, two below 16. The
    // stream is not at its end, so they come from the buffer and cannot set the indicator.
    char* in = stream->_IO_read_ptr;
    if (length >= lookup_bits && two_bytes_between(in, stream->_IO_read_end) &&
        !feof_unlocked(stream)) [[likely]] {
        const unsigned code = code_of_key[pending >> (64 - lookup_bits)];
        unsigned filled = length | 24;
        auto* p = reinterpret_cast<const unsigned char*>(in);
        pending |= std::uint64_t{unsigned{p[0]} << 8 | p[1]} << 48 >> length;
        pending &= ~std::uint64_t{0} << (64 - filled); // drops the second byte unless taken
        stream->_IO_read_ptr = in + 1 + (length < 16);
        pending_ = pending << code_length(code);
        pending_length_ = filled - code_length(code);
        return code_value(code);
    }
#endif
    return get_slowly(pending, length, stream);
}

// The compatibility layer's objects: their streams are given with every call.
struct huffman_compat {
    static constinit inline huffman_encoder encoder{nullptr};
    static constinit inline huffman_decoder decoder{nullptr};

    static int put(int c, std::FILE* stream) { return encoder.put_to(c, stream); }
    static void flush(std::FILE* stream) { encoder.flush_to(stream); }
    static int get(std::FILE* stream) { return decoder.get_from(stream); }
};

} // namespace ostrel

using ostrel::huffman_compat;

void fhuffmaninit_write()
{
    huffman_compat::encoder.reset();
}

int fhuffmanputc(int c, std::FILE* stream)
{
    return huffman_compat::put(c, stream);
}

void fhuffmanflush(std::FILE* stream)
{
    huffman_compat::flush(stream);
}

void fhuffmaninit_read()
{
    huffman_compat::decoder.reset();
}

int fhuffmangetc(std::FILE* stream)
{
    return huffman_compat::get(stream);
}

std::vector<unsigned char> huffman_decode_within(const unsigned char* stream, std::size_t size)
{
    std::vector<unsigned char> out;
    if (size == 0)
        return out;
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, closer> f(::fmemopen(const_cast<unsigned char*>(stream), size, "rb"));
    if (!f)
        return out;
    ostrel::huffman_decoder decoder(f.get());
    // Every code takes at least 2 bits, so the loop ends.
    std::uint64_t bits_left = std::uint64_t{size} * 8;
    for (;;) {
        const int c = decoder.get();
        const unsigned length = huff_compress.length[c & 0xFF];
        if (length > bits_left)
            break;
        bits_left -= length;
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}
