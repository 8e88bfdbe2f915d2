// Tile table files, shared by the map programs.
#include "tiles.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps to a fixed set of ASCII white space: the space and codes 9 to 13, tab to carriage return.
bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A character that is no digit gives 99, above any base used here, so the single test against the
// base both refuses letters and ends the number. An 8 in base 8 is refused in the same way.
int digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Reads an integer as scanf's %i does (sign, then decimal, 0x hex or 0 octal) from s. The value
// is kept modulo 2^32, so its low 8 bits are right however long the digits run.
bool scan_integer(const unsigned char* s, std::uint32_t& value)
{
    while (is_space(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    unsigned base = 10;
    // The leading 0 is not skipped for octal, so a lone "0" still has a digit to read and gives 0.
    // "0x" without a hex digit behind it stays octal: the value is 0 and reading stops at the x.
    if (*s == '0') {
        base = 8;
        if ((s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16) {
            base = 16;
            s += 2;
        }
    }
    if (digit_value(*s) >= int(base))
        return false;
    std::uint32_t v = 0;
    for (int d; (d = digit_value(*s)) < int(base); ++s)
        v = v * base + unsigned(d);
    // Unsigned subtraction wraps, so "-1" becomes 0xFFFFFFFF, whose low 8 bits are 255.
    value = negative ? 0u - v : v;
    return true;
}

} // namespace

tile_entry parse_tile_line(const char* line, std::uint8_t previous_tile)
{
    auto s = reinterpret_cast<const unsigned char*>(line);
    tile_entry entry{s[0], previous_tile};
    std::uint32_t value;
    // The empty string is tested first because s + 1 would then lie past its terminator.
    if (s[0] != '\0' && scan_integer(s + 1, value))
        entry.tile = std::uint8_t(value);
    return entry;
}

void read_tile_table(std::FILE* file, tile_table& table)
{
    char line[256];
    std::uint8_t previous_tile = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        tile_entry entry = parse_tile_line(line, previous_tile);
        // Carried from entry to entry: "a 5" followed by a line "b" maps b to 5 as well.
        previous_tile = entry.tile;
        if (table.count < tile_table::capacity)
            table.entries[table.count++] = entry;
    }
}

const tile_entry* find_tile(const tile_table& table, unsigned char c)
{
    for (unsigned i = 0; i < table.count; ++i)
        if (table.entries[i].map_char == c)
            return &table.entries[i];
    return nullptr;
}

namespace {

// Owns the descriptor, so that each return of load_tile_file closes it; a negative value marks a
// failed open.
struct descriptor {
    int fd;
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

tile_file_result load_tile_file(const char* name, tile_table& table)
{
    descriptor d{::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (d.fd < 0)
        return tile_file_result::cannot_open;
    struct stat st;
    if (::fstat(d.fd, &st) != 0)
        return tile_file_result::cannot_open;
    if (!S_ISREG(st.st_mode))
        return tile_file_result::not_regular;
    if (std::uint64_t(st.st_size) > tile_file_limit)
        return tile_file_result::too_large;

    // Read to one byte past the limit: the file may have grown since fstat.
    std::vector<char> text(tile_file_limit + 1);
    // A read may deliver less than asked, so the loop goes on until end of file or a full buffer.
    // A signal's interruption is retried.
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(d.fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return tile_file_result::cannot_read;
        if (n == 0)
            break;
        size += std::size_t(n);
    }
    if (size > tile_file_limit)
        return tile_file_result::too_large;
    // An empty file counts as loaded and leaves the table as it was. It returns here because
    // fmemopen may refuse a size of 0.
    if (size == 0)
        return tile_file_result::loaded;
    // The stream reads straight from text, which is declared earlier and so is destroyed after it.
    std::unique_ptr<std::FILE, file_closer> f(::fmemopen(text.data(), size, "r"));
    if (!f)
        return tile_file_result::cannot_read;
    // Entries are added behind those already in the table; count is not reset.
    read_tile_table(f.get(), table);
    return tile_file_result::loaded;
}
