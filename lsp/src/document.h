// A source as the editor holds it: its text, where its lines begin, columns
// in the client's units, and the server's own light reading of it (tokens
// as the assembler's tokenizer splits them, statements as the assembler
// groups them).
#pragma once

#include "instruction_table.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::lsp {

// Columns on the wire: UTF-16 code units unless the client takes bytes.
enum class position_encoding { utf16, utf8 };

struct position {
    std::uint32_t line = 0;  // 0-based
    std::uint32_t character = 0;
};

enum class token_kind { identifier, integer, grouping };

struct token {
    std::uint32_t offset = 0;  // in bytes, from the start of the text
    std::uint32_t length = 0;
    std::uint32_t line = 0;  // 0-based
};

enum class statement_kind { instruction, directive, other };

struct directive_def {
    const char* name;
    const char* arguments;  // as completion and hover show them
    const char* summary;
    std::uint8_t operands;
    std::int8_t label_operand;  // which operand names a label, -1: none
};
extern const directive_def directive_table[10];

struct statement {
    std::uint32_t first_token = 0;
    std::uint32_t tokens = 1;  // the keyword and the operands it reads
    statement_kind kind = statement_kind::other;
    std::int16_t code = -1;  // the opcode, or the row of directive_table
};

// The number of bytes an instruction takes, opcode included.
std::uint32_t instruction_length(const instruction_def& def);
const char* operand_name(operand kind);

class document {
public:
    document(std::string text, position_encoding encoding);

    const std::string& text() const { return text_; }
    std::size_t line_count() const { return line_starts_.size(); }
    const std::vector<token>& tokens() const { return tokens_; }
    const std::vector<statement>& statements() const { return statements_; }

    std::string_view token_text(const token& t) const { return std::string_view(text_).substr(t.offset, t.length); }
    token_kind kind_of(const token& t) const;
    // The token of a label operand (of .export, .extern, .link, call, jmp,
    // bra, ldlbl) of statement `s`, when it has one that is an identifier.
    const token* label_token(const statement& s) const;
    // Whether `s` defines (.export) or declares (.extern) its label.
    bool is_definition(const statement& s) const;

    // The byte offset of a position, or none when its line is outside the
    // text; a column past the end of its line is the line's end.
    std::optional<std::size_t> offset_of(position p) const;
    // The position of a byte offset (1-based line and byte column as the
    // assembler counts them go through from_line_column).
    position position_of(std::size_t offset) const;
    position from_line_column(std::uint64_t line, std::uint32_t column) const;

    // The token that covers `offset`, or null.
    const token* token_at(std::size_t offset) const;
    // The statement that token number `index` belongs to, or null.
    const statement* statement_of(std::size_t index) const;

private:
    void scan();
    void group();
    std::uint64_t units_before(std::size_t offset) const;
    std::size_t line_end(std::uint32_t line) const;

    std::string text_;
    position_encoding encoding_;
    std::vector<std::size_t> line_starts_;
    // UTF-16 units before every checkpoint_step-th byte, so that a column
    // costs a short walk and not one from the start of its line.
    std::vector<std::uint64_t> checkpoints_;
    std::vector<token> tokens_;
    std::vector<statement> statements_;
};

}  // namespace ostrel::lsp
