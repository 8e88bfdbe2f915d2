// Codes a map-like buffer into framed files, plain and Huffman-coded, with the
// installed library, reads them back and checks every byte; assembles a
// source with the installed assembler library.
#include <ostrel/assembler.h>
#include <ostrel/huffman.h>
#include <ostrel/rle.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::vector<unsigned char> contents(std::FILE* f)
{
    std::vector<unsigned char> bytes;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

// Rows of 40 tiles: long runs, short ones, the escape byte 95 and a run past
// the one-byte count.
std::vector<unsigned char> sample_map()
{
    std::vector<unsigned char> map;
    for (unsigned row = 0; row < 12; ++row)
        for (unsigned col = 0; col < 40; ++col)
            map.push_back(static_cast<unsigned char>(col < 5 ? 1 : col % 7 == row % 7 ? 95 : row < 6 ? 0 : col % 3));
    map.insert(map.end(), 300, 7);
    return map;
}

int fail(const char* what)
{
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

}  // namespace

int main()
{
    // A known stream: 1 1 2 2 2 95 3 in a plain frame.
    {
        file_ptr f(std::tmpfile());
        if (!f)
            return fail("no temporary file");
        frleinit_write(f.get(), std::fputc);
        for (int b : {1, 1, 2, 2, 2, 95, 3})
            frleputc(b, f.get());
        frlefinalize(f.get());
        const std::vector<unsigned char> expected = {0, 0, 0, 0, 1, 1, 95, 2, 3, 95, 95, 1, 3};
        if (contents(f.get()) != expected)
            return fail("plain frame of 1 1 2 2 2 95 3 has the wrong bytes");
    }

    const std::vector<unsigned char> map = sample_map();
    const auto count = static_cast<unsigned>(map.size());

    // Plain, column by column; read back in coded order through rlegetc.
    {
        file_ptr f(std::tmpfile());
        frleinit_write(f.get(), std::fputc);
        frlewrite(map.data(), count, 40, f.get());
        frlefinalize(f.get());
        frleinit_read(f.get());
        rle_set_source(0, f.get());
        std::vector<unsigned char> decoded(map.size());
        for (unsigned i = 0; i < 40; ++i)
            for (unsigned p = i; p < count; p += 40)
                decoded[p] = static_cast<unsigned char>(rlegetc());
        if (decoded != map)
            return fail("plain file does not decode to the map");
        if (rlegetc() != -1)
            return fail("plain file goes on past the map");
    }

    // Huffman-coded, row by row.
    {
        file_ptr f(std::tmpfile());
        frleinit_write(f.get(), fhuffmanputc);
        fhuffmaninit_write();
        frlewrite(map.data(), count, 1, f.get());
        frleflush(f.get());
        fhuffmanflush(f.get());
        frlefinalize(f.get());
        const auto coded = contents(f.get()).size();
        frleinit_read(f.get());
        fhuffmaninit_read();
        std::vector<unsigned char> decoded(map.size());
        frleread(decoded.data(), count, 1, f.get());
        if (decoded != map)
            return fail("Huffman-coded file does not decode to the map");
        std::printf("%u map bytes, %zu bytes Huffman-coded\n", count, coded);
    }

    // A jump to a label in the same segment, little-endian: the field holds its offset.
    {
        const ostrel::assembly_result r =
            ostrel::assemble("nop\n.export here 0 x\nldib 9\njmp here\n", {"littleendian"});
        if (r.error_count != 0 || !r.messages.empty() || r.segments.size() != 1)
            return fail("the assembler library did not link a plain source");
        if (r.segments[0].size() != 6 || r.segments[0][0] != 1 || r.segments[0][4] != 1 || r.segments[0][5] != 0)
            return fail("the assembler library linked the jump to the wrong offset");
        const ostrel::assembly_result bad = ostrel::assemble("jmp nowhere\n", {});
        if (bad.error_count != 2 || bad.messages.rfind("Line 2: Undefined external symbol: nowhere\n", 0) != 0)
            return fail("the assembler library did not report an undefined name");
    }
    return 0;
}
