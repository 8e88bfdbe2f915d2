// Run-length codec: writers that hand coded bytes to a callback or a Huffman encoder, readers
// over memory, a file or a Huffman-coded file, a 4-byte file frame and a block checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file frame's header word: four zero bytes before the coded stream.
constexpr std::size_t rle_header_size = 4;

// Same shape as std::fputc: byte value first, stream second; the result is ignored.
using rle_putc_fn = int (*)(int, std::FILE*);

namespace ostrel {

class huffman_decoder;
class huffman_encoder;

// Writes the frame's header word (four zero bytes) at the stream's position, as one block.
void rle_write_header(std::FILE* stream);

// One run-length coded output stream: gathers runs and hands the coded bytes, one by one, to
// its sink. Nothing reaches the sink of the run still open until flush().
class rle_writer {
public:
    // Each coded byte goes to putc_fn(byte, stream); the stream is only passed on. A null
    // putc_fn writes to the stream.
    rle_writer(std::FILE* stream, rle_putc_fn putc_fn);
    // Coded bytes are written to the stream.
    explicit rle_writer(std::FILE* stream);
    // Coded bytes go through the Huffman encoder, which must outlive the writer and is flushed
    // by its owner after this writer's flush.
    explicit rle_writer(huffman_encoder& encoder) : encoder_(&encoder) {}

    // Adds the low 8 bits of c to the open run, or writes that run and opens a new one.
    void put(int c) { put_to(c, stream_); }
    // count bytes in interleaved order: positions i, i + stride, ... for i = 0 .. stride - 1,
    // each below count; stride 1 is plain order, stride 0 writes nothing. Does not flush.
    void write(const unsigned char* data, std::size_t count, std::size_t stride);
    // Writes the open run; the writer then carries on with a new one.
    void flush() { flush_to(stream_); }
    // Drops the open run unwritten.
    void reset()
    {
        run_length_ = 0;
        run_byte_ = 0;
    }

private:
    friend struct rle_impl;
    // The compatibility layer's writer, made before the program starts.
    constexpr explicit rle_writer(rle_putc_fn putc_fn) : putc_(putc_fn) {}
    void put_to(int c, std::FILE* stream)
    {
        const auto b = std::uint8_t(c);
        const unsigned n = run_length_;
        // With no run open (n = 0) the byte opens the run b x 1, whatever run_byte_ held; when
        // that already is b, the increment does the same.
        if (b == run_byte_ && n < 0x7FFF) [[likely]]
            run_length_ = n + 1;
        else
            start_new_run(b, stream, *this);
    }
    // The writer last: frleputc's own arguments are then already in place for the call.
    static void start_new_run(std::uint8_t b, std::FILE* stream, rle_writer& w);
    void flush_to(std::FILE* stream);

    std::FILE* stream_ = nullptr;
    rle_putc_fn putc_ = nullptr;
    huffman_encoder* encoder_ = nullptr; // when set, the sink in place of putc_
    unsigned run_length_ = 0;            // 0: no run open; never above 32767
    std::uint8_t run_byte_ = 0;
};

// One run-length coded input stream, from memory of a known size, a plain coded file, a
// Huffman-coded file, or memory without a bound as devices read it.
class rle_reader {
public:
    // The coded stream is the size bytes at data; it ends there, also inside an escape
    // sequence, whose bytes then give nothing. Nothing past data + size is read.
    rle_reader(const unsigned char* data, std::size_t size);
    // A plain coded stream read from the stream's position to its end. An escape sequence cut
    // short by the end gives 255 for each missing byte, as the device's reader does.
    explicit rle_reader(std::FILE* stream);
    // A Huffman-coded stream through the decoder, which must outlive the reader. It never ends:
    // the caller must know how many bytes to take.
    explicit rle_reader(huffman_decoder& decoder);
    // Memory with no bound, as devices hold a whole stream: the caller guarantees that the
    // bytes it asks for are coded there. Never ends.
    static rle_reader unbounded(const unsigned char* data);

    // The next decoded byte, 0 to 255, or -1 once the coded data has ended.
    int get();
    // Decodes up to count bytes into out in interleaved order (as rle_writer::write places
    // them) and returns how many it decoded: fewer than count only when the data ends, and
    // then the positions not reached are left as they were. Stride 0 decodes nothing.
    std::size_t read(unsigned char* out, std::size_t count, std::size_t stride);
    // Drops the rest of the current run, for a reader that starts again where its source is.
    void reset()
    {
        run_length_ = 0;
        run_byte_ = 0;
    }

private:
    friend struct rle_impl;
    // huffman with decoder_ null reads through fhuffmangetc, for the compatibility layer.
    enum class source : std::uint8_t { none, file, huffman, memory, bounded };
    constexpr rle_reader() = default;

    source source_ = source::none;
    std::uint8_t run_byte_ = 0;
    unsigned run_length_ = 0; // copies of run_byte_ still to come, 16 bits wide
    std::FILE* file_ = nullptr;
    huffman_decoder* decoder_ = nullptr; // nullptr for the compatibility layer's decoder
    const unsigned char* next_ = nullptr;
    const unsigned char* end_ = nullptr;
};

} // namespace ostrel

// ---- Compatibility layer --------------------------------------------------------------------
// Today's device interface: one writer and one reader for the whole program, set up by the
// init calls and given a stream with each call. They are the default objects behind these
// functions and the only state the codec keeps outside objects, because this interface has
// nowhere else to keep it. The writer and the reader each keep their own run.

void frleinit(); // drops the open run of both the writer and the reader
void frleinit_write(std::FILE* stream, rle_putc_fn putc_fn);
void frleinit_write_nochecksum(rle_putc_fn putc_fn);
void frleputc(int c, std::FILE* stream);
void frleflush(std::FILE* stream);
void frlefinalize(std::FILE* stream);
void frlewrite(const unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream);
void frleinit_read(std::FILE* stream);
// type 0: source is a std::FILE* of a plain coded stream; 1: a std::FILE* of a Huffman-coded
// stream, read through fhuffmangetc; 2: a pointer to the first coded byte in memory, read
// with no bound. Returns 1; returns 0 for another type or a null source, which is refused:
// the source set before stays, and the pointer is not used.
int  rle_set_source(int type, void* source);
// The size bytes at data as the source: the reader ends behind them, as rle_reader(data, size)
// does. Returns 1; returns 0 for a null data pointer with a size, which is refused.
int  rle_set_memory_source(const unsigned char* data, std::size_t size);
// The next decoded byte from the source set last, or -1 once a plain file or bounded memory
// has ended; -1 also before any source is set.
int  rlegetc();
// Selects source type 1 on the stream, then reads as rleread; a null stream reads nothing.
void frleread(unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream);
// Fills the buffer in frlewrite's interleaved order from the source set last: the bytes that
// as many rlegetc calls would return (255 for each -1), without a call per byte.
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
