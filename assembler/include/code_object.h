// The code object: segments of bytes and their relocation records, the
// identifier table, and the emitters that fill them while statements are read.
#pragma once

#include "grow_array.h"
#include "keyed_hash.h"
#include "line_number.h"
#include "reloc_types.h"

#include <cstdint>
#include <memory>
#include <vector>

struct assembly_run;

// 24 bytes, three of them a label in a typical program: the source line of
// the statement that made the record (for messages) is kept in 40 bits, the
// high ones beside the type, which lets no source that can be read overflow
// it; a line past 2^40 (a source of over a terabyte) is named as 2^40 - 1.
// The column is that of the identifier the record names, for messages.
struct relocation_data {
    std::uint8_t type = 0;
    std::uint8_t line_high = 0;
    std::int16_t flags = 0;
    std::uint32_t identifier = 0;
    std::uint32_t offset = 0;
    std::int32_t target_offset = 0;
    std::uint32_t line_low = 0;
    std::uint32_t column_ = 0;

    std::uint32_t column() const { return column_; }
    void set_column(std::uint32_t c) { column_ = c; }
    line_number line() const { return line_number{line_high} << 32 | line_low; }
    void set_line(line_number n)
    {
        constexpr line_number most = (line_number{1} << 40) - 1;
        n = n < most ? n : most;
        line_high = static_cast<std::uint8_t>(n >> 32);
        line_low = static_cast<std::uint32_t>(n);
    }
};
static_assert(sizeof(relocation_data) == 24);

struct segment {
    std::uint32_t size = 0;
    std::uint32_t alloc = 0;
    std::uint32_t last_splitpoint = 0;
    std::uint32_t last_reloc_split = 0;
    grow_array<std::uint8_t> data;         // room for `alloc` bytes
    grow_array<relocation_data> labels;    // room for `labels_alloc` records
    std::uint32_t num_labels = 0;
    std::uint32_t labels_alloc = 0;
    std::uint32_t tail_segment = UINT32_MAX;
    // Source lines where the segment's bytes begin and of its last split point.
    line_number start_line = 1;
    line_number splitpoint_line = 0;
};

// One slot of the identifier table: 8 bytes, so that a probe is one load and
// the table of a large program stays within reach of the cache.
struct identifier_slot {
    // The table's keyed hash of the name: where its probe starts, and the
    // test that spares nearly every comparison of names.
    std::uint32_t mix = 0;
    std::uint32_t number = 0;  // identifier number + 1; 0 in an empty slot
};

// A slot as the table's rules describe it, made on demand from the compact
// slot and the name it leads to.
struct identifier_info {
    struct name {
        const char* text = nullptr;
        const char* get() const { return text; }
        explicit operator bool() const { return text != nullptr; }
    };
    std::uint32_t hash_key = 0;  // hash_string of the name
    name key;                    // none in an empty slot
    std::uint32_t value = 0;
};

// The identifier table: compact slots, and every name once, in one arena, in
// order of first use.
class identifier_table {
public:
    class iterator {
    public:
        iterator(const identifier_table* table, std::size_t i) : table_(table), i_(i) {}
        identifier_info operator*() const;
        iterator& operator++()
        {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& other) const { return i_ == other.i_; }

    private:
        const identifier_table* table_;
        std::size_t i_;
    };

    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, slots.size()}; }
    std::size_t size() const { return slots.size(); }
    const char* name_of(std::uint32_t number) const { return text.data() + name_at[number]; }

    std::vector<identifier_slot> slots;
    table_key key;  // drawn when the table is made; numbers never depend on it
    // The names used last, by hash: most look-ups are of a name used a few
    // statements before, and these slots stay in the cache while the table,
    // once large, does not.
    std::vector<identifier_slot> recent;
    grow_array<char> text;                // the names, each ended by a NUL
    std::size_t text_size = 0;
    grow_array<std::uint32_t> name_at;    // where each identifier's name starts in text
};

struct code_object {
    std::uint32_t num_segments = 0;
    std::vector<std::unique_ptr<segment>> data;
    segment* current_seg = nullptr;
    std::uint32_t max_seg_size = 0x8000;
    std::uint32_t ident_num = 0;
    std::uint32_t ident_alloc = 0;
    identifier_table ident_hash;
};

std::unique_ptr<code_object> code_object_new();
void code_object_segment_size(code_object* obj, std::int32_t max_size);
std::unique_ptr<segment> segment_new();
std::unique_ptr<segment> segment_new_from(const segment& from);

void write_byte(assembly_run& run, std::uint8_t byte);
void write_relocation(code_object* obj, const relocation_data& relocation);
void write_splitpoint(assembly_run& run);
void split_current_seg(assembly_run& run);

// emitters
void write_label(assembly_run& run, std::int32_t label, std::int16_t flags);
void write_extern(assembly_run& run, std::int32_t label, std::int32_t flags, std::int32_t offset);
void write_reference(assembly_run& run, std::int32_t label, std::int32_t dest_off);
void write_rel_byte(assembly_run& run, std::int32_t label, std::int32_t dest_off);
void write_rel_short(assembly_run& run, std::int32_t label, std::int32_t dest_off);
void write_abs_short(assembly_run& run, std::int32_t label, std::int32_t dest_off);
void write_rel_long(assembly_run& run, std::int32_t label, std::int32_t dest_off);
void write_abs_3byte(assembly_run& run, std::int32_t label, std::int32_t dest_off);
void write_alignment(assembly_run& run, std::int32_t alignment, std::int32_t pad_char, std::int32_t offset);
void write_data(assembly_run& run, const void* data, std::uint32_t length);
void write_short(assembly_run& run, std::int16_t data);
void write_long(assembly_run& run, std::int32_t data);
