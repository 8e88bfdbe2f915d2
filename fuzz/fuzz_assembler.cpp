// The assembler's whole driver on arbitrary source bytes: once without -f and
// once with each format keyword, writing every output format into a scratch
// directory. Besides the sanitizers' findings it checks that the output stays
// in proportion to the source and that the containers are well formed.
#include "fuzz_support.h"

#include "command_line.h"
#include "output_layout.h"

#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::bytes;
using fuzz::finding;
using file_map = std::map<std::string, bytes>;

struct run_result {
    int status = 0;
    file_map files;  // by name, the source excluded
};

// Run 0 has no -f, run i the target of row i - 1.
constexpr std::size_t num_runs = 1 + std::size(target_keywords);

const char* keyword_of(std::size_t run) { return run == 0 ? nullptr : target_keywords[run - 1].name; }

std::size_t run_of(std::string_view keyword)
{
    for (std::size_t i = 1; i < num_runs; ++i)
        if (keyword == target_keywords[i - 1].name)
            return i;
    finding("no target %.*s", static_cast<int>(keyword.size()), keyword.data());
    return 0;
}

// `.align 65000` is 12 source bytes for up to 65 KB in each of the seven
// formats with large segments; nothing else comes near that.
constexpr std::uint64_t bytes_per_source_byte = 70000;
constexpr std::uint64_t fixed_allowance = 1 << 20;

const char* name_of(const char* keyword) { return keyword ? keyword : "(no -f)"; }

fuzz::scratch_dir& scratch()
{
    static fuzz::scratch_dir dir;
    return dir;
}

// `block_size` 0 reads the source in the usual blocks; the runs whose
// outputs are compared with the first one's read it in blocks of a few bytes,
// so every block end the tokenizer can meet is tried against none at all.
run_result run_assembler(const char* keyword, std::size_t block_size, bool listing = false)
{
    const std::string out = scratch().file("out");
    const std::string in = scratch().file("in.ost");
    std::vector<std::string> args = {"assembler"};
    if (keyword) {
        args.push_back("-f");
        args.push_back(keyword);
    }
    if (listing)
        args.push_back("--listing=" + scratch().file("list"));
    args.push_back("-o");
    args.push_back(out);
    args.push_back(in);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    run_result r;
    // A fresh session, as a fresh process would have.
    ostrel::assembler_session session(stderr, block_size);
    r.status = assembler_command_line(session, static_cast<int>(args.size()), argv.data());

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch().path()))
        if (entry.path().filename() != "in.ost")
            names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        // A run with errors writes the listing alone, and no run leaves a
        // temporary file.
        if (name.starts_with(".ostrel-"))
            finding("%s: temporary file %s left behind", name_of(keyword), name.c_str());
        else if (r.status != 0 && name != "list")
            finding("%s: status %d but %s was written", name_of(keyword), r.status, name.c_str());
        const std::string path = scratch().file(name);
        if (!fuzz::read_file(path, r.files[name]))
            finding("%s: cannot read output file %s", name_of(keyword), name.c_str());
        std::filesystem::remove(path);
    }
    return r;
}

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint32_t be32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

const bytes* find(const file_map& files, const std::string& name)
{
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

void check_status(const char* keyword, const run_result& r)
{
    if (r.status < 0 || r.status > 255)
        finding("%s: exit status %d", name_of(keyword), r.status);
}

void check_binary(const char* keyword, const run_result& r)
{
    const bytes* out = find(r.files, "out");
    if (r.status == 0 && !out)
        finding("%s: status 0 but no output file", name_of(keyword));
    if (out && out->size() % 4 != 0)
        finding("%s: raw output of %zu bytes is not a multiple of 4", name_of(keyword), out->size());
    if (r.files.size() > (out ? 1u : 0u))
        finding("%s: raw output wrote %zu files", name_of(keyword), r.files.size());
}

// Returns the number of segments of the dump, or -1 when there is none.
long check_text(const run_result& r)
{
    const bytes* out = find(r.files, "out");
    if (r.status == 0 && !out)
        finding("text: status 0 but no output file");
    if (!out)
        return -1;
    const std::string text(out->begin(), out->end());
    long total = -1;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%ld total segments\n%n", &total, &consumed) != 1 || consumed == 0 || total < 1)
        finding("text: dump does not start with its segment count");
    long segments = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            finding("text: dump does not end with a line feed");
        if (text.compare(pos, 8, "Segment ") == 0) {
            char want[32];
            std::snprintf(want, sizeof want, "Segment %ld:", segments);
            if (text.compare(pos, end - pos, want) != 0)
                finding("text: segment header %ld out of order", segments);
            ++segments;
        }
        pos = end + 1;
    }
    if (segments != total)
        finding("text: %ld segment headers for %ld segments", segments, total);
    return total;
}

// Padded segment sizes of the native container, which also must be exact.
std::vector<std::uint32_t> check_native(const run_result& r)
{
    std::vector<std::uint32_t> sizes;
    const bytes* out = find(r.files, "out");
    if (r.status == 0 && !out)
        finding("native: status 0 but no output file");
    if (!out)
        return sizes;
    if (out->size() < 8 || std::memcmp(out->data(), "OsRl", 4) != 0)
        finding("native: no container header");
    const std::uint32_t count = le32(out->data() + 4);
    std::size_t pos = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (out->size() - pos < 4)
            finding("native: container ends before segment %u of %u", i, count);
        const std::uint32_t size = le32(out->data() + pos);
        if (size % 4 != 0 || size > 32768 + 3 || out->size() - pos - 4 < size)
            finding("native: bad size word %u of segment %u", size, i);
        sizes.push_back(size);
        pos += 4 + size;
    }
    if (pos != out->size())
        finding("native: %zu bytes after the last segment", out->size() - pos);
    return sizes;
}

// Sizes of the data files without the count word, in segment order.
std::vector<std::uint32_t> check_palm(const run_result& r)
{
    std::vector<std::uint32_t> sizes;
    const bytes* script = find(r.files, std::string("out") + palm_script_extension);
    if (r.status == 0 && !script)
        finding("palmos: status 0 but no resource script");
    if (!script)
        return sizes;
    std::size_t lines = 0;
    for (unsigned char c : *script)
        lines += c == '\n';
    for (std::size_t i = 0;; ++i) {
        const bytes* data = find(r.files, "out_" + std::to_string(i) + ".dat");
        if (!data)
            break;
        const std::size_t head = i == 0 ? 4 : 0;
        if (data->size() < head || (data->size() - head) % 4 != 0)
            finding("palmos: data file %zu has %zu bytes", i, data->size());
        if (i == 0 && be32(data->data()) != lines)
            finding("palmos: count word %u for %zu script lines", be32(data->data()), lines);
        sizes.push_back(static_cast<std::uint32_t>(data->size() - head));
    }
    if (r.status == 0 && sizes.size() != lines)
        finding("palmos: %zu data files for %zu script lines", sizes.size(), lines);
    if (r.files.size() > 1 + sizes.size())
        finding("palmos: %zu stray files", r.files.size() - 1 - sizes.size());
    return sizes;
}

void check_ticalc(const run_result& r)
{
    std::size_t files = 0;
    std::uint32_t count = 0;
    for (;; ++files) {
        const std::string name =
            std::string("out") + calc_suffix(static_cast<std::uint32_t>(files)) + calc_file_extension;
        const bytes* f = find(r.files, name);
        if (!f)
            break;
        const bytes& v = *f;
        if (v.size() < 96 || std::memcmp(v.data(), "**TI89**", 8) != 0)
            finding("ticalc: file %zu is no variable file", files);
        if (le32(v.data() + 76) != v.size() || ((v[86] << 8 | v[87]) + 90u) != v.size())
            finding("ticalc: file %zu has wrong length fields", files);
        unsigned sum = 0;
        for (std::size_t i = 86; i + 2 < v.size(); ++i)
            sum += v[i];
        if ((sum & 0xFFFF) != unsigned(v[v.size() - 2] | v[v.size() - 1] << 8))
            finding("ticalc: file %zu has a wrong checksum", files);
        if (std::memcmp(v.data() + v.size() - 8, "\0DAT\0\xF8", 6) != 0)
            finding("ticalc: file %zu has a wrong trailer", files);
        if (files == 0)
            count = be32(v.data() + 88);
    }
    if (r.status == 0 && files == 0)
        finding("ticalc: status 0 but no variable file");
    if (files != 0 && count != files)
        finding("ticalc: count word %u for %zu files", count, files);
    if (r.files.size() != files)
        finding("ticalc: %zu stray files", r.files.size() - files);
}

void check_same(const char* a, const run_result& ra, const char* b, const run_result& rb)
{
    if (ra.status != rb.status)
        finding("%s and %s differ: status %d and %d", name_of(a), name_of(b), ra.status, rb.status);
    if (ra.files != rb.files)
        finding("%s and %s wrote different files", name_of(a), name_of(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!fuzz::write_file(scratch().file("in.ost"), data, size))
        finding("cannot write the source file");

    run_result results[num_runs];
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < num_runs; ++i) {
        results[i] = run_assembler(keyword_of(i), i);
        check_status(keyword_of(i), results[i]);
        for (const auto& [name, contents] : results[i].files)
            total += contents.size();
    }
    const std::uint64_t bound = bytes_per_source_byte * size + fixed_allowance;
    if (total > bound)
        finding("%llu output bytes from %zu source bytes (bound %llu)", static_cast<unsigned long long>(total), size,
                static_cast<unsigned long long>(bound));

    const run_result& plain = results[0];
    const run_result& big = results[run_of("bigendian")];
    const run_result& little = results[run_of("littleendian")];
    const run_result& reverse = results[run_of("reverse")];
    const run_result& text = results[run_of("text")];
    const run_result& native = results[run_of("native")];
    const run_result& palm = results[run_of("palmos")];
    const run_result& ticalc = results[run_of("ticalc")];

    for (std::size_t i = 0; i < num_runs; ++i)
        if (i == 0 || target_keywords[i - 1].kind == container::raw)
            check_binary(keyword_of(i), results[i]);
    // Without -f the target is raw big-endian segments; "reverse" is the
    // opposite of the host's order.
    check_same(nullptr, plain, "bigendian", big);
    constexpr bool host_little = std::endian::native == std::endian::little;
    check_same(host_little ? "bigendian" : "littleendian", host_little ? big : little, "reverse", reverse);
    check_text(text);
    check_ticalc(ticalc);
    // "native" and "palmos" cut at the same size, so only byte order differs.
    // A listing changes nothing else a run does, and comes whenever linking
    // ran; the output only when linking found no errors.
    run_result listed = run_assembler("text", 0, true);
    check_status("text --listing", listed);
    const bool has_listing = listed.files.erase("list") == 1;
    check_same("text", text, "text --listing", listed);
    const bool has_output = find(text.files, "out") != nullptr;
    if (has_output && !has_listing)
        finding("text --listing: output written, listing missing");
    if (has_listing && !has_output && text.status == 0)
        finding("text --listing: listing written, output missing after a run without errors");
    const std::vector<std::uint32_t> native_sizes = check_native(native);
    const std::vector<std::uint32_t> palm_sizes = check_palm(palm);
    if (native.status == 0 && palm.status == 0 && native_sizes != palm_sizes)
        finding("native and palmos cut different segments (%zu and %zu)", native_sizes.size(), palm_sizes.size());
    return 0;
}
