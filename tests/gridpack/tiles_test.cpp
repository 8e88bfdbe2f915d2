/*
 * Feeds text to the tile table reader and checks the pairs of map character and tile number it
 * yields. Single lines go straight to parse_tile_line, while whole tables pass through a temporary
 * file into read_tile_table and are then searched with find_tile.
 */
#include "tiles.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

tile_table table_of(const std::string& text)
{
    file_ptr f = temp_file_with(bytes(text.begin(), text.end()));
    tile_table table;
    read_tile_table(f.get(), table);
    return table;
}

struct line_case {
    const char* line;
    unsigned char map_char;
    unsigned tile;
};

TEST(TileLine, ReadsTheIntegerAsPercentIDoes)
{
    // A leading 0 means octal, so 012 is 10 and 08 stops before the 8 with 0. Results are cut to a
    // byte: 300 - 256 is 44, and -1 is 255.
    const line_case cases[] = {
        {"# 12\n", '#', 12},      {"# 012\n", '#', 10},    {"# 0x1f\n", '#', 31},
        {"# 0X1F\n", '#', 31},    {"# 0xaB\n", '#', 171},  {"# -1\n", '#', 255},
        {"# +7\n", '#', 7},       {"# 300\n", '#', 44},    {"# 08\n", '#', 0},
        {"# 0xg\n", '#', 0},      {"# 12abc\n", '#', 12},  {"#\t \v 5\n", '#', 5},
        {" 3\n", ' ', 3},         {"77\n", '7', 7},        {"x9", 'x', 9},
        {"# 18446744073709551621\n", '#', 5},
    };
    for (const line_case& c : cases) {
        const tile_entry e = parse_tile_line(c.line, 42);
        EXPECT_EQ(e.map_char, c.map_char) << c.line;
        EXPECT_EQ(e.tile, c.tile) << c.line;
    }
}

TEST(TileLine, WithoutAnIntegerKeepsThePreviousNumber)
{
    // The 42 plays the number of the line before, which must come back unchanged.
    for (const char* line : {"#\n", "# x\n", "# -\n", "\n", ""})
        EXPECT_EQ(parse_tile_line(line, 42).tile, 42) << '"' << line << '"';
    EXPECT_EQ(parse_tile_line("\n", 0).map_char, '\n');
}

TEST(TileTable, FirstEntryOfACharacterCounts)
{
    const tile_table t = table_of("# 1\n. 0\n# 2\n");
    // The repeated # still takes an entry; only the lookup prefers the first.
    ASSERT_EQ(t.count, 3u);
    ASSERT_NE(find_tile(t, '#'), nullptr);
    EXPECT_EQ(find_tile(t, '#')->tile, 1);
    EXPECT_EQ(find_tile(t, '.')->tile, 0);
    EXPECT_EQ(find_tile(t, 'x'), nullptr);
}

TEST(TileTable, LinesWithoutIntegersCarryTheNumberDown)
{
    // No line precedes z, so it gets 0, while b takes the 5 from a.
    const tile_table t = table_of("z\na 5\nb\n");
    EXPECT_EQ(find_tile(t, 'z')->tile, 0);
    EXPECT_EQ(find_tile(t, 'b')->tile, 5);
}

TEST(TileTable, HoldsTheFirst128Lines)
{
    std::string text;
    for (int i = 0; i < 128; ++i)
        text += "a 1\n";
    text += "c 3\n";
    const tile_table t = table_of(text);
    EXPECT_EQ(t.count, 128u);
    EXPECT_EQ(find_tile(t, 'c'), nullptr);
}

TEST(TileTable, LongLinesAreReadInPiecesOf255)
{
    // 'q', ' 5' and 252 z: 255 characters, then "r 6" continues the same line.
    const tile_table t = table_of("q 5" + std::string(252, 'z') + "r 6\n");
    ASSERT_EQ(t.count, 2u);
    EXPECT_EQ(find_tile(t, 'q')->tile, 5);
    EXPECT_EQ(find_tile(t, 'r')->tile, 6);
}

TEST(TileTable, EmptyFileGivesAnEmptyTable)
{
    EXPECT_EQ(table_of("").count, 0u);
}

} // namespace
