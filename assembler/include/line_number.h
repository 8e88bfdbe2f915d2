// Source line numbers and positions, as the tokenizer counts them and records keep them.
#pragma once

#include <cstdint>

// Source lines: 64 bits, so that no source of any length wraps the count.
using line_number = std::uint64_t;

// Where a statement's token stands, for messages.
struct source_position {
    line_number line = 0;
    std::uint32_t column = 0;  // of its first byte, from 1; 0 where not known
};
