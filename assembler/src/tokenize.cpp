// Splits the source into tokens on demand. There is no look-ahead beyond the
// stream's own push-back of one character.
#include "ostrel.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

int lineno = 1;

namespace {

std::vector<char> current_token;  // its size is token_alloc
std::size_t token_size = 0;
std::size_t token_alloc = 0;
int read_errno = 0;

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

// The tokenizer is the only reader of the source; one place notes a failed read.
inline int next_char(std::FILE* in)
{
    int c = getc_unlocked(in);
    if (c == EOF && read_errno == 0 && ferror_unlocked(in))
        read_errno = errno != 0 ? errno : EIO;
    return c;
}

void expand_buffer()
{
    token_alloc = token_alloc == 0 ? 16 : token_alloc * 2;
    current_token.resize(token_alloc);
}

inline void append(char c)
{
    if (token_size + 1 >= token_alloc)
        expand_buffer();
    current_token[token_size++] = c;
}

// The reader shape: the first character (the one get_token looked at) is
// taken, then characters while `belongs` holds; the one that ended the token
// goes back to the stream, and the text is terminated.
template <typename Belongs>
void read_token(std::FILE* in, int first, Belongs belongs)
{
    append(static_cast<char>(first));
    int c;
    while ((c = next_char(in)) != EOF && belongs(classes[static_cast<unsigned char>(c)])) {
        if (token_size + 1 >= token_alloc)
            expand_buffer();
        // Locals, so the inner loop keeps them in registers across stream calls.
        char* text = current_token.data();
        std::size_t n = token_size;
        const std::size_t room = token_alloc - 1;
        text[n++] = static_cast<char>(c);
        while (n < room && (c = next_char(in)) != EOF && belongs(classes[static_cast<unsigned char>(c)]))
            text[n++] = static_cast<char>(c);
        token_size = n;
        if (n < room)
            break;
    }
    // Blank space that ends a token would only be skipped by the next call,
    // so it need not go back; a line feed must, to be counted there.
    if (c != EOF && (c == '\n' || !(classes[static_cast<unsigned char>(c)] & SPACE)))
        std::ungetc(c, in);
    current_token[token_size] = '\0';
}

// A '.' belongs to an identifier only as its first character.
void read_identifier(std::FILE* in, int first)
{
    read_token(in, first, [](std::uint8_t cls) { return (cls & (LETTER | DIGIT | UNDERSCORE)) != 0; });
}

void read_integer(std::FILE* in, int first)
{
    read_token(in, first, [](std::uint8_t cls) { return (cls & (DIGIT | MINUS)) != 0; });
}

// Everything up to white space, comment characters included.
void read_grouping(std::FILE* in, int first)
{
    read_token(in, first, [](std::uint8_t cls) { return (cls & SPACE) == 0; });
}

void read_line_comment(std::FILE* in)
{
    int c;
    while ((c = next_char(in)) != EOF && c != '\n') {
    }
    ++lineno;
}

void read_C_comment(std::FILE* in)
{
    bool star = false;
    for (;;) {
        int c = next_char(in);
        if (c == EOF) {
            error("Unexpected end of file in comment");
            return;
        }
        if (star && c == '/')
            return;
        if (c == '\n')
            ++lineno;
        star = c == '*';
    }
}

}  // namespace

bool input_ended(std::FILE* input) { return feof_unlocked(input) || ferror_unlocked(input); }

int input_read_errno() { return read_errno; }

int get_token(std::FILE* in)
{
    token_size = 0;
    for (;;) {
        if (input_ended(in))
            return TOKEN_NONE;
        int c = next_char(in);
        if (c == EOF)
            return TOKEN_NONE;
        const std::uint8_t cls = classes[static_cast<unsigned char>(c)];
        if (cls & (LETTER | UNDERSCORE | DOT)) {
            read_identifier(in, c);
            return TOKEN_IDENTIFIER;
        }
        if (cls & (DIGIT | MINUS)) {
            read_integer(in, c);
            return TOKEN_INTEGER;
        }
        if (c == '#' || c == ';') {
            read_line_comment(in);
        } else if (c == '/') {
            // A lone '/' is dropped; only "//" and "/*" mean something.
            int d = next_char(in);
            if (d == '/')
                read_line_comment(in);
            else if (d == '*')
                read_C_comment(in);
            else if (d != EOF)
                std::ungetc(d, in);
        } else if (c == '\n') {
            ++lineno;
        } else if (!(cls & SPACE)) {
            read_grouping(in, c);
            return TOKEN_GROUPING;
        }
    }
}

const char* token_string() { return token_alloc != 0 ? current_token.data() : ""; }

void tokenizer_cleanup()
{
    current_token = {};
    token_alloc = 0;
    token_size = 0;
}

void tokenizer_init() { std::atexit(tokenizer_cleanup); }
