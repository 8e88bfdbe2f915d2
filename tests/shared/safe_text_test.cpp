#include "safe_text.h"

#include <gtest/gtest.h>

using ostrel::printable;
using ostrel::shell_quote;

TEST(SafeText, ControlCharactersAreEscaped)
{
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"tab\there\nline", "tab\\x09here\\x0aline"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // bytes above 0x7f are not control characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST(SafeText, ShellWordsAreQuotedOnlyWhenNeeded)
{
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"out/prog_0.dat", "out/prog_0.dat"},
        {"", "''"},
        {"$(id)", "'$(id)'"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"x;rm -rf ~", "'x;rm -rf ~'"},
        {"new\nline", "'new\\x0aline'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

// Whatever the bytes, the result is one JSON string: well-formed UTF-8 kept,
// every other byte spelt as the text \xHH, as printable() shows bytes.
TEST(SafeText, JsonStringsAreValidForAnyBytes)
{
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string_view("\0\x1f\x7f", 3), "\"\\u0000\\u001f\\u007f\""},
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6\""},
        {"\xff", "\"\\\\xff\""},
        {"\x80x", "\"\\\\x80x\""},                                 // a continuation byte alone
        {"\xc0\x80", "\"\\\\xc0\\\\x80\""},                        // an overlong form
        {"\xed\xa0\x80", "\"\\\\xed\\\\xa0\\\\x80\""},             // a surrogate
        {"\xf4\x90\x80\x80", "\"\\\\xf4\\\\x90\\\\x80\\\\x80\""},  // above U+10FFFF
        {"\xe2\x82", "\"\\\\xe2\\\\x82\""},                        // cut short at the end
        {"\xe2\x82x", "\"\\\\xe2\\\\x82x\""},                      // cut short by another character
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::json_string(c.in), c.out) << ostrel::printable(c.in);
}
