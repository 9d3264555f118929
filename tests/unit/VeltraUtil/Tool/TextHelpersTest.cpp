/*
 * Tests the text helpers, most of which return a fresh heap copy. take hands each result to a
 * kora::HeapText owner and turns a null result into "(null)", so that null and empty results
 * differ in the comparisons. The cases pin down edge behaviour: null inputs, an empty search text
 * or delimiter, ranges outside the text, and what counts as a prefix or a suffix.
 */
#include <gtest/gtest.h>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Tool.h"

namespace {

using kora::HeapText;

// The text of a returned heap copy, or "(null)".
std::string take(char* text) {
    // Owning the result before comparing it means it is handed over even when the expectation
    // fails.
    HeapText owner(text);
    return owner ? std::string(owner.get()) : std::string("(null)");
}

TEST(TextHelpers, replaceAllTextReplacesLeftToRightWithoutOverlap) {
    struct Case {
        const char *text, *find, *replacement, *expected;
    };
    const Case cases[] = {
        {"C:\\a\\b", "\\", "/", "C:/a/b"},
        {"aaa", "aa", "X", "Xa"},
        {"abab", "ab", "abab", "abababab"}, // the replacement is not searched again
        {"%s_%s", "%s", "", "_"},
        {"abc", "", "X", "abc"},
        {"", "x", "y", ""},
        {nullptr, "x", "y", "(null)"},
        {"x", nullptr, "y", "(null)"},
        {"x", "x", nullptr, "(null)"},
    };
    // Searching resumes after each replaced piece, so "aaa" with "aa" gives "Xa". An empty search
    // text leaves the text unchanged, and a null argument in any of the three places gives null.
    for (const Case& c : cases)
        EXPECT_EQ(take(replaceAllText(c.text, c.find, c.replacement)), c.expected)
            << (c.text ? c.text : "null") << " / " << (c.find ? c.find : "null");
}

TEST(TextHelpers, startsWithTextAcceptsAMissingPrefixButNotAMissingText) {
    // The first argument is the prefix. A null or empty prefix matches any text, case is kept, and
    // a prefix longer than the text fails; a null text never matches.
    EXPECT_TRUE(startsWithText("Kora", "KoraVeltra"));
    EXPECT_TRUE(startsWithText("", "KoraVeltra"));
    EXPECT_TRUE(startsWithText(nullptr, "KoraVeltra"));
    EXPECT_FALSE(startsWithText("Veltra", "KoraVeltra"));
    EXPECT_FALSE(startsWithText("KoraVeltraX", "KoraVeltra"));
    EXPECT_FALSE(startsWithText("kora", "KoraVeltra"));
    EXPECT_FALSE(startsWithText("Kora", nullptr));
    EXPECT_FALSE(startsWithText(nullptr, nullptr));
}

TEST(TextHelpers, copySubTextCopiesOnlyARangeInsideTheText) {
    struct Case {
        int start, end;
        const char* expected;
    };
    const Case cases[] = {
        {4, 10, "Veltra"}, {0, 10, "KoraVeltra"}, {0, 1, "K"},   {3, 3, "(null)"},
        {5, 4, "(null)"},  {-1, 3, "(null)"},     {8, 11, "(null)"},
    };
    // The end is exclusive, so 4..10 copies the six characters of Veltra. An empty or reversed
    // range, a negative start, or an end past the length (11 for this 10-character text) gives
    // null.
    for (const Case& c : cases)
        EXPECT_EQ(take(copySubText("KoraVeltra", c.start, c.end)), c.expected) << c.start << ".." << c.end;
    EXPECT_EQ(copySubText(nullptr, 0, 1), nullptr);
}

TEST(TextHelpers, lowerCaseCopyLowersAsciiOnly) {
    EXPECT_EQ(take(lowerCaseCopy("KoraVeltra.EXE")), "koraveltra.exe");
    EXPECT_EQ(take(lowerCaseCopy("\xC3\x84" "B-1")), "\xC3\x84" "b-1"); // "ÄB-1": the UTF-8 bytes stay
    EXPECT_EQ(lowerCaseCopy(nullptr), nullptr);
}

TEST(TextHelpers, splitTextKeepsEmptyMiddlePiecesButNoTrailingOne) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char *text, *delimiter;
        Pieces expected;
    };
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a"}},
        {"a,,", ",", {"a", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"1::2::3", "::", {"1", "2", "3"}},
        {"a:b", "", {"a:b"}},
        {nullptr, ",", {}},
        {"a,b", nullptr, {}},
    };
    // A delimiter at the very end adds no piece, yet "a,," keeps the empty piece between the two
    // commas. Empty text gives no pieces, an empty delimiter gives the text whole, and a null
    // argument gives an empty list.
    for (const Case& c : cases) EXPECT_EQ(splitText(c.text, c.delimiter), c.expected) << (c.text ? c.text : "null");
}

TEST(TextHelpers, padLeft16RightAlignsInSixteenCharacters) {
    // Shorter text is padded with blanks on the left up to 16 characters; text of 16 or more is
    // copied unchanged, not cut.
    EXPECT_EQ(take(padLeft16("abc")), "             abc");
    EXPECT_EQ(take(padLeft16("")), std::string(16, ' '));
    EXPECT_EQ(take(padLeft16("0123456789abcdef")), "0123456789abcdef");
    EXPECT_EQ(take(padLeft16("0123456789abcdefg")), "0123456789abcdefg");
    EXPECT_EQ(padLeft16(nullptr), nullptr);
}

TEST(TextHelpers, stripExeSuffixRemovesEveryExe) {
    const std::pair<const char*, const char*> cases[] = {
        {"KoraVeltra.exe", "KoraVeltra"}, {"a.exe.exe", "a"}, {"a.exed", "ad"},
        {"KoraVeltra.EXE", "KoraVeltra.EXE"}, {"KoraVeltra", "KoraVeltra"}, {"", ""},
    };
    // Every lowercase .exe anywhere in the text is removed, so "a.exed" loses its middle and
    // becomes "ad", while ".EXE" stays.
    for (const auto& [name, expected] : cases) EXPECT_EQ(stripExeSuffix(name), expected) << name;
}

} // namespace
