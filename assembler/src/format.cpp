// Target settings chosen by -f, and the writers of the segment formats.
#include "ostrel.h"
#include "output_layout.h"

#include <charconv>
#include <iterator>
#include <string>

#include <strings.h>

std::int32_t output_format = OUT_BINARY;
std::int32_t target_endianness = ENDIAN_BIG;
std::int32_t host_endianness = ENDIAN_BIG;
std::int32_t target_max_size = 65000;
std::int32_t short_alignment = 2;
std::int32_t long_alignment = 2;
std::int32_t reference_alignment = 2;
std::int32_t reference_size = 4;

namespace {

enum class byte_order { big, little, reverse, host };

struct format_keyword {
    const char* name;
    std::int32_t format;
    byte_order order;
    std::int32_t max_size;  // 0: keep the present value
};

constexpr format_keyword format_table[] = {
    {"bigendian", OUT_BINARY, byte_order::big, 0},
    {"littleendian", OUT_BINARY, byte_order::little, 0},
    {"reverse", OUT_BINARY, byte_order::reverse, 0},
    {"text", OUT_TEXT, byte_order::host, 32},
    {"native", OUT_NATIVE, byte_order::host, 32768},
    {"palmos", OUT_PALMOS, byte_order::big, 32768},
    {"ticalc", OUT_TICALC, byte_order::big, 65300},
};

}  // namespace

void set_output_format(const char* format)
{
    for (const auto& row : format_table) {
        if (strcasecmp(format, row.name) != 0)
            continue;
        output_format = row.format;
        switch (row.order) {
        case byte_order::big:
            target_endianness = ENDIAN_BIG;
            break;
        case byte_order::little:
            target_endianness = ENDIAN_LITTLE;
            break;
        case byte_order::reverse:
            target_endianness = host_endianness == ENDIAN_BIG ? ENDIAN_LITTLE : ENDIAN_BIG;
            break;
        case byte_order::host:
            target_endianness = host_endianness;
            break;
        }
        if (row.max_size != 0)
            target_max_size = row.max_size;
        return;
    }
}

void reset_target_settings()
{
    output_format = OUT_BINARY;
    target_endianness = ENDIAN_BIG;
    target_max_size = 65000;
}

// ---- writers --------------------------------------------------------------

int code_object_output(const code_object* obj, const char* output_filename)
{
    switch (output_format) {
    case OUT_BINARY:
        return output_binary(obj, output_filename);
    case OUT_TEXT:
        return output_text(obj, output_filename);
    case OUT_PALMOS:
        return output_palm(obj, output_filename);
    case OUT_NATIVE:
        return output_multi(obj, output_filename);
    case OUT_TICALC:
        return output_ticalc(obj, output_filename);
    default:
        fatal("Invalid output format.");
    }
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
    const auto& type_words = reloc_words;
    std::string text = "size ";
    append_number(text, static_cast<std::int32_t>(seg.size));
    text += ", last split at ";
    append_number(text, static_cast<std::int32_t>(seg.last_splitpoint));
    text += '\n';
    for (std::uint32_t i = 0; i < seg.num_labels; ++i) {
        const relocation_data& r = seg.labels[i];
        if (r.type >= 0 && r.type < static_cast<std::int16_t>(std::size(type_words)))
            text += type_words[r.type];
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

int output_binary(const code_object* obj, const char* output_filename)
{
    output_file out;
    if (!out.open(output_filename))
        return 0;
    for (const auto& seg : obj->data)
        segment_output(*seg, out);
    return out.close() ? 1 : 0;
}

int output_text(const code_object* obj, const char* output_filename)
{
    output_file out;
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

int output_multi(const code_object* obj, const char* output_filename)
{
    output_file out;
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

int output_palm(const code_object* obj, const char* output_filename)
{
    if (!output_filename) {
        error("Output format needs an output file name (-o).");
        return 0;
    }
    {
        output_file script;
        if (!script.open(retprintf("%s.rcp", output_filename).c_str()))
            return 0;
        for (std::uint32_t i = 0; i < obj->num_segments; ++i)
            script.print("DATA \"GMdt\" ID %i \"%s_%i.dat\"\n", static_cast<std::int32_t>(900 + i), output_filename,
                         static_cast<std::int32_t>(i));
        if (!script.close())
            return 0;
    }
    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        output_file data;
        if (!data.open(retprintf("%s_%i.dat", output_filename, static_cast<std::int32_t>(i)).c_str()))
            return 0;
        if (i == 0) {
            const std::int32_t count = htotl(static_cast<std::int32_t>(obj->num_segments));
            data.write(&count, sizeof count);
        }
        segment_output(*obj->data[i], data);
        if (!data.close())
            return 0;
    }
    return 1;
}
