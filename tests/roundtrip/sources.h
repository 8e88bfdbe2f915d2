// The sources the program tests share: every source section of the
// end-to-end cases, and random programs from a fixed seed.
#pragma once

#include "instruction_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test_sources {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every text source section of the case files ("<<< NAME" with NAME ending
// in .ost and no encoding).
inline std::vector<std::pair<std::string, std::string>> fixture_sources(const fs::path& e2e_dir)
{
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<fs::path> cases;
    for (const auto& e : fs::directory_iterator(e2e_dir))
        if (e.path().extension() == ".test")
            cases.push_back(e.path());
    std::sort(cases.begin(), cases.end());
    for (const fs::path& p : cases) {
        std::istringstream in(slurp(p));
        std::string line, body, name;
        bool inside = false;
        int lineno = 0, start = 0;
        auto finish = [&] {
            if (inside)
                sources.emplace_back(p.filename().string() + ":" + std::to_string(start), body);
            inside = false;
        };
        while (std::getline(in, line)) {
            ++lineno;
            if (line.rfind("<<< ", 0) == 0 || line.rfind(">>> ", 0) == 0 || line.rfind("=== ", 0) == 0) {
                finish();
                if (line.rfind("<<< ", 0) == 0) {
                    name = line.substr(4);
                    const bool plain = name.find(' ') == std::string::npos;
                    const bool source = name.ends_with(".ost");
                    if (plain && source) {
                        inside = true;
                        body.clear();
                        start = lineno;
                    }
                }
                continue;
            }
            if (inside)
                body += line + "\n";
        }
        finish();
    }
    return sources;
}

// A random program: every instruction, labels defined, referred to from
// near and far, .link, externals, data, alignment and split points.
inline std::string generate(std::mt19937& rng, bool big)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int names = 2 + pick(8);
    auto name = [&] { return std::string(1, 'n').append(std::to_string(pick(names))); };
    auto number = [&](long lo, long hi) { return std::to_string(lo + static_cast<long>(rng() % (hi - lo + 1))); };
    std::string src;
    // Appends the words of a statement, a blank before each but the first.
    auto words = [&](std::initializer_list<std::string> list) {
        for (const std::string& w : list) {
            if (&w != list.begin())
                src += ' ';
            src += w;
        }
    };
    auto operand_word = [&](const std::string& w) {
        src += ' ';
        src += w;
    };
    const int blocks = 1 + pick(big ? 8 : 12);
    for (int b = 0; b < blocks; ++b) {
        const int statements = 1 + pick(big ? 4 : 7);
        for (int s = 0; s < statements; ++s) {
            const int kind = pick(20);
            if (kind < 9) {
                // Operands past an encoding's range, so that only their low bits count.
                const instruction_def& def = instruction_table[pick(static_cast<int>(std::size(instruction_table)))];
                src += def.mnemonic;
                for (operand op : def.operands) {
                    switch (op) {
                    case operand::none:
                        continue;
                    case operand::byte:
                        operand_word(number(-300, 300));
                        break;
                    case operand::word:
                        operand_word(number(-70000, 70000));
                        break;
                    case operand::dword:
                        operand_word(number(-2147483647, 2147483647));
                        break;
                    case operand::label16:
                    case operand::label24:
                        operand_word(name());
                        break;
                    }
                }
            } else if (kind < 12) {
                words({".export", name(), number(0, 300), "-"});
            } else if (kind < 13) {
                words({".extern", name(), number(0, 255), number(-40, 40000), "-"});
            } else if (kind < 15) {
                words({".link", name()});
            } else if (kind < 16) {
                words({".char", number(-200, 300)});
            } else if (kind < 17) {
                if (pick(2))
                    words({".short", number(-70000, 70000)});
                else
                    words({".long", number(-100000, 100000)});
            } else if (kind < 18) {
                if (pick(2))
                    words({".even"});
                else
                    words({".align_off", "4", number(0, 3)});
            } else if (big) {
                words({".char", "1", ".align", std::to_string(4096 << pick(3))});
            } else {
                words({".align", std::to_string(1 << pick(3))});
            }
            src += '\n';
        }
        if (pick(8) != 0)
            src += ".split\n";
    }
    return src;
}

// A fresh scratch folder under the system's temporary folder; empty when
// none can be made (the reason is printed).
inline fs::path make_scratch(const char* prefix)
{
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return {};
    }
    return tmpl;
}

// Every source a program test runs: the case files' sections, the bundled
// examples, then `generated` random programs from `seed`. `fixtures` counts
// the sections, so that a test can refuse to prove little.
struct source_set {
    std::vector<std::pair<std::string, std::string>> sources;
    std::size_t fixtures = 0;
};

inline source_set all_sources(const fs::path& e2e_dir, const fs::path& examples_dir, int generated,
                              std::mt19937::result_type seed)
{
    source_set set{fixture_sources(e2e_dir), 0};
    set.fixtures = set.sources.size();
    for (const auto& e : fs::directory_iterator(examples_dir))
        if (e.path().extension() == ".ost")
            set.sources.emplace_back(e.path().filename().string(), slurp(e.path()));
    std::mt19937 rng(seed);
    for (int i = 0; i < generated; ++i)
        set.sources.emplace_back("generated #" + std::to_string(i), generate(rng, i % 10 == 9));
    return set;
}

}  // namespace test_sources
