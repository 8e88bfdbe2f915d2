// Identifier table (names to dense numbers) and the resolver that patches
// every reserved field once the whole source has been read.
#include "label.h"
#include "notes.h"
#include "run.h"

#include "instruction_table.h"
#include "reloc_types.h"
#include "keyed_hash.h"
#include "safe_text.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

const std::uint32_t hash_sizes[17] = {13,    31,    61,    127,    251,    509,    1021,   2053,   4094,
                                      8191,  16381, 32771, 65521, 131071, 262139, 524287, 1048576};

std::uint32_t hash_string(const char* str)
{
    std::uint32_t h = 0;
    for (const char* p = str; *p != '\0'; ++p) {
        // Bytes count as signed: 0x80..0xFF enter as -128..-1.
        auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        std::uint32_t t = (h << 1) ^ v;
        h = t ^ (t >> 20);
    }
    return h;
}

table_key random_hash_key()
{
    try {
        std::random_device device;
        auto draw = [&] { return (std::uint64_t(device()) << 32) | device(); };
        table_key key;
        key.k0 = draw();
        key.k1 = draw();
        return key;
    } catch (const std::exception&) {
        // No random source (a bare container): the clock and where the stack
        // lies still keep a source from knowing the key in advance.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        int here = 0;
        return {now ^ 0x9e3779b97f4a7c15u, reinterpret_cast<std::uintptr_t>(&here) ^ now * 0xbf58476d1ce4e5b9u};
    }
}

namespace {

// Where a name's probe starts, and its first test. hash_string keeps only a
// few bits of short names, and any hash fixed in advance lets a source pick
// names that all start their probes in one corner of the table, which makes
// entering them quadratic; a hash keyed per table does not.
std::uint32_t mix_hash_of(const table_key& key, const char* str, std::size_t length)
{
    return static_cast<std::uint32_t>(siphash<1, 3>(key, str, length));
}

// The same for a name not yet measured: its length comes back too, for the
// copy of a new name.
std::uint32_t mix_hash(const table_key& key, const char* str, std::size_t& length)
{
    length = std::strlen(str);
    return mix_hash_of(key, str, length);
}

constexpr std::size_t recent_size = 1 << 14;

std::uint32_t next_capacity(std::uint32_t alloc)
{
    for (std::uint32_t size : hash_sizes)
        if (size > alloc)
            return size;
    // Past the fixed list the table keeps doubling.
    if (alloc > (UINT32_MAX - 1) / 2)
        fatal("Out of memory!");
    return alloc * 2 + 1;
}

// Slots keep only a few bits of each hash, so the table is made again from
// the names, in number order; the old slots go first, so that the two never
// take room together.
void place_names(code_object* obj, std::uint32_t capacity)
{
    identifier_table& t = obj->ident_hash;
    t.slots.resize(0);
    t.slots.resize(capacity);
    std::fill(t.slots.begin(), t.slots.end(), identifier_slot{});
    t.number_bits = static_cast<unsigned>(std::bit_width(capacity));
    t.number_mask = static_cast<std::uint32_t>((std::uint64_t{1} << t.number_bits) - 1);
    obj->ident_alloc = capacity;
    // A name's slot is placed some names after its hash is made and its slot
    // asked for, so that the cache misses of a large table overlap.
    constexpr std::uint32_t ahead = 16;
    std::uint32_t mixes[ahead];
    std::size_t length = 0;
    const std::uint32_t count = obj->ident_num;
    for (std::uint32_t next = 0; next < count + ahead; ++next) {
        // The name `ahead` before this one takes its slot, then this one's
        // hash takes its place in `mixes`.
        if (next >= ahead) {
            const std::uint32_t number = next - ahead;
            const std::uint32_t mix = mixes[number % ahead];
            std::uint32_t i = probe_start(mix, capacity);
            while (t.held(t.slots[i]) != 0)
                i = i + 1 == capacity ? 0 : i + 1;
            t.slots[i] = t.slot_for(mix, number);
        }
        if (next < count) {
            const std::uint32_t mix = mix_hash(t.key, t.name_of(next), length);
            mixes[next % ahead] = mix;
            __builtin_prefetch(&t.slots[probe_start(mix, capacity)], 1);
        }
    }
}

// A first table, or one made again after the resolver released it: the
// capacity that growth would have reached.
void open_table(code_object* obj)
{
    identifier_table& t = obj->ident_hash;
    if (obj->ident_num == 0)
        t.key = random_hash_key();
    std::uint32_t capacity = hash_sizes[0];
    while (std::uint64_t(obj->ident_num) * 2 >= capacity)
        capacity = next_capacity(capacity);
    place_names(obj, capacity);
    t.recent.assign(recent_size, {});
}

// Appends a name to the arena; the arena and the index grow by doubling.
std::uint32_t store_name(identifier_table& t, const char* key, std::size_t length, std::uint32_t number)
{
    const std::size_t at = t.text_size;
    if (at + length + 1 > UINT32_MAX)
        fatal("Out of memory!");
    if (at + length + 1 > t.text.size()) {
        std::size_t room = t.text.size() == 0 ? 4096 : t.text.size();
        while (room < at + length + 1)
            room *= 2;
        t.text.resize(room);
    }
    std::memcpy(t.text.data() + at, key, length + 1);
    t.text_size = at + length + 1;
    const std::uint32_t block = number / identifier_table::names_a_block;
    if (number % identifier_table::names_a_block == 0) {
        if (block >= t.name_block.size())
            t.name_block.resize(t.name_block.size() == 0 ? 16 : t.name_block.size() * 2);
        t.name_block[block] = static_cast<std::uint32_t>(at);
    }
    if (number >= t.name_step.size())
        t.name_step.resize(t.name_step.size() == 0 ? 1024 : t.name_step.size() * 2);
    const std::size_t step = at - t.name_block[block];
    if (step < identifier_table::far_step) {
        t.name_step[number] = static_cast<std::uint16_t>(step);
    } else {
        t.name_step[number] = identifier_table::far_step;
        t.far_names.push_back({number, static_cast<std::uint32_t>(at)});
    }
    return static_cast<std::uint32_t>(at);
}

}  // namespace

identifier_info identifier_table::iterator::operator*() const
{
    const std::uint32_t held = table_->held(table_->slots[i_]);
    if (held == 0)
        return {};
    const char* name = table_->name_of(held - 1);
    return {hash_string(name), {name}, held - 1};
}

std::size_t identifier_table::far_name_at(std::uint32_t number) const
{
    const auto far = std::lower_bound(far_names.begin(), far_names.end(), number,
                                      [](const far_name& f, std::uint32_t n) { return f.number < n; });
    return far->at;
}

std::uint32_t identifier_table::mix_of(const char* name) const
{
    std::size_t length = 0;
    return mix_hash(key, name, length);
}

std::uint32_t lookup_label(code_object* obj, const char* key) { return lookup_label(obj, key, std::strlen(key)); }

std::uint32_t lookup_label(code_object* obj, const char* key, std::size_t length)
{
    identifier_table& t = obj->ident_hash;
    if (obj->ident_alloc == 0)
        open_table(obj);
    const std::uint32_t mix = mix_hash_of(t.key, key, length);
    recent_name& recent = t.recent[mix & (recent_size - 1)];
    if (recent.mix == mix && recent.number != 0 && std::strcmp(t.name_of(recent.number - 1), key) == 0)
        return recent.number - 1;

    const std::uint32_t capacity = obj->ident_alloc;
    identifier_slot* const slots = t.slots.data();
    const std::uint32_t tag = t.tag(mix);
    std::uint32_t i = probe_start(mix, capacity);
    for (;;) {
        const identifier_slot slot = slots[i];
        const std::uint32_t held = t.held(slot);
        if (held == 0)
            break;
        if (t.may_hold(slot, tag) && std::strcmp(t.name_of(held - 1), key) == 0) {
            recent = {mix, held};
            return held - 1;
        }
        i = i + 1 == capacity ? 0 : i + 1;
    }

    const std::uint32_t number = obj->ident_num;
    if (number == max_identifiers)
        fatal("Too many identifiers: a source may have at most %u.", max_identifiers);
    store_name(t, key, length, number);
    slots[i] = t.slot_for(mix, number);
    recent = {mix, number + 1};
    ++obj->ident_num;
    if (std::uint64_t(obj->ident_num) * 2 >= capacity)
        place_names(obj, next_capacity(capacity));
    return number;
}

namespace {

// The slots' room, taken from the table, which a later look-up makes again.
grow_array<identifier_slot> take_identifier_slots(code_object* obj)
{
    identifier_table& t = obj->ident_hash;
    std::vector<recent_name>().swap(t.recent);
    obj->ident_alloc = 0;
    return std::move(t.slots);
}

}  // namespace

void release_identifier_slots(code_object* obj) { take_identifier_slots(obj); }

std::uint32_t read_label(assembly_run& run)
{
    const int kind = get_token(run);
    run.statement.field_column = run.tok.token_column;
    if (kind == TOKEN_IDENTIFIER)
        return lookup_label(run.obj.get(), token_string(run.tok), run.tok.token_length);
    error(run, "Identifier expected.");
    operand_note(run, kind);
    return 0;
}

const char* lookup_label_string(const code_object* obj, std::uint32_t label)
{
    return label < obj->ident_num ? obj->ident_hash.name_of(label) : nullptr;
}

std::uint32_t num_labels(const code_object* obj) { return obj->ident_num; }

// ---- resolver -------------------------------------------------------------

namespace {

// Every definition in segment order, then list order, so that a later one
// replaces an earlier one.
template <typename Define>
void for_each_definition(const code_object* obj, Define define)
{
    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        const segment& seg = *obj->data[i];
        const record_range records = records_of(seg);
        for (auto r = records.begin(); r != records.end(); ++r) {
            const relocation_data rec = *r;
            if (rec.identifier < obj->ident_num && (rec.type == reloc::label || rec.type == reloc::extern_))
                define(i, r.index(), rec);
        }
    }
}

// Where the definition `rec`, a record of segment `seg`, puts its identifier.
label_location location_of(std::uint32_t seg, const relocation_data& rec)
{
    if (rec.type == reloc::label)
        return {seg, rec.offset, rec.flags, false};
    return {0, static_cast<std::uint32_t>(rec.target_offset), rec.flags, true};
}

}  // namespace

std::vector<label_location> locate_identifiers(const code_object* obj)
{
    std::vector<label_location> where(num_labels(obj));
    for_each_definition(obj, [&](std::uint32_t i, std::uint32_t, const relocation_data& rec) {
        where[rec.identifier] = location_of(i, rec);
    });
    return where;
}

std::vector<line_number> definition_lines(const code_object* obj)
{
    std::vector<line_number> lines(num_labels(obj), 0);
    std::uint32_t seg_index = UINT32_MAX;
    std::optional<position_cursor> positions;
    for_each_definition(obj, [&](std::uint32_t i, std::uint32_t r, const relocation_data& rec) {
        if (i != seg_index)
            positions.emplace(*obj->data[seg_index = i]);
        lines[rec.identifier] = positions->at(r).line;
    });
    return lines;
}

namespace {

// Where each identifier is defined, 8 bytes an identifier, so that the table
// fits the room of the slots (more than two an identifier, 4 bytes each)
// that found the names. A label's segment, offset and flags are kept whole;
// any other definition (an external, a label whose offset needs more than 16
// bits) is kept apart, in a list that the entry points into.
class definition_table {
public:
    definition_table(const code_object* obj, grow_array<identifier_slot> room)
    {
        const std::uint32_t count = num_labels(obj);
        if (room.size() * sizeof(identifier_slot) >= std::size_t{count} * sizeof(entry))
            entries_ = std::move(room).reuse_as<entry>(count);
        else
            entries_.resize(count);
        for (entry& e : entries_)
            e = {undefined, 0};
        for_each_definition(obj, [&](std::uint32_t i, std::uint32_t, const relocation_data& rec) {
            if (entries_[rec.identifier].segment != undefined) {
                if (repeated_.empty())
                    repeated_.resize(count);
                repeated_[rec.identifier] = true;
            }
            if (rec.type == reloc::label && rec.offset <= 0xFFFF && i < apart) {
                entries_[rec.identifier] = {i, rec.offset | std::uint32_t{static_cast<std::uint16_t>(rec.flags)} << 16};
            } else {
                if (others_.size() >= apart)
                    fatal("Out of memory!");  // 2^31 definitions cannot be held anyway
                entries_[rec.identifier] = {apart, static_cast<std::uint32_t>(others_.size())};
                others_.push_back(location_of(i, rec));
            }
        });
    }

    label_location operator[](std::uint32_t label) const
    {
        if (label >= entries_.size())
            return {};
        const entry e = entries_[label];
        if (e.segment < apart)
            return {e.segment, e.word & 0xFFFF, static_cast<std::int16_t>(e.word >> 16), false};
        if (e.segment == undefined)
            return {};
        return others_[e.word];
    }

    // A bit an identifier, set where it is defined more than once; empty
    // when none is.
    const std::vector<bool>& repeated() const { return repeated_; }

private:
    // `segment` below `apart`: a label, `word` its offset and flags;
    // `apart`: the definition is others_[word]; all bits set: not defined.
    struct entry {
        std::uint32_t segment;
        std::uint32_t word;
    };
    static constexpr std::uint32_t apart = std::uint32_t{1} << 31;
    static constexpr std::uint32_t undefined = UINT32_MAX;

    grow_array<entry> entries_;
    std::vector<label_location> others_;
    std::vector<bool> repeated_;
};

// A name as messages show it, control characters escaped.
std::string name_of(const code_object* obj, std::uint32_t label)
{
    const char* name = lookup_label_string(obj, label);
    return name ? ostrel::printable(name) : std::string();
}

// The identifier that made a record, where it stands in the source.
source_place record_place(const code_object* obj, const relocation_data& rec, source_position at)
{
    const char* name = lookup_label_string(obj, rec.identifier);
    const std::size_t length = name ? std::strlen(name) : 0;
    const std::uint64_t end = std::uint64_t{at.column} + length;
    return {at.line, at.column, at.line, end < UINT32_MAX ? static_cast<std::uint32_t>(end) : UINT32_MAX};
}

// The statement that made a field, found again from its record: `.link` is
// the only maker of link fields, and an instruction's field follows its opcode.
const char* field_maker(const segment& seg, const relocation_data& rec)
{
    if (rec.type == reloc::link)
        return ".link";
    if (rec.offset == 0 || rec.offset > seg.size)
        return nullptr;
    const std::uint8_t opcode = seg.data[rec.offset - 1];
    if (!makes_field(opcode, rec.type))
        return nullptr;
    return instruction_table[opcode].mnemonic;
}

// What one run of the resolver keeps besides the fields it patches.
struct resolver {
    assembly_run& run;
    const code_object* obj;
    // Lines of the definitions, for notes only: found at the first note, so
    // that linking without messages never holds them.
    std::vector<line_number> note_lines;
    bool note_lines_found = false;
    // Positions of the records of the segment being linked, read as far as
    // the last note needed, so that a note for every field reads each once.
    std::uint32_t positions_of = UINT32_MAX;
    std::optional<position_cursor> positions;
};

// A field being linked: its segment, its place in the segment's list and its record.
struct field_at {
    std::uint32_t segment;
    std::uint32_t index;
    relocation_data rec;
};

source_position field_position(resolver& res, const field_at& f)
{
    if (res.positions_of != f.segment) {
        res.positions.emplace(*res.obj->data[f.segment]);
        res.positions_of = f.segment;
    }
    return res.positions->at(f.index);
}

source_place field_place(resolver& res, const field_at& f) { return record_place(res.obj, f.rec, field_position(res, f)); }

line_number definition_line(resolver& res, std::uint32_t label)
{
    if (!res.note_lines_found) {
        res.note_lines = definition_lines(res.obj);
        res.note_lines_found = true;
    }
    return label < res.note_lines.size() ? res.note_lines[label] : 0;
}

// Where the field came from and where its identifier is, after a message.
void field_note(resolver& res, const field_at& f, const label_location& loc)
{
    const code_object* obj = res.obj;
    const relocation_data& rec = f.rec;
    const std::uint32_t seg_index = f.segment;
    const line_number line = field_position(res, f).line;
    const std::string shown = name_of(obj, rec.identifier);
    const char* name = shown.c_str();
    std::string field;
    if (const char* maker = field_maker(*obj->data[seg_index], rec)) {
        field = std::string("the field of \"") + maker + " " + name + "\"";
    } else {
        const reloc_type_info* info = reloc_type(rec.type);
        std::string word = info ? info->word : "relocation";
        while (!word.empty() && word.back() == ' ')
            word.pop_back();
        field = "the " + word + " field for " + name;
    }
    if (loc.segment == UINT32_MAX)
        note(res.run,
             "%s at line %" PRIu64 " is in segment %u; %s is not defined anywhere (define it with .export or declare it "
             "with .extern)",
             field.c_str(), line, seg_index, name);
    else if (loc.external)
        note(res.run,
             "%s at line %" PRIu64 " is in segment %u; %s is declared external at line %" PRIu64
             ", which counts as segment 0",
             field.c_str(), line, seg_index, name, definition_line(res, rec.identifier));
    else
        note(res.run, "%s at line %" PRIu64 " is in segment %u; %s is defined at line %" PRIu64 ", in segment %u",
             field.c_str(), line, seg_index, name, definition_line(res, rec.identifier), loc.segment);
}

// The 8-bit segment byte and the 16-bit word cannot carry every value; say so
// rather than point somewhere else without a word.
void check_segment_byte(resolver& res, const field_at& f, const label_location& loc)
{
    if (loc.segment != UINT32_MAX && loc.segment > 255) {
        error_at(res.run, field_place(res, f), "Segment number too large for reference to %s.",
                 name_of(res.obj, f.rec.identifier).c_str());
        field_note(res, f, loc);
    }
}

void check_word(resolver& res, const field_at& f, const label_location& loc, std::int64_t value)
{
    if (loc.segment != UINT32_MAX && (value < 0 || value > 0xFFFF)) {
        error_at(res.run, field_place(res, f), "Offset too large for reference to %s.",
                 name_of(res.obj, f.rec.identifier).c_str());
        field_note(res, f, loc);
    }
}

}  // namespace

namespace {

const char* definition_kind(std::uint8_t type) { return type == reloc::label ? "exported" : "declared external"; }

// A name given a place twice is most likely a slip; the resolver takes the
// later definition, so the warning says which one that is. The table of
// definitions finds the repeated names, a bit a name, so that a program of
// many names costs no more than that; only repeated names keep their
// earlier definition here.
void warn_repeated_definitions(assembly_run& run, const code_object* obj, const std::vector<bool>& repeated)
{
    if (repeated.empty())
        return;
    struct definition {
        std::uint8_t type = 0;
        line_number line = 0;  // 0: none yet
    };
    std::unordered_map<std::uint32_t, definition> previous;
    std::uint32_t seg_index = UINT32_MAX;
    std::optional<position_cursor> positions;
    for_each_definition(obj, [&](std::uint32_t i, std::uint32_t r, const relocation_data& rec) {
        if (!repeated[rec.identifier])
            return;
        if (i != seg_index)
            positions.emplace(*obj->data[seg_index = i]);
        const source_position at = positions->at(r);
        const line_number line = at.line;
        definition& before = previous[rec.identifier];
        if (before.line != 0)
            line_warning(run, record_place(obj, rec, at), "%s is %s here and was %s at line %" PRIu64 "; the definition here is used.",
                         name_of(obj, rec.identifier).c_str(), definition_kind(rec.type), definition_kind(before.type),
                         before.line);
        before = {rec.type, line};
    });
}

}  // namespace

std::int32_t relocate(assembly_run& run)
{
    code_object* obj = run.obj.get();
    const target_settings& target = run.target;
    // The names stay for messages; the table that found them makes room for
    // the resolver's own.
    grow_array<identifier_slot> room = take_identifier_slots(obj);
    const definition_table where(obj, std::move(room));
    warn_repeated_definitions(run, obj, where.repeated());
    resolver res{run, obj, {}, false, UINT32_MAX, std::nullopt};
    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        segment& seg = *obj->data[i];
        const record_range records = records_of(seg);
        for (auto r = records.begin(); r != records.end(); ++r) {
            const field_at f{i, r.index(), *r};
            const relocation_data& rec = f.rec;
            if (rec.type < reloc::link)
                continue;
            const label_location loc = where[rec.identifier];
            if (loc.segment == UINT32_MAX) {
                error_at(run, field_place(res, f), "Undefined external symbol: %s", name_of(obj, rec.identifier).c_str());
                field_note(res, f, loc);
            }
            const reloc_type_info* info = reloc_type(rec.type);
            if (!info)
                continue;

            const std::uint32_t p = rec.offset;
            if (p > seg.size || seg.size - p < info->width)
                continue;  // cannot happen for records made by the emitters
            if (info->same_segment && loc.segment != i) {
                error_at(run, field_place(res, f), "%s", info->crossing);
                field_note(res, f, loc);
                continue;  // the field keeps its zero bytes
            }
            std::uint8_t* field = seg.data.data() + p;
            const std::int32_t a = rec.target_offset;
            // An external's offset is the source's signed number.
            const std::int64_t value = std::int64_t(static_cast<std::int32_t>(loc.offset)) + a;
            const std::uint32_t sum = loc.offset + static_cast<std::uint32_t>(a);
            switch (rec.type) {
            case reloc::link:
                check_segment_byte(res, f, loc);
                check_word(res, f, loc, value);
                field[0] = static_cast<std::uint8_t>(loc.flags);
                field[1] = static_cast<std::uint8_t>(loc.segment);
                fill_word(target, field + 2, static_cast<std::uint16_t>(sum));
                break;
            case reloc::abs24link:
                check_word(res, f, loc, value);
                check_segment_byte(res, f, loc);
                fill_word(target, field, static_cast<std::uint16_t>(sum));
                field[2] = static_cast<std::uint8_t>(loc.segment);
                break;
            default: {
                // A field of its width holding an offset or a distance.
                if (!info->relative)
                    check_word(res, f, loc, value);
                const std::uint32_t v = info->relative ? sum - p : sum;
                if (info->width == 1)
                    field[0] = static_cast<std::uint8_t>(v);
                else if (info->width == 2)
                    fill_word(target, field, static_cast<std::uint16_t>(v));
                else
                    fill_long(target, field, v);
                break;
            }
            }
        }
    }
    return 1;
}
