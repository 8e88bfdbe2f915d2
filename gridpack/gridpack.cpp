// gridpack: translates map strings into tile numbers through a tile table file and prints
// their run-length coding, one "uchar: %3i; " per coded byte.
#include "rle.h"
#include "tiles.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// A tile file that is not a regular file of bounded size counts as one that cannot be opened.
bool load_tiles(tile_table& table)
{
    for (const char* name : {"auto/tiles.dat", "tiles.dat"}) {
        table = tile_table{};
        if (load_tile_file(name, table) == tile_file_result::loaded)
            return true;
    }
    return false;
}

int put_ascii(int c, std::FILE* stream)
{
    return std::fprintf(stream, "uchar: %3i; ", c & 0xFF);
}

int run(int argc, char** argv)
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

    tile_table table;
    if (!load_tiles(table))
        return 1;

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

} // namespace

int main(int argc, char** argv)
{
    // Silent by definition, out of memory too: status 1 as for a missing tile file.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
