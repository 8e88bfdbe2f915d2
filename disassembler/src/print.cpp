// The two outputs of a decoded program: the listing and the source.
#include "disassembler.h"

#include "instruction_table.h"
#include "safe_text.h"

#include <cstdarg>

namespace {

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string as it does for printf.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // vsnprintf ends the text within this buffer, so a result holds at most 511 characters.
    char text[512];
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Looks at the first operand alone; a label operand is expected to stand there. The opcode must be
// a valid index into the instruction table.
bool has_label(const item& it)
{
    const operand k = instruction_table[it.opcode].operands[0];
    return k == operand::label16 || k == operand::label24;
}

const char* order_name(byte_order o) { return o == byte_order::big ? "big-endian" : "little-endian"; }

std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The statement as the assembler reads it; `operand_name` stands for a
// label operand.
std::string statement(const item& it, const std::string& operand_name)
{
    const instruction_def& def = instruction_table[it.opcode];
    std::string text = def.mnemonic;
    // Counts the number operands written so far, so the first number printed is values[0]. Label
    // kinds do not advance it: their text comes ready made from the caller.
    int k = 0;
    for (operand kind : def.operands) {
        switch (kind) {
        case operand::none:
            break;
        case operand::byte:
        case operand::word:
        case operand::dword:
            text += ' ';
            text += std::to_string(it.values[k++]);
            break;
        case operand::label16:
        case operand::label24:
            text += " " + operand_name;
            break;
        }
    }
    return text;
}

// Bytes are parted by single spaces, so 5 bytes take 14 characters and fit the 15 wide column of
// bytes_line.
std::string hex_bytes(const std::vector<std::uint8_t>& b, std::uint32_t offset, std::uint32_t length)
{
    std::string text;
    // The second test stops at the end of the segment, so an item reaching past it shows the bytes
    // that are there.
    for (std::uint32_t i = 0; i < length && offset + i < b.size(); ++i) {
        if (i != 0)
            text += ' ';
        text += format("%02x", b[offset + i]);
    }
    return text;
}

// Up to three file names are shown, then an ellipsis: five files a, b, c, d, e give "a, b, c,
// ...". A Palm OS program shows its script alone and no ellipsis, though its data files are in the
// same list.
std::string summary(const program& prog)
{
    std::string names;
    // A Palm OS program is named by its script.
    const std::size_t shown = prog.format == input_format::palmos ? 1 : 3;
    for (std::size_t i = 0; i < prog.files.size() && i < shown; ++i)
        names += (i ? ", " : "") + prog.files[i];
    if (prog.files.size() > shown)
        names += prog.format == input_format::palmos ? "" : ", ...";
    if (names.empty())
        names = "input";
    std::string text = names + ": " + container_name(prog.format) + ", " + order_name(prog.order);
    if (!prog.order_note.empty())
        text += " (" + prog.order_note + ")";
    return text + ", " + plural(prog.segments.size(), "segment");
}

// Must match the layout of bytes_line: 4 blanks, 4 offset digits, 2 blanks, 15 for the bytes and 1
// blank make 26. Lines without bytes are indented by this much to stand in the same column.
constexpr int text_column = 26;

std::string bytes_line(std::uint32_t offset, const std::string& hex, const std::string& text)
{
    return format("    %04x  %-15s %s", offset, hex.c_str(), text.c_str());
}

std::string no_bytes_line(const std::string& text) { return std::string(text_column, ' ') + text; }

void add_comment(std::string& line, const std::string& comment)
{
    if (comment.empty())
        return;
    // Comments start at column 48 where the line leaves room. A longer line gets one blank
    // instead, so the semicolon does not touch the statement.
    if (line.size() < 48)
        line.resize(48, ' ');
    else
        line += ' ';
    line += "; " + comment;
}

std::string label_text(std::uint32_t seg, std::int64_t off)
{
    // Segment 1, offset 26 gives s1_001a. The cast makes a negative offset print as its 32-bit
    // pattern, so -2 becomes fffffffe.
    return format("s%u_%04x", seg, static_cast<unsigned>(off));
}

// Every line may hold bytes of an input file: names, script lines, types.
void write_line(text_sink& out, const std::string& line)
{
    // Cleaning is done on the whole line in one place, so callers may put raw names into it. The
    // line feed is written apart, as it is not part of the text to clean.
    out.write(ostrel::printable(line));
    out.write("\n");
}

}  // namespace

void print_listing(const program& prog, decoder& dec, text_sink& out)
{
    write_line(out, summary(prog));
    for (const std::string& line : prog.header)
        write_line(out, line);
    for (std::size_t s = 0; s < prog.segments.size(); ++s) {
        const segment_image& seg = prog.segments[s];
        std::string line = format("  segment %zu: %s", s, plural(seg.bytes.size(), "byte").c_str());
        // A text dump states a last split and relocation records, so these are shown; for the
        // other formats the line gives the padding that the decoder found.
        if (prog.format == input_format::text)
            line += format(", last split at %u, %s", seg.last_split, plural(seg.records.size(), "record").c_str());
        else
            line += format(", %u of them padding", dec.padding(s));
        if (prog.files.size() > 1)
            line += " (" + origin(prog, s) + ")";
        write_line(out, line);
    }
    for (std::size_t s = 0; s < prog.segments.size(); ++s) {
        const std::vector<std::uint8_t>& b = prog.segments[s].bytes;
        out.write("\n");
        write_line(out, format("Segment %zu:", s));
        // The count word was taken off the front of segment 0 by the reader. It is rebuilt here
        // from the number, high byte first, and shown with dashes for an offset because the
        // offsets of the segment start after it.
        if (s == 0 && prog.count_word) {
            const std::vector<std::uint8_t> word = {
                static_cast<std::uint8_t>(prog.count >> 24), static_cast<std::uint8_t>(prog.count >> 16),
                static_cast<std::uint8_t>(prog.count >> 8), static_cast<std::uint8_t>(prog.count)};
            write_line(out, format("    ----  %-15s segment count %u", hex_bytes(word, 0, 4).c_str(), prog.count));
        }
        // The decoder calls this once for each item, and each call ends in one line. The callback
        // refers to b and s, so it must not be kept beyond this loop step.
        dec.segment(s, [&](const item& it) {
            std::string line;
            switch (it.kind) {
            case item_kind::label:
                line = it.name + ":";
                break;
            case item_kind::instruction: {
                std::string operand = it.name;
                if (operand.empty()) {
                    // An unnamed target is written from its numbers. A 24-bit label carries its
                    // own segment in values[1], while a 16-bit one lies in the segment being
                    // printed; values[0] is the offset for both.
                    const bool far = instruction_table[it.opcode].operands[0] == operand::label24;
                    operand = label_text(far ? static_cast<std::uint32_t>(it.values[1]) : static_cast<std::uint32_t>(s),
                                         it.values[0]);
                }
                line = bytes_line(it.offset, hex_bytes(b, it.offset, it.length), statement(it, operand));
                break;
            }
            case item_kind::data:
                line = bytes_line(it.offset, hex_bytes(b, it.offset, 1),
                                  format(".char %lld", static_cast<long long>(it.values[0])));
                break;
            case item_kind::padding:
                line = bytes_line(it.offset, hex_bytes(b, it.offset, 1), "padding");
                break;
            case item_kind::extern_:
                line = no_bytes_line(format(".extern %s %d %d -", it.name.c_str(), it.flags, it.extern_offset));
                break;
            case item_kind::link:
                line = bytes_line(it.offset, hex_bytes(b, it.offset, 4), ".link " + it.name);
                break;
            case item_kind::split:
                line = no_bytes_line(".split");
                break;
            }
            add_comment(line, it.comment);
            write_line(out, line);
        });
    }
}

void print_source(const program& prog, decoder& dec, text_sink& out)
{
    write_line(out, "; Ostrel source rebuilt by disassembler from " + summary(prog) + ".");
    const char* keyword = "";
    // Gives the word for -f that leads back to this container. Only raw files need the byte order
    // spelled out, since their container does not tell it.
    switch (prog.format) {
    case input_format::raw:
        keyword = prog.order == byte_order::big ? "bigendian" : "littleendian";
        break;
    case input_format::text:
        keyword = "text";
        break;
    case input_format::native:
        keyword = "native";
        break;
    case input_format::palmos:
        keyword = "palmos";
        break;
    case input_format::ticalc:
        keyword = "ticalc";
        break;
    }
    // A name from a script could hold anything a shell acts on.
    const std::string output = prog.output_name.empty() ? "NAME" : ostrel::shell_quote(prog.output_name);
    // The promise in this line depends on the decoder having no warnings; if there are some, they
    // follow it as comments.
    write_line(out, format("; assembler -f %s -o %s SOURCE ", keyword, output.c_str()) +
                        (dec.warnings().empty() ? "gives the same bytes back." : "does not give these bytes back:"));
    for (const std::string& w : dec.warnings())
        write_line(out, "; Warning: " + w);
    for (std::size_t s = 0; s < prog.segments.size(); ++s) {
        const std::vector<std::uint8_t>& b = prog.segments[s].bytes;
        out.write("\n");
        write_line(out, format("; segment %zu: %s", s, plural(b.size(), "byte").c_str()));
        dec.segment(s, [&](const item& it) {
            std::string line;
            switch (it.kind) {
            case item_kind::label:
                line = format(".export %s %d -", it.name.c_str(), it.flags);
                break;
            case item_kind::instruction:
                if (has_label(it) && it.name.empty()) {
                    // A field that points nowhere the source can name keeps its bytes.
                    const bool near = instruction_table[it.opcode].operands[0] == operand::label16;
                    // Each byte gets its own .char, so the length and contents of the instruction
                    // are kept without a label. Only the first line carries the decoded statement
                    // and the reason, as a comment.
                    for (std::uint32_t i = 0; i < it.length; ++i) {
                        std::string part = format("        .char %u", b[it.offset + i]);
                        if (i == 0)
                            add_comment(part, statement(it, label_text(near ? static_cast<std::uint32_t>(s)
                                                                            : static_cast<std::uint32_t>(it.values[1]),
                                                                       it.values[0])) +
                                                  ": " + it.comment);
                        write_line(out, part);
                    }
                    // Leaves the callback for this item alone. The lines are already written, and
                    // going on would write an empty one.
                    return;
                }
                line = "        " + statement(it, it.name);
                break;
            case item_kind::data:
                line = format("        .char %lld", static_cast<long long>(it.values[0]));
                break;
            case item_kind::padding:
                // Written as plain zero bytes so that the source states the padding itself, with
                // the comment telling it from real data.
                line = "        .char 0";
                add_comment(line, "padding");
                write_line(out, line);
                return;
            case item_kind::extern_:
                line = format(".extern %s %d %d -", it.name.c_str(), it.flags, it.extern_offset);
                break;
            case item_kind::link:
                line = "        .link " + it.name;
                break;
            case item_kind::split:
                line = ".split";
                break;
            }
            add_comment(line, it.comment);
            write_line(out, line);
        });
    }
}
