// Directives: data, alignment, definitions, externals, link fields, split points.
#include "run.h"

#include "label.h"

#include "safe_text.h"

#include <iterator>

#include <string_view>

namespace {

// The trailing underscores keep char, short, long, export and extern from clashing with the C++
// keywords.
enum class directive_op { char_, short_, long_, even, align, align_off, export_, extern_, link, split };

struct directive_def {
    const char* name;
    directive_op op;
};

// Names must be in lower case, since the word looked up is lowered first, and at most 15
// characters long. The order of rows does not matter.
constexpr directive_def directive_table[] = {
    {".char", directive_op::char_},     {".short", directive_op::short_},   {".long", directive_op::long_},
    {".even", directive_op::even},      {".align", directive_op::align},    {".align_off", directive_op::align_off},
    {".export", directive_op::export_}, {".extern", directive_op::extern_}, {".link", directive_op::link},
    {".split", directive_op::split},
};

// Lower-cases the word into `out` (ASCII letters only); false when it is
// longer than any directive.
bool lower_word(const char* word, char (&out)[16], std::size_t& length)
{
    std::size_t n = 0;
    for (; word[n] != '\0'; ++n) {
        // Stops at the sixteenth character, so a word of 15 still passes. No terminator is written
        // to `out`; the caller has to go by `length`.
        if (n + 1 == sizeof out)
            return false;
        const char c = word[n];
        out[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    length = n;
    return true;
}

const directive_def* find_directive(const char* word)
{
    char lower[16];
    std::size_t length = 0;
    if (!lower_word(word, lower, length))
        return nullptr;
    const std::string_view key(lower, length);
    for (const auto& def : directive_table)
        if (key == def.name)
            return &def;
    return nullptr;
}

}  // namespace

// Returns 0 only for an unknown word. Errors in the operands still give 1, and the source pass
// stops on the error count instead.
int evaluate_directive(assembly_run& run, const char* directive)
{
    const directive_def* def = find_directive(directive);
    if (!def) {
        error(run, "Unrecognized directive: %s", ostrel::printable(directive).c_str());
        return 0;
    }
    // The table's own spelling is kept, not the source's, so the source pass, which compares with
    // ".split", recognises ".SPLIT" as well.
    run.statement.statement_keyword = def->name;
    switch (def->op) {
    case directive_op::char_: {
        const std::int32_t value = get_numeric_argument(run);
        // Eight bits take -128 to 255, signed or unsigned. 300 brings a warning and is written as
        // 44, its low byte.
        warn_unless_fits(run, value, 8, def->name);
        write_byte(run, static_cast<std::uint8_t>(value));
        break;
    }
    case directive_op::short_: {
        // The padding goes out before the value, so that the value itself starts on the target's
        // boundary.
        write_alignment(run, run.target.short_alignment, 0, 0);
        const std::int32_t value = get_numeric_argument(run);
        warn_unless_fits(run, value, 16, def->name);
        // The cast keeps the low 16 bits: 40000 becomes -25536, the same bytes 0x9C40, which htots
        // then puts in target order.
        std::int16_t v = htots(run.target, static_cast<std::int16_t>(value));
        write_data(run, &v, sizeof v);
        break;
    }
    case directive_op::long_: {
        write_alignment(run, run.target.long_alignment, 0, 0);
        // No range check here: the argument is already a 32-bit value, so it fits.
        std::int32_t v = htotl(run.target, get_numeric_argument(run));
        write_data(run, &v, sizeof v);
        break;
    }
    case directive_op::even:
        write_alignment(run, 2, 0, 0);
        break;
    case directive_op::align:
        write_alignment(run, get_numeric_argument(run), 0, 0);
        break;
    case directive_op::align_off: {
        // Read in two statements because C++ does not fix the order in which a call's arguments
        // are evaluated; inside the call, alignment and offset could be swapped.
        std::int32_t alignment = get_numeric_argument(run);
        std::int32_t offset = get_numeric_argument(run);
        write_alignment(run, alignment, 0, offset);
        break;
    }
    case directive_op::export_: {
        // The label comes first in the source, then the flags. Each read moves the tokenizer on,
        // so these lines must keep that order.
        auto label = static_cast<std::int32_t>(read_label(run));
        std::int32_t flags = get_numeric_argument(run);
        eat_argument(run);
        write_label(run, label, static_cast<std::int16_t>(flags));
        break;
    }
    case directive_op::extern_: {
        auto label = static_cast<std::int32_t>(read_label(run));
        std::int32_t flags = get_numeric_argument(run);
        std::int32_t offset = get_numeric_argument(run);
        eat_argument(run);
        write_extern(run, label, flags, offset);
        break;
    }
    case directive_op::link:
        write_reference(run, static_cast<std::int32_t>(read_label(run)), 0);
        break;
    case directive_op::split:
        write_splitpoint(run);
        break;
    }
    return 1;
}
