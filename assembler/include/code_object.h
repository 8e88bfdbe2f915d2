// The code object: segments of bytes and their relocation records, the
// identifier table, and the emitters that fill them while statements are read.
#pragma once

#include "grow_array.h"
#include "keyed_hash.h"
#include "line_number.h"
#include "reloc_types.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

struct assembly_run;

// The most identifiers a source may have: a record keeps the number in 29
// bits beside its type.
inline constexpr std::uint32_t max_identifiers = std::uint32_t{1} << 29;

// A relocation record whole, as the emitters make it and its readers see it.
struct relocation_data {
    std::uint8_t type = 0;
    std::int16_t flags = 0;
    std::uint32_t identifier = 0;
    std::uint32_t offset = 0;
    std::int32_t target_offset = 0;
};

// A segment's records as it keeps them, one entry each in record order: a
// byte with the type (bits 5 to 7), the identifier's length in bytes less one
// (bits 3 and 4) and the offset's step from the record before (bits 0 to 2:
// 0 to 6, or 7 when the step follows as a zigzag varint), then the
// identifier, its lowest byte first. Records of one statement, or of nearby
// ones, lie a few bytes apart, so an entry is 2 to 5 bytes, about 4 with
// hundreds of thousands of names. What the entries leave out (a target offset
// other than 0, flags other than 0) is in the segment's side lists, and the
// source position in its position stream. Offsets step modulo 2^32.
struct record_stream {
    grow_array<std::uint8_t> bytes;
    std::size_t size = 0;
    std::uint32_t first_base = 0;   // what the first entry's offset steps from
    std::uint32_t last_offset = 0;  // what the next entry's offset steps from
    // Where the entries after the last split point begin, and what they step from.
    std::size_t split_at = 0;
    std::uint32_t split_base = 0;
};

// The longest entry: a byte, 4 of identifier and a varint of 5.
inline constexpr std::size_t longest_record_entry = 10;
inline constexpr unsigned record_step_follows = 7;
// The stream's room goes on this far past its last entry, so that an
// identifier of any length is read with one 4-byte load.
inline constexpr std::size_t record_slack = 3;

// The entry at `at`, which the encoder made, read into `r` (type,
// identifier, offset stepped from `offset`); `at` and `offset` move past it.
// The offset of an entry whose step follows as a varint at `at`, from the
// offset `last` of the record before.
std::uint32_t record_offset_varint(const std::uint8_t* bytes, std::size_t& at, std::uint32_t last);
inline void read_record_entry(const std::uint8_t* bytes, std::size_t& at, std::uint32_t& offset, relocation_data& r)
{
    const std::uint8_t first = bytes[at];
    const unsigned length = (first >> 3 & 3u) + 1;
    std::uint32_t word;
    std::memcpy(&word, bytes + at + 1, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    const std::uint32_t identifier = word & (UINT32_MAX >> (8 * (4 - length)));
    at += 1 + length;
    const unsigned step = first & 7u;
    offset = step != record_step_follows ? offset + step : record_offset_varint(bytes, at, offset);
    r.type = static_cast<std::uint8_t>(first >> 5);
    r.identifier = identifier;
    r.offset = offset;
}

// The target offset of a record whose target offset is not 0.
struct wide_relocation {
    std::uint32_t index;  // of the record in its segment
    std::int32_t target_offset;
};

// The flags of a definition whose flags are not 0. Field records never have
// any, and most definitions none either.
struct record_flags {
    std::uint32_t index;  // of the record in its segment
    std::int16_t flags;
};

// The source positions of a segment's records, one entry a record: a byte
// for a record 0 to 3 lines after the one before at a column below 32, else
// the column and the line's difference from the record before as varints
// (records.cpp has the layout); about 1 byte a record. Only messages and the
// listing read them, with a position_cursor.
struct position_stream {
    grow_array<std::uint8_t> bytes;
    std::size_t size = 0;
    line_number first_base = 0;  // what the first entry's line counts from
    line_number last_line = 0;   // what the next entry's line counts from
    // Where the entries after the last split point begin, and what they count from.
    std::size_t split_at = 0;
    line_number split_base = 0;
};

// What only a segment with records needs, apart, so that the many small
// segments of a program cut fine pay one pointer for it.
struct record_extras {
    record_stream records;
    std::vector<wide_relocation> wide;  // in record order
    std::vector<record_flags> flagged;  // in record order
    position_stream positions;
};

struct segment {
    std::uint32_t size = 0;
    std::uint32_t alloc = 0;
    std::uint32_t last_splitpoint = 0;
    std::uint32_t last_reloc_split = 0;
    grow_array<std::uint8_t> data;           // room for `alloc` bytes
    std::uint32_t num_labels = 0;            // records, in extras
    // Room the list of records has, counted in records as the list would
    // grow if each took the same room: 8, then doubling. The entries
    // themselves take the room they need.
    std::uint32_t labels_alloc = 0;
    std::unique_ptr<record_extras> extras;   // made with the first record
    std::uint32_t tail_segment = UINT32_MAX;
    // Source lines where the segment's bytes begin and of its last split point.
    line_number start_line = 1;
    line_number splitpoint_line = 0;
};

// Record `index` of `seg`, whole, read from the first: for a single record.
// Reading them all in order is done with records_of.
relocation_data record_at(const segment& seg, std::uint32_t index);

// A segment's records whole, in order. The iterator keeps what it reads
// from, so that a loop writing elsewhere need not read it again.
class record_range {
public:
    class iterator {
    public:
        const relocation_data& operator*() const { return current_; }
        const relocation_data* operator->() const { return &current_; }
        iterator& operator++()
        {
            wide_ += on(wide_, wide_end_);
            flagged_ += on(flagged_, flagged_end_);
            ++index_;
            read();
            return *this;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }
        std::uint32_t index() const { return index_; }

    private:
        friend class record_range;

        // At the first record, or at the end.
        iterator(const segment* seg, bool at_end) : index_(at_end ? seg->num_labels : 0), count_(seg->num_labels)
        {
            if (const record_extras* extras = seg->extras.get()) {
                bytes_ = extras->records.bytes.data();
                offset_ = extras->records.first_base;
                wide_ = extras->wide.data();
                wide_end_ = wide_ + extras->wide.size();
                flagged_ = extras->flagged.data();
                flagged_end_ = flagged_ + extras->flagged.size();
            }
            read();
        }

        template <typename Entry>
        bool on(const Entry* side, const Entry* end) const
        {
            return side != end && side->index == index_;
        }

        void read()
        {
            if (index_ >= count_)
                return;
            read_record_entry(bytes_, at_, offset_, current_);
            current_.target_offset = on(wide_, wide_end_) ? wide_->target_offset : 0;
            current_.flags = on(flagged_, flagged_end_) ? flagged_->flags : std::int16_t{0};
        }

        std::uint32_t index_;
        std::uint32_t count_;
        const std::uint8_t* bytes_ = nullptr;
        std::size_t at_ = 0;        // the entry after the current one
        std::uint32_t offset_ = 0;  // the current record's offset
        // The first entry of each side list at or after index_, and their ends.
        const wide_relocation* wide_ = nullptr;
        const wide_relocation* wide_end_ = nullptr;
        const record_flags* flagged_ = nullptr;
        const record_flags* flagged_end_ = nullptr;
        relocation_data current_;
    };

    explicit record_range(const segment& seg) : seg_(&seg) {}
    iterator begin() const { return iterator(seg_, false); }
    iterator end() const { return iterator(seg_, true); }

private:
    const segment* seg_;
};
inline record_range records_of(const segment& seg) { return record_range(seg); }

// Reads a segment's record positions forward; a record before the last one
// read starts it again from the first.
class position_cursor {
public:
    explicit position_cursor(const segment& seg)
        : seg_(&seg), line_(seg.extras ? seg.extras->positions.first_base : 0)
    {
    }
    source_position at(std::uint32_t index);

private:
    const segment* seg_;
    std::size_t byte_ = 0;
    std::uint32_t read_ = 0;  // entries decoded
    line_number line_;
    std::uint32_t column_ = 0;
};

// Where the statement that made record `index` of `seg` stands.
source_position record_position(const segment& seg, std::uint32_t index);

// One slot of the identifier table: 4 bytes, the identifier number + 1 in
// the low bits that the capacity needs (0 in an empty slot) and above them
// as many bits of the name's keyed hash as are left, the test that spares
// nearly every comparison of names.
struct identifier_slot {
    std::uint32_t bits = 0;
};

// A name used lately, with its whole hash.
struct recent_name {
    std::uint32_t mix = 0;
    std::uint32_t number = 0;  // identifier number + 1; 0 in an empty entry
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
    const char* name_of(std::uint32_t number) const
    {
        const std::uint16_t step = name_step[number];
        return text.data() + (step != far_step ? std::size_t{name_block[number / names_a_block]} + step
                                               : far_name_at(number));
    }

    // A slot's number + 1, 0 when empty; the part of a name's hash that a
    // slot holding it keeps (moved up past the number bits: the probe start,
    // taken from the high bits, already stands for those).
    std::uint32_t held(identifier_slot slot) const { return slot.bits & number_mask; }
    std::uint32_t tag(std::uint32_t mix) const { return static_cast<std::uint32_t>(std::uint64_t{mix} << number_bits); }
    bool may_hold(identifier_slot slot, std::uint32_t tag) const { return (slot.bits & ~number_mask) == tag; }
    identifier_slot slot_for(std::uint32_t mix, std::uint32_t number) const { return {tag(mix) | (number + 1)}; }
    // The keyed hash of a name.
    std::uint32_t mix_of(const char* name) const;

    // None once released: the resolver keeps its table of definitions in their room.
    grow_array<identifier_slot> slots;
    unsigned number_bits = 0;            // the low bits of a slot that hold its number
    std::uint32_t number_mask = 0;
    table_key key;  // drawn when the table is made; numbers never depend on it
    // The names used last, by hash: most look-ups are of a name used a few
    // statements before, and these entries stay in the cache while the
    // table, once large, does not.
    std::vector<recent_name> recent;
    grow_array<char> text;                // the names, each ended by a NUL
    std::size_t text_size = 0;
    // Where each identifier's name starts in text: every 64th name's offset,
    // and each name's distance from that of the first of its 64, which is
    // less than 65,535 bytes but in sources of very long names; the names
    // farther off are listed with their offsets.
    static constexpr std::uint32_t names_a_block = 64;
    static constexpr std::uint16_t far_step = 0xFFFF;
    grow_array<std::uint32_t> name_block;
    grow_array<std::uint16_t> name_step;
    struct far_name {
        std::uint32_t number;
        std::uint32_t at;
    };
    std::vector<far_name> far_names;  // in number order
    std::size_t far_name_at(std::uint32_t number) const;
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
// Appends a record to the current segment; its position goes to the stream.
void write_relocation(code_object* obj, const relocation_data& relocation, source_position where);
// Moves the records after `from`'s last split point, their side entries and
// positions, into the new segment `to`, their offsets lowered by `lowered`.
void move_records_after_split(segment& from, segment& to, std::uint32_t lowered);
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
