// Splits the source into tokens on demand. There is no look-ahead beyond the
// stream's own push-back of one character.
#include "ostrel.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

int lineno = 1;

namespace {

std::vector<char> current_token;  // its size is token_alloc
std::size_t token_size = 0;
std::size_t token_alloc = 0;
int read_errno = 0;

// The tokenizer is the only reader of the source; one place notes a failed read.
inline int next_char(std::FILE* in)
{
    int c = getc_unlocked(in);
    if (c == EOF && read_errno == 0 && std::ferror(in))
        read_errno = errno != 0 ? errno : EIO;
    return c;
}

inline bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

// The reader shape: take characters while `accept` holds, push back the one
// that ended the token, terminate the text.
template <typename Accept>
void read_token(std::FILE* in, Accept accept)
{
    int c;
    while ((c = next_char(in)) != EOF && accept(c, token_size))
        append(static_cast<char>(c));
    if (c != EOF)
        std::ungetc(c, in);
    current_token[token_size] = '\0';
}

void read_identifier(std::FILE* in)
{
    read_token(in, [](int c, std::size_t n) { return is_letter(c) || is_digit(c) || c == '_' || (c == '.' && n == 0); });
}

void read_integer(std::FILE* in)
{
    read_token(in, [](int c, std::size_t) { return is_digit(c) || c == '-'; });
}

void read_grouping(std::FILE* in)
{
    read_token(in, [](int c, std::size_t) { return !is_space(c); });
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

bool input_ended(std::FILE* input) { return std::feof(input) || std::ferror(input); }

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
        if (is_letter(c) || c == '_' || c == '.') {
            std::ungetc(c, in);
            read_identifier(in);
            return TOKEN_IDENTIFIER;
        }
        if (is_digit(c) || c == '-') {
            std::ungetc(c, in);
            read_integer(in);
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
        } else if (!is_space(c)) {
            std::ungetc(c, in);
            read_grouping(in);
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
