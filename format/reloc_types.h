// The relocation types: their codes and every fact of each, in one table that
// the emitters, the resolver, the text dump and the disassembler read.
#pragma once

#include <cstdint>
#include <iterator>

// Type codes of relocation_data. `extern` is a keyword here, hence extern_.
namespace reloc {
enum : std::int16_t {
    label = 0,
    extern_ = 1,
    link = 2,
    rel8link = 3,
    rel16link = 4,
    abs16link = 5,
    rel32link = 6,
    abs24link = 7,
};
}

// What each type code means, indexed by the code: read by the emitters, the
// resolver and the text dump.
struct reloc_type_info {
    const char* word;      // as the text dump prints it
    std::uint8_t width;    // bytes of the reserved field; 0 for definitions
    bool relative;         // the value is a distance from the field
    bool same_segment;     // the identifier must lie in the field's segment
    const char* crossing;  // message when it does not
};

inline constexpr reloc_type_info reloc_types[] = {
    {"label", 0, false, false, nullptr},
    {"extern", 0, false, false, nullptr},
    {"link ", 4, false, false, nullptr},
    {"rel8link ", 1, true, true, "Byte-relative addressing crosses segment boundary."},
    {"rel16link ", 2, true, true, "Short-relative addressing crosses segment boundary."},
    {"abs16link ", 2, false, true, "Incomplete addressing crosses segment boundary."},
    {"rel32link ", 4, true, true, "Long-relative addressing crosses segment boundary."},
    {"abs24link ", 3, false, false, nullptr},
};

// Facts of a type code, or null for a code outside the table.
inline const reloc_type_info* reloc_type(std::int16_t type)
{
    return type >= 0 && type < static_cast<std::int16_t>(std::size(reloc_types)) ? &reloc_types[type] : nullptr;
}
