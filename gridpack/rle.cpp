// Run-length codec. Escape 95 opens "95 run-byte count"; 95 itself is always escaped, so
// a bare 95 never stands for itself. Counts up to 127 take one byte, up to 32767 two.
#include "rle.h"

#include "huffman.h"

#include <cstring>

namespace {

constexpr int escape = 95;
constexpr unsigned max_run = 0x7FFF; // largest count the two count bytes carry

// Copies still pending once the run byte has been returned: a count of 0 wraps
// to 65535, as the 16-bit run length does.
constexpr unsigned pending_after_first(unsigned count) { return (count - 1) & 0xFFFF; }

// Positions i, i + stride, ... for i = 0 .. stride - 1, each below count, until visit returns
// false; the step to the next position is checked before it is taken, so it never wraps.
template <typename Visit>
bool visit_interleaved(std::size_t count, std::size_t stride, Visit visit)
{
    for (std::size_t i = 0; i < stride && i < count; ++i)
        for (std::size_t p = i;; p += stride) {
            if (!visit(p))
                return false;
            if (count - p <= stride)
                break;
        }
    return true;
}

int put_stream(int c, std::FILE* stream)
{
    return putc_unlocked(c, stream);
}

// The sources of coded bytes: next() gives the next one, or -1 where the source has ended.
// `ends` says whether it can; `cut_ends` whether an escape sequence cut short ends it too,
// rather than reading its missing bytes as the low 8 bits of -1.
struct file_bytes {
    static constexpr bool ends = true;
    static constexpr bool cut_ends = false;
    std::FILE* file;
    int next() { return getc_unlocked(file); }
};

struct huffman_bytes {
    static constexpr bool ends = false;
    static constexpr bool cut_ends = false;
    ostrel::huffman_decoder* decoder;
    std::FILE* file;
    int next() { return decoder ? decoder->get() : fhuffmangetc(file); }
};

struct memory_bytes {
    static constexpr bool ends = false;
    static constexpr bool cut_ends = false;
    const unsigned char* next_;
    int next() { return *next_++; }
};

struct bounded_bytes {
    static constexpr bool ends = true;
    static constexpr bool cut_ends = true;
    const unsigned char* next_;
    const unsigned char* end;
    int next() { return next_ != end ? *next_++ : -1; }
};

// The run with its count in locals, over one kind of source.
template <typename Source>
class run_decoder {
public:
    run_decoder(Source source, unsigned n, std::uint8_t r) : source_(source), n_(n), r_(r) {}

    // The next byte, or -1 where the source has ended.
    int get()
    {
        if (n_ != 0) {
            --n_;
            return r_;
        }
        const int c = source_.next();
        if ((c & 0xFF) != escape) [[likely]]
            return c; // a literal, or -1 at the end
        return start();
    }

    // Consecutive bytes: runs are filled whole.
    std::size_t fill(unsigned char* p, std::size_t count)
    {
        std::size_t done = 0;
        while (done != count) {
            if (n_ != 0) {
                const std::size_t k = n_ < count - done ? n_ : count - done;
                std::memset(p + done, r_, k);
                done += k;
                n_ -= unsigned(k);
                continue;
            }
            const int c = get();
            if constexpr (Source::ends)
                if (c < 0)
                    break;
            p[done++] = std::uint8_t(c);
        }
        return done;
    }

    // In interleaved order.
    std::size_t scatter(unsigned char* out, std::size_t count, std::size_t stride)
    {
        std::size_t done = 0;
        visit_interleaved(count, stride, [&](std::size_t p) {
            const int c = get();
            if constexpr (Source::ends)
                if (c < 0)
                    return false;
            out[p] = std::uint8_t(c);
            ++done;
            return true;
        });
        return done;
    }

    Source& source() { return source_; }
    unsigned pending() const { return n_; }
    std::uint8_t run_byte() const { return r_; }

private:
    // The count of an escape: one byte, or two when the first has bit 7 set.
    int start()
    {
        const int r = source_.next();
        const int first = source_.next();
        if constexpr (Source::cut_ends)
            if (r < 0 || first < 0)
                return -1;
        unsigned n = std::uint8_t(first);
        if (n & 0x80) {
            const int second = source_.next();
            if constexpr (Source::cut_ends)
                if (second < 0)
                    return -1;
            n = (n & 0x7F) << 8 | std::uint8_t(second);
        }
        r_ = std::uint8_t(r);
        n_ = pending_after_first(n);
        return r_;
    }

    Source source_;
    unsigned n_;
    std::uint8_t r_;
};

// Every position of the interleaved order from the `skip`-th on.
void fill_interleaved_from(unsigned char* out, std::size_t count, std::size_t stride, std::size_t skip,
                           unsigned char value)
{
    std::size_t seen = 0;
    visit_interleaved(count, stride, [&](std::size_t p) {
        if (seen++ >= skip)
            out[p] = value;
        return true;
    });
}

} // namespace

namespace ostrel {

// The work of both classes, and the compatibility layer's two objects.
struct rle_impl {
    static constinit inline rle_writer writer{put_stream};
    static constinit inline rle_reader reader;

    // ---- writer ----

    // Where a writer's coded bytes go; chosen once per run or block, not per byte.
    struct callback_sink {
        rle_putc_fn putc;
        std::FILE* stream;
        void operator()(int b) const { putc(b, stream); }
    };
    struct encoder_sink {
        huffman_encoder* encoder;
        void operator()(int b) const { encoder->put(b); }
    };

    // Writes an open run (n > 0); the caller resets the run.
    template <typename Sink>
    [[gnu::always_inline]] static void put_run(unsigned n, int r, Sink emit)
    {
        if (n > 127) {
            emit(escape);
            emit(r);
            emit(int(0x80 | n >> 8));
            emit(int(n & 0xFF));
        } else if (n > 2 || r == escape) {
            emit(escape);
            emit(r);
            emit(int(n));
        } else {
            emit(r);
            if (n == 2)
                emit(r);
        }
    }

    [[gnu::noinline]] static void put_encoded_run(huffman_encoder* encoder, unsigned n, int r)
    {
        put_run(n, r, encoder_sink{encoder});
    }

    static void put_run(rle_writer& w, unsigned n, int r, std::FILE* stream)
    {
        if (w.encoder_) [[unlikely]]
            put_encoded_run(w.encoder_, n, r);
        else
            put_run(n, r, callback_sink{w.putc_, stream});
    }

    // put_to over consecutive bytes: a run is counted by scanning for its end, so the only
    // calls left are the sink's, one per coded byte.
    template <typename Sink>
    static void write_plain(rle_writer& w, const unsigned char* p, const unsigned char* end, Sink sink)
    {
        unsigned n = w.run_length_;
        std::uint8_t r = w.run_byte_;
        while (p != end) {
            const std::uint8_t b = *p;
            if (b == r && n < max_run) {
                // As in put_to, this also opens the run when none is open.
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
                put_run(n, r, sink);
            r = b;
            n = 1;
            ++p;
        }
        w.run_length_ = n;
        w.run_byte_ = r;
    }

    static void write(rle_writer& w, const unsigned char* data, std::size_t count, std::size_t stride,
                      std::FILE* stream)
    {
        if (stride == 1) {
            if (w.encoder_)
                write_plain(w, data, data + count, encoder_sink{w.encoder_});
            else
                write_plain(w, data, data + count, callback_sink{w.putc_, stream});
            return;
        }
        visit_interleaved(count, stride, [&](std::size_t p) {
            w.put_to(data[p], stream);
            return true;
        });
    }

    // ---- reader ----

    template <typename Source>
    [[gnu::always_inline]] static run_decoder<Source> decoder_of(const rle_reader& r, Source source)
    {
        return run_decoder<Source>(source, r.run_length_, r.run_byte_);
    }

    template <typename Source>
    [[gnu::always_inline]] static void keep(rle_reader& r, const run_decoder<Source>& d)
    {
        r.run_length_ = d.pending();
        r.run_byte_ = d.run_byte();
    }

    // One byte through the source's decoder, the run written back.
    template <typename Source>
    static int get_through(rle_reader& r, Source source)
    {
        run_decoder<Source> d = decoder_of(r, source);
        const int c = d.get();
        keep(r, d);
        return c;
    }

    [[gnu::noinline]] static int get_slowly(rle_reader& r)
    {
        switch (r.source_) {
        case rle_reader::source::file: return get_through(r, file_bytes{r.file_});
        case rle_reader::source::huffman: return get_through(r, huffman_bytes{r.decoder_, r.file_});
        case rle_reader::source::memory: {
            run_decoder<memory_bytes> d = decoder_of(r, memory_bytes{r.next_});
            const int c = d.get();
            keep(r, d);
            r.next_ = d.source().next_;
            return c;
        }
        case rle_reader::source::bounded: {
            run_decoder<bounded_bytes> d = decoder_of(r, bounded_bytes{r.next_, r.end_});
            const int c = d.get();
            keep(r, d);
            r.next_ = d.source().next_;
            return c;
        }
        case rle_reader::source::none: break;
        }
        return -1; // no source: an ended file
    }

    [[gnu::always_inline]] static int get(rle_reader& r)
    {
        const unsigned n = r.run_length_;
        if (n != 0) [[likely]] {
            r.run_length_ = n - 1;
            return r.run_byte_;
        }
        // A literal from the file's buffer or from memory is handled here without a call: only
        // a buffer refill, another source or an escape leave.
#if defined(__GLIBC__)
        if (r.source_ == rle_reader::source::file) {
            std::FILE* file = r.file_;
            char* in = file->_IO_read_ptr;
            if (in < file->_IO_read_end && static_cast<unsigned char>(*in) != escape) [[likely]] {
                file->_IO_read_ptr = in + 1; // what getc_unlocked does with a byte in the buffer
                return static_cast<unsigned char>(*in);
            }
        }
#endif
        if (r.source_ == rle_reader::source::memory) {
            if (*r.next_ != escape)
                return *r.next_++;
        } else if (r.source_ == rle_reader::source::bounded) {
            if (r.next_ != r.end_ && *r.next_ != escape)
                return *r.next_++;
        }
        return get_slowly(r);
    }

    template <typename Source>
    static std::size_t read_through(rle_reader& r, Source source, unsigned char* out, std::size_t count,
                                    std::size_t stride, const unsigned char** memory_next)
    {
        run_decoder<Source> d = decoder_of(r, source);
        const std::size_t done = stride == 1 ? d.fill(out, count) : d.scatter(out, count, stride);
        keep(r, d);
        if constexpr (requires { d.source().next_; })
            *memory_next = d.source().next_;
        else
            static_cast<void>(memory_next);
        return done;
    }

    static std::size_t read(rle_reader& r, unsigned char* out, std::size_t count, std::size_t stride)
    {
        if (count == 0 || stride == 0)
            return 0;
        switch (r.source_) {
        case rle_reader::source::file: return read_through(r, file_bytes{r.file_}, out, count, stride, nullptr);
        case rle_reader::source::huffman:
            return read_through(r, huffman_bytes{r.decoder_, r.file_}, out, count, stride, nullptr);
        case rle_reader::source::memory:
            return read_through(r, memory_bytes{r.next_}, out, count, stride, &r.next_);
        case rle_reader::source::bounded:
            return read_through(r, bounded_bytes{r.next_, r.end_}, out, count, stride, &r.next_);
        case rle_reader::source::none: break;
        }
        return 0;
    }

    static void set_file(rle_reader& r, rle_reader::source kind, std::FILE* file, huffman_decoder* decoder)
    {
        r.source_ = kind;
        r.file_ = file;
        r.decoder_ = decoder;
    }

    static void set_memory(rle_reader& r, const unsigned char* data, const unsigned char* end)
    {
        r.source_ = end ? rle_reader::source::bounded : rle_reader::source::memory;
        r.next_ = data;
        r.end_ = end;
    }

    // ---- the compatibility layer's entry points ----

    static void set_callback(rle_putc_fn putc_fn)
    {
        writer.putc_ = putc_fn ? putc_fn : put_stream;
        writer.reset();
    }

    static void put(int c, std::FILE* stream) { writer.put_to(c, stream); }
    static void flush(std::FILE* stream) { writer.flush_to(stream); }

    static int set_source(int type, void* source)
    {
        if (!source)
            return 0;
        switch (type) {
        case 0: set_file(reader, rle_reader::source::file, static_cast<std::FILE*>(source), nullptr); return 1;
        case 1: set_file(reader, rle_reader::source::huffman, static_cast<std::FILE*>(source), nullptr); return 1;
        case 2: set_memory(reader, static_cast<const unsigned char*>(source), nullptr); return 1;
        default: return 0;
        }
    }
};

void rle_write_header(std::FILE* stream)
{
    static constexpr unsigned char zero[rle_header_size] = {};
    std::fwrite(zero, sizeof zero, 1, stream);
}

rle_writer::rle_writer(std::FILE* stream) : stream_(stream), putc_(put_stream) {}

rle_writer::rle_writer(std::FILE* stream, rle_putc_fn putc_fn)
    : stream_(stream), putc_(putc_fn ? putc_fn : put_stream)
{
}

// The new run is stored before the old one is written, so that nothing of the writer need
// be kept across the sink's calls.
[[gnu::noinline]] void rle_writer::start_new_run(std::uint8_t b, std::FILE* stream, rle_writer& w)
{
    const unsigned n = w.run_length_;
    const int r = w.run_byte_;
    w.run_byte_ = b;
    w.run_length_ = 1;
    if (n != 0)
        rle_impl::put_run(w, n, r, stream);
}

void rle_writer::flush_to(std::FILE* stream)
{
    if (run_length_ != 0)
        rle_impl::put_run(*this, run_length_, run_byte_, stream);
    reset();
}

void rle_writer::write(const unsigned char* data, std::size_t count, std::size_t stride)
{
    rle_impl::write(*this, data, count, stride, stream_);
}

rle_reader::rle_reader(const unsigned char* data, std::size_t size)
{
    // Null data has nothing to read.
    if (data)
        rle_impl::set_memory(*this, data, data + size);
}

rle_reader::rle_reader(std::FILE* stream)
{
    if (stream)
        rle_impl::set_file(*this, source::file, stream, nullptr);
}

rle_reader::rle_reader(huffman_decoder& decoder)
{
    rle_impl::set_file(*this, source::huffman, nullptr, &decoder);
}

rle_reader rle_reader::unbounded(const unsigned char* data)
{
    rle_reader r;
    if (data)
        rle_impl::set_memory(r, data, nullptr);
    return r;
}

int rle_reader::get()
{
    return rle_impl::get(*this);
}

std::size_t rle_reader::read(unsigned char* out, std::size_t count, std::size_t stride)
{
    return rle_impl::read(*this, out, count, stride);
}

} // namespace ostrel

// ---- Compatibility layer ----

using ostrel::rle_impl;

void frleinit()
{
    rle_impl::writer.reset();
    rle_impl::reader.reset();
}

void frleinit_write(std::FILE* stream, rle_putc_fn putc_fn)
{
    rle_impl::set_callback(putc_fn);
    ostrel::rle_write_header(stream);
}

void frleinit_write_nochecksum(rle_putc_fn putc_fn)
{
    rle_impl::set_callback(putc_fn);
}

void frleputc(int c, std::FILE* stream)
{
    rle_impl::put(c, stream);
}

void frleflush(std::FILE* stream)
{
    rle_impl::flush(stream);
}

void frlefinalize(std::FILE* stream)
{
    frleflush(stream);
    std::rewind(stream);
    ostrel::rle_write_header(stream);
}

void frlewrite(const unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream)
{
    rle_impl::write(rle_impl::writer, buffer, count, stride, stream);
}

void frleinit_read(std::FILE* stream)
{
    frleinit();
    std::fseek(stream, rle_header_size, SEEK_SET);
}

int rle_set_source(int type, void* source)
{
    return rle_impl::set_source(type, source);
}

int rle_set_memory_source(const unsigned char* data, std::size_t size)
{
    static constexpr unsigned char nothing[1] = {};
    if (!data && size != 0)
        return 0;
    if (!data)
        data = nothing;
    rle_impl::set_memory(rle_impl::reader, data, data + size);
    return 1;
}

int rlegetc()
{
    return rle_impl::get(rle_impl::reader);
}

void rleread(unsigned char* buffer, unsigned count, unsigned stride)
{
    const std::size_t done = rle_impl::read(rle_impl::reader, buffer, count, stride);
    // What rlegetc's -1 of an ended source gives as a byte.
    if (done < count && stride != 0)
        fill_interleaved_from(buffer, count, stride, done, 0xFF);
}

void frleread(unsigned char* buffer, unsigned count, unsigned stride, std::FILE* stream)
{
    if (rle_set_source(1, stream) == 0)
        return;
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
