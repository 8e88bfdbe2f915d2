// gridfile render: a coded map file as a PNG image, one colour per tile number, so that a map
// can be checked by eye and shown in documentation.
#include "gridfile.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>

namespace {

struct rgb {
    std::uint8_t r, g, b;
};

using palette = std::array<rgb, 256>;

// More pixels than this are refused: the image is made in memory a row at a time, but its
// time and size grow with every pixel.
constexpr std::uint64_t max_pixels = std::uint64_t{1} << 26;
constexpr std::size_t palette_file_limit = std::size_t{1} << 20;
constexpr rgb grid_colour{0x60, 0x60, 0x60};

// Sixteen colours that are told apart at a glance, then a spread of others for higher numbers.
palette default_palette()
{
    static constexpr rgb first[16] = {
        {0x10, 0x10, 0x10}, {0xf0, 0xf0, 0xf0}, {0x30, 0x70, 0xd0}, {0x40, 0xa0, 0x40},
        {0xd0, 0x40, 0x40}, {0xe0, 0xc0, 0x40}, {0xa0, 0x50, 0xc0}, {0x40, 0xc0, 0xc0},
        {0x80, 0x80, 0x80}, {0xa0, 0x60, 0x30}, {0xf0, 0x90, 0x30}, {0x90, 0xe0, 0x90},
        {0x90, 0xb0, 0xf0}, {0xf0, 0xa0, 0xc0}, {0x50, 0x50, 0x50}, {0xc0, 0xc0, 0xc0},
    };
    palette p;
    for (unsigned t = 0; t < 256; ++t)
        p[t] = t < 16 ? first[t]
                      : rgb{std::uint8_t(t * 97 + 13), std::uint8_t(t * 57 + 80), std::uint8_t(t * 151 + 160)};
    return p;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lines of "TILE #RRGGBB" (the '#' may be left out); blank lines and lines that start with '#'
// are skipped. Tiles the file does not name keep their default colour.
palette read_palette(const char* name)
{
    palette p = default_palette();
    const bytes file = read_small_file(name, palette_file_limit, "a palette file");
    std::size_t line_number = 0;
    for (std::size_t pos = 0; pos < file.size();) {
        std::size_t end = pos;
        while (end < file.size() && file[end] != '\n')
            ++end;
        const std::string line(file.begin() + std::ptrdiff_t(pos), file.begin() + std::ptrdiff_t(end));
        pos = end + 1;
        ++line_number;
        std::size_t i = line.find_first_not_of(" \t\r");
        if (i == std::string::npos || line[i] == '#')
            continue;
        const auto bad = [&] {
            fail(status_bad_data, name, "line " + std::to_string(line_number) + ": '" + line +
                 "' is not a tile number from 0 to 255 and a colour #RRGGBB");
        };
        unsigned tile = 0;
        std::size_t digits = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 4; ++i, ++digits)
            tile = tile * 10 + unsigned(line[i] - '0');
        if (digits == 0 || digits > 3 || tile > 255 || i >= line.size() || (line[i] != ' ' && line[i] != '\t'))
            bad();
        i = line.find_first_not_of(" \t", i);
        if (i != std::string::npos && line[i] == '#')
            ++i;
        int value[6];
        for (int k = 0; k < 6; ++k)
            if (i == std::string::npos || i + std::size_t(k) >= line.size() ||
                (value[k] = hex_digit(line[i + std::size_t(k)])) < 0)
                bad();
        if (line.find_first_not_of(" \t\r", i + 6) != std::string::npos)
            bad();
        p[tile] = {std::uint8_t(value[0] << 4 | value[1]), std::uint8_t(value[2] << 4 | value[3]),
                   std::uint8_t(value[4] << 4 | value[5])};
    }
    return p;
}

struct image {
    const bytes* map;
    const palette* colours;
    std::uint32_t width, height; // in tiles
    unsigned scale;
    bool grid;
};

// Where libpng reports a failure: its text, then back to the setjmp in write_png.
struct png_failure {
    char text[200];
};

void on_png_error(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof failure->text, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void fill_row(const image& im, std::uint32_t y, png_byte* row)
{
    const std::uint32_t tile_row = y / im.scale;
    const bool grid_line = im.grid && y % im.scale == 0;
    png_byte* p = row;
    for (std::uint32_t tx = 0; tx < im.width; ++tx) {
        const rgb c = (*im.colours)[(*im.map)[std::size_t(tile_row) * im.width + tx]];
        for (unsigned k = 0; k < im.scale; ++k) {
            const rgb& pixel = grid_line || (im.grid && k == 0) ? grid_colour : c;
            *p++ = pixel.r;
            *p++ = pixel.g;
            *p++ = pixel.b;
        }
    }
}

// libpng ends a failure with longjmp, so nothing here has a destructor: the row buffer is the
// caller's. Returns false with failure.text set when libpng gave up.
bool write_png(std::FILE* out, const image& im, png_byte* row, png_failure& failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure.text, sizeof failure.text, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, im.width * im.scale, im.height * im.scale, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < im.height * im.scale; ++y) {
        fill_row(im, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void render(const settings& s)
{
    const palette colours = s.palette != nullptr ? read_palette(s.palette) : default_palette();
    const std::uint64_t area = std::uint64_t{s.scale} * s.scale;
    const bytes map = decode_map(s, max_pixels / area,
                                 "an image holds at scale " + std::to_string(s.scale) + " (" +
                                     std::to_string(max_pixels) + " pixels)");
    const std::uint32_t width = *map_width(s);
    const image im{&map, &colours, width, static_cast<std::uint32_t>(map.size() / width), s.scale, s.grid};
    if (im.height == 0)
        fail(status_bad_data, input_name(s), "decodes to no tiles: an image needs at least one row");
    std::vector<png_byte> row(std::size_t(width) * s.scale * 3);
    write_output(s, [&](std::FILE* out) {
        png_failure failure{};
        if (!write_png(out, im, row.data(), failure))
            fail(status_bad_data, s.output != nullptr ? s.output : "standard output",
                 std::string("cannot write the image: ") + failure.text);
    });
}
