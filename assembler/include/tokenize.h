// The tokenizer: the source in blocks, scanned in place, one token at a time.
#pragma once

#include "line_number.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

struct assembly_run;

enum : int { TOKEN_NONE = 0, TOKEN_IDENTIFIER = 1, TOKEN_INTEGER = 2, TOKEN_GROUPING = 3 };

// Where the source's bytes come from: a stream read with fread (files,
// pipes, memory streams), or bytes in memory that the run's caller keeps.
struct source_input {
    std::FILE* stream = nullptr;
    const char* memory = nullptr;
    std::size_t memory_size = 0;
    std::size_t memory_read = 0;
};

// The tokenizer's part of a run: the block being scanned and the token
// handed out last.
struct tokenizer {
    static constexpr std::size_t default_block_size = 64 * 1024;

    line_number lineno = 1;
    const char* token_text = "";  // what token_string returns
    std::size_t token_length = 0;  // bytes of the token (a NUL byte in it counts)

    source_input input;
    std::size_t block_size = default_block_size;
    std::vector<char> bytes;  // block_size + 1: a token at the very end still has room for its NUL
    char* pos = nullptr;      // next byte to scan
    char* end = nullptr;      // end of the bytes read
    bool at_end = false;      // the source has reported its end or a read error
    // A token handed out in place ends with a NUL written over the byte
    // behind it; the next call puts the byte back.
    char* patched = nullptr;
    char saved = 0;
    int read_errno = 0;  // of the first failed read, 0 when none failed

    // A token that crosses a block's end, gathered here.
    std::vector<char> current_token;
    std::size_t token_size = 0;

    // Columns: offsets in the whole source, so that block ends do not move them.
    std::uint64_t block_offset = 0;  // of bytes[0]
    std::uint64_t line_start = 0;    // of the first byte of line `lineno`
    // The last token's place (after the source's end: where it ended);
    // columns 1-based, the end one past the token.
    line_number token_line = 0;
    std::uint32_t token_column = 0;
    std::uint32_t token_end_column = 0;
};

// The source of the run: a stream, or bytes that outlive the run. Either
// replaces the one before and forgets what was read of it. `block_size` 0
// reads the usual 64 KiB at a time; small sizes are for tests, so that block
// ends fall everywhere.
void tokenizer_attach(tokenizer& tok, std::FILE* stream, std::size_t block_size = 0);
void tokenizer_attach(tokenizer& tok, std::string_view memory, std::size_t block_size = 0);

int get_token(assembly_run& run);
// Inline: it is asked for after nearly every token.
inline const char* token_string(const tokenizer& tok) { return tok.token_text; }
// True once the source has reported its end or a read error and every byte
// read has been taken.
bool input_ended(const tokenizer& tok);
// errno of the first failed read of the source, 0 when none failed.
inline int input_read_errno(const tokenizer& tok) { return tok.read_errno; }
// Whether the source stream reports an error (never for bytes in memory),
// and forgetting one, for a read whose findings are not to count.
bool input_failed(const tokenizer& tok);
void clear_input_failure(tokenizer& tok);

// The bytes of the current block that no token has taken yet, for a reader
// that takes whole statements in place. mark_read(n) hands the first n of
// them over as read; lineno is the caller's to keep.
struct unread_bytes {
    const char* pos;
    const char* end;
};
unread_bytes unread_block(tokenizer& tok);
inline void mark_read(tokenizer& tok, std::size_t count) { tok.pos += count; }
// For such a reader that counted line feeds: the line now begins at `at`,
// a byte of the current block.
inline void mark_line_start(tokenizer& tok, const char* at)
{
    tok.line_start = tok.block_offset + static_cast<std::uint64_t>(at - tok.bytes.data());
}
