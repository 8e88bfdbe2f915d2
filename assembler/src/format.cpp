// Target settings chosen by -f, and the writers of the segment formats.
#include "output.h"
#include "output_layout.h"
#include "run.h"
#include "safe_text.h"

#include <charconv>
#include <iterator>
#include <string>

#include <strings.h>

namespace {

using writer = int (*)(assembly_run&, const char*);

// One row per -f keyword: the target it names (byte order and largest segment,
// which the disassembler reads too) and how its format is written.
struct format_keyword {
    const target_keyword& target;
    std::int32_t format;
    writer write;
    bool needs_output_name;  // file names are built from the -o name
};

constexpr format_keyword format_table[] = {
    {target_keywords[0], OUT_BINARY, output_binary, false}, {target_keywords[1], OUT_BINARY, output_binary, false},
    {target_keywords[2], OUT_BINARY, output_binary, false}, {target_keywords[3], OUT_TEXT, output_text, false},
    {target_keywords[4], OUT_NATIVE, output_multi, false},  {target_keywords[5], OUT_PALMOS, output_palm, true},
    {target_keywords[6], OUT_TICALC, output_ticalc, true},
};
static_assert(std::size(format_table) == std::size(target_keywords), "a writer for every target");

// The first row of the selected format; rows of one format share how it is written.
const format_keyword* selected_format(const target_settings& target)
{
    for (const auto& row : format_table)
        if (row.format == target.output_format)
            return &row;
    return nullptr;
}

}  // namespace

void set_output_format(assembly_run& run, const char* format)
{
    target_settings& target = run.target;
    for (const auto& row : format_table) {
        if (strcasecmp(format, row.target.name) != 0)
            continue;
        target.output_format = row.format;
        switch (row.target.order) {
        case target_order::big:
            target.target_endianness = ENDIAN_BIG;
            break;
        case target_order::little:
            target.target_endianness = ENDIAN_LITTLE;
            break;
        case target_order::reverse:
            target.target_endianness = target.host_endianness == ENDIAN_BIG ? ENDIAN_LITTLE : ENDIAN_BIG;
            break;
        case target_order::host:
            target.target_endianness = target.host_endianness;
            break;
        }
        if (row.target.max_size != 0)
            target.target_max_size = static_cast<std::int32_t>(row.target.max_size);
        return;
    }
    std::string names;
    for (const auto& row : format_table) {
        names += names.empty() ? "" : ", ";
        names += row.target.name;
    }
    warning(run, "-f %s names no format and is ignored; the formats are %s.", ostrel::printable(format).c_str(),
            names.c_str());
}

bool output_needs_name(const target_settings& target)
{
    const format_keyword* row = selected_format(target);
    return row && row->needs_output_name;
}

// ---- writers --------------------------------------------------------------

int code_object_output(assembly_run& run, const char* output_filename)
{
    const format_keyword* row = selected_format(run.target);
    if (!row)
        fatal("Invalid output format.");
    if (row->needs_output_name && !output_filename) {
        error(run, "Output format needs an output file name (-o).");
        return 0;
    }
    return row->write(run, output_filename);
}

void segment_output(const segment& seg, output_file& out)
{
    static const std::uint8_t zeros[4] = {};
    out.write(seg.data.data(), seg.size);
    out.write(zeros, static_cast<std::uint32_t>(round_up(4, static_cast<std::int32_t>(seg.size))) - seg.size);
}

namespace {

void append_number(std::string& text, std::int32_t value)
{
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

}  // namespace

void segment_print(const segment& seg, output_file& out)
{
    std::string text = "size ";
    append_number(text, static_cast<std::int32_t>(seg.size));
    text += ", last split at ";
    append_number(text, static_cast<std::int32_t>(seg.last_splitpoint));
    text += '\n';
    for (std::uint32_t i = 0; i < seg.num_labels; ++i) {
        const relocation_data& r = seg.labels[i];
        if (const reloc_type_info* info = reloc_type(r.type))
            text += info->word;
        text += " @";
        append_number(text, static_cast<std::int32_t>(r.offset));
        text += ": ";
        append_number(text, static_cast<std::int32_t>(r.identifier));
        text += '\n';
    }
    // "%2x " per byte: lower-case hex, a blank in front of values below 0x10.
    static const char hex[] = "0123456789abcdef";
    for (std::uint32_t i = 0; i < seg.size; ++i) {
        if (i != 0 && i % 16 == 0)
            text += '\n';
        const std::uint8_t b = seg.data[i];
        const char entry[3] = {b < 0x10 ? ' ' : hex[b >> 4], hex[b & 0xF], ' '};
        text.append(entry, 3);
    }
    text += '\n';
    out.write(text.data(), text.size());
}

int output_binary(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    if (!out.open(output_filename))
        return 0;
    for (const auto& seg : obj->data)
        segment_output(*seg, out);
    return out.close() ? 1 : 0;
}

int output_text(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    if (!out.open(output_filename))
        return 0;
    std::string line;
    append_number(line, static_cast<std::int32_t>(obj->num_segments));
    line += " total segments\n";
    out.write(line.data(), line.size());
    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        line = "Segment ";
        append_number(line, static_cast<std::int32_t>(i));
        line += ":\n";
        out.write(line.data(), line.size());
        segment_print(*obj->data[i], out);
    }
    return out.close() ? 1 : 0;
}

int output_multi(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    if (!out.open(output_filename))
        return 0;
    // Header words are in host order, which "native" also makes the target order.
    out.write(native_magic, sizeof native_magic);
    const std::uint32_t count = obj->num_segments;
    out.write(&count, sizeof count);
    for (const auto& seg : obj->data) {
        const auto padded = static_cast<std::uint32_t>(round_up(4, static_cast<std::int32_t>(seg->size)));
        out.write(&padded, sizeof padded);
        segment_output(*seg, out);
    }
    return out.close() ? 1 : 0;
}

int output_palm(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    {
        output_file script(run);
        if (!script.open(retprintf("%s.rcp", output_filename).c_str()))
            return 0;
        for (std::uint32_t i = 0; i < obj->num_segments; ++i)
            script.print("DATA \"%s\" ID %i \"%s_%i.dat\"\n", palm_resource_type,
                         static_cast<std::int32_t>(palm_first_id + i), output_filename,
                         static_cast<std::int32_t>(i));
        if (!script.close())
            return 0;
    }
    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        output_file data(run);
        if (!data.open(retprintf("%s_%i.dat", output_filename, static_cast<std::int32_t>(i)).c_str()))
            return 0;
        if (i == 0) {
            const std::int32_t count = htotl(run.target, static_cast<std::int32_t>(obj->num_segments));
            data.write(&count, sizeof count);
        }
        segment_output(*obj->data[i], data);
        if (!data.close())
            return 0;
    }
    return 1;
}
