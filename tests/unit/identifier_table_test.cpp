#include "fixture.h"
#include "fixed_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class IdentifierTable : public assembler_test {
protected:
    // Each number is held by exactly one slot, which keeps the name's hash.
    void expect_numbers_held_once() const
    {
        std::vector<bool> seen(obj->ident_num, false);
        for (const identifier_info& slot : obj->ident_hash) {
            if (!slot.key)
                continue;
            ASSERT_EQ(slot.hash_key, hash_string(slot.key.get()));
            ASSERT_LT(slot.value, obj->ident_num);
            ASSERT_FALSE(seen[slot.value]) << "number " << slot.value << " held twice";
            seen[slot.value] = true;
        }
        for (std::uint32_t n = 0; n < obj->ident_num; ++n)
            EXPECT_TRUE(seen[n]) << "number " << n << " held by no slot";
    }

};

std::string name_of(std::uint32_t i) { return "id" + std::to_string(i); }

TEST(HashString, FollowsTheShiftXorFold)
{
    EXPECT_EQ(hash_string(""), 0u);
    EXPECT_EQ(hash_string("a"), 97u);
    EXPECT_EQ(hash_string("abc"), 291u);
    // 25 characters: the value passes 2^20 and the fold of bit 20 and up
    // into the low bits takes part (worked out step by step, apart from the code).
    EXPECT_EQ(hash_string("segment_table_entry_count"), 0x51FA3981u);
}

TEST(HashString, HighBytesEnterSignExtended)
{
    // 0xE9 is -23: t = 0xFFFFFFE9, and t >> 20 fills with zeros.
    const std::uint32_t h = hash_string("\xE9");
    EXPECT_EQ(h & 0xFFFFF000u, 0xFFFFF000u);
    EXPECT_EQ(h, 0xFFFFF016u);
}

TEST_F(IdentifierTable, NumbersFollowFirstUse)
{
    EXPECT_EQ(obj->ident_alloc, 0u);
    EXPECT_EQ(lookup_label(obj.get(), "b"), 0u);
    EXPECT_EQ(obj->ident_alloc, 13u);
    EXPECT_EQ(lookup_label(obj.get(), "a"), 1u);
    EXPECT_EQ(lookup_label(obj.get(), "b"), 0u);
    EXPECT_EQ(lookup_label(obj.get(), "c"), 2u);
    EXPECT_EQ(lookup_label(obj.get(), "a"), 1u);
    EXPECT_EQ(num_labels(obj.get()), 3u);
    EXPECT_EQ(run.diag.error_count, 0);
}

TEST_F(IdentifierTable, NamesAreCaseSensitive)
{
    EXPECT_EQ(lookup_label(obj.get(), "Abc"), 0u);
    EXPECT_EQ(lookup_label(obj.get(), "abc"), 1u);
    EXPECT_EQ(lookup_label(obj.get(), "ABC"), 2u);
    EXPECT_EQ(lookup_label(obj.get(), "abc"), 1u);
    EXPECT_STREQ(lookup_label_string(obj.get(), 0), "Abc");
    EXPECT_STREQ(lookup_label_string(obj.get(), 1), "abc");
}

TEST_F(IdentifierTable, NamesWithTheSameHashStayApart)
{
    // (97 << 1) ^ 98 == (98 << 1) ^ 100: both names hash to 160.
    ASSERT_EQ(hash_string("ab"), hash_string("bd"));
    ASSERT_EQ(lookup_label(obj.get(), "ab"), 0u);
    ASSERT_EQ(lookup_label(obj.get(), "bd"), 1u);
    EXPECT_EQ(lookup_label(obj.get(), "bd"), 1u);
    EXPECT_EQ(lookup_label(obj.get(), "ab"), 0u);
    EXPECT_EQ(obj->ident_num, 2u);
    expect_numbers_held_once();
}

TEST_F(IdentifierTable, TheKeyIsACopy)
{
    char name[] = "temp";
    lookup_label(obj.get(), name);
    std::strcpy(name, "xxxx");
    EXPECT_EQ(lookup_label(obj.get(), "temp"), 0u);
    EXPECT_STREQ(lookup_label_string(obj.get(), 0), "temp");
}

TEST_F(IdentifierTable, GrowsWhenHalfFullAndKeepsNumbers)
{
    struct step {
        std::uint32_t names;
        std::uint32_t capacity;
    };
    const step steps[] = {{1, 13}, {6, 13}, {7, 31}, {15, 31}, {16, 61}, {30, 61}, {31, 127}, {63, 127}, {64, 251}};
    std::uint32_t entered = 0;
    for (const step& s : steps) {
        while (entered < s.names) {
            ASSERT_EQ(lookup_label(obj.get(), name_of(entered).c_str()), entered);
            ++entered;
        }
        EXPECT_EQ(obj->ident_alloc, s.capacity) << "after " << s.names << " names";
        ASSERT_EQ(obj->ident_hash.size(), obj->ident_alloc);
        expect_numbers_held_once();
        for (std::uint32_t i = 0; i < entered; ++i)
            ASSERT_EQ(lookup_label(obj.get(), name_of(i).c_str()), i);
        ASSERT_EQ(obj->ident_num, entered);
    }
}

// The resolver frees the slots; names and numbers stay, and a look-up after
// that makes the table again at the capacity that growth had reached.
TEST_F(IdentifierTable, ReleasedSlotsAreMadeAgainFromTheNames)
{
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(lookup_label(obj.get(), name_of(i).c_str()), i);
    ASSERT_EQ(obj->ident_alloc, 127u);
    release_identifier_slots(obj.get());
    EXPECT_EQ(obj->ident_hash.size(), 0u);
    EXPECT_STREQ(lookup_label_string(obj.get(), 39), "id39");
    EXPECT_EQ(lookup_label(obj.get(), "id17"), 17u);
    EXPECT_EQ(obj->ident_alloc, 127u);
    EXPECT_EQ(lookup_label(obj.get(), "new"), 40u);
    expect_numbers_held_once();
}

// Records keep 29 bits of an identifier number, so the name after the
// largest one stops the run. (The numbers before it are made up here: the
// look-up of a new name reads none of them.)
TEST_F(IdentifierTable, TooManyIdentifiersStopTheRun)
{
    ASSERT_EQ(lookup_label(obj.get(), "first"), 0u);
    obj->ident_num = max_identifiers;
    EXPECT_EXIT(lookup_label(obj.get(), "one more"), ::testing::ExitedWithCode(1),
                "^Too many identifiers: a source may have at most 536870912[.]$");
}

TEST_F(IdentifierTable, LookupLabelStringByNumber)
{
    EXPECT_EQ(lookup_label_string(obj.get(), 0), nullptr);  // no table yet
    const char* names[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"};
    for (const char* n : names)
        lookup_label(obj.get(), n);
    ASSERT_EQ(obj->ident_alloc, 31u);  // grown past the first capacity
    for (std::uint32_t i = 0; i < std::size(names); ++i)
        EXPECT_STREQ(lookup_label_string(obj.get(), i), names[i]);
    EXPECT_EQ(lookup_label_string(obj.get(), 8), nullptr);
    EXPECT_EQ(lookup_label_string(obj.get(), UINT32_MAX), nullptr);
}

// Short, long and look-alike names, so that the table holds every kind.
std::string mixed_name(std::uint32_t i)
{
    std::string name = std::to_string(i);
    switch (i % 3) {
    case 0: return name.insert(0, 1, 'n');
    case 1: return name.insert(0, "a_rather_long_identifier_name_number_");
    default: return name + "x";
    }
}

// Through the capacities up to 262139: each growth comes when half the slots
// are taken, and afterwards every name has its number and its number its
// name, looked up in an order that recent look-ups do not help.
TEST_F(IdentifierTable, EveryGrowthKeepsNumbersAndNames)
{
    std::uint32_t entered = 0;
    for (std::size_t step = 0; hash_sizes[step] < 262139; ++step) {
        const std::uint32_t capacity = hash_sizes[step];
        const std::uint32_t grows_at = (capacity + 1) / 2;
        while (entered + 1 < grows_at) {
            ASSERT_EQ(lookup_label(obj.get(), mixed_name(entered).c_str()), entered);
            ++entered;
        }
        ASSERT_EQ(obj->ident_alloc, capacity) << "before name " << grows_at;
        ASSERT_EQ(lookup_label(obj.get(), mixed_name(entered).c_str()), entered);
        ++entered;
        ASSERT_EQ(obj->ident_alloc, hash_sizes[step + 1]) << "at name " << grows_at;
        for (std::uint32_t i = entered; i-- > 0;) {
            ASSERT_EQ(lookup_label(obj.get(), mixed_name(i).c_str()), i);
            ASSERT_STREQ(lookup_label_string(obj.get(), i), mixed_name(i).c_str());
        }
        ASSERT_EQ(obj->ident_num, entered);
    }
    EXPECT_EQ(obj->ident_alloc, 262139u);
    expect_numbers_held_once();
}

// Names whose hash_string values differ in their low 20 bits (one nibble of
// the number every fourth character): short numbered names share a few
// thousand hash values, and the test is about growth, not clustering.
std::string spread_name(std::uint32_t i)
{
    std::string s(17, '@');
    for (int k = 0; k < 5; ++k)
        s[16 - 4 * k] = static_cast<char>(0x40 | ((i >> (4 * k)) & 15));
    return s;
}

// Past the last fixed capacity (1048576, outgrown at the 524,288th name) the
// table keeps growing to twice plus one.
TEST_F(IdentifierTable, GrowsPastTheLastFixedCapacity)
{
    constexpr std::uint32_t count = 524288 + 100;
    // The two even capacities grow exactly at half, like the odd ones.
    struct checkpoint {
        std::uint32_t names, capacity;
    };
    const checkpoint checkpoints[] = {{2046, 4094}, {2047, 8191}, {524287, 1048576}, {524288, 2097153}};
    const checkpoint* next = checkpoints;
    for (std::uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(lookup_label(obj.get(), spread_name(i).c_str()), i);
        if (next != std::end(checkpoints) && i + 1 == next->names) {
            ASSERT_EQ(obj->ident_alloc, next->capacity) << "after " << next->names << " names";
            ++next;
        }
    }
    EXPECT_EQ(obj->ident_alloc, 2u * 1048576u + 1u);
    EXPECT_EQ(obj->ident_num, count);
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(lookup_label(obj.get(), spread_name(i).c_str()), i);
    EXPECT_EQ(obj->ident_num, count);
    EXPECT_STREQ(lookup_label_string(obj.get(), count - 1), spread_name(count - 1).c_str());
}

// A name's place is kept as its distance from the first of its 64 names in
// 16 bits: names at 65,534 bytes from it and at 65,535 and more, in the first
// block and the next, and short names after them in blocks of their own.
TEST_F(IdentifierTable, NamesFarFromTheirBlockKeepTheirPlace)
{
    std::vector<std::string> names = {std::string(65533, 'a'), "b", "c", std::string(65534, 'd'), "e",
                                      std::string(70000, 'f'), "g"};
    while (names.size() < 64)
        names.push_back("h" + std::to_string(names.size()));
    names.push_back(std::string(65534, 'i'));  // the first of the second block
    names.push_back("j");
    names.push_back("k");
    for (std::size_t i = names.size(); i < 200; ++i)
        names.push_back("l" + std::to_string(i));
    for (std::uint32_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(lookup_label(obj.get(), names[i].c_str()), i);
    EXPECT_FALSE(obj->ident_hash.far_names.empty());
    for (std::uint32_t i = names.size(); i-- > 0;) {
        ASSERT_EQ(lookup_label(obj.get(), names[i].c_str()), i);
        ASSERT_EQ(lookup_label_string(obj.get(), i), names[i]) << "name " << i;
    }
    expect_numbers_held_once();
}

// The published SipHash-2-4 values for the key 00 01 .. 0f: the rounds that
// the table runs at 1-3 are the same code.
TEST(KeyedHash, MatchesPublishedSipHashValues)
{
    table_key key;
    unsigned char message[15];
    for (int i = 0; i < 8; ++i) {
        key.k0 |= std::uint64_t(i) << (8 * i);
        key.k1 |= std::uint64_t(i + 8) << (8 * i);
    }
    for (int i = 0; i < 15; ++i)
        message[i] = static_cast<unsigned char>(i);
    EXPECT_EQ((siphash<2, 4>(key, message, 0)), 0x726fdb47dd0e0e31u);
    EXPECT_EQ((siphash<2, 4>(key, message, 15)), 0xa129ca6149be45e5u);
}


// Names whose fixed hash lies in its first 1/1024: whatever the capacity,
// they all started their probes in the first thousandth of the table.
std::vector<std::string> flood_names(std::size_t count)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; names.size() < count; ++i) {
        std::string name = "f" + std::to_string(i);
        if (fixed_mix(name) < (1u << 22))
            names.push_back(std::move(name));
    }
    return names;
}

// Probes a look-up of every name takes beyond its first slot: the whole
// cost of entering and finding the names.
std::uint64_t probe_steps(const code_object& obj)
{
    const std::uint32_t capacity = obj.ident_alloc;
    std::uint64_t steps = 0;
    const identifier_table& t = obj.ident_hash;
    for (std::uint32_t i = 0; i < capacity; ++i) {
        const std::uint32_t held = t.held(t.slots[i]);
        if (held != 0)
            steps += (i + capacity - probe_start(t.mix_of(t.name_of(held - 1)), capacity)) % capacity;
    }
    return steps;
}

// 4,000 chosen names took 8 million extra probes with the fixed hash (about
// 2,000 each, quadratic in their number); keyed, they cost what ordinary
// names cost.
TEST_F(IdentifierTable, ChosenNamesDoNotCluster)
{
    constexpr std::size_t count = 4000;
    const std::vector<std::string> chosen = flood_names(count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(lookup_label(obj.get(), chosen[i].c_str()), i);
    auto plain = code_object_new();
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(lookup_label(plain.get(), name_of(i).c_str()), i);
    ASSERT_EQ(obj->ident_alloc, plain->ident_alloc);

    // At a load of at most one half, linear probing averages under one extra probe.
    EXPECT_LT(probe_steps(*obj), 2 * count);
    EXPECT_LT(probe_steps(*plain), 2 * count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(lookup_label(obj.get(), chosen[i].c_str()), i);
    expect_numbers_held_once();
}

// Each table draws its own key; the numbers and names do not depend on it.
TEST_F(IdentifierTable, EachTableHasItsOwnKey)
{
    auto other = code_object_new();
    std::uint32_t same_slot_hash = 0;
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(lookup_label(obj.get(), name_of(i).c_str()), i);
        ASSERT_EQ(lookup_label(other.get(), name_of(i).c_str()), i);
    }
    const identifier_table& a = obj->ident_hash;
    const identifier_table& b = other->ident_hash;
    for (std::uint32_t n = 0; n < 100; ++n)
        same_slot_hash += a.mix_of(a.name_of(n)) == b.mix_of(b.name_of(n));
    EXPECT_EQ(same_slot_hash, 0u);
    EXPECT_FALSE(obj->ident_hash.key.k0 == other->ident_hash.key.k0 &&
                 obj->ident_hash.key.k1 == other->ident_hash.key.k1);
    for (std::uint32_t i = 0; i < 100; ++i)
        EXPECT_STREQ(lookup_label_string(obj.get(), i), lookup_label_string(other.get(), i));
}

TEST_F(IdentifierTable, ReadLabelTakesOneIdentifierToken)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    ASSERT_NE(file, nullptr);
    std::FILE* in = file.get();
    std::fputs("123 alpha beta alpha", in);
    std::rewind(in);
    tokenizer_attach(run.tok, in);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_label(run), 0u);  // the integer is consumed
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Line 7: Identifier expected.\n  note: found \"123\" instead\n");
    EXPECT_EQ(run.diag.error_count, 1);
    EXPECT_EQ(obj->ident_num, 0u);
    EXPECT_EQ(read_label(run), 0u);
    EXPECT_EQ(read_label(run), 1u);
    EXPECT_EQ(read_label(run), 0u);
    EXPECT_EQ(run.diag.error_count, 1);
}

}  // namespace
