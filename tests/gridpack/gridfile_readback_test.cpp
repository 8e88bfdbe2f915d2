// The files that the gridfile program writes, read back through the library's read calls as a
// device reads them, and decoded again by the program itself.
#include "huffman.h"
#include "rle.h"

#include "temp_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class GridfileReadBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "gridfile-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const bytes& data) const
    {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    bytes read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Runs gridfile with the arguments; file names are taken in the scratch directory.
    int gridfile(const std::string& args) const
    {
        const std::string command = "cd '" + dir_.string() + "' && '" GRIDFILE_PROGRAM "' " + args;
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

// A map of rows w wide: runs of a few tile kinds, 95 among them, and some noise.
bytes generated_map(std::mt19937& rng, std::size_t w, std::size_t h)
{
    const unsigned char kinds[] = {0, 1, 2, 7, 95, 200};
    bytes map;
    while (map.size() < w * h) {
        const unsigned char kind = kinds[rng() % 6];
        const std::size_t n = rng() % 4 == 0 ? 1 : rng() % (2 * w) + 1;
        map.insert(map.end(), std::min(n, w * h - map.size()), kind);
    }
    return map;
}

bytes interleaved(const bytes& data, std::size_t stride)
{
    bytes out;
    for (std::size_t i = 0; i < stride && i < data.size(); ++i)
        for (std::size_t p = i; p < data.size(); p += stride)
            out.push_back(data[p]);
    return out;
}

// Plain file: frleinit_read, rle_set_source(0), rlegetc per byte, then the end.
bytes read_plain(const bytes& file)
{
    file_ptr f = temp_file_with(file);
    frleinit_read(f.get());
    rle_set_source(0, f.get());
    bytes out;
    for (int c; (c = rlegetc()) != -1;)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Huffman-coded file: frleinit_read, fhuffmaninit_read, frleread.
bytes read_huffman(const bytes& file, unsigned count, unsigned stride)
{
    file_ptr f = temp_file_with(file);
    bytes out(count);
    frleinit_read(f.get());
    fhuffmaninit_read();
    frleread(out.data(), count, stride, f.get());
    return out;
}

TEST_F(GridfileReadBack, GeneratedMapsRoundTripAndReadBackOnTheDevicePath)
{
    std::mt19937 rng(64);
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{64, 48}, {1, 300}, {300, 1}, {17, 5}, {1000, 40}}) {
        const bytes map = generated_map(rng, w, h);
        write("map.bin", map);
        const auto count = unsigned(map.size());
        for (std::size_t stride : {std::size_t{1}, std::size_t{3}, w}) {
            const std::string s = " --stride " + std::to_string(stride);
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + s);

            ASSERT_EQ(gridfile("encode" + s + " -o plain.rle map.bin"), 0);
            EXPECT_EQ(read_plain(read("plain.rle")), interleaved(map, stride));
            ASSERT_EQ(gridfile("decode" + s + " -o plain.out plain.rle"), 0);
            EXPECT_EQ(read("plain.out"), map);

            ASSERT_EQ(gridfile("encode --huffman" + s + " -o coded.huf map.bin"), 0);
            EXPECT_EQ(read_huffman(read("coded.huf"), count, unsigned(stride)), map);
            ASSERT_EQ(gridfile("decode --huffman --count " + std::to_string(count) + s +
                               " -o coded.out coded.huf"), 0);
            EXPECT_EQ(read("coded.out"), map);
        }
    }
}

TEST_F(GridfileReadBack, TextMapIsCodedColumnByColumnWithStrideRows)
{
    // Decimal, octal, lower- and upper-case hexadecimal tile numbers.
    const std::string tiles = "# 1\n. 0\n~ 0x5f\nw 012\nT 0XC8\n";
    write("tiles.dat", bytes(tiles.begin(), tiles.end()));
    std::mt19937 rng(7);
    const char chars[] = "#.~wT";
    const unsigned char numbers[] = {1, 0, 95, 10, 200};
    std::string text;
    bytes want;
    for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 20; ++col) {
            const unsigned k = (row / 3 + col / 5 + (rng() % 7 == 0)) % 5;
            text += chars[k];
            want.push_back(numbers[k]);
        }
        text += '\n';
    }
    write("map.txt", bytes(text.begin(), text.end()));

    ASSERT_EQ(gridfile("encode --tiles tiles.dat --stride rows -o map.rle map.txt"), 0);
    EXPECT_EQ(read_plain(read("map.rle")), interleaved(want, 20));
    ASSERT_EQ(gridfile("encode --huffman --tiles tiles.dat --stride rows -o map.huf map.txt"), 0);
    EXPECT_EQ(read_huffman(read("map.huf"), unsigned(want.size()), 20), want);
    ASSERT_EQ(gridfile("decode --huffman --size 20x12 --stride rows -o map.out map.huf"), 0);
    EXPECT_EQ(read("map.out"), want);

    // And back to the text through the tile file, in either order.
    for (const char* args : {"--size 20x12 --stride rows map.rle", "--huffman --size 20x12 --stride rows map.huf"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(gridfile(std::string("decode --tiles tiles.dat -o map.back ") + args), 0);
        EXPECT_EQ(read("map.back"), bytes(text.begin(), text.end()));
    }
}

struct rgb_pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<png_byte> data;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const
    {
        const png_byte* p = &data.at((std::size_t(y) * width + x) * 3);
        return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

// A PNG file read back as RGB with libpng's own reader.
rgb_pixels read_png(const std::string& name)
{
    rgb_pixels out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, name.c_str())) {
        ADD_FAILURE() << name << ": " << image.message;
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.data.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr))
        ADD_FAILURE() << name << ": " << image.message;
    return out;
}

TEST_F(GridfileReadBack, RenderedMapShowsEachTileInItsColour)
{
    // Three tiles wide, two high: 0 1 2 / 95 200 0.
    write("map.bin", {0, 1, 2, 95, 200, 0});
    const std::string palette = "# tiles the defaults do not suit\n\n200 #123456\n1\tabcdef\n";
    write("palette", bytes(palette.begin(), palette.end()));
    ASSERT_EQ(gridfile("encode -o map.rle map.bin"), 0);
    ASSERT_EQ(gridfile("encode --huffman --stride 3 -o map.huf map.bin"), 0);

    ASSERT_EQ(gridfile("render --width 3 -o plain.png map.rle"), 0);
    const rgb_pixels plain = read_png(path("plain.png"));
    ASSERT_EQ(plain.width, 3u);
    ASSERT_EQ(plain.height, 2u);
    // The first default colours: near black, near white, blue.
    EXPECT_EQ(plain.at(0, 0), 0x101010u);
    EXPECT_EQ(plain.at(1, 0), 0xf0f0f0u);
    EXPECT_EQ(plain.at(2, 0), 0x3070d0u);
    EXPECT_EQ(plain.at(2, 1), 0x101010u);
    EXPECT_NE(plain.at(0, 1), plain.at(1, 1));

    // The same map coded column by column, scaled, with a palette file and the grid.
    for (const char* coded : {"--size 3x2 map.rle", "--huffman --size 3x2 --stride rows map.huf"}) {
        SCOPED_TRACE(coded);
        ASSERT_EQ(gridfile(std::string("render --scale 4 --grid --palette palette -o map.png ") + coded), 0);
        const rgb_pixels im = read_png(path("map.png"));
        ASSERT_EQ(im.width, 12u);
        ASSERT_EQ(im.height, 8u);
        EXPECT_EQ(im.at(6, 2), 0xabcdefu); // tile (1, 0): 1 from the palette file
        EXPECT_EQ(im.at(7, 7), 0x123456u); // tile (1, 1): 200 from the palette file
        EXPECT_EQ(im.at(10, 6), 0x101010u); // tile (2, 1): 0 keeps its default
        EXPECT_EQ(im.at(5, 4), 0x606060u);  // the top line of tile (1, 1)
        EXPECT_EQ(im.at(8, 5), 0x606060u);  // the left line of tile (2, 1)
    }
}

} // namespace
