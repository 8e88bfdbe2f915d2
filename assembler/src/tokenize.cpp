// Splits the source into tokens on demand. The source is read in blocks and
// scanned in place: a token is handed out where it lies in the block, and
// only one that runs across the end of a block is copied out.
#include "ostrel.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

line_number lineno = 1;
const char* tokenizer_state::token_text = "";

namespace {

constexpr std::size_t default_block_size = 64 * 1024;

// Character classes, fixed and independent of the locale.
enum : std::uint8_t { LETTER = 1, DIGIT = 2, SPACE = 4, UNDERSCORE = 8, DOT = 16, MINUS = 32 };

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> cls{};
    for (int c = 'A'; c <= 'Z'; ++c)
        cls[c] = cls[c + ('a' - 'A')] = LETTER;
    for (int c = '0'; c <= '9'; ++c)
        cls[c] = DIGIT;
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'})
        cls[c] = SPACE;
    cls['_'] = UNDERSCORE;
    cls['.'] = DOT;
    cls['-'] = MINUS;
    return cls;
}

constexpr std::array<std::uint8_t, 256> classes = make_classes();

inline std::uint8_t class_of(const char* p) { return classes[static_cast<unsigned char>(*p)]; }

// The block of the source being scanned. fread, not the descriptor, so that
// any stream works, memory streams included.
struct source_block {
    std::FILE* stream = nullptr;
    std::size_t size = default_block_size;
    std::vector<char> bytes;  // size + 1: a token at the very end still has room for its NUL
    char* pos = nullptr;      // next byte to scan
    char* end = nullptr;      // end of the bytes read
    bool at_end = false;      // the stream has reported its end or a read error
    // A token handed out in place ends with a NUL written over the byte
    // behind it; the next call puts the byte back.
    char* patched = nullptr;
    char saved = 0;
};

source_block src;
int read_errno = 0;

// A token that crosses a block's end, gathered here.
std::vector<char> current_token;  // its size is token_alloc
std::size_t token_size = 0;
std::size_t token_alloc = 0;
using tokenizer_state::token_text;

void attach(std::FILE* in)
{
    src.stream = in;
    src.pos = src.end = nullptr;
    src.at_end = false;
    src.patched = nullptr;
}

// Reads the next block; false when the source has no more bytes.
bool refill()
{
    if (src.at_end)
        return false;
    if (src.bytes.size() != src.size + 1)
        src.bytes.assign(src.size + 1, '\0');
    char* data = src.bytes.data();
    const std::size_t n = std::fread(data, 1, src.size, src.stream);
    if (n < src.size && (std::feof(src.stream) || std::ferror(src.stream))) {
        src.at_end = true;
        if (read_errno == 0 && std::ferror(src.stream))
            read_errno = errno != 0 ? errno : EIO;
    }
    src.pos = data;
    src.end = data + n;
    return n != 0;
}

void append(const char* text, std::size_t n)
{
    if (token_size + n + 1 > token_alloc) {
        std::size_t alloc = token_alloc == 0 ? 16 : token_alloc;
        while (alloc < token_size + n + 1)
            alloc *= 2;
        current_token.resize(alloc);
        token_alloc = alloc;
    }
    std::memcpy(current_token.data() + token_size, text, n);
    token_size += n;
}

// The reader shape: the first byte (at src.pos) belongs to the token; so do
// the bytes after it while `belongs` holds. The byte that ends the token is
// left for the next call.
template <typename Scan>
inline void read_token(Scan scan)
{
    char* start = src.pos;
    char* p = start + 1;
    bool copied = false;
    for (;;) {
        char* const end = src.end;
        p = p == end ? p : scan(p, end);
        if (p != end)
            break;
        append(start, static_cast<std::size_t>(p - start));
        copied = true;
        if (!refill()) {
            p = src.end;
            start = p;
            break;
        }
        start = p = src.pos;
    }
    src.pos = p;
    if (copied) {
        append(start, static_cast<std::size_t>(p - start));
        current_token[token_size] = '\0';
        token_text = current_token.data();
    } else {
        src.saved = *p;
        src.patched = p;
        *p = '\0';
        token_text = start;
    }
}

// A '.' belongs to an identifier only as its first character.
template <std::uint8_t Classes>
char* scan_class(char* p, char* end)
{
    while (p != end && (class_of(p) & Classes))
        ++p;
    return p;
}

// Lambdas, not function pointers, so that each scan is inlined into its reader.
void read_identifier()
{
    read_token([](char* p, char* end) { return scan_class<LETTER | DIGIT | UNDERSCORE>(p, end); });
}

void read_integer()
{
    read_token([](char* p, char* end) { return scan_class<DIGIT | MINUS>(p, end); });
}

// Everything up to white space, comment characters included.
void read_grouping()
{
    read_token([](char* p, char* end) {
        while (p != end && !(class_of(p) & SPACE))
            ++p;
        return p;
    });
}

// Swallows the line feed that ends it; the end of the source counts as one.
void read_line_comment()
{
    for (;;) {
        const auto n = static_cast<std::size_t>(src.end - src.pos);
        if (auto* lf = static_cast<char*>(std::memchr(src.pos, '\n', n))) {
            src.pos = lf + 1;
            break;
        }
        src.pos = src.end;
        if (!refill())
            break;
    }
    ++lineno;
}

void read_C_comment()
{
    bool star = false;
    for (;;) {
        if (src.pos == src.end && !refill()) {
            error("Unexpected end of file in comment");
            return;
        }
        char* p = src.pos;
        char* const end = src.end;
        while (p != end) {
            const char c = *p++;
            if (star && c == '/') {
                src.pos = p;
                return;
            }
            if (c == '\n')
                ++lineno;
            star = c == '*';
        }
        src.pos = p;
    }
}

// The next byte to scan, reading a block when needed; false at the end.
inline bool more()
{
    return src.pos != src.end || refill();
}

}  // namespace

bool input_ended(std::FILE* input)
{
    if (input != src.stream)
        return std::feof(input) || std::ferror(input);
    return src.pos == src.end && src.at_end;
}

int input_read_errno() { return read_errno; }

void tokenizer_reset(std::size_t block_size)
{
    if (src.patched)
        *src.patched = src.saved;
    src.size = block_size != 0 ? block_size : default_block_size;
    src.bytes = {};
    attach(nullptr);
    token_text = "";
}

unread_bytes unread_block(std::FILE* input)
{
    if (src.patched) {
        *src.patched = src.saved;
        src.patched = nullptr;
        token_text = "";
    }
    if (input != src.stream)
        return {nullptr, nullptr};
    return {src.pos, src.end};
}

void mark_read(std::size_t count) { src.pos += count; }

int get_token(std::FILE* in)
{
    if (src.patched) {
        *src.patched = src.saved;
        src.patched = nullptr;
    }
    if (in != src.stream)
        attach(in);
    token_size = 0;
    token_text = "";
    for (;;) {
        // White space, the common case, without leaving the block.
        char* p = src.pos;
        char* const end = src.end;
        while (p != end && (class_of(p) & SPACE)) {
            lineno += *p == '\n';
            ++p;
        }
        src.pos = p;
        if (p == end) {
            if (!refill())
                return TOKEN_NONE;
            continue;
        }
        const char c = *p;
        const std::uint8_t cls = class_of(p);
        if (cls & (LETTER | UNDERSCORE | DOT)) {
            read_identifier();
            return TOKEN_IDENTIFIER;
        }
        if (cls & (DIGIT | MINUS)) {
            read_integer();
            return TOKEN_INTEGER;
        }
        if (c == '#' || c == ';') {
            src.pos = p + 1;
            read_line_comment();
        } else if (c == '/') {
            // A lone '/' is dropped; only "//" and "/*" mean something.
            src.pos = p + 1;
            if (!more())
                return TOKEN_NONE;
            if (*src.pos == '/') {
                ++src.pos;
                read_line_comment();
            } else if (*src.pos == '*') {
                ++src.pos;
                read_C_comment();
            }
        } else {
            read_grouping();
            return TOKEN_GROUPING;
        }
    }
}
