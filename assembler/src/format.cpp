// Target settings chosen by -f, and the writers of the segment formats.
#include "output.h"
#include "output_layout.h"
#include "run.h"
#include "safe_text.h"

#include <charconv>
#include <iterator>
#include <string>

namespace {

using writer = int (*)(assembly_run&, const char*);

// Indexed by the container kind.
constexpr writer writers[] = {output_binary, output_text, output_multi, output_palm, output_ticalc};
static_assert(std::size(writers) == container_count, "a writer for every container");

}  // namespace

void set_output_format(assembly_run& run, const char* format)
{
    target_settings& target = run.target;
    if (const target_keyword* row = find_target(format)) {
        target.output_format = row->kind;
        switch (row->order) {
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
        if (row->max_size != 0)
            target.target_max_size = static_cast<std::int32_t>(row->max_size);
        return;
    }
    warning(run, "-f %s names no format and is ignored; the formats are %s.", ostrel::printable(format).c_str(),
            target_names().c_str());
}

bool output_needs_name(const target_settings& target)
{
    return first_target_of(target.output_format).needs_output_name;
}

// ---- writers --------------------------------------------------------------

int code_object_output(assembly_run& run, const char* output_filename)
{
    const std::size_t kind = index_of(run.target.output_format);
    if (kind >= std::size(writers))
        fatal("Invalid output format.");
    if (output_needs_name(run.target) && !output_filename) {
        run_error(run, "Output format needs an output file name (-o).");
        return 0;
    }
    return writers[kind](run, output_filename);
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
    for (const relocation_data r : records_of(seg)) {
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
        if (!script.open(retprintf("%s%s", output_filename, palm_script_extension).c_str()))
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
