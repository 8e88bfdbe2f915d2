#include "run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The framework makes a new fixture object for each test, so orders set in one test do not reach
// the next.
class ByteOrder : public ::testing::Test {
protected:
    assembly_run run;
};

// Copies the value's bytes as they lie in memory. Taking them out with shifts would give the same
// answer on every host and hide the order. T must be trivially copyable.
template <typename T>
bytes memory_of(T value)
{
    bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

TEST_F(ByteOrder, HostOrderIsFoundFromMemory)
{
    // The low byte is 1, so a little-endian host has 1 at the lowest address and a big-endian one
    // has 2.
    const bytes probe = memory_of(std::uint16_t{0x0201});
    EXPECT_EQ(run.target.host_endianness, probe[0] == 1 ? ENDIAN_LITTLE : ENDIAN_BIG);
}

TEST_F(ByteOrder, HostToTargetPutsTargetOrderInMemory)
{
    for (std::int32_t order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        SCOPED_TRACE(order == ENDIAN_BIG ? "big" : "little");
        // Only the target's order is changed. The host's stays as found, since the bytes in memory
        // come out right only if it is the real one.
        run.target.target_endianness = order;
        const bool big = order == ENDIAN_BIG;
        EXPECT_EQ(memory_of(htots(run.target, 0x1234)), big ? bytes({0x12, 0x34}) : bytes({0x34, 0x12}));
        EXPECT_EQ(memory_of(htotl(run.target, 0x01020304)), big ? bytes({1, 2, 3, 4}) : bytes({4, 3, 2, 1}));
        EXPECT_EQ(memory_of(htots(run.target, -2)), big ? bytes({0xFF, 0xFE}) : bytes({0xFE, 0xFF}));
    }
}

// htots and htotl only ask whether the two orders are the same.
TEST_F(ByteOrder, HostToTargetSwapsExactlyWhenTheOrdersDiffer)
{
    struct row {
        std::int32_t target, host;
        bool swapped;
    };
    // Both orders are set by hand here, so the returned values are compared and not their memory;
    // the outcome is then the same on any machine.
    for (const row r : {row{0, 0, false}, row{1, 1, false}, row{0, 1, true}, row{1, 0, true}}) {
        SCOPED_TRACE("target " + std::to_string(r.target) + " host " + std::to_string(r.host));
        run.target.target_endianness = r.target;
        run.target.host_endianness = r.host;
        EXPECT_EQ(htots(run.target, 0x1234), r.swapped ? 0x3412 : 0x1234);
        EXPECT_EQ(htots(run.target, static_cast<std::int16_t>(0x80FF)), static_cast<std::int16_t>(r.swapped ? 0xFF80 : 0x80FF));
        EXPECT_EQ(htotl(run.target, 0x01020304), r.swapped ? 0x04030201 : 0x01020304);
        // The sign bit is set on purpose: an arithmetic shift right by 24 gives 0xFFFFFFFF, and
        // without a mask that would spoil the swapped 0x800000FF.
        EXPECT_EQ(htotl(run.target, static_cast<std::int32_t>(0xFF000080u)),
                  static_cast<std::int32_t>(r.swapped ? 0x800000FFu : 0xFF000080u));
    }
}

// fill_word and fill_long look at the target alone; any non-zero order is little.
TEST_F(ByteOrder, FillStoresInTargetOrderWhateverTheHost)
{
    struct row {
        std::int32_t target, host;
        bool big;
    };
    // The host's order takes both values for each of the named target orders and must make no
    // difference.
    for (const row r : {row{ENDIAN_BIG, 0, true}, row{ENDIAN_BIG, 1, true}, row{ENDIAN_LITTLE, 0, false},
                        row{ENDIAN_LITTLE, 1, false}, row{2, 0, false}}) {
        SCOPED_TRACE("target " + std::to_string(r.target) + " host " + std::to_string(r.host));
        run.target.target_endianness = r.target;
        run.target.host_endianness = r.host;
        bytes buf(8, 0xEE);
        // Offsets 1 here and 3 below are odd, so the stores must work without alignment, and the
        // 0xEE bytes on both sides must survive.
        fill_word(run.target, buf.data() + 1, 0x0102);
        EXPECT_EQ(buf, r.big ? bytes({0xEE, 1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})
                             : bytes({0xEE, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        buf.assign(8, 0xEE);
        fill_long(run.target, buf.data() + 3, 0x01020304);
        EXPECT_EQ(buf, r.big ? bytes({0xEE, 0xEE, 0xEE, 1, 2, 3, 4, 0xEE})
                             : bytes({0xEE, 0xEE, 0xEE, 4, 3, 2, 1, 0xEE}));
        // The long written before is still in the buffer, so just the first two bytes are
        // compared.
        fill_word(run.target, buf.data(), 0xFFFE);
        EXPECT_EQ(bytes(buf.begin(), buf.begin() + 2), r.big ? bytes({0xFF, 0xFE}) : bytes({0xFE, 0xFF}));
    }
}

TEST(RoundUp, GivesTheNextMultipleOfTheAlignment)
{
    struct row {
        std::int32_t alignment, value, expected;
    };
    // The alignment comes first and need not be a power of two: 7 rounded up to a multiple of 3 is
    // 9. A value that is already a multiple stays, as 16 does for 8.
    for (const row r : {row{4, 0, 0}, row{4, 1, 4}, row{4, 3, 4}, row{4, 4, 4}, row{4, 5, 8}, row{4, 65303, 65304},
                        row{3, 7, 9}, row{1, 5, 5}, row{8, 16, 16}})
        EXPECT_EQ(round_up(r.alignment, r.value), r.expected) << r.alignment << ", " << r.value;
}

TEST(Strnfill, FillsTheFieldWithZeros)
{
    char buf[10];
    std::memset(buf, 'X', sizeof buf);
    // The function returns the buffer it was given.
    EXPECT_EQ(strnfill(buf, "ab", 5), buf);
    // The explicit size of 10 makes both strings include the zeros. The X's show that nothing past
    // the fifth byte was touched.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("ab\0\0\0XXXXX", 10));

    std::memset(buf, 'X', sizeof buf);
    strnfill(buf, "", 3);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("\0\0\0XXXXXXX", 10));
}

TEST(Strnfill, AddsNoTerminatorWhenTheStringFillsTheField)
{
    char buf[10];
    // The first string fits the field exactly and the second is cut; both must leave the sixth
    // byte alone.
    for (const char* str : {"abcde", "abcdefgh"}) {
        std::memset(buf, 'X', sizeof buf);
        strnfill(buf, str, 5);
        EXPECT_EQ(std::string(buf, sizeof buf), "abcdeXXXXX") << str;
    }
    std::memset(buf, 'X', sizeof buf);
    // A field of no length is left untouched, even by a string that is not empty.
    strnfill(buf, "abc", 0);
    EXPECT_EQ(std::string(buf, sizeof buf), "XXXXXXXXXX");
}

TEST(Retprintf, FormatsLikePrintf)
{
    EXPECT_EQ(retprintf("%s_%i.dat", "prog", 2), "prog_2.dat");
    EXPECT_EQ(retprintf("%s%c.89y", "x", '@'), "x@.89y");
    EXPECT_EQ(retprintf("%s", ""), "");
}

// File names are not cut at 511 characters, and texts of 511 to 513
// characters, at the edge of the buffer tried first, come out whole.
TEST(Retprintf, KeepsLongResultsWhole)
{
    for (std::size_t n : {507u, 508u, 509u, 510u, 511u, 512u, 1000u}) {
        const std::string name(n, 'n');
        const std::string text = retprintf("%s.rcp", name.c_str());
        EXPECT_EQ(text.size(), n + 4);
        EXPECT_EQ(text, name + ".rcp");
    }
    const std::string a = retprintf("%s", std::string(600, 'a').c_str());
    const std::string b = retprintf("%s", "b");
    EXPECT_EQ(a, std::string(600, 'a'));  // each result is its own
    EXPECT_EQ(b, "b");
}

}  // namespace

namespace {

TEST_F(ByteOrder, AFreshRunHasEverySettingOfProgramStart)
{
    // A run that changed every setting leaves nothing behind for the next one.
    run.target = {container::ticalc, 9, run.target.host_endianness, 9, 9, 9, 9, 9};
    // The 9s differ from the defaults expected below, so a setting shared between runs would show
    // up here. The host's order was kept above because it belongs to the machine, and both runs
    // must agree on it.
    const assembly_run fresh;
    const target_settings& t = fresh.target;
    EXPECT_EQ(t.output_format, container::raw);
    EXPECT_EQ(t.target_endianness, ENDIAN_BIG);
    EXPECT_EQ(t.host_endianness, run.target.host_endianness);
    EXPECT_EQ(t.target_max_size, 65000);
    EXPECT_EQ(t.short_alignment, 2);
    EXPECT_EQ(t.long_alignment, 2);
    EXPECT_EQ(t.reference_alignment, 2);
    EXPECT_EQ(t.reference_size, 4);
}

}  // namespace
