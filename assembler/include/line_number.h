// Source line numbers, as the tokenizer counts them and records keep them.
#pragma once

#include <cstdint>

// Source lines: 64 bits, so that no source of any length wraps the count.
using line_number = std::uint64_t;
