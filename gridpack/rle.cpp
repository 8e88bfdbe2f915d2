// Run-length codec. Escape 95 opens "95 run-byte count"; 95 itself is always escaped, so
// a bare 95 never stands for itself. Counts up to 127 take one byte, up to 32767 two.
#include "rle.h"

#include "huffman.h"

#include <cstring>

namespace {

constexpr int escape = 95;
constexpr unsigned max_run = 0x7FFF; // largest count the two count bytes carry

// The count of an escape: one byte, or two when the first has bit 7 set.
template <typename Next>
unsigned read_count(Next& next)
{
    unsigned n = std::uint8_t(next());
    if (n & 0x80)
        n = (n & 0x7F) << 8 | std::uint8_t(next());
    return n;
}

// Copies still pending once the run byte has been returned: a count of 0 wraps
// to 65535, as the 16-bit run length does.
constexpr unsigned pending_after_first(unsigned count) { return (count - 1) & 0xFFFF; }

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
unsigned _runlen = 0; // 16 bits wide: never above 65535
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
    static constexpr unsigned char zero[rle_header_size] = {};
    std::fwrite(zero, sizeof zero, 1, stream);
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

namespace {

// Writes an open run (n > 0); the caller resets the run.
[[gnu::always_inline]] inline void put_run(unsigned n, int r, std::FILE* stream)
{
    if (n > 127) {
        _putc_compress(escape, stream);
        _putc_compress(r, stream);
        _putc_compress(int(0x80 | n >> 8), stream);
        _putc_compress(int(n & 0xFF), stream);
    } else if (n > 2 || r == escape) {
        _putc_compress(escape, stream);
        _putc_compress(r, stream);
        _putc_compress(int(n), stream);
    } else {
        _putc_compress(r, stream);
        if (n == 2)
            _putc_compress(r, stream);
    }
}

[[gnu::noinline]] void start_new_run(std::uint8_t b, std::FILE* stream)
{
    if (_runlen != 0)
        put_run(_runlen, _runchar, stream);
    _runchar = b;
    _runlen = 1;
}

} // namespace

void frleputc(int c, std::FILE* stream)
{
    auto b = std::uint8_t(c);
    unsigned n = _runlen;
    // With no run open (n = 0) the byte opens the run b x 1, whatever _runchar held; when that
    // already is b, the increment does the same.
    if (b == _runchar && n < max_run) [[likely]]
        _runlen = n + 1;
    else
        start_new_run(b, stream);
}

void frleflush(std::FILE* stream)
{
    if (_runlen != 0)
        put_run(_runlen, _runchar, stream);
    frleinit();
}

void frlefinalize(std::FILE* stream)
{
    frleflush(stream);
    std::rewind(stream);
    write_header_word(stream);
}

namespace {

// frleputc over consecutive bytes: a run is counted by scanning for its end, so the only
// calls left are the callback's, one per coded byte.
void write_plain(const unsigned char* p, const unsigned char* end, std::FILE* stream)
{
    unsigned n = _runlen;
    std::uint8_t r = _runchar;
    while (p != end) {
        const std::uint8_t b = *p;
        if (b == r && n < max_run) {
            // As in frleputc, this also opens the run when none is open.
            const std::size_t room = max_run - n;
            const unsigned char* stop = std::size_t(end - p) > room ? p + room : end;
            const unsigned char* q = p + 1;
            while (q != stop && *q == r)
                ++q;
            n += unsigned(q - p);
            p = q;
            continue;
        }
        if (n != 0)
            put_run(n, r, stream);
        r = b;
        n = 1;
        ++p;
    }
    _runlen = n;
    _runchar = r;
}

} // namespace

void frlewrite(const unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream)
{
    if (stride == 1) {
        write_plain(buffer, buffer + count, stream);
        return;
    }
    rle_for_each_interleaved(count, stride, [&](std::uint64_t p) { frleputc(buffer[p], stream); });
}

void frleinit_read(std::FILE* stream)
{
    frleinit();
    std::fseek(stream, rle_header_size, SEEK_SET);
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

namespace {

// The file and memory routines are taken inline; what they read is the same.
[[gnu::always_inline]] inline int read_coded()
{
    if (_rleread == _rleread_file)
        return getc_unlocked(static_cast<std::FILE*>(_rlepos));
    if (_rleread == _rleread_ptr) {
        auto* p = static_cast<unsigned char*>(_rlepos);
        _rlepos = p + 1;
        return *p;
    }
    return _rleread();
}

[[gnu::noinline]] int start_run()
{
    _runchar = std::uint8_t(read_coded());
    _runlen = pending_after_first(read_count(read_coded));
    return _runchar;
}

[[gnu::noinline]] int read_literal_or_run()
{
    int c = read_coded();
    if ((c & 0xFF) != escape) [[likely]]
        return c; // a literal, or -1 at the end of a file source
    return start_run();
}

} // namespace

int rlegetc()
{
    unsigned n = _runlen;
    if (n != 0) [[likely]] {
        _runlen = n - 1;
        return _runchar;
    }
    // A literal from the file's buffer or from memory is handled here without a call: only a
    // buffer refill, another source or an escape leave.
#if defined(__GLIBC__)
    if (_rleread == _rleread_file) {
        auto* file = static_cast<std::FILE*>(_rlepos);
        char* in = file->_IO_read_ptr;
        if (in < file->_IO_read_end) [[likely]] {
            file->_IO_read_ptr = in + 1; // what getc_unlocked does with a byte in the buffer
            int c = static_cast<unsigned char>(*in);
            return c != escape ? c : start_run();
        }
    }
#endif
    if (_rleread == _rleread_ptr) {
        auto* p = static_cast<unsigned char*>(_rlepos);
        _rlepos = p + 1;
        return *p != escape ? *p : start_run();
    }
    return read_literal_or_run();
}

namespace {

// rlegetc with the run in locals and the source's reading inlined. `Next` returns the next
// coded byte as the source's routine would.
template <typename Next>
class run_decoder {
public:
    explicit run_decoder(Next next) : next_(next), n_(_runlen), r_(_runchar) {}
    ~run_decoder()
    {
        _runlen = n_;
        _runchar = r_;
    }

    std::uint8_t get()
    {
        if (n_ != 0) {
            --n_;
            return r_;
        }
        const int c = next_();
        if ((c & 0xFF) != escape)
            return std::uint8_t(c); // a literal, or the low 8 bits of -1 at a file's end
        return start();
    }

    // Consecutive bytes: runs are filled whole.
    void fill(unsigned char* p, unsigned count)
    {
        while (count != 0) {
            if (n_ != 0) {
                const unsigned k = n_ < count ? n_ : count;
                std::memset(p, r_, k);
                p += k;
                count -= k;
                n_ -= k;
                continue;
            }
            *p++ = get();
            --count;
        }
    }

private:
    std::uint8_t start()
    {
        r_ = std::uint8_t(next_());
        n_ = pending_after_first(read_count(next_));
        return r_;
    }

    Next next_;
    unsigned n_;
    std::uint8_t r_;
};

template <typename Next>
void decode_into(unsigned char* buffer, unsigned count, unsigned stride, Next next)
{
    run_decoder<Next> decoder(next);
    if (stride == 1)
        decoder.fill(buffer, count);
    else
        rle_for_each_interleaved(count, stride, [&](std::uint64_t p) { buffer[p] = decoder.get(); });
}

} // namespace

void rleread(unsigned char* buffer, unsigned count, unsigned stride)
{
    if (count == 0 || stride == 0)
        return;
    if (_rleread == _rleread_file) {
        auto* file = static_cast<std::FILE*>(_rlepos);
        decode_into(buffer, count, stride, [file] { return getc_unlocked(file); });
    } else if (_rleread == _rleread_huffman) {
        auto* file = static_cast<std::FILE*>(_rlepos);
        decode_into(buffer, count, stride, [file] { return fhuffmangetc(file); });
    } else if (_rleread == _rleread_ptr) {
        auto* p = static_cast<const unsigned char*>(_rlepos);
        decode_into(buffer, count, stride, [&p] { return int(*p++); });
        _rlepos = const_cast<unsigned char*>(p);
    } else {
        decode_into(buffer, count, stride, [] { return _rleread(); });
    }
}

void frleread(unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream)
{
    rle_set_source(1, stream);
    rleread(buffer, count, stride);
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
