// Identifiers (names to dense numbers) and linking.
#pragma once

#include "line_number.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct assembly_run;
struct code_object;

extern const std::uint32_t hash_sizes[17];

std::uint32_t hash_string(const char* str);
std::uint32_t lookup_label(code_object* obj, const char* key);
// The same, for a key of `length` bytes before its NUL, as the tokenizer
// hands out an identifier.
std::uint32_t lookup_label(code_object* obj, const char* key, std::size_t length);
std::uint32_t read_label(assembly_run& run);
const char* lookup_label_string(const code_object* obj, std::uint32_t label);
std::uint32_t num_labels(const code_object* obj);
// Frees the table's slots, keeping the names; a later look-up makes them again.
void release_identifier_slots(code_object* obj);
std::int32_t relocate(assembly_run& run);

// Where an identifier ends up, as the resolver finds it.
struct label_location {
    std::uint32_t segment = UINT32_MAX;  // all bits set: not defined
    std::uint32_t offset = 0;
    std::int16_t flags = 0;
    bool external = false;
};
// One entry per identifier number; a later definition replaces an earlier one.
std::vector<label_location> locate_identifiers(const code_object* obj);
// The source line of each identifier's definition, 0 where there is none.
std::vector<line_number> definition_lines(const code_object* obj);
