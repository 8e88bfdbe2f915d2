// The hash the identifier table used before it was keyed: FNV-1a folded to
// 32 bits. Anyone could search names that it sends to a table's first slots,
// so the benchmark and the unit test use it to choose such names.
#pragma once

#include <cstdint>
#include <string_view>

inline std::uint32_t fixed_mix(std::string_view name)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3u;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93u;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}
