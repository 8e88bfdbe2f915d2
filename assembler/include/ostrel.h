// Shared declarations of the Ostrel assembler: the program being built
// (code object, segments, relocation records, identifier table), the target
// settings and the functions that cross module boundaries.
#pragma once

#include "output_layout.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "grow_array.h"
#include "output_file.h"

// ---- tokens (tokenize) ----------------------------------------------------

enum : int { TOKEN_NONE = 0, TOKEN_IDENTIFIER = 1, TOKEN_INTEGER = 2, TOKEN_GROUPING = 3 };

extern int lineno;

int get_token(std::FILE* input);
namespace tokenizer_state {
extern const char* token_text;  // what token_string returns
}
// Inline: it is asked for after nearly every token.
inline const char* token_string() { return tokenizer_state::token_text; }
// True once the stream has reported its end or a read error.
bool input_ended(std::FILE* input);
// errno of the first failed read of the source, 0 when none failed.
int input_read_errno();
// Forgets the source read so far: the next get_token starts afresh on its
// stream, reading blocks of `block_size` bytes (0: the usual 64 KiB; small
// sizes are for tests, so that block ends fall everywhere). A stream other
// than the last one is noticed by itself; one opened where a closed one was,
// or the same one moved with a seek, is not: call this first.
void tokenizer_reset(std::size_t block_size = 0);
// The bytes of the current block that no token has taken yet, for a reader
// that takes whole statements in place; empty unless `input` is the stream
// being read. mark_read(n) hands the first n of them over as read; lineno
// is the caller's to keep.
struct unread_bytes {
    const char* pos;
    const char* end;
};
unread_bytes unread_block(std::FILE* input);
void mark_read(std::size_t count);

// ---- target settings (format) ---------------------------------------------

enum : std::int32_t { OUT_BINARY = 0, OUT_TEXT = 1, OUT_PALMOS = 2, OUT_NATIVE = 3, OUT_TICALC = 4 };
enum : std::int32_t { ENDIAN_BIG = 0, ENDIAN_LITTLE = 1 };

// The eight settings of the target, one record so that a reset reaches all.
struct target_settings {
    std::int32_t output_format = OUT_BINARY;
    std::int32_t target_endianness = ENDIAN_BIG;
    std::int32_t host_endianness = ENDIAN_BIG;  // found by check_endianness
    std::int32_t target_max_size = static_cast<std::int32_t>(default_max_size);
    std::int32_t short_alignment = 2;
    std::int32_t long_alignment = 2;
    std::int32_t reference_alignment = 2;
    std::int32_t reference_size = 4;
};

extern target_settings target;

// Each setting by its own name. The references are bound when compiling, so
// reading through them costs nothing.
inline std::int32_t& output_format = target.output_format;
inline std::int32_t& target_endianness = target.target_endianness;
inline std::int32_t& host_endianness = target.host_endianness;
inline std::int32_t& target_max_size = target.target_max_size;
inline std::int32_t& short_alignment = target.short_alignment;
inline std::int32_t& long_alignment = target.long_alignment;
inline std::int32_t& reference_alignment = target.reference_alignment;
inline std::int32_t& reference_size = target.reference_size;

// Applies one -f keyword; a word that names no target is ignored with a warning.
void set_output_format(const char* format);
// Puts every setting back to its value at program start (host order kept).
void reset_target_settings();
// Whether the selected format builds its file names from the -o name.
bool output_needs_name();

// ---- code object, emitters and statement dispatch (write) -----------------

#include "reloc_types.h"

struct relocation_data {
    std::int16_t type = 0;
    std::int16_t flags = 0;
    std::uint32_t identifier = 0;
    std::uint32_t offset = 0;
    std::int32_t target_offset = 0;
    std::uint32_t line = 0;  // source line of the statement that made it, for messages
};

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
    std::uint32_t start_line = 1;
    std::uint32_t splitpoint_line = 0;
};

// One slot of the identifier table: 8 bytes, so that a probe is one load and
// the table of a large program stays within reach of the cache.
struct identifier_slot {
    // A well-mixed hash of the name: where its probe starts, and the test
    // that spares nearly every comparison of names.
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
void code_object_delete(std::unique_ptr<code_object> obj);
std::unique_ptr<segment> segment_new();
std::unique_ptr<segment> segment_new_from(const segment& from);
void segment_delete(std::unique_ptr<segment> seg);

void write_byte(code_object* obj, std::uint8_t byte);
// The room at the end of the current segment that bytes may fill without
// growth or a split: where write_byte would store them without either. A
// writer that stores bytes there itself then hands take_room their number.
struct segment_room {
    std::uint8_t* begin;
    std::uint8_t* end;
};
inline segment_room free_room(code_object* obj)
{
    segment* seg = obj->current_seg;
    const std::uint32_t limit = seg->alloc < obj->max_seg_size ? seg->alloc : obj->max_seg_size;
    std::uint8_t* next = seg->data.data() + seg->size;
    return {next, next + (seg->size < limit ? limit - seg->size : 0)};
}
inline void take_room(code_object* obj, std::uint32_t used) { obj->current_seg->size += used; }
void write_relocation(code_object* obj, const relocation_data& relocation);
void write_splitpoint(code_object* obj);
void split_current_seg(code_object* obj);

// emitters
void write_label(code_object* obj, std::int32_t label, std::int16_t flags);
void write_extern(code_object* obj, std::int32_t label, std::int32_t flags, std::int32_t offset);
void write_reference(code_object* obj, std::int32_t label, std::int32_t dest_off);
void write_rel_byte(code_object* obj, std::int32_t label, std::int32_t dest_off);
void write_rel_short(code_object* obj, std::int32_t label, std::int32_t dest_off);
void write_abs_short(code_object* obj, std::int32_t label, std::int32_t dest_off);
void write_rel_long(code_object* obj, std::int32_t label, std::int32_t dest_off);
void write_abs_3byte(code_object* obj, std::int32_t label, std::int32_t dest_off);
void write_alignment(code_object* obj, std::int32_t alignment, std::int32_t pad_char, std::int32_t offset);
void write_data(code_object* obj, const void* data, std::uint32_t length);
void write_short(code_object* obj, std::int16_t data);
void write_long(code_object* obj, std::int32_t data);

// statement dispatch
int assemble_instruction(std::FILE* input_file, code_object* obj);
// Assembles the instruction statements of plain form that come next in the
// block being read, in place, and stops before the first one that is not:
// that one is for assemble_instruction.
void assemble_plain_instructions(std::FILE* input_file, code_object* obj);
// Line and keyword (as the tables spell it) of the statement being read;
// line 0 and null before the first statement.
extern std::uint32_t statement_line;
extern const char* statement_keyword;
std::int32_t get_numeric_argument(std::FILE* input);
void eat_argument(std::FILE* input);
// Value of an integer token's text: optional '-', then decimal digits,
// taken modulo 2^32 and read as two's complement.
std::int32_t integer_value(const char* text);

// ---- notes after the messages of the source pass (notes) ------------------

// After "Numeric argument expected." or "Identifier expected.": the statement
// and the token found instead (`kind` TOKEN_NONE: the end of the input).
void operand_note(int kind);
// After "Parse error." or "Invalid instruction: %s" on `word`; reads the
// token after it, so only for a statement that stops the source pass.
void statement_note(const char* word, std::FILE* input);
// After "Segment too big ..." for the segment being cut.
void segment_size_note(const code_object* obj, const segment& seg);
// A token as notes show it.
std::string quoted_token(const char* text);

// ---- statements (instruction, directive) ----------------------------------

int evaluate_instruction(const char* instruction, std::FILE* input, code_object* obj);
int evaluate_directive(const char* directive, std::FILE* input, code_object* obj);

// ---- identifiers and linking (label) --------------------------------------

extern const std::uint32_t hash_sizes[17];

std::uint32_t hash_string(const char* str);
std::uint32_t lookup_label(code_object* obj, const char* key);
std::uint32_t read_label(code_object* obj, std::FILE* input);
const char* lookup_label_string(const code_object* obj, std::uint32_t label);
std::uint32_t num_labels(const code_object* obj);
std::int32_t relocate(code_object* obj);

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
std::vector<std::uint32_t> definition_lines(const code_object* obj);

// ---- diagnostics, byte order, output files (util) -------------------------

extern std::int32_t error_count;

void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "  note: " lines that say more about the message before them; not counted.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One "Warning: " line, without a line number; not counted.
void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// While set, error, note and warning print and count nothing.
extern bool messages_muted;
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void check_endianness();
std::int16_t htots(std::int16_t s);
std::int32_t htotl(std::int32_t l);
void fill_word(std::uint8_t* data, std::uint16_t val);
void fill_long(std::uint8_t* data, std::uint32_t val);

std::string retprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vretprintf(const char* fmt, std::va_list args);
std::int32_t round_up(std::int32_t alignment, std::int32_t value);
char* strnfill(char* dst, const char* str, std::size_t len);

// One output stream of a writer. Every write and the close pass through it,
// so a failure (a full disk) is reported once and the writer learns of it.
// A named file is staged in the run's output set: it appears under its name
// only when the set is committed, complete, and the old file stays until then.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Stages `name` in `outputs`, or opens standard output when `name` is null.
    bool open(ostrel::output_set& outputs, const char* name, bool explains_failure = false);
    void write(const void* bytes, std::size_t length);
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Flushes and closes; false (after reporting) when anything was lost.
    bool close();

private:
    void fail(int err);

    std::FILE* stream_ = nullptr;      // standard output
    ostrel::output_file* staged_ = nullptr;
    std::string name_;
    int errno_ = 0;  // first failure of standard output, 0 while all is well
};

// Puts the staged outputs in place (after a run with errors, only those that
// explain them); a failure is reported and counted.
bool commit_outputs(ostrel::output_set& outputs, bool run_failed);

// Runs a writer on the run's output set or, called on its own, on a set of
// its own that is put in place when the writer succeeded.
template <class Write>
int write_staged(ostrel::output_set* outputs, Write write)
{
    if (outputs)
        return write(*outputs);
    ostrel::output_set own;
    return write(own) && commit_outputs(own, false) ? 1 : 0;
}

// ---- output (format, bin2oth, listing) ------------------------------------

int code_object_output(const code_object* obj, const char* output_filename, ostrel::output_set* outputs = nullptr);
int output_binary(const code_object* obj, const char* output_filename, ostrel::output_set* outputs = nullptr);
int output_text(const code_object* obj, const char* output_filename, ostrel::output_set* outputs = nullptr);
int output_multi(const code_object* obj, const char* output_filename, ostrel::output_set* outputs = nullptr);
int output_palm(const code_object* obj, const char* output_filename, ostrel::output_set* outputs = nullptr);
int output_ticalc(const code_object* obj, const char* output_filename, ostrel::output_set* outputs = nullptr);
void segment_output(const segment& seg, output_file& out);
void segment_print(const segment& seg, output_file& out);

// Listing file: what the driver gathers while statements are read.
struct listing_statement {
    std::uint32_t line;
    std::uint64_t position;  // bytes written before the statement, over all segments
};
// `source` is the whole source text.
int output_listing(const code_object* obj, const char* listing_filename, const std::string& source,
                   const std::vector<listing_statement>& statements, ostrel::output_set* outputs = nullptr);

// ---- driver (main) --------------------------------------------------------

struct listing_request;
// `input_name` names the source in messages; null means standard input.
// With `listing`, a listing file is written after linking.
// Named outputs are staged in `outputs` for the caller to commit.
int assemble_file(std::FILE* input_file, const char* output_filename, ostrel::output_set& outputs,
                  const char* input_name = nullptr, const listing_request* listing = nullptr);
