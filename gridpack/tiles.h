// Tile table files: one entry per line, the line's first character and then an integer read as
// scanf's "%c %i" reads it. gridpack and gridfile read them alike.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

struct tile_entry {
    unsigned char map_char;
    std::uint8_t tile;
};

struct tile_table {
    static constexpr unsigned capacity = 128;
    std::array<tile_entry, capacity> entries{};
    unsigned count = 0;
};

// One line (or piece of a long line): its first character, whatever it is, maps to the
// integer's low 8 bits. Without a readable integer the previous tile number stays.
tile_entry parse_tile_line(const char* line, std::uint8_t previous_tile);

// Lines are read in pieces of up to 255 characters, each an entry; past the table's capacity
// they are read and dropped.
void read_tile_table(std::FILE* file, tile_table& table);

// The first entry of the character, or null.
const tile_entry* find_tile(const tile_table& table, unsigned char c);
