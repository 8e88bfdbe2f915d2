// Target settings chosen by -f, and the writers of the segment formats.
#include "output.h"
#include "output_layout.h"
#include "run.h"
#include "safe_text.h"

#include <charconv>
#include <iterator>
#include <string>
#include <vector>

#include <sys/uio.h>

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

namespace {

constexpr std::uint8_t zeros[4] = {};

std::uint32_t padded_size(const segment& seg)
{
    return static_cast<std::uint32_t>(round_up(4, static_cast<std::int32_t>(seg.size)));
}

iovec piece(const void* bytes, std::size_t length)
{
    // writev only reads them.
    return {const_cast<void*>(bytes), length};
}

// Pieces of a file, sent as soon as they fill a system call: as few calls
// as one list of them all, and a list of bounded size however many
// segments there are. The bytes must stay put until sent.
class gathered_output {
public:
    explicit gathered_output(output_file& out) : out_(out) { pieces_.reserve(ostrel::max_pieces); }
    void add(const void* bytes, std::size_t length)
    {
        if (length == 0)
            return;
        pieces_.push_back(piece(bytes, length));
        if (pieces_.size() == ostrel::max_pieces)
            send();
    }
    // A segment and the zeros that pad it to a multiple of 4.
    void add(const segment& seg)
    {
        add(seg.data.data(), seg.size);
        add(zeros, padded_size(seg) - seg.size);
    }
    void send()
    {
        out_.write(pieces_);
        pieces_.clear();
    }

private:
    output_file& out_;
    std::vector<iovec> pieces_;
};

}  // namespace

void segment_output(const segment& seg, output_file& out)
{
    out.write(seg.data.data(), seg.size);
    out.write(zeros, padded_size(seg) - seg.size);
}

namespace {

void append_number(std::string& text, std::int32_t value)
{
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

}  // namespace

void segment_print(const segment& seg, std::string& text)
{
    text += "size ";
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
}

int output_binary(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    if (!out.open(output_filename))
        return 0;
    gathered_output pieces(out);
    for (const auto& seg : obj->data)
        pieces.add(*seg);
    pieces.send();
    return out.close() ? 1 : 0;
}

int output_text(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    if (!out.open(output_filename))
        return 0;
    // The dump is some three times the bytes, so it goes out a MiB at a time
    // rather than whole: few calls, and a small copy. Reserved once, so that
    // growing it never doubles what it holds.
    constexpr std::size_t chunk = 1 << 20;
    std::string text;
    text.reserve(chunk + (256 << 10));
    // Past the stream's buffer: one call a piece, not two.
    gathered_output pieces(out);
    auto flush = [&] {
        pieces.add(text.data(), text.size());
        pieces.send();
        text.clear();
    };
    append_number(text, static_cast<std::int32_t>(obj->num_segments));
    text += " total segments\n";
    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        text += "Segment ";
        append_number(text, static_cast<std::int32_t>(i));
        text += ":\n";
        segment_print(*obj->data[i], text);
        if (text.size() >= chunk)
            flush();
    }
    flush();
    return out.close() ? 1 : 0;
}

int output_multi(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    output_file out(run);
    if (!out.open(output_filename))
        return 0;
    // Header words are in host order, which "native" also makes the target order.
    const std::uint32_t count = obj->num_segments;
    std::vector<std::uint32_t> sizes;
    sizes.reserve(obj->data.size());
    for (const auto& seg : obj->data)
        sizes.push_back(padded_size(*seg));
    gathered_output pieces(out);
    pieces.add(native_magic, sizeof native_magic);
    pieces.add(&count, sizeof count);
    for (std::size_t i = 0; i < obj->data.size(); ++i) {
        pieces.add(&sizes[i], sizeof sizes[i]);
        pieces.add(*obj->data[i]);
    }
    pieces.send();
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
