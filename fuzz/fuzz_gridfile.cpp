// gridfile's whole program on arbitrary coded files: decode and info, plain and Huffman-coded,
// with and without a count, in a stride; and encode then decode of the same bytes as raw data.
// Decoded bytes are compared with what the library's own readers give, and info's figures,
// counted from the coded stream, with the runs of those bytes.
//
// Input: one byte of flags (bit 0: --huffman; bit 1: info rather than decode; bit 2: give a
// count; bit 3: give it as --size COUNTx1), two bytes of count (low byte first), one byte of
// stride (0: none), then the file.
//
// With bit 4 of the flags set, the commands that read a second file from elsewhere, a tile file
// or a palette: decode --tiles (bits 5 and 6 both clear), encode --tiles of a text map (bit 5),
// render with a palette (bit 6) and render with the default colours (both), --grid where bit 7
// is set and the scale leaves room for it. The count byte pair gives the map's tiles (up to
// 4096), the stride byte its width (its high 6 bits + 1) and the render's scale (its low 2
// bits + 1); two bytes (low byte first) give the length of the second file, which comes
// before the map.
#include "fuzz_support.h"

#include "huffman.h"
#include "rle.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// gridfile/main.cpp, compiled with -Dmain=gridfile_main.
int gridfile_main(int argc, char** argv);

namespace {

using fuzz::bytes;
using fuzz::file_ptr;
using fuzz::finding;

// A plain file without a count is decoded whole; past this the target gives a count instead.
constexpr std::size_t max_decoded = 1 << 20;

fuzz::scratch_dir& scratch()
{
    static fuzz::scratch_dir dir;
    return dir;
}

std::string stdout_path() { return scratch().path() + ".stdout"; }

int run(std::vector<std::string> args)
{
    args.insert(args.begin(), "gridfile");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fuzz::capture_stdout(stdout_path());
    return gridfile_main(static_cast<int>(args.size()), argv.data());
}

// Only the input, and the output where one is expected: no temporary file may stay.
void check_directory(bool output_expected)
{
    for (const auto& entry : std::filesystem::directory_iterator(scratch().path())) {
        const std::string name = entry.path().filename().string();
        if (name != "in" && !(output_expected && name == "out"))
            finding("file %s left in the scratch directory", name.c_str());
    }
}

void remove_outputs()
{
    std::error_code ec;
    for (const char* name : {"out", "coded", "raw", "side"})
        std::filesystem::remove(scratch().file(name), ec);
}

std::vector<std::size_t> interleaved(std::size_t count, std::size_t stride)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < stride && i < count; ++i)
        for (std::size_t p = i; p < count; p += stride)
            order.push_back(p);
    return order;
}

// What the library's readers give for `count` bytes; for a plain file also whether its end
// (-1) came first.
bytes reference(const bytes& file, bool huffman, std::size_t count, std::size_t stride, bool& ended)
{
    ended = false;
    bytes buffer = file;
    buffer.push_back(0); // fmemopen wants a buffer even for no bytes
    file_ptr f(::fmemopen(buffer.data(), file.size(), "rb"));
    if (!f)
        finding("fmemopen failed");
    bytes out(count);
    frleinit_read(f.get());
    if (huffman) {
        fhuffmaninit_read();
        frleread(out.data(), unsigned(count), unsigned(stride), f.get());
        return out;
    }
    rle_set_source(0, f.get());
    for (std::size_t p : interleaved(count, stride)) {
        const int c = rlegetc();
        if (c == -1)
            ended = true;
        out[p] = static_cast<unsigned char>(c);
    }
    return out;
}

// Bytes of a plain file up to its end, at most `limit`.
std::size_t plain_length(const bytes& file, std::size_t limit)
{
    bytes buffer = file;
    buffer.push_back(0);
    file_ptr f(::fmemopen(buffer.data(), file.size(), "rb"));
    if (!f)
        finding("fmemopen failed");
    frleinit_read(f.get());
    rle_set_source(0, f.get());
    std::size_t n = 0;
    while (n <= limit && rlegetc() != -1)
        ++n;
    return n;
}

// The number behind `label` at the start of a line of info's output.
std::uint64_t printed_number(const std::string& printed, const std::string& label)
{
    const auto at = printed.find("\n" + label);
    if (at == std::string::npos)
        finding("info printed no '%s' line", label.c_str());
    return std::stoull(printed.substr(at + 1 + label.size()));
}

// Big-endian 32 bits at `at` of `b`.
std::uint32_t be32(const bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// decode --tiles, encode --tiles and render, each with its second file.
void tiles_and_render(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return;
    const unsigned mode = data[0] >> 5 & 3;
    const bool huffman = data[0] & 1;
    const bool grid = data[0] & 128;
    const std::size_t count = (data[1] | data[2] << 8) % 4097;
    const std::uint32_t width = (data[3] >> 2) + 1;
    const unsigned scale = (data[3] & 3) + 1;
    const std::size_t side_length = std::min<std::size_t>(data[4] | data[5] << 8, size - 6);
    const bytes side(data + 6, data + 6 + side_length);
    const bytes file(data + 6 + side_length, data + size);

    remove_outputs();
    if (!fuzz::write_file(scratch().file("in"), file.data(), file.size()) ||
        !fuzz::write_file(scratch().file("side"), side.data(), side.size()))
        finding("cannot write the inputs");

    std::vector<std::string> args;
    switch (mode) {
    case 0: args = {"decode", "--tiles", scratch().file("side"), "--width", std::to_string(width)}; break;
    case 1: args = {"encode", "--tiles", scratch().file("side")}; break;
    case 2: args = {"render", "--palette", scratch().file("side"), "--width", std::to_string(width)}; break;
    default: args = {"render", "--width", std::to_string(width)}; break;
    }
    if (huffman)
        args.push_back("--huffman");
    if (mode != 1)
        args.insert(args.end(), {"--count", std::to_string(count)});
    if (mode >= 2) {
        args.insert(args.end(), {"--scale", std::to_string(scale)});
        if (grid && scale >= 2)  // a grid needs room beside the tiles
            args.push_back("--grid");
    }
    args.insert(args.end(), {"-o", scratch().file("out"), scratch().file("in")});
    const int status = run(args);
    const std::string printed = fuzz::captured_stdout(stdout_path());
    if (status != 0 && status != 2)
        finding("%s: status %d", args[0].c_str(), status);
    if (!printed.empty())
        finding("%s with -o printed %zu bytes", args[0].c_str(), printed.size());
    // The second file stays where it was put, beside the input.
    for (const auto& entry : std::filesystem::directory_iterator(scratch().path())) {
        const std::string name = entry.path().filename().string();
        if (name != "in" && name != "side" && !(status == 0 && name == "out"))
            finding("file %s left in the scratch directory", name.c_str());
    }
    if (status != 0)
        return;
    bytes out;
    if (!fuzz::read_file(scratch().file("out"), out))
        finding("%s succeeded without an output", args[0].c_str());
    const std::size_t rows = count / width;
    if (mode == 0) {
        // Each row of `width` characters, then a line feed.
        if (count % width != 0 || out.size() != count + rows)
            finding("decode --tiles wrote %zu bytes for %zu tiles %u wide", out.size(), count, width);
        for (std::size_t i = 0; i < out.size(); ++i)
            if ((out[i] == '\n') != ((i + 1) % (width + 1) == 0))
                finding("decode --tiles: a line feed at byte %zu, or none where a row ends", i);
    } else if (mode >= 2) {
        // A PNG of the map's tiles at the scale: its header says how large.
        static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        if (out.size() < 24 || !std::equal(std::begin(signature), std::end(signature), out.begin()))
            finding("render wrote no PNG");
        if (count % width != 0 || rows == 0 || be32(out, 16) != width * scale || be32(out, 20) != rows * scale)
            finding("render wrote an image of %u x %u for %zu tiles %u wide at scale %u", be32(out, 16), be32(out, 20),
                    count, width, scale);
    } else if (out.size() < 4 || out[0] != 0 || out[1] != 0 || out[2] != 0 || out[3] != 0) {
        finding("encode --tiles wrote no coded file");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    if (data[0] & 16) {
        tiles_and_render(data, size);
        return 0;
    }
    const bool huffman = data[0] & 1;
    const bool info = data[0] & 2;
    bool counted = data[0] & 4;
    const bool as_size = data[0] & 8;
    std::size_t count = data[1] | data[2] << 8;
    const std::size_t stride = data[3] != 0 ? data[3] : 1;
    const bytes file(data + 4, data + size);

    remove_outputs();
    if (!fuzz::write_file(scratch().file("in"), file.data(), file.size()))
        finding("cannot write the input");
    const bool framed = file.size() >= 4 && file[0] == 0 && file[1] == 0 && file[2] == 0 && file[3] == 0;

    // Without a count a Huffman-coded file cannot be decoded: a usage error, nothing read.
    if (huffman && !counted && !info) {
        const int status = run({"decode", "--huffman", "-o", scratch().file("out"), scratch().file("in")});
        if (status != 1)
            finding("Huffman decode without a count: status %d", status);
        check_directory(false);
        counted = true;
    }
    const std::size_t length = !huffman && framed ? plain_length(file, max_decoded) : 0;
    if (!huffman && !counted && length > max_decoded)
        counted = true;

    std::vector<std::string> args = {info ? "info" : "decode"};
    if (huffman)
        args.push_back("--huffman");
    if (counted) {
        if (as_size && count != 0)
            args.insert(args.end(), {"--size", std::to_string(count) + "x1"});
        else
            args.insert(args.end(), {"--count", std::to_string(count)});
    }
    if (!info)
        args.insert(args.end(), {"--stride", std::to_string(stride), "-o", scratch().file("out")});
    args.push_back(scratch().file("in"));
    const int status = run(args);
    const std::string printed = fuzz::captured_stdout(stdout_path());
    if (status != 0 && status != 2)
        finding("%s: status %d", args[0].c_str(), status);
    if (status == 2 && !printed.empty())
        finding("%s failed but printed %zu bytes", args[0].c_str(), printed.size());
    if (!framed && status != 2)
        finding("a file without the frame's header word was taken");
    check_directory(status == 0);

    if (status == 0) {
        bytes decoded;
        if (info) {
            const auto at = printed.find("decoded size: ");
            if (at == std::string::npos)
                finding("info printed no decoded size");
            if (printed.compare(at + 14, 7, "unknown") != 0)
                decoded.resize(std::stoull(printed.substr(at + 14)));
            else if (!huffman || counted)
                finding("info gave no decoded size for a file that has one");
        } else if (!fuzz::read_file(scratch().file("out"), decoded)) {
            finding("decode succeeded without an output");
        }
        if (counted && decoded.size() != count)
            finding("%s gave %zu bytes, %zu asked for", args[0].c_str(), decoded.size(), count);
        if (!counted && !huffman && decoded.size() != length)
            finding("%s gave %zu bytes, the file holds %zu", args[0].c_str(), decoded.size(), length);
        bool ended = false;
        const bytes want = reference(file, huffman, decoded.size(), info ? 1 : stride, ended);
        if (ended)
            finding("%s gave %zu bytes of a file that ends before", args[0].c_str(), decoded.size());
        if (!info && decoded != want)
            finding("decoded bytes differ from the library's readers");
        // info counts runs from the escape headers; the decoded bytes must show the same.
        if (info && decoded.size() == want.size() && printed.find("decoded size: unknown") == std::string::npos) {
            std::uint64_t runs = 0, longest = 0, current = 0;
            for (std::size_t i = 0; i < want.size(); ++i) {
                current = i != 0 && want[i] == want[i - 1] ? current + 1 : 1;
                runs += current == 1;
                longest = std::max(longest, current);
            }
            if (printed_number(printed, "runs: ") != runs)
                finding("info counted %llu runs, the decoded bytes hold %llu",
                        static_cast<unsigned long long>(printed_number(printed, "runs: ")),
                        static_cast<unsigned long long>(runs));
            if (printed_number(printed, "longest run: ") != longest)
                finding("info gave a longest run of %llu, the decoded bytes %llu",
                        static_cast<unsigned long long>(printed_number(printed, "longest run: ")),
                        static_cast<unsigned long long>(longest));
        }
    }

    // The same bytes as raw data: encode, then decode gives them back.
    if (file.size() <= 4096) {
        std::vector<std::string> coding;
        if (huffman)
            coding.push_back("--huffman");
        coding.insert(coding.end(), {"--stride", std::to_string(stride)});
        std::vector<std::string> enc = {"encode"};
        enc.insert(enc.end(), coding.begin(), coding.end());
        enc.insert(enc.end(), {"-o", scratch().file("coded"), scratch().file("in")});
        if (run(enc) != 0)
            finding("encode failed");
        std::vector<std::string> dec = {"decode"};
        dec.insert(dec.end(), coding.begin(), coding.end());
        dec.insert(dec.end(), {"--count", std::to_string(file.size()), "-o", scratch().file("raw"),
                               scratch().file("coded")});
        if (run(dec) != 0)
            finding("decode of an encoded file failed");
        bytes back;
        if (!fuzz::read_file(scratch().file("raw"), back) || back != file)
            finding("encode then decode differs from the input");
    }
    return 0;
}
