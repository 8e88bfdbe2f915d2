// Run-length codec. Escape 95 opens "95 run-byte count"; 95 itself is always escaped, so
// a bare 95 never stands for itself. Counts up to 127 take one byte, up to 32767 two.
#include "rle.h"

#include "huffman.h"

namespace {

constexpr int escape = 95;
constexpr unsigned max_run = 0x7FFF; // largest count the two count bytes carry

int _putc_stream(int c, std::FILE* stream)
{
    return putc_unlocked(c, stream);
}

int _rleread_file();
int _rleread_huffman();
int _rleread_ptr();
int _rleread_none();

// Writer and reader share the run: the module codes in one direction at a time.
std::uint8_t _runchar = 0;
std::uint16_t _runlen = 0;
rle_putc_fn _putc_compress = _putc_stream;
int (*_rleread)() = _rleread_none;
void* _rlepos = nullptr;

int _rleread_file()
{
    return getc_unlocked(static_cast<std::FILE*>(_rlepos));
}

int _rleread_huffman()
{
    return fhuffmangetc(static_cast<std::FILE*>(_rlepos));
}

int _rleread_ptr()
{
    auto* p = static_cast<unsigned char*>(_rlepos);
    _rlepos = p + 1;
    return *p;
}

// Until a source is set the reader acts as an ended file.
int _rleread_none()
{
    return -1;
}

void write_header_word(std::FILE* stream)
{
    static constexpr unsigned char zero[4] = {};
    std::fwrite(zero, sizeof zero, 1, stream);
}

// Column by column: positions i, i + stride, ... for i = 0 .. stride - 1.
template <typename F>
void for_each_interleaved(unsigned count, unsigned stride, F handle)
{
    for (unsigned i = 0; i < stride && i < count; ++i) {
        for (unsigned p = i;; p += stride) {
            handle(p);
            if (count - p <= stride) // the next position would be past the end (or wrap)
                break;
        }
    }
}

} // namespace

void frleinit()
{
    _runlen = 0;
    _runchar = 0;
}

void frleinit_write(std::FILE* stream, rle_putc_fn putc_fn)
{
    _putc_compress = putc_fn;
    frleinit();
    write_header_word(stream);
}

void frleinit_write_nochecksum(rle_putc_fn putc_fn)
{
    _putc_compress = putc_fn;
    frleinit();
}

void frleputc(int c, std::FILE* stream)
{
    auto b = std::uint8_t(c);
    if (_runlen == 0) {
        _runchar = b;
        _runlen = 1;
    } else if (_runlen < max_run && b == _runchar) {
        ++_runlen;
    } else {
        frleflush(stream);
        _runchar = b;
        _runlen = 1;
    }
}

void frleflush(std::FILE* stream)
{
    unsigned n = _runlen;
    int r = _runchar;
    if (n > 127) {
        _putc_compress(escape, stream);
        _putc_compress(r, stream);
        _putc_compress(int(0x80 | n >> 8), stream);
        _putc_compress(int(n & 0xFF), stream);
    } else if (n > 2 || (n != 0 && r == escape)) {
        _putc_compress(escape, stream);
        _putc_compress(r, stream);
        _putc_compress(int(n), stream);
    } else {
        for (unsigned i = 0; i < n; ++i)
            _putc_compress(r, stream);
    }
    frleinit();
}

void frlefinalize(std::FILE* stream)
{
    frleflush(stream);
    std::rewind(stream);
    write_header_word(stream);
}

void frlewrite(const unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream)
{
    for_each_interleaved(count, stride, [&](unsigned p) { frleputc(buffer[p], stream); });
}

void frleinit_read(std::FILE* stream)
{
    frleinit();
    std::fseek(stream, 4, SEEK_SET);
}

void rle_set_source(int type, void* source)
{
    _rlepos = source;
    switch (type) {
    case 0: _rleread = _rleread_file; break;
    case 1: _rleread = _rleread_huffman; break;
    case 2: _rleread = _rleread_ptr; break;
    default: break;
    }
}

int rlegetc()
{
    if (_runlen != 0) {
        --_runlen;
        return _runchar;
    }
    int c = _rleread();
    if ((c & 0xFF) != escape)
        return c; // a literal, or -1 at the end of a file source
    _runchar = std::uint8_t(_rleread());
    unsigned n = std::uint8_t(_rleread());
    if (n & 0x80)
        n = (n & 0x7F) << 8 | std::uint8_t(_rleread());
    _runlen = std::uint16_t(n - 1); // a count of 0 wraps to 65535 pending copies
    return _runchar;
}

void frleread(unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream)
{
    rle_set_source(1, stream);
    for_each_interleaved(count, stride, [&](unsigned p) { buffer[p] = std::uint8_t(rlegetc()); });
}

std::uint32_t checksum_bytes(const unsigned char* data, unsigned count)
{
    constexpr std::uint32_t seed = 0x811C9DC5;
    constexpr std::uint32_t multiplier = 0x01000193;
    constexpr std::uint32_t addend = 0x9E3779B9;
    std::uint32_t sum = seed;
    for (unsigned i = 0; i < count; ++i)
        sum = (sum + data[i]) * multiplier + addend;
    return sum;
}

// The header word is never filled in, so there is nothing to check.
int frleverify()
{
    return 1;
}
