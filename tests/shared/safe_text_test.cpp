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
