/*
 * Builds OTH images in memory and compares them, field by field or whole, with bytes spelt out
 * here. An image is 86 bytes of header, a two-byte length with the high byte first, the user data,
 * a trailer holding the extension, and a two-byte checksum with the low byte first. The tests go
 * through one helper that makes the call, catches what it prints and copies the image, so that
 * successes and refusals are examined in the same way.
 */
#include "bin2oth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

struct built {
    bool ok = false;
    bytes image;
    std::uint32_t length = 0xDEADBEEF;  // must stay when the build fails
    std::string err;
};

built build(int calctype, const char* folder, const char* varname, const char* extension, const bytes& data)
{
    built b;
    ::testing::internal::CaptureStderr();
    // The length starts as a marker value, and the callee gets its address. A refusal must leave
    // it alone, which the tests for refused input check.
    auto image = DataBuffer2OTHBuffer(calctype, folder, varname, extension, static_cast<std::uint32_t>(data.size()),
                                      data.data(), &b.length);
    b.err = ::testing::internal::GetCapturedStderr();
    b.ok = image != nullptr;
    // The copy relies on the length that the call stored; a null image leaves the vector empty.
    if (image)
        b.image.assign(image.get(), image.get() + b.length);
    return b;
}

// Gives a field of fixed width, padded with zeros. A string as long as the field or longer is cut
// and gets no terminator: "verylongname" in 8 bytes becomes "verylong".
bytes text(const char* s, std::size_t field)
{
    bytes b(field, 0);
    for (std::size_t i = 0; i < field && s[i] != '\0'; ++i)
        b[i] = static_cast<std::uint8_t>(s[i]);
    return b;
}

// Nothing is checked here: from + n must not pass the end of b.
bytes slice(const bytes& b, std::size_t from, std::size_t n) { return bytes(b.begin() + from, b.begin() + from + n); }

// The file of a program whose only segment is empty: its user data is the
// segment count alone.
TEST(OthImage, HeaderDataTrailerAndChecksum)
{
    const built b = build(0, nullptr, "prog1", "DAT", {0, 0, 0, 1});
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.err, "");
    ASSERT_EQ(b.length, 100u);
    bytes expected;
    auto put = [&](const bytes& part) { expected.insert(expected.end(), part.begin(), part.end()); };
    put(text("**TI89**", 8));
    put({0x01, 0x00});
    put(text("main", 8));
    put(bytes(40, 0));
    put({0x01, 0x00, 0x52, 0x00, 0x00, 0x00});
    put(text("prog1", 8));
    put({0x1C, 0, 0, 0});
    // The size of the whole image, low byte first: 86 + 2 + 4 + 6 + 2 = 100.
    put({100, 0, 0, 0});
    put({0xA5, 0x5A, 0, 0, 0, 0});
    // This length counts the data and the trailer, 4 + 6 = 10, but neither itself nor the
    // checksum.
    put({0x00, 0x0A});
    put({0, 0, 0, 1});
    put({0, 'D', 'A', 'T', 0, 0xF8});
    // The sum runs from the length field to the end of the trailer: 0x0A + 1 + 'D' + 'A' + 'T' +
    // 0xF8 = 476 = 0x01DC, stored low byte first.
    put({0xDC, 0x01});
    ASSERT_EQ(expected.size(), 100u);
    EXPECT_EQ(b.image, expected);
}

TEST(OthImage, AcceptsUpTo65511BytesOfUserData)
{
    const built b = build(0, nullptr, "big", "DAT", bytes(65511, 0xFF));
    ASSERT_TRUE(b.ok) << b.err;
    // 65511 bytes of data and 96 around them. The inner length is 65511 + 6 = 65517 = 0xFFED,
    // which still fits its two bytes.
    ASSERT_EQ(b.length, 65607u);
    EXPECT_EQ(slice(b.image, 76, 4), bytes({0x47, 0x00, 0x01, 0x00}));
    EXPECT_EQ(slice(b.image, 86, 2), bytes({0xFF, 0xED}));
    // Only the low 16 bits of the byte sum are kept.
    EXPECT_EQ(slice(b.image, 65605, 2), bytes({0xD6, 0xEA}));

    // One byte more is refused, with the length left as it was.
    const built refused = build(0, nullptr, "big", "DAT", bytes(65512, 0));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.length, 0xDEADBEEFu);
    EXPECT_EQ(refused.err, "ERROR: length (65512) exceeds max. user data size (65511)\n");
}

TEST(OthImage, ExtensionOfOneToFourCharacters)
{
    for (const char* ext : {"A", "AB", "ABC", "ABCD"}) {
        SCOPED_TRACE(ext);
        const std::size_t n = std::string(ext).size();
        const built b = build(0, nullptr, "v", ext, {7, 8});
        ASSERT_TRUE(b.ok) << b.err;
        // The 93 bytes are 86 of header, 2 of length, 3 of trailer around the extension and 2 of
        // checksum. With "ABCD" the image has 2 + 4 + 93 = 99 bytes, and its inner length is 99 -
        // 90 = 9.
        ASSERT_EQ(b.length, 2 + n + 93);
        EXPECT_EQ(slice(b.image, 76, 4), bytes({static_cast<std::uint8_t>(b.length), 0, 0, 0}));
        EXPECT_EQ(slice(b.image, 86, 2), bytes({0, static_cast<std::uint8_t>(b.length - 90)}));
        bytes trailer{7, 8, 0};
        trailer.insert(trailer.end(), ext, ext + n);
        trailer.insert(trailer.end(), {0, 0xF8});
        EXPECT_EQ(slice(b.image, 88, trailer.size()), trailer);
        // The sum is worked out afresh from the image, starting at the length field and stopping
        // before the checksum's own two bytes.
        unsigned sum = 0;
        for (std::size_t i = 86; i < b.length - 2; ++i)
            sum += b.image[i];
        EXPECT_EQ(b.image[b.length - 2], sum & 0xFF);
        EXPECT_EQ(b.image[b.length - 1], (sum >> 8) & 0xFF);
    }
}

TEST(OthImage, RefusesMissingEmptyAndLongExtensions)
{
    struct row {
        const char* extension;
        const char* message;
    };
    // A null extension and an empty one are both refused, but with different messages.
    for (const row r : {row{nullptr, "ERROR: no extension given\n"}, row{"", "ERROR: invalid OTH extension []\n"},
                        row{"ABCDE", "ERROR: invalid OTH extension [ABCDE]\n"}}) {
        const built b = build(0, nullptr, "v", r.extension, {1});
        EXPECT_FALSE(b.ok);
        EXPECT_EQ(b.length, 0xDEADBEEFu);
        EXPECT_EQ(b.err, r.message);
    }
}

TEST(OthImage, CalcTypeChangesOnlyTheSignature)
{
    const bytes data{1, 2, 3, 4, 5};
    const built ti89 = build(0, nullptr, "var", "DAT", data);
    ASSERT_TRUE(ti89.ok);
    // Zero alone selects the TI-89 signature among the values tried; even -1 gets the other one.
    // The signature lies before the summed bytes, so the checksum stays the same too.
    for (int calctype : {1, 2, -1}) {
        const built other = build(calctype, nullptr, "var", "DAT", data);
        ASSERT_TRUE(other.ok);
        ASSERT_EQ(other.image.size(), ti89.image.size());
        EXPECT_EQ(slice(other.image, 0, 8), text("**TI92P*", 8)) << calctype;
        EXPECT_EQ(slice(other.image, 8, other.image.size() - 8), slice(ti89.image, 8, ti89.image.size() - 8));
    }
}

TEST(OthImage, FolderFieldTakesAtMostEightCharacters)
{
    // Without a folder the field holds "main", so naming "main" outright must give the same image.
    const built main_folder = build(0, nullptr, "var", "DAT", {1, 2});
    ASSERT_TRUE(main_folder.ok);
    EXPECT_EQ(slice(main_folder.image, 10, 8), text("main", 8));
    struct row {
        const char* folder;
        const char* field;
    };
    for (const row r : {row{"games", "games"}, row{"abcdefgh", "abcdefgh"}, row{"abcdefghijk", "abcdefgh"},
                        row{"main", "main"}}) {
        SCOPED_TRACE(r.folder);
        const built b = build(0, r.folder, "var", "DAT", {1, 2});
        ASSERT_TRUE(b.ok);
        bytes expected = main_folder.image;
        const bytes field = text(r.field, 8);
        // Bytes 10 to 17 are the folder field. Replacing them in the default image gives the whole
        // expected file.
        std::copy(field.begin(), field.end(), expected.begin() + 10);
        EXPECT_EQ(b.image, expected);  // the folder is outside the checksum
    }
}

TEST(OthImage, VariableNameOfEightOrMoreIsNotTerminated)
{
    struct row {
        const char* varname;
        const char* field;
    };
    for (const row r : {row{"x", "x"}, row{"abcdefgh", "abcdefgh"}, row{"verylongname", "verylong"}}) {
        SCOPED_TRACE(r.varname);
        // Empty data is accepted and leaves 3 + 93 = 96 bytes.
        const built b = build(0, nullptr, r.varname, "DAT", {});
        ASSERT_TRUE(b.ok);
        ASSERT_EQ(b.length, 96u);
        EXPECT_EQ(slice(b.image, 64, 8), text(r.field, 8));
        // The name fills bytes 64 to 71, so a terminator after eight characters would land here
        // and overwrite the type.
        EXPECT_EQ(b.image[72], 0x1C);  // the type field follows directly
    }
}

}  // namespace
