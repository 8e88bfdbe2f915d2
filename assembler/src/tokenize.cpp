// Splits the source into tokens on demand. The source is read in blocks and
// scanned in place: a token is handed out where it lies in the block, and
// only one that runs across the end of a block is copied out.
#include "run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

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

// Up to `size` bytes of the source into `data`; sets at_end (and
// read_errno) once the source has no more.
std::size_t read_source(tokenizer& t, char* data, std::size_t size)
{
    source_input& in = t.input;
    if (!in.stream) {
        const std::size_t n = std::min(size, in.memory_size - in.memory_read);
        if (n != 0)
            std::memcpy(data, in.memory + in.memory_read, n);
        in.memory_read += n;
        if (n < size)
            t.at_end = true;
        return n;
    }
    const std::size_t n = std::fread(data, 1, size, in.stream);
    if (n < size && (std::feof(in.stream) || std::ferror(in.stream))) {
        t.at_end = true;
        if (t.read_errno == 0 && std::ferror(in.stream))
            t.read_errno = errno != 0 ? errno : EIO;
    }
    return n;
}

void attach(tokenizer& t, const source_input& in, std::size_t block_size)
{
    if (t.patched)
        *t.patched = t.saved;
    t.input = in;
    t.block_size = block_size != 0 ? block_size : tokenizer::default_block_size;
    t.bytes = {};
    t.pos = t.end = nullptr;
    t.at_end = false;
    t.patched = nullptr;
    t.token_text = "";
    t.token_length = 0;
    t.block_offset = t.line_start = 0;
    t.token_line = 0;
    t.token_column = t.token_end_column = 0;
}

// Reads the next block; false when the source has no more bytes.
bool refill(tokenizer& t)
{
    if (t.at_end)
        return false;
    if (t.end)
        t.block_offset += static_cast<std::uint64_t>(t.end - t.bytes.data());
    if (t.bytes.size() != t.block_size + 1)
        t.bytes.assign(t.block_size + 1, '\0');
    char* data = t.bytes.data();
    const std::size_t n = read_source(t, data, t.block_size);
    t.pos = data;
    t.end = data + n;
    return n != 0;
}

inline std::uint64_t offset_of(const tokenizer& t, const char* p)
{
    return t.block_offset + static_cast<std::uint64_t>(p - t.bytes.data());
}

// A column of a line so long that it does not fit is shown as the largest.
inline std::uint32_t column_at(const tokenizer& t, std::uint64_t offset)
{
    const std::uint64_t column = offset - t.line_start + 1;
    return column < UINT32_MAX ? static_cast<std::uint32_t>(column) : UINT32_MAX;
}

void append(tokenizer& t, const char* text, std::size_t n)
{
    if (t.token_size + n + 1 > t.current_token.size()) {
        std::size_t alloc = t.current_token.empty() ? 16 : t.current_token.size();
        while (alloc < t.token_size + n + 1)
            alloc *= 2;
        t.current_token.resize(alloc);
    }
    std::memcpy(t.current_token.data() + t.token_size, text, n);
    t.token_size += n;
}

// The reader shape: the first byte (at t.pos) belongs to the token; so do
// the bytes after it while `belongs` holds. The byte that ends the token is
// left for the next call.
template <typename Scan>
inline void read_token(tokenizer& t, Scan scan)
{
    const std::uint64_t first = offset_of(t, t.pos);
    t.token_line = t.lineno;
    t.token_column = column_at(t, first);
    char* start = t.pos;
    char* p = start + 1;
    bool copied = false;
    for (;;) {
        char* const end = t.end;
        p = p == end ? p : scan(p, end);
        if (p != end)
            break;
        append(t, start, static_cast<std::size_t>(p - start));
        copied = true;
        if (!refill(t)) {
            p = t.end;
            start = p;
            break;
        }
        start = p = t.pos;
    }
    t.pos = p;
    t.token_end_column = column_at(t, offset_of(t, p));
    if (copied) {
        append(t, start, static_cast<std::size_t>(p - start));
        t.current_token[t.token_size] = '\0';
        t.token_text = t.current_token.data();
        t.token_length = t.token_size;
    } else {
        t.saved = *p;
        t.patched = p;
        *p = '\0';
        t.token_text = start;
        t.token_length = static_cast<std::size_t>(p - start);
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
void read_identifier(tokenizer& t)
{
    read_token(t, [](char* p, char* end) { return scan_class<LETTER | DIGIT | UNDERSCORE>(p, end); });
}

void read_integer(tokenizer& t)
{
    read_token(t, [](char* p, char* end) { return scan_class<DIGIT | MINUS>(p, end); });
}

// Everything up to white space, comment characters included.
void read_grouping(tokenizer& t)
{
    read_token(t, [](char* p, char* end) {
        while (p != end && !(class_of(p) & SPACE))
            ++p;
        return p;
    });
}

// Swallows the line feed that ends it; the end of the source counts as one.
void read_line_comment(tokenizer& t)
{
    for (;;) {
        const auto n = static_cast<std::size_t>(t.end - t.pos);
        if (auto* lf = static_cast<char*>(std::memchr(t.pos, '\n', n))) {
            t.pos = lf + 1;
            break;
        }
        t.pos = t.end;
        if (!refill(t))
            break;
    }
    ++t.lineno;
    t.line_start = offset_of(t, t.pos);
}

// `opened` is where its "/*" stands, for the message of one left open.
void read_C_comment(assembly_run& run, const source_place& opened)
{
    tokenizer& t = run.tok;
    bool star = false;
    for (;;) {
        if (t.pos == t.end && !refill(t)) {
            error_at(run, opened, "Unexpected end of file in comment");
            return;
        }
        char* p = t.pos;
        char* const end = t.end;
        while (p != end) {
            const char c = *p++;
            if (star && c == '/') {
                t.pos = p;
                return;
            }
            if (c == '\n') {
                ++t.lineno;
                t.line_start = offset_of(t, p);
            }
            star = c == '*';
        }
        t.pos = p;
    }
}

// No token: a message about what is missing points where the source ended.
void end_place(tokenizer& t)
{
    t.token_line = t.lineno;
    t.token_column = t.token_end_column = column_at(t, offset_of(t, t.pos));
}

// The next byte to scan, reading a block when needed; false at the end.
inline bool more(tokenizer& t)
{
    return t.pos != t.end || refill(t);
}

}  // namespace

void tokenizer_attach(tokenizer& tok, std::FILE* stream, std::size_t block_size)
{
    source_input in;
    in.stream = stream;
    attach(tok, in, block_size);
}

void tokenizer_attach(tokenizer& tok, std::string_view memory, std::size_t block_size)
{
    source_input in;
    in.memory = memory.data();
    in.memory_size = memory.size();
    attach(tok, in, block_size);
}

bool input_ended(const tokenizer& tok) { return tok.pos == tok.end && tok.at_end; }

bool input_failed(const tokenizer& tok) { return tok.input.stream && std::ferror(tok.input.stream); }

void clear_input_failure(tokenizer& tok)
{
    if (tok.input.stream)
        std::clearerr(tok.input.stream);
}

unread_bytes unread_block(tokenizer& t)
{
    if (t.patched) {
        *t.patched = t.saved;
        t.patched = nullptr;
        t.token_text = "";
        t.token_length = 0;
    }
    return {t.pos, t.end};
}

int get_token(assembly_run& run)
{
    tokenizer& t = run.tok;
    if (t.patched) {
        *t.patched = t.saved;
        t.patched = nullptr;
    }
    t.token_size = 0;
    t.token_text = "";
    t.token_length = 0;
    for (;;) {
        // White space, the common case, without leaving the block.
        char* p = t.pos;
        char* const end = t.end;
        int lines = 0;
        while (p != end && (class_of(p) & SPACE)) {
            lines += *p == '\n';
            ++p;
        }
        if (lines != 0) {
            t.lineno += lines;
            t.line_start = offset_of(t, static_cast<const char*>(memrchr(t.pos, '\n', p - t.pos)) + 1);
        }
        t.pos = p;
        if (p == end) {
            if (!refill(t)) {
                end_place(t);
                return TOKEN_NONE;
            }
            continue;
        }
        const char c = *p;
        const std::uint8_t cls = class_of(p);
        if (cls & (LETTER | UNDERSCORE | DOT)) {
            read_identifier(t);
            return TOKEN_IDENTIFIER;
        }
        if (cls & (DIGIT | MINUS)) {
            read_integer(t);
            return TOKEN_INTEGER;
        }
        if (c == '#' || c == ';') {
            t.pos = p + 1;
            read_line_comment(t);
        } else if (c == '/') {
            // A lone '/' is dropped; only "//" and "/*" mean something.
            const std::uint32_t column = column_at(t, offset_of(t, p));
            t.pos = p + 1;
            if (!more(t)) {
                end_place(t);
                return TOKEN_NONE;
            }
            if (*t.pos == '/') {
                ++t.pos;
                read_line_comment(t);
            } else if (*t.pos == '*') {
                ++t.pos;
                const std::uint32_t after = column < UINT32_MAX - 2 ? column + 2 : UINT32_MAX;
                read_C_comment(run, {t.lineno, column, t.lineno, after});
            }
        } else {
            read_grouping(t);
            return TOKEN_GROUPING;
        }
    }
}
