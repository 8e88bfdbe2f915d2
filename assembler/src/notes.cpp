// Notes that follow messages of the source pass: what was found instead of
// what was expected, and hints for habits of other assemblers.
#include "notes.h"
#include "run.h"

#include "safe_text.h"

#include <cinttypes>
#include <string>
#include <string_view>

// A token as notes show it: quoted, other bytes than printable ASCII as
// \xNN, and cut when it is long.
std::string quoted_token(const char* text)
{
    // The token's text ends at its first NUL byte, so an empty one is that byte.
    if (text[0] == '\0')
        return "a NUL byte";
    constexpr std::size_t longest = 64;
    static const char hex[] = "0123456789abcdef";
    std::string shown = "\"";
    std::size_t n = 0;
    for (; text[n] != '\0' && n < longest; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        }
    }
    shown += text[n] != '\0' ? "...\"" : "\"";
    return shown;
}

namespace {

// Reads the token after a statement that stopped the source pass, to see
// what the writer meant; whatever that read finds is not reported.
int peek_token(assembly_run& run)
{
    const bool failed_before = input_failed(run.tok);
    run.diag.messages_muted = true;
    const int kind = get_token(run);
    run.diag.messages_muted = false;
    if (!failed_before && input_failed(run.tok))
        clear_input_failure(run.tok);
    return kind;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// "0x1F" reads as the integer 0 and the identifier x1F.
void hex_hint(assembly_run& run, const char* word)
{
    if (word[0] != 'x' && word[0] != 'X')
        return;
    std::uint64_t value = 0;
    std::size_t n = 1;
    for (; is_hex_digit(word[n]); ++n)
        value = value * 16 + static_cast<unsigned>(word[n] <= '9' ? word[n] - '0' : (word[n] | 0x20) - 'a' + 10);
    if (n == 1 || word[n] != '\0')
        return;
    if (n <= 9)
        note(run, "numbers are decimal: for 0%s write %llu", word, static_cast<unsigned long long>(value));
    else
        note(run, "numbers are decimal, and 0%s does not fit in 32 bits", word);
}

}  // namespace

void statement_note(assembly_run& run, const char* word)
{
    note(run, "found %s where a statement must begin with a mnemonic or a directive", quoted_token(word).c_str());
    hex_hint(run, word);
    const std::string found = word;
    const int next = peek_token(run);
    if (next == TOKEN_GROUPING && token_string(run.tok)[0] == ':' && found.size() <= 64)
        note(run, "labels are defined with .export, flags and one ignored word: .export %s 0 x",
             ostrel::printable(found).c_str());
    else if (found[0] == ':')
        note(run, "labels are defined with .export, flags and one ignored word: .export NAME 0 x");
    else if (found == "0" && next == TOKEN_IDENTIFIER)
        hex_hint(run, token_string(run.tok));
}

void operand_note(assembly_run& run, int kind)
{
    // A missing operand takes the next statement's first word.
    const std::string found =
        kind == TOKEN_NONE ? std::string("the end of the input") : quoted_token(token_string(run.tok));
    const statement_info& st = run.statement;
    if (st.statement_keyword)
        note_at(run, token_place(run), "operand of %s at line %" PRIu64 "; found %s instead", st.statement_keyword,
                st.statement_line, found.c_str());
    else
        note_at(run, token_place(run), "found %s instead", found.c_str());
}

void segment_size_note(assembly_run& run, const segment& seg)
{
    const code_object* obj = run.obj.get();
    if (seg.last_splitpoint == 0)
        note(run,
             "this target's segments hold at most %u bytes; this one has had no split point since it began at line "
             "%" PRIu64,
             obj->max_seg_size, seg.start_line);
    else
        note(run, "this target's segments hold at most %u bytes; the last split point is at line %" PRIu64,
             obj->max_seg_size,
             seg.splitpoint_line);
}
