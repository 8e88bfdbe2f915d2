// Target settings: what -f chose, and what the emitters and writers read.
#pragma once

#include "output_layout.h"

#include <cstdint>

struct assembly_run;

enum : std::int32_t { ENDIAN_BIG = 0, ENDIAN_LITTLE = 1 };

// The eight settings of the target.
struct target_settings {
    container output_format = container::raw;
    std::int32_t target_endianness = ENDIAN_BIG;
    std::int32_t host_endianness = ENDIAN_BIG;  // found by check_endianness
    std::int32_t target_max_size = static_cast<std::int32_t>(default_max_size);
    std::int32_t short_alignment = 2;
    std::int32_t long_alignment = 2;
    std::int32_t reference_alignment = 2;
    std::int32_t reference_size = 4;
};

// Finds the host's byte order.
void check_endianness(target_settings& target);
// Applies one -f keyword; a word that names no target is ignored with a warning.
void set_output_format(assembly_run& run, const char* format);
// Whether the selected format builds its file names from the -o name.
bool output_needs_name(const target_settings& target);
