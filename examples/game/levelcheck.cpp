// levelcheck LEVEL WIDTH HEIGHT REPORT: reads a coded level map the way the
// game's loader does and checks that it can be played: one player, gold to
// find, walls all around. Writes what it found to REPORT; status 1 for a
// level that fails.
#include <ostrel/huffman.h>
#include <ostrel/rle.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The numbers of tiles.dat.
enum tile : unsigned char { wall = 0, floor = 1, water = 2, player = 3, gold = 4 };

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int reject(const char* level, const char* why)
{
    std::fprintf(stderr, "levelcheck: %s: %s\n", level, why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return reject("usage", "levelcheck LEVEL WIDTH HEIGHT REPORT");
    const char* level = argv[1];
    const long width = std::strtol(argv[2], nullptr, 10);
    const long height = std::strtol(argv[3], nullptr, 10);
    if (width < 1 || height < 1 || width > 256 || height > 256)
        return reject(level, "width and height must be 1 to 256");

    std::unique_ptr<std::FILE, file_closer> f(std::fopen(level, "rb"));
    if (!f)
        return reject(level, "cannot be opened");
    const auto count = static_cast<unsigned>(width * height);
    std::vector<unsigned char> tiles(count);
    frleinit_read(f.get());
    fhuffmaninit_read();
    frleread(tiles.data(), count, 1, f.get());

    unsigned players = 0, gold_tiles = 0;
    for (long row = 0; row < height; ++row)
        for (long col = 0; col < width; ++col) {
            const unsigned char t = tiles[static_cast<std::size_t>(row * width + col)];
            if (t > gold)
                return reject(level, "holds a tile the game does not know");
            const bool edge = row == 0 || col == 0 || row == height - 1 || col == width - 1;
            if (edge && t != wall)
                return reject(level, "has a gap in its outer wall");
            players += t == player;
            gold_tiles += t == gold;
        }
    if (players != 1)
        return reject(level, "needs exactly one player");
    if (gold_tiles == 0)
        return reject(level, "has no gold");
    std::unique_ptr<std::FILE, file_closer> report(std::fopen(argv[4], "w"));
    if (!report)
        return reject(argv[4], "cannot be written");
    std::fprintf(report.get(), "%s: %ldx%ld, %u gold\n", level, width, height, gold_tiles);
    return 0;
}
