// What a writer and a reader of the output files must agree on: the
// containers, one row per -f target, the native container's magic, the Palm OS
// resource lines and the calculator variable file. The text dump's record
// words stand in reloc_types.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

// ---- containers -----------------------------------------------------------

// What an output file holds. The assembler's writers and the disassembler's
// readers are tables indexed by it.
enum class container : std::uint8_t { raw, text, native, palmos, ticalc };

struct container_info {
    const char* name;  // as the disassembler's listing names it
};

inline constexpr container_info containers[] = {
    {"raw segments"}, {"text dump"}, {"native container"}, {"Palm OS resources"}, {"calculator variable files"},
};
inline constexpr std::size_t container_count = std::size(containers);
static_assert(container_count == static_cast<std::size_t>(container::ticalc) + 1, "a row for every container");

inline constexpr std::size_t index_of(container c) { return static_cast<std::size_t>(c); }
inline constexpr const char* container_name(container c) { return containers[index_of(c)].name; }

// ---- targets --------------------------------------------------------------

// The byte order a -f keyword sets: fixed, opposite of the host's, or the host's.
enum class target_order : std::uint8_t { big, little, reverse, host };

// How a target's output files are named from the -o name NAME.
enum class output_names : std::uint8_t {
    as_given,         // one file, NAME or standard output
    script_and_data,  // the script NAME.rcp and NAME_i.dat for segment i
    per_segment,      // NAMEc.89y, c the calculator suffix of the segment
};

struct target_keyword {
    const char* name;
    target_order order;
    std::uint32_t max_size;  // largest segment; 0: unchanged
    container kind;
    bool needs_output_name;  // NAME is required: the file names are built from it
    output_names names;
};

inline constexpr target_keyword target_keywords[] = {
    {"bigendian", target_order::big, 0, container::raw, false, output_names::as_given},
    {"littleendian", target_order::little, 0, container::raw, false, output_names::as_given},
    {"reverse", target_order::reverse, 0, container::raw, false, output_names::as_given},
    {"text", target_order::host, 32, container::text, false, output_names::as_given},
    {"native", target_order::host, 32768, container::native, false, output_names::as_given},
    {"palmos", target_order::big, 32768, container::palmos, true, output_names::script_and_data},
    {"ticalc", target_order::big, 65300, container::ticalc, true, output_names::per_segment},
};

// Every container has a target, and a name is needed exactly where files are
// built from it.
inline constexpr bool targets_consistent()
{
    bool seen[container_count] = {};
    for (const target_keyword& k : target_keywords) {
        seen[index_of(k.kind)] = true;
        if (k.needs_output_name != (k.names != output_names::as_given))
            return false;
    }
    for (bool s : seen)
        if (!s)
            return false;
    return true;
}
static_assert(targets_consistent());

// Largest segment without any keyword that sets one.
inline constexpr std::uint32_t default_max_size = 65000;

// Largest segment that a keyword sets (as written in the table, lower case).
inline constexpr std::uint32_t max_size_of(std::string_view keyword)
{
    for (const target_keyword& k : target_keywords)
        if (keyword == k.name)
            return k.max_size;
    return 0;
}

// The first target that writes a container; targets of one container share
// how it is written and named.
inline constexpr const target_keyword& first_target_of(container c)
{
    for (const target_keyword& k : target_keywords)
        if (k.kind == c)
            return k;
    return target_keywords[0];  // unreachable: targets_consistent
}

// The row of a -f keyword in any letter case, or null.
const target_keyword* find_target(const char* keyword);
// Every keyword in row order, as "bigendian, littleendian, ...".
std::string target_names();

// ---- native container -----------------------------------------------------

inline constexpr char native_magic[4] = {'O', 's', 'R', 'l'};
// The name a container is given by custom; the -o name is the user's.
inline constexpr char native_extension[] = ".osr";

// ---- Palm OS resources ----------------------------------------------------

inline constexpr char palm_resource_type[] = "GMdt";
inline constexpr char palm_script_extension[] = ".rcp";
inline constexpr std::uint32_t palm_first_id = 900;

// ---- calculator variable files --------------------------------------------

// Header of a variable file; multi-byte fields have fixed byte orders.
namespace oth {
inline constexpr std::size_t header_size = 88;
inline constexpr std::size_t off_signature = 0;
inline constexpr std::size_t off_fill1 = 8;
inline constexpr std::size_t off_folder = 10;
inline constexpr std::size_t off_desc = 18;
inline constexpr std::size_t off_fill2 = 58;
inline constexpr std::size_t off_name = 64;
inline constexpr std::size_t off_type = 72;
inline constexpr std::size_t off_size = 76;
inline constexpr std::size_t off_fill3 = 80;
inline constexpr std::size_t off_datasize = 86;
inline constexpr std::size_t field_length = 8;  // folder and variable name
inline constexpr std::size_t desc_length = 40;
inline constexpr char signature_89[] = "**TI89**";
inline constexpr char signature_92p[] = "**TI92P*";
inline constexpr char default_folder[] = "main";
inline constexpr std::uint8_t fill1[2] = {0x01, 0x00};
// 1, then the offset (82) of the four zero bytes behind the A5 5A marker.
inline constexpr std::uint8_t fill2[6] = {0x01, 0x00, 0x52, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t fill3[6] = {0xA5, 0x5A, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t type_code = 0x1C;  // OTH
inline constexpr std::uint8_t tag = 0xF8;        // ends the extension trailer
// Bytes that are not user data: header, the trailer's three fixed bytes and
// the checksum; the extension comes on top.
inline constexpr std::uint32_t overhead = 93;
// datasize counts from its own field to the checksum.
inline constexpr std::uint32_t datasize_bias = 90;
}  // namespace oth

// The calculator writer's extension, and the suffix of segment i in the
// variable and file names: '1'..'9', then '@', 'A', ... up to code 255.
inline constexpr char calc_extension[] = "DAT";
inline constexpr char calc_file_extension[] = ".89y";
inline constexpr std::uint32_t max_calc_segments = 255 - 55 + 1;
inline constexpr char calc_suffix(std::uint32_t i) { return static_cast<char>(i < 9 ? '1' + i : i + 55); }
// Segment number of a suffix character, or -1.
inline constexpr int calc_suffix_index(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= '1' && u <= '9')
        return u - '1';
    if (u >= 64)
        return u - 55;
    return -1;
}
