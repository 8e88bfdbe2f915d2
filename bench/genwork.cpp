// Deterministic workload generator for the assembler benchmarks.
//
//   genwork WORKLOAD SCALE DIR
//
// writes DIR/WORKLOAD-SCALE.ost, its twin DIR/WORKLOAD-SCALE.s for the GNU assembler and
// llvm-mc, and DIR/WORKLOAD-SCALE.info with what a correct run must give (segments, raw
// output bytes, exit status). The twin of "mixed" and "mixed-sorted" gives the very same
// bytes as `.byte` lines; those of "labels" and "undefined" define and refer to as many
// symbols in as many bytes, that of "segments" holds its bytes and padding.
#include "instruction_table.h"
#include "splitmix.h"
#include "fixed_hash.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using rng = splitmix64;

enum class operands { none, byte, two_bytes, word, longword };

struct mnemonic {
    const char* name = nullptr;
    std::uint8_t opcode = 0;
    operands kind = operands::none;
};

// Whether an instruction's operands have a shape; label operands have none here.
constexpr bool has_shape(const instruction_def& def, operands shape)
{
    const operand a = def.operands[0], b = def.operands[1];
    switch (shape) {
    case operands::none:
        return a == operand::none;
    case operands::byte:
        return a == operand::byte && b == operand::none;
    case operands::two_bytes:
        return a == operand::byte && b == operand::byte;
    case operands::word:
        return a == operand::word;
    case operands::longword:
        return a == operand::dword;
    }
    return false;
}

template <operands Shape>
constexpr std::size_t count_of()
{
    std::size_t n = 0;
    for (const instruction_def& def : instruction_table)
        n += has_shape(def, Shape);
    return n;
}

// The instructions of one shape in opcode order.
template <operands Shape>
constexpr std::array<mnemonic, count_of<Shape>()> table_of()
{
    std::array<mnemonic, count_of<Shape>()> table{};
    std::size_t n = 0;
    for (std::size_t op = 0; op < std::size(instruction_table); ++op)
        if (has_shape(instruction_table[op], Shape))
            table[n++] = {instruction_table[op].mnemonic, static_cast<std::uint8_t>(op), Shape};
    return table;
}

constexpr auto no_operand = table_of<operands::none>();
constexpr auto byte_operand = table_of<operands::byte>();
constexpr auto two_byte_operands = table_of<operands::two_bytes>();
constexpr auto word_operand = table_of<operands::word>();
constexpr auto long_operand = table_of<operands::longword>();

constexpr unsigned opcode_of(std::string_view name)
{
    for (std::size_t op = 0; op < std::size(instruction_table); ++op)
        if (instruction_table[op].mnemonic == name)
            return static_cast<unsigned>(op);
    return 0;
}

template <std::size_t N>
const mnemonic& pick(rng& r, const std::array<mnemonic, N>& table)
{
    return table[r.below(N)];
}

// Percent weights of the five operand shapes; the rest goes to ldil.
struct mix {
    unsigned none, byte, two_bytes, word;
};

// One assembled statement: its source line and its bytes in big-endian target order.
struct statement {
    std::string text;
    std::uint8_t bytes[5];
    unsigned length = 0;
};

void put(statement& s, std::uint8_t b) { s.bytes[s.length++] = b; }

void add_number(statement& s, std::int64_t v)
{
    s.text += ' ';
    s.text += std::to_string(v);
}

statement random_statement(rng& r, const mix& m)
{
    const unsigned roll = r.below(100);
    const mnemonic& mn = roll < m.none                                    ? pick(r, no_operand)
                         : roll < m.none + m.byte                         ? pick(r, byte_operand)
                         : roll < m.none + m.byte + m.two_bytes           ? pick(r, two_byte_operands)
                         : roll < m.none + m.byte + m.two_bytes + m.word  ? pick(r, word_operand)
                                                                          : pick(r, long_operand);
    statement s;
    s.text = mn.name;
    put(s, mn.opcode);
    switch (mn.kind) {
    case operands::none:
        break;
    case operands::byte: {
        // Mostly in range, some negative: only the low 8 bits count. None too wide, as a
        // program the workload stands for would be: each such number is warned about.
        const std::int64_t v = r.below(16) == 0 ? r.in(-128, 255) : r.in(0, 255);
        add_number(s, v);
        put(s, static_cast<std::uint8_t>(v & 0xFF));
        break;
    }
    case operands::two_bytes:
        for (int i = 0; i < 2; ++i) {
            const std::int64_t v = r.in(0, 255);
            add_number(s, v);
            put(s, static_cast<std::uint8_t>(v));
        }
        break;
    case operands::word: {
        const std::int64_t v = r.in(-32768, 65535);
        add_number(s, v);
        put(s, static_cast<std::uint8_t>((v >> 8) & 0xFF));
        put(s, static_cast<std::uint8_t>(v & 0xFF));
        break;
    }
    case operands::longword: {
        // INT32_MIN stays out: its magnitude does not fit a signed 32-bit accumulator.
        const std::int64_t v = r.in(-2147483647LL, 2147483647LL);
        add_number(s, v);
        const auto u = static_cast<std::uint32_t>(v);
        put(s, static_cast<std::uint8_t>(u >> 24));
        put(s, static_cast<std::uint8_t>(u >> 16));
        put(s, static_cast<std::uint8_t>(u >> 8));
        put(s, static_cast<std::uint8_t>(u));
        break;
    }
    }
    return s;
}

// Where the assembler cuts: a group of statements between two split points stays together,
// so a group that would push the current segment past the maximum starts a new segment.
struct segmenter {
    std::uint32_t max_size;
    std::uint64_t current = 0;
    std::uint64_t segments = 1;
    std::uint64_t raw_bytes = 0;  // raw output: every segment padded to a multiple of 4

    // Returns the padding that closes the current segment when the group starts a new one.
    unsigned place(std::uint64_t group_bytes, bool& new_segment)
    {
        new_segment = current > 0 && current + group_bytes > max_size;
        unsigned pad = 0;
        if (new_segment) {
            pad = close();
            ++segments;
        }
        current += group_bytes;
        return pad;
    }
    unsigned close()
    {
        const unsigned pad = static_cast<unsigned>((4 - current % 4) % 4);
        raw_bytes += current + pad;
        current = 0;
        return pad;
    }
};

struct out_file {
    std::FILE* f = nullptr;
    std::unique_ptr<char[]> buffer;
    explicit out_file(const std::string& path)
    {
        f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::perror(path.c_str());
            std::exit(1);
        }
        buffer = std::make_unique<char[]>(1 << 20);
        std::setvbuf(f, buffer.get(), _IOFBF, 1 << 20);
    }
    ~out_file()
    {
        if (f && std::fclose(f) != 0) {
            std::perror("close");
            std::exit(1);
        }
    }
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;
    void line(std::string_view s)
    {
        std::fwrite(s.data(), 1, s.size(), f);
        std::fputc('\n', f);
    }
};

struct info {
    std::uint64_t statements = 0;
    std::uint64_t segments = 0;
    std::uint64_t raw_bytes = 0;
    int exit_status = 0;
    std::uint64_t messages = 0;
    std::uint64_t labels = 0;  // labels defined
};

std::string byte_line(const std::uint8_t* b, unsigned n)
{
    std::string s = ".byte ";
    for (unsigned i = 0; i < n; ++i) {
        if (i) s += ',';
        s += std::to_string(b[i]);
    }
    return s;
}

void pad_line(out_file& gas, unsigned pad)
{
    static const std::uint8_t zeros[3] = {0, 0, 0};
    if (pad)
        gas.line(byte_line(zeros, pad));
}

// The mnemonic of a statement: its text up to the first blank.
std::string_view mnemonic_of(const statement& s)
{
    const std::string_view t = s.text;
    return t.substr(0, t.find(' '));
}

// ~10 MB of source at scale 1: 1.5 million statements of one to five bytes, a split point
// every 5,000 statements; the .s twin gives the GNU assembler the very same byte stream.
// `sorted` puts the statements of each group in order of their mnemonics: the same
// statements and segments, with the jump on the operands' form made predictable.
// `commented` writes a comment line before every fourth statement and a comment after
// every third, as sources people write have them: the same statements, segments and bytes.
info gen_mixed(double scale, const std::string& base, bool sorted, bool commented = false)
{
    constexpr unsigned group_size = 5000;
    const mix m{55, 25, 8, 8};
    const auto total = static_cast<std::uint64_t>(1'500'000 * scale);
    rng r{0x05A5E3B1E0000001ULL};
    out_file src(base + ".ost");
    out_file gas(base + ".s");
    gas.line("\t.text");
    segmenter seg{65000};
    std::vector<statement> group;
    group.reserve(group_size);
    info inf;
    for (std::uint64_t done = 0; done < total;) {
        group.clear();
        std::uint64_t group_bytes = 0;
        for (unsigned i = 0; i < group_size && done < total; ++i, ++done) {
            group.push_back(random_statement(r, m));
            group_bytes += group.back().length;
        }
        if (sorted)
            std::stable_sort(group.begin(), group.end(),
                             [](const statement& a, const statement& b) { return mnemonic_of(a) < mnemonic_of(b); });
        bool fresh = false;
        const unsigned pad = seg.place(group_bytes, fresh);
        if (fresh)
            pad_line(gas, pad);
        for (std::size_t i = 0; i < group.size(); ++i) {
            const statement& s = group[i];
            if (commented && i % 4 == 0)
                src.line("; what the next statements do");
            src.line(commented && i % 3 == 2 ? s.text + " ; and why" : s.text);
            gas.line(byte_line(s.bytes, s.length));
        }
        src.line(".split");
        inf.statements += group.size() + 1;
    }
    pad_line(gas, seg.close());
    inf.segments = seg.segments;
    inf.raw_bytes = seg.raw_bytes;
    return inf;
}

std::string label_name(std::uint64_t id) { return "lbl_" + std::to_string(id); }

// 200,000 labels at scale 1, in groups of 5,000 that each fill one segment (12 bytes a label:
// jmp 3, call 4, one pad byte and a 4-byte link), so every call and link goes to another
// segment and every jmp stays in its own.
info gen_labels(double scale, const std::string& base)
{
    constexpr std::uint64_t group_size = 5000;
    const auto labels = static_cast<std::uint64_t>(200'000 * scale);
    const std::uint64_t groups = labels / group_size;
    out_file src(base + ".ost");
    // The twin: each segment starts at a symbol of its own, and every field is a label's
    // distance from the start of its segment, resolved when the file is read.
    out_file gas(base + ".s");
    gas.line("\t.text");
    const std::string jmp = ".byte " + std::to_string(opcode_of("jmp"));
    const std::string call = ".byte " + std::to_string(opcode_of("call")) + ",0";
    segmenter seg{65000};
    info inf;
    for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t prev = (g + groups - 1) % groups;
        const std::string here = "seg_" + std::to_string(g), there = "seg_" + std::to_string(prev);
        gas.line(here + ":");
        for (std::uint64_t i = 0; i < group_size; ++i) {
            const std::uint64_t id = g * group_size + i;
            const std::string callee = label_name(prev * group_size + i);
            const std::string next = label_name(g * group_size + (i + 1) % group_size);
            src.line(".export " + label_name(id) + " 0 x");
            src.line("jmp " + next);
            src.line("call " + callee);
            src.line(".link " + callee);
            gas.line(label_name(id) + ":");
            gas.line(jmp);
            gas.line(".2byte " + next + "-" + here);
            gas.line(call);
            gas.line(".2byte " + callee + "-" + there);
            gas.line(".byte 0,1,0");
            gas.line(".2byte " + callee + "-" + there);
        }
        src.line(".split");
        bool fresh = false;
        seg.place(group_size * 12, fresh);
        inf.statements += group_size * 4 + 1;
    }
    seg.close();
    inf.segments = seg.segments;
    inf.raw_bytes = seg.raw_bytes;
    inf.labels = groups * group_size;
    return inf;
}

// 100,000 calls at scale 1 to names never defined: one message each and the capped status.
info gen_undefined(double scale, const std::string& base)
{
    constexpr std::uint64_t group_size = 1000;
    const auto refs = static_cast<std::uint64_t>(100'000 * scale);
    out_file src(base + ".ost");
    // The twin refers to as many symbols that it never defines, which it takes as
    // external: a relocation each, no message.
    out_file gas(base + ".s");
    gas.line("\t.text");
    const std::string call = ".byte " + std::to_string(opcode_of("call")) + ",0";
    segmenter seg{65000};
    info inf;
    for (std::uint64_t done = 0; done < refs;) {
        std::uint64_t n = 0;
        for (; n < group_size && done < refs; ++n, ++done) {
            src.line("call missing_" + std::to_string(done));
            gas.line(call);
            gas.line(".2byte missing_" + std::to_string(done));
        }
        src.line(".split");
        bool fresh = false;
        seg.place(n * 4, fresh);
        inf.statements += n + 1;
    }
    seg.close();
    inf.segments = seg.segments;
    inf.raw_bytes = seg.raw_bytes;
    inf.messages = refs;
    inf.exit_status = refs > 254 ? 255 : static_cast<int>(refs);
    return inf;
}

// The text target's 32-byte segments with a split point every three statements: over
// 100,000 segments at scale 1.
info gen_segments(double scale, const std::string& base)
{
    constexpr unsigned group_size = 3;
    const mix m{30, 20, 15, 20};
    const auto groups = static_cast<std::uint64_t>(450'000 * scale);
    rng r{0x05A5E3B1E0000004ULL};
    out_file src(base + ".ost");
    // The twin: the same bytes with each segment's padding, in one section.
    out_file gas(base + ".s");
    gas.line("\t.text");
    segmenter seg{32};
    info inf;
    statement group[group_size];
    for (std::uint64_t g = 0; g < groups; ++g) {
        std::uint64_t bytes = 0;
        for (statement& s : group) {
            s = random_statement(r, m);
            src.line(s.text);
            bytes += s.length;
        }
        src.line(".split");
        bool fresh = false;
        const unsigned pad = seg.place(bytes, fresh);
        if (fresh)
            pad_line(gas, pad);
        for (const statement& s : group)
            gas.line(byte_line(s.bytes, s.length));
        inf.statements += group_size + 1;
    }
    pad_line(gas, seg.close());
    inf.segments = seg.segments;
    inf.raw_bytes = seg.raw_bytes;
    return inf;
}


// About 4 MB of source at scale 1: 200,000 label definitions. `chosen`
// takes only names of the fixed hash's first 1/1024, the rest every name in
// turn, so the two differ in nothing but where the fixed hash put them.
info gen_names(double scale, const std::string& base, bool chosen)
{
    const auto labels = static_cast<std::uint64_t>(200'000 * scale);
    out_file src(base + ".ost");
    info inf;
    for (std::uint64_t i = 0; inf.labels < labels; ++i) {
        // Appended, not concatenated: GCC 12 warns about "f" + std::string in Release builds.
        std::string name = "f";
        name += std::to_string(i);
        if (chosen && fixed_mix(name) >= (1u << 22))
            continue;
        src.line(".export " + name + " 0 x");
        ++inf.labels;
    }
    inf.statements = inf.labels;
    inf.segments = 1;
    return inf;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s mixed|mixed-sorted|commented|labels|undefined|segments|flood|names SCALE DIR\n", argv[0]);
        return 2;
    }
    const std::string workload = argv[1];
    char* end = nullptr;
    const double scale = std::strtod(argv[2], &end);
    if (*end != '\0' || !(scale > 0.0) || scale > 64.0) {
        std::fprintf(stderr, "genwork: bad scale %s\n", argv[2]);
        return 2;
    }
    const std::string base = std::string(argv[3]) + "/" + workload + "-" + argv[2];
    info inf;
    if (workload == "mixed" || workload == "mixed-sorted" || workload == "commented")
        inf = gen_mixed(scale, base, workload == "mixed-sorted", workload == "commented");
    else if (workload == "labels")
        inf = gen_labels(scale, base);
    else if (workload == "undefined")
        inf = gen_undefined(scale, base);
    else if (workload == "segments")
        inf = gen_segments(scale, base);
    else if (workload == "flood" || workload == "names")
        inf = gen_names(scale, base, workload == "flood");
    else {
        std::fprintf(stderr, "genwork: unknown workload %s\n", workload.c_str());
        return 2;
    }
    out_file meta(base + ".info");
    std::fprintf(meta.f, "statements=%llu\nsegments=%llu\nraw_bytes=%llu\nexit=%d\nmessages=%llu\nlabels=%llu\n",
                 static_cast<unsigned long long>(inf.statements),
                 static_cast<unsigned long long>(inf.segments),
                 static_cast<unsigned long long>(inf.raw_bytes), inf.exit_status,
                 static_cast<unsigned long long>(inf.messages), static_cast<unsigned long long>(inf.labels));
    return 0;
}
