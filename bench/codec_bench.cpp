// Throughput of the gridpack codecs beside zlib's Huffman-only and run-length strategies,
// on 16 MiB of map-like data and 16 MiB of random bytes. Our codecs work on a FILE*, so they
// write into open_memstream and read through fmemopen: memory on both sides, as for zlib.
#include "splitmix.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "huffman.h"
#include "rle.h"

namespace {

// 16777216 bytes. The size has to stay a multiple of 8, because make_random_data fills its buffer
// in whole 8-byte words.
constexpr std::size_t data_size = std::size_t{16} << 20;

// Tile maps: long runs of a few tile values, ground (0) the most common.
std::vector<unsigned char> make_map_data()
{
    // Three of the eight entries are 0, so about three draws in eight give ground.
    static constexpr unsigned char palette[] = {0, 0, 0, 1, 2, 3, 7, 12};
    // The fixed seed gives the same map on each run, which keeps timings and ratios comparable.
    splitmix64 r{0x6D61702D64617461ULL};
    std::vector<unsigned char> v;
    v.reserve(data_size);
    while (v.size() < data_size) {
        const unsigned char tile = palette[r.below(sizeof palette)];
        // The inner draw picks the range: about one run in eight may reach 600 bytes, the others
        // at most 40. Neighbouring draws can pick the same tile, so a run in the data can be
        // longer than either limit.
        std::size_t run = 1 + r.below(r.below(8) == 0 ? 600 : 40);
        // Cuts the last run short so that the size comes out exact.
        if (run > data_size - v.size()) run = data_size - v.size();
        v.insert(v.end(), run, tile);
    }
    return v;
}

std::vector<unsigned char> make_random_data()
{
    splitmix64 r{0x72616E646F6D2121ULL};
    std::vector<unsigned char> v(data_size);
    for (std::size_t i = 0; i < data_size; i += 8) {
        const std::uint64_t x = r.next();
        // Copies a full word each time; a size that is not a multiple of 8 would make the last
        // copy pass the end of the vector.
        std::memcpy(v.data() + i, &x, 8);
    }
    return v;
}

struct data_set {
    const char* name;
    std::vector<unsigned char> bytes;
};

// The sets are built on the first call and live until the program ends, so references to them stay
// valid as long as nobody changes the vector.
std::vector<data_set>& data_sets()
{
    static std::vector<data_set> sets = [] {
        std::vector<data_set> s;
        s.push_back({"map", make_map_data()});
        s.push_back({"random", make_random_data()});
        return s;
    }();
    return sets;
}

// The run-length writer hands every coded byte to this, as it would to a file.
int put_byte(int c, std::FILE* f) { return putc_unlocked(c, f); }

// A growing in-memory output stream, reused across iterations so that its buffer is
// allocated once, like zlib's preallocated output.
class memory_writer {
public:
    memory_writer() : f_(open_memstream(&buf_, &len_)) {}
    ~memory_writer()
    {
        // The stream must be closed before the buffer is freed, since closing flushes into it and
        // may move it. The buffer belongs to the caller of open_memstream, so fclose does not
        // release it.
        if (f_) std::fclose(f_);
        std::free(buf_);
    }
    // The stream holds the addresses of buf_ and len_, so a copy would share a stream that updates
    // the other object, and both would close it.
    memory_writer(const memory_writer&) = delete;
    memory_writer& operator=(const memory_writer&) = delete;
    std::FILE* begin()
    {
        // Goes back to the start but keeps the buffer, so the next pass overwrites the previous
        // one without allocating again.
        std::rewind(f_);
        return f_;
    }
    std::vector<unsigned char> finish()
    {
        // buf_ and len_ are dependable only after a flush, and only until the next write. The
        // bytes are therefore copied out, and the result outlives the writer.
        std::fflush(f_);
        return {reinterpret_cast<unsigned char*>(buf_), reinterpret_cast<unsigned char*>(buf_) + len_};
    }
    std::size_t size()
    {
        std::fflush(f_);
        return len_;
    }
    bool ok() const { return f_ != nullptr; }

private:
    // These two are declared before f_ so that their initialisers run first; placed after it, they
    // could wipe what open_memstream had stored in them.
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE* f_;
};

// Reads the vector's storage in place, without a copy. The vector must outlive the reader and must
// not be resized while it is in use.
class memory_reader {
public:
    explicit memory_reader(std::vector<unsigned char>& bytes)
        : f_(fmemopen(bytes.data(), bytes.size(), "rb"))
    {
    }
    ~memory_reader()
    {
        if (f_) std::fclose(f_);
    }
    memory_reader(const memory_reader&) = delete;
    memory_reader& operator=(const memory_reader&) = delete;
    std::FILE* begin()
    {
        // Rewinding also clears the end-of-file and error marks, so each decoding pass starts
        // afresh.
        std::rewind(f_);
        return f_;
    }
    bool ok() const { return f_ != nullptr; }

private:
    std::FILE* f_;
};

// The codec calls take no state object, so each pass starts with the init call. The flush must
// come last, or the final bits could be missing from the stream.
void huffman_encode(const std::vector<unsigned char>& in, std::FILE* out)
{
    fhuffmaninit_write();
    for (unsigned char b : in) fhuffmanputc(b, out);
    fhuffmanflush(out);
}

void huffman_decode(std::FILE* in, std::vector<unsigned char>& out)
{
    fhuffmaninit_read();
    // The size of out decides how many bytes are decoded, so the caller sizes it to the original
    // length. Results are narrowed without a test for the end of input; a short stream shows up
    // only when the caller compares.
    for (unsigned char& b : out) b = static_cast<unsigned char>(fhuffmangetc(in));
}

void rle_encode(const std::vector<unsigned char>& in, std::FILE* out)
{
    frleinit_write_nochecksum(put_byte);
    for (unsigned char b : in) frleputc(b, out);
    frleflush(out);
}

void rle_decode(std::FILE* in, std::vector<unsigned char>& out)
{
    frleinit();
    // Source kind 0 goes with a FILE*, and kind 2, used below, with a pointer to bytes in memory.
    rle_set_source(0, in);
    for (unsigned char& b : out) b = static_cast<unsigned char>(rlegetc());
}

void rle_decode_memory(std::vector<unsigned char>& coded, std::vector<unsigned char>& out)
{
    frleinit();
    // No length is passed along with the pointer. Decoding stops because out is full, so coded
    // must hold enough to produce out.size() bytes.
    rle_set_source(2, coded.data());
    for (unsigned char& b : out) b = static_cast<unsigned char>(rlegetc());
}

// Returns the coded size (0 on failure); `out` keeps its capacity from one call to the next.
std::size_t zlib_deflate(const std::vector<unsigned char>& in, int strategy, std::vector<unsigned char>& out)
{
    // Zeroed fields leave the allocator pointers null, which makes zlib use its default
    // allocators.
    z_stream z{};
    // 15 window bits and memory level 8 are zlib's usual values, so the strategy is the only
    // setting that differs between the benchmarks.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, strategy) != Z_OK) return 0;
    const std::size_t bound = deflateBound(&z, in.size());
    // With room for the bound, a single deflate call with Z_FINISH can complete the stream. The
    // buffer only grows, so it is allocated once and then reused.
    if (out.size() < bound) out.resize(bound);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    deflateEnd(&z);
    return rc == Z_STREAM_END ? produced : 0;
}

// Inflates in one call, so out must already have the original size. Z_STREAM_END also means that
// zlib's check value matched the data.
bool zlib_inflate(std::vector<unsigned char>& coded, std::vector<unsigned char>& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = coded.data();
    z.avail_in = static_cast<uInt>(coded.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

void report(benchmark::State& state, const data_set& d, std::size_t coded_size)
{
    // Counts uncompressed bytes in both directions, so encoding and decoding rates compare
    // directly. Three passes over a set count as 48 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(d.bytes.size()));
    state.SetLabel(d.name);
    // Coded size over original size: 4 MiB from a 16 MiB set gives 0.25, and anything above 1
    // means the data grew.
    state.counters["coded_ratio"] = static_cast<double>(coded_size) / static_cast<double>(d.bytes.size());
}

// ---- our codecs ----

void bm_huffman_encode(benchmark::State& state, const data_set& d)
{
    memory_writer w;
    if (!w.ok()) return state.SkipWithError("open_memstream failed");
    for (auto _ : state) {
        huffman_encode(d.bytes, w.begin());
        // size() flushes the stream, so the cost of that flush is part of each timed pass.
        benchmark::DoNotOptimize(w.size());
    }
    report(state, d, w.size());
}

std::vector<unsigned char> huffman_coded(const data_set& d)
{
    memory_writer w;
    huffman_encode(d.bytes, w.begin());
    return w.finish();
}

void bm_huffman_decode(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> coded = huffman_coded(d);
    memory_reader r(coded);
    if (!r.ok()) return state.SkipWithError("fmemopen failed");
    std::vector<unsigned char> out(d.bytes.size());
    // One untimed pass proves the round trip. The timed loop compares nothing, so a broken codec
    // has to be caught here and not reported as a speed.
    huffman_decode(r.begin(), out);
    if (out != d.bytes) return state.SkipWithError("Huffman round trip differs");
    for (auto _ : state) {
        huffman_decode(r.begin(), out);
        // Tells the compiler that memory may be read here, so that it does not treat the decoded
        // bytes as dead stores.
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

void bm_rle_encode(benchmark::State& state, const data_set& d)
{
    memory_writer w;
    if (!w.ok()) return state.SkipWithError("open_memstream failed");
    for (auto _ : state) {
        rle_encode(d.bytes, w.begin());
        benchmark::DoNotOptimize(w.size());
    }
    report(state, d, w.size());
}

std::vector<unsigned char> rle_coded(const data_set& d)
{
    memory_writer w;
    rle_encode(d.bytes, w.begin());
    return w.finish();
}

// Reads the coded bytes through a FILE*; set beside bm_rle_decode_memory, which decodes the same
// bytes from a pointer, it shows what the stream costs.
void bm_rle_decode(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> coded = rle_coded(d);
    memory_reader r(coded);
    if (!r.ok()) return state.SkipWithError("fmemopen failed");
    std::vector<unsigned char> out(d.bytes.size());
    rle_decode(r.begin(), out);
    if (out != d.bytes) return state.SkipWithError("run-length round trip differs");
    for (auto _ : state) {
        rle_decode(r.begin(), out);
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

void bm_rle_decode_memory(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> coded = rle_coded(d);
    std::vector<unsigned char> out(d.bytes.size());
    rle_decode_memory(coded, out);
    if (out != d.bytes) return state.SkipWithError("run-length round trip differs");
    for (auto _ : state) {
        rle_decode_memory(coded, out);
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

// ---- block entry points ----

void rle_encode_block(const std::vector<unsigned char>& in, std::FILE* out)
{
    frleinit_write_nochecksum(put_byte);
    // Hands over the whole input in one call where rle_encode makes one call per byte. The length
    // is narrowed to unsigned, which 16 MiB fits.
    frlewrite(in.data(), static_cast<unsigned>(in.size()), 1, out);
    frleflush(out);
}

void bm_rle_encode_block(benchmark::State& state, const data_set& d)
{
    memory_writer w;
    if (!w.ok()) return state.SkipWithError("open_memstream failed");
    rle_encode_block(d.bytes, w.begin());
    // The block call must give exactly the bytes of the per-byte path, so both benchmarks time the
    // same output and their ratios agree.
    if (w.finish() != rle_coded(d)) return state.SkipWithError("frlewrite differs from frleputc");
    for (auto _ : state) {
        rle_encode_block(d.bytes, w.begin());
        benchmark::DoNotOptimize(w.size());
    }
    report(state, d, w.size());
}

void bm_rle_decode_memory_block(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> coded = rle_coded(d);
    std::vector<unsigned char> out(d.bytes.size());
    // Each pass needs the init and the source set again, because the previous pass has left the
    // source at the end of the coded bytes.
    auto decode = [&] {
        frleinit();
        rle_set_source(2, coded.data());
        rleread(out.data(), static_cast<unsigned>(out.size()), 1);
    };
    decode();
    if (out != d.bytes) return state.SkipWithError("run-length round trip differs");
    for (auto _ : state) {
        decode();
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

// ---- objects ----

// The bounded memory reader, which checks for the end of the coded bytes, a block at a time
// and a byte at a time.
void bm_reader_read_bounded(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> coded = rle_coded(d);
    std::vector<unsigned char> out(d.bytes.size());
    auto decode = [&] {
        // A new reader for each pass starts at the first coded byte, so its construction is timed
        // too.
        ostrel::rle_reader reader(coded.data(), coded.size());
        return reader.read(out.data(), out.size(), 1);
    };
    // decode() stands on the left because it fills out, which the right-hand side then compares.
    if (decode() != out.size() || out != d.bytes) return state.SkipWithError("run-length round trip differs");
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode());
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

void bm_reader_get_bounded(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> coded = rle_coded(d);
    std::vector<unsigned char> out(d.bytes.size());
    auto decode = [&] {
        ostrel::rle_reader reader(coded.data(), coded.size());
        // Makes one call per byte, so beside the block version this shows the cost of the calls.
        for (unsigned char& b : out) b = static_cast<unsigned char>(reader.get());
    };
    decode();
    if (out != d.bytes) return state.SkipWithError("run-length round trip differs");
    for (auto _ : state) {
        decode();
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

// A framed, Huffman-coded run-length file, read as the device reads it.
std::vector<unsigned char> framed_huffman_file(const data_set& d)
{
    memory_writer w;
    std::FILE* f = w.begin();
    // Chains the coders: the run-length writer passes its coded bytes to fhuffmanputc, which puts
    // Huffman codes into f.
    frleinit_write(f, fhuffmanputc);
    fhuffmaninit_write();
    frlewrite(d.bytes.data(), static_cast<unsigned>(d.bytes.size()), 1, f);
    // The run-length coder is flushed first, because its last bytes still have to pass through the
    // Huffman coder. The other way round they would arrive after that coder's final flush.
    frleflush(f);
    fhuffmanflush(f);
    // frlefinalize would write the same zero word again, and leave a memory stream, whose size
    // is where it stands, four bytes long.
    return w.finish();
}

void bm_frleread_huffman(benchmark::State& state, const data_set& d)
{
    std::vector<unsigned char> file = framed_huffman_file(d);
    memory_reader r(file);
    if (!r.ok()) return state.SkipWithError("fmemopen failed");
    std::vector<unsigned char> out(d.bytes.size());
    auto decode = [&] {
        // Rewinds before each pass, so that frleinit_read finds the start of the file again.
        std::FILE* f = r.begin();
        frleinit_read(f);
        fhuffmaninit_read();
        frleread(out.data(), static_cast<unsigned>(out.size()), 1, f);
    };
    decode();
    if (out != d.bytes) return state.SkipWithError("Huffman-coded run-length round trip differs");
    for (auto _ : state) {
        decode();
        benchmark::ClobberMemory();
    }
    report(state, d, file.size());
}

// ---- zlib ----

void bm_zlib_deflate(benchmark::State& state, const data_set& d, int strategy)
{
    std::vector<unsigned char> scratch;
    std::size_t coded = 0;
    for (auto _ : state) {
        // Setting up and ending the zlib stream happens inside the timed call, as the init calls
        // do for our codecs. Only scratch carries over, so after the first pass no output buffer
        // is allocated.
        coded = zlib_deflate(d.bytes, strategy, scratch);
        if (coded == 0) return state.SkipWithError("deflate failed");
    }
    report(state, d, coded);
}

void bm_zlib_inflate(benchmark::State& state, const data_set& d, int strategy)
{
    std::vector<unsigned char> coded;
    // coded is first the output buffer, grown to zlib's bound, and is then cut to the size really
    // produced. A failed deflate returns 0 and leaves it empty, which the next test catches.
    coded.resize(zlib_deflate(d.bytes, strategy, coded));
    std::vector<unsigned char> out(d.bytes.size());
    if (coded.empty() || !zlib_inflate(coded, out) || out != d.bytes)
        return state.SkipWithError("zlib round trip failed");
    for (auto _ : state) {
        if (!zlib_inflate(coded, out)) return state.SkipWithError("inflate failed");
        benchmark::ClobberMemory();
    }
    report(state, d, coded.size());
}

}  // namespace

int main(int argc, char** argv)
{
    // Names follow codec/operation/data set, as in "rle/encode/map". Our codecs and their zlib
    // counterparts are registered close together so that their results stand near each other in
    // the output.
    for (const data_set& d : data_sets()) {
        const std::string n = d.name;
        benchmark::RegisterBenchmark(("huffman/encode/" + n).c_str(), bm_huffman_encode, d);
        benchmark::RegisterBenchmark(("zlib_huffman_only/deflate/" + n).c_str(), bm_zlib_deflate, d,
                                     Z_HUFFMAN_ONLY);
        benchmark::RegisterBenchmark(("huffman/decode/" + n).c_str(), bm_huffman_decode, d);
        benchmark::RegisterBenchmark(("zlib_huffman_only/inflate/" + n).c_str(), bm_zlib_inflate, d,
                                     Z_HUFFMAN_ONLY);
        benchmark::RegisterBenchmark(("rle/encode/" + n).c_str(), bm_rle_encode, d);
        benchmark::RegisterBenchmark(("zlib_rle/deflate/" + n).c_str(), bm_zlib_deflate, d, Z_RLE);
        benchmark::RegisterBenchmark(("rle/decode/" + n).c_str(), bm_rle_decode, d);
        benchmark::RegisterBenchmark(("rle/decode_memory/" + n).c_str(), bm_rle_decode_memory, d);
        benchmark::RegisterBenchmark(("zlib_rle/inflate/" + n).c_str(), bm_zlib_inflate, d, Z_RLE);
        benchmark::RegisterBenchmark(("rle/encode_block/" + n).c_str(), bm_rle_encode_block, d);
        benchmark::RegisterBenchmark(("rle/decode_memory_block/" + n).c_str(), bm_rle_decode_memory_block, d);
        benchmark::RegisterBenchmark(("rle_huffman/frleread/" + n).c_str(), bm_frleread_huffman, d);
        benchmark::RegisterBenchmark(("rle_reader/read_bounded/" + n).c_str(), bm_reader_read_bounded, d);
        benchmark::RegisterBenchmark(("rle_reader/get_bounded/" + n).c_str(), bm_reader_get_bounded, d);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv, so whatever is left is a mistake and ends
    // the program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
