// Tile table files: one entry per line, the line's first character and then an integer read as
// scanf's "%c %i" reads it. gridpack and gridfile read them alike.
#pragma once

#include <array>
#include <cstddef>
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

// A tile file holds at most 128 entries of 255 characters; anything much larger is not one.
constexpr std::size_t tile_file_limit = std::size_t{1} << 20;

enum class tile_file_result {
    loaded,
    cannot_open, // errno says why
    not_regular, // a FIFO, device, directory or socket: reading it could block or never end
    too_large,   // more than tile_file_limit bytes
    cannot_read, // errno says why
};

// Reads the tile file `name` into `table` if it is a regular file of at most tile_file_limit
// bytes. The file is checked on its open descriptor, opened without blocking, so a FIFO put
// in its place cannot stall the reader.
tile_file_result load_tile_file(const char* name, tile_table& table);
