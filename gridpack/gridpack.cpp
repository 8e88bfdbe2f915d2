// gridpack: translates map strings into tile numbers through a tile table file and prints
// their run-length coding, one "uchar: %3i; " per coded byte.
#include "rle.h"
#include "tiles.h"

#include <cstdio>
#include <cstring>

namespace {

std::FILE* open_tile_file()
{
    std::FILE* file = std::fopen("auto/tiles.dat", "r");
    return file != nullptr ? file : std::fopen("tiles.dat", "r");
}

int put_ascii(int c, std::FILE* stream)
{
    return std::fprintf(stream, "uchar: %3i; ", c & 0xFF);
}

} // namespace

int main(int argc, char** argv)
{
    int data_start = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0) {
            data_start = i + 1;
        } else if (std::strcmp(argv[i], "-h") == 0) {
            std::puts("Usage: gridpack -d data\n");
            return 1;
        }
    }

    std::FILE* file = open_tile_file();
    if (file == nullptr)
        return 1;
    tile_table table;
    read_tile_table(file, table);
    std::fclose(file);

    // One coded stream over all arguments: runs carry across argument boundaries.
    frleinit_write_nochecksum(put_ascii);
    for (int i = data_start; i < argc; ++i) {
        for (const char* p = argv[i]; *p != '\0'; ++p) {
            if (const tile_entry* entry = find_tile(table, static_cast<unsigned char>(*p)))
                frleputc(entry->tile, stdout);
        }
    }
    frleflush(stdout);
    return 0;
}
