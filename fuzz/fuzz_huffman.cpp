// The Huffman codec: arbitrary bytes decoded as a bit stream, and every input
// encoded and decoded again. The prefix code is complete, so decoding any
// stream and encoding the result must give back the bits that were consumed.
// Every path runs on buffered, unbuffered and tiny-buffered streams, which
// must all give the same bytes, and through the encoder and decoder objects,
// called in turn with the compatibility layer's functions on another stream.
#include "fuzz_support.h"

#include "huffman.h"

#include <cstring>
#include <memory>

namespace {

using fuzz::buffering;
using fuzz::bytes;
using fuzz::finding;

using fuzz::file_ptr;

fuzz::scratch_dir& scratch()
{
    static fuzz::scratch_dir dir;
    return dir;
}

// Decodes `count` bytes from `size` bytes of `data`.
bytes decode(const void* data, std::size_t size, std::size_t count, buffering b)
{
    fuzz::stream_buffer buffer;
    // fmemopen takes a size of 0 here.
    file_ptr f(::fmemopen(const_cast<void*>(data), size, "rb"));
    if (!f)
        finding("fmemopen failed");
    buffer.apply(f.get(), b);
    fuzz::stream_buffer object_buffer;
    file_ptr g(::fmemopen(const_cast<void*>(data), size, "rb"));
    if (!g)
        finding("fmemopen failed");
    object_buffer.apply(g.get(), b);
    ostrel::huffman_decoder decoder(g.get());
    fhuffmaninit_read();
    bytes values(count);
    for (unsigned char& v : values) {
        int c = fhuffmangetc(f.get());
        if (c < 0 || c > 255)
            finding("fhuffmangetc returned %d (%s)", c, name_of(b));
        if (int o = decoder.get(); o != c)
            finding("the decoder object gave %d, fhuffmangetc %d (%s)", o, c, name_of(b));
        v = static_cast<unsigned char>(c);
    }
    if (std::ftell(f.get()) != std::ftell(g.get()))
        finding("the decoder object stands elsewhere in its stream (%s)", name_of(b));
    return values;
}

// Encodes `values` with fhuffmanputc and one final flush, into a file.
bytes encode(const bytes& values, buffering b)
{
    const std::string path = scratch().file("coded");
    {
        fuzz::stream_buffer buffer;
        file_ptr f(std::fopen(path.c_str(), "wb"));
        if (!f)
            finding("cannot create %s", path.c_str());
        buffer.apply(f.get(), b);
        fhuffmaninit_write();
        for (unsigned char v : values)
            fhuffmanputc(v, f.get());
        fhuffmanflush(f.get());
    }
    bytes out;
    if (!fuzz::read_file(path, out))
        finding("cannot read %s", path.c_str());

    const std::string objects_path = scratch().file("coded-by-object");
    {
        fuzz::stream_buffer buffer;
        file_ptr f(std::fopen(objects_path.c_str(), "wb"));
        if (!f)
            finding("cannot create %s", objects_path.c_str());
        buffer.apply(f.get(), b);
        ostrel::huffman_encoder encoder(f.get());
        for (unsigned char v : values)
            encoder.put(v);
        encoder.flush();
    }
    bytes by_object;
    if (!fuzz::read_file(objects_path, by_object))
        finding("cannot read %s", objects_path.c_str());
    if (by_object != out)
        finding("the encoder object's bytes differ (%s)", name_of(b));
    return out;
}

std::uint64_t code_bits(const bytes& values)
{
    std::uint64_t bits = 0;
    for (unsigned char v : values)
        bits += huff_compress.length[v];
    return bits;
}

bool bit_at(const std::uint8_t* data, std::size_t size, std::uint64_t i)
{
    return i / 8 < size && (data[i / 8] >> (7 - i % 8) & 1) != 0;
}

void decode_arbitrary(const std::uint8_t* data, std::size_t size)
{
    // Codes have 2 bits at least; past the input every code is 49's.
    const std::size_t count = 4 * size + 8;
    const bytes values = decode(data, size, count, buffering::standard);
    for (buffering b : {buffering::none, buffering::tiny})
        if (decode(data, size, count, b) != values)
            finding("decoding differs when %s", name_of(b));

    const std::uint64_t bits = code_bits(values);
    const bytes again = encode(values, buffering::standard);
    if (again.size() != 2 * (bits / 16 + 1))
        finding("%zu encoded bytes for %llu bits", again.size(), static_cast<unsigned long long>(bits));
    for (std::uint64_t i = 0; i < bits; ++i)
        if (bit_at(again.data(), again.size(), i) != bit_at(data, size, i))
            finding("decoding then encoding changed bit %llu", static_cast<unsigned long long>(i));
}

void round_trip(const std::uint8_t* data, std::size_t size)
{
    const bytes input(data, data + size);
    const std::uint64_t bits = code_bits(input);
    const bytes coded = encode(input, buffering::standard);
    if (coded.size() != 2 * (bits / 16 + 1))
        finding("%zu encoded bytes for %llu bits", coded.size(), static_cast<unsigned long long>(bits));
    for (buffering b : {buffering::none, buffering::tiny})
        if (encode(input, b) != coded)
            finding("encoding differs when %s", name_of(b));

    for (buffering b : fuzz::all_bufferings) {
        // Only zero bits follow the last code.
        const bytes back = decode(coded.data(), coded.size(), size + 3, b);
        if (!std::equal(input.begin(), input.end(), back.begin()))
            finding("round trip changed the bytes (%s)", name_of(b));
        for (std::size_t i = size; i < back.size(); ++i)
            if (back[i] != 49)
                finding("round trip: %d after the end, not 49 (%s)", back[i], name_of(b));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decode_arbitrary(data, size);
    round_trip(data, size);
    return 0;
}
