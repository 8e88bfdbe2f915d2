// The identifier table's hash: SipHash keyed with a value drawn once per
// table, so that names chosen in advance cannot be made to share slots.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct table_key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// A fresh key from the system's random source.
table_key random_hash_key();

namespace sip {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct state {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Little-endian word whatever the host, so that a key means the same everywhere.
inline std::uint64_t load_le(const unsigned char* p, std::size_t n)
{
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i)
        m |= std::uint64_t(p[i]) << (8 * i);
    return m;
}

}  // namespace sip

// SipHash-c-d of `length` bytes. The table uses 1-3, which is ample for a
// table that is never shown to the one who picks the names; the rounds are
// parameters so that the code can be checked against published 2-4 values.
template <int C, int D>
std::uint64_t siphash(const table_key& key, const void* data, std::size_t length)
{
    sip::state s{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du, key.k0 ^ 0x6c7967656e657261u,
                 key.k1 ^ 0x7465646279746573u};
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = length & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&m, p + i, 8);
        else
            m = sip::load_le(p + i, 8);
        s.v3 ^= m;
        for (int r = 0; r < C; ++r)
            s.round();
        s.v0 ^= m;
    }
    const std::uint64_t last = (std::uint64_t(length & 0xff) << 56) | sip::load_le(p + whole, length - whole);
    s.v3 ^= last;
    for (int r = 0; r < C; ++r)
        s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int r = 0; r < D; ++r)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The slot a probe starts at: the hash scaled to the capacity, which spreads
// as well as the remainder and needs no division.
inline std::uint32_t probe_start(std::uint32_t mix, std::uint32_t capacity)
{
    return static_cast<std::uint32_t>((std::uint64_t(mix) * capacity) >> 32);
}
