// Calculator variable files: one OTH variable per segment.
#include "bin2oth.h"

#include "output.h"
#include "run.h"
#include "output_layout.h"
#include "safe_text.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace oth;

// Shifts the value rather than copying its memory, so the low byte comes first on a host of either
// byte order: 0x01020304 is stored as 04 03 02 01.
void put_le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Builds the whole file image in memory: header, data, a zero, the extension, a zero, the tag byte
// and a two-byte checksum. The caller owns the buffer. On failure it returns null, prints the
// reason to stderr rather than to the run's messages, and leaves *outlength untouched.
std::unique_ptr<std::uint8_t[]> DataBuffer2OTHBuffer(int calctype, const char* folder, const char* varname,
                                                     const char* extension, std::uint32_t inlength,
                                                     const std::uint8_t* indata, std::uint32_t* outlength)
{
    if (!extension) {
        std::fputs("ERROR: no extension given\n", stderr);
        return nullptr;
    }
    const std::size_t ext_length = std::strlen(extension);
    if (ext_length == 0 || ext_length > 4) {
        std::fprintf(stderr, "ERROR: invalid OTH extension [%s]\n", extension);
        return nullptr;
    }
    if (inlength > oth_max_user_data) {
        std::fprintf(stderr, "ERROR: length (%u) exceeds max. user data size (%u)\n", inlength, oth_max_user_data);
        return nullptr;
    }
    // Has to equal what is written below: the header, the data, the extension and five single
    // bytes (two zeros, the tag, two of checksum).
    const std::uint32_t total = inlength + static_cast<std::uint32_t>(ext_length) + overhead;
    std::unique_ptr<std::uint8_t[]> image;
    try {
        // The buffer starts uninitialised, so every byte must be set below; the header is cleared
        // first for that reason.
        image = std::make_unique_for_overwrite<std::uint8_t[]>(total);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ERROR: cannot allocate %u bytes of memory\n", total);
        return nullptr;
    }
    *outlength = total;

    std::uint8_t* h = image.get();
    std::memset(h, 0, header_size);
    std::memcpy(h + off_signature, calctype == 0 ? signature_89 : signature_92p, 8);
    std::memcpy(h + off_fill1, oth::fill1, sizeof oth::fill1);
    strnfill(reinterpret_cast<char*>(h + off_folder), folder ? folder : default_folder, field_length);
    std::memcpy(h + off_fill2, oth::fill2, sizeof oth::fill2);
    strnfill(reinterpret_cast<char*>(h + off_name), varname, field_length);
    h[off_type] = type_code;
    put_le32(h + off_size, total);
    std::memcpy(h + off_fill3, oth::fill3, sizeof oth::fill3);
    // Unlike the total size above, this field is stored high byte first and holds 16 bits: 0x1234
    // becomes 12 34.
    const std::uint32_t datasize = total - datasize_bias;
    h[off_datasize] = static_cast<std::uint8_t>(datasize >> 8);
    h[off_datasize + 1] = static_cast<std::uint8_t>(datasize);

    std::uint8_t* p = h + header_size;
    // An empty segment after the first arrives as an empty vector, whose pointer may be null, and
    // memcpy must not be given null even for no bytes.
    if (inlength != 0)
        std::memcpy(p, indata, inlength);
    p += inlength;
    *p++ = 0;
    std::memcpy(p, extension, ext_length);
    p += ext_length;
    *p++ = 0;
    *p++ = tag;

    // The sum runs from the data size field through the tag, so both must be in place by now. Its
    // low 16 bits are kept, low byte first: 0x12345 is stored as 45 23.
    std::uint32_t sum = 0;
    for (const std::uint8_t* q = h + off_datasize; q < p; ++q)
        sum += *q;
    p[0] = static_cast<std::uint8_t>(sum);
    p[1] = static_cast<std::uint8_t>(sum >> 8);
    return image;
}

int output_ticalc(assembly_run& run, const char* output_filename)
{
    const code_object* obj = run.obj.get();
    if (obj->num_segments > max_calc_segments) {
        run_error(run, "Too many segments for calculator output.");
        return 0;
    }
    // A variable cannot live in a directory: its name comes from the last
    // path component alone.
    const char* slash = std::strrchr(output_filename, '/');
    const std::string base = slash ? slash + 1 : output_filename;
    // Only 8 characters of a variable name reach the file, and the
    // calculator keeps one variable per name.
    if (base.size() >= field_length && obj->num_segments > 1)
        warning(run, "all %u calculator files hold the variable %s; the calculator keeps only one of them.",
                static_cast<unsigned>(obj->num_segments), base.substr(0, field_length).c_str());

    for (std::uint32_t i = 0; i < obj->num_segments; ++i) {
        const segment& seg = *obj->data[i];
        const std::uint32_t head = i == 0 ? 4 : 0;
        std::vector<std::uint8_t> user(
            static_cast<std::uint32_t>(round_up(4, static_cast<std::int32_t>(seg.size + head))), 0);
        if (i == 0) {
            const std::int32_t count = htotl(run.target, static_cast<std::int32_t>(obj->num_segments));
            std::memcpy(user.data(), &count, sizeof count);
        }
        if (seg.size != 0)
            std::memcpy(user.data() + head, seg.data.data(), seg.size);

        const char suffix = calc_suffix(i);
        const std::string varname = base + suffix;
        const std::string filename = std::string(output_filename) + suffix + calc_file_extension;
        std::uint32_t length = 0;
        auto image = DataBuffer2OTHBuffer(0, nullptr, varname.c_str(), calc_extension, static_cast<std::uint32_t>(user.size()),
                                          user.data(), &length);
        if (!image) {
            run_error(run, "Couldn't build calculator file %s.", ostrel::printable(filename).c_str());
            return 0;
        }
        output_file out(run);
        if (!out.open(filename.c_str()))
            return 0;
        out.write(image.get(), length);
        if (!out.close())
            return 0;
    }
    return 1;
}
