/*
 * Checks the code page helpers against exact byte strings. It covers the iconv name lookup,
 * conversion between Big5 (code page 950) and UTF-8, and the UTF-8, UTF-16 and wide string
 * conversions with their length counters and fixed-buffer forms. Conversions that cannot complete
 * must return nothing rather than a partial result. A change in mapping, validation or buffer
 * sizing shows up as a mismatched string or a missing nullopt.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace kora::platform {
namespace {

// "中文測試" in UTF-8 and in Big5 (code page 950), and the euro sign, which code page
// 950 has beyond plain Big5.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6";
const std::string kChineseBig5 = "\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5";
const std::string kEuroUtf8 = "\xE2\x82\xAC";
const std::string kEuroCp950 = "\xA3\xE1";

TEST(CodePage, namesKnownCodePagesOnly) {
    // Only the listed code pages get an iconv name. The ANSI code page maps to "UTF-8" just as the
    // UTF-8 one does, and any other number, such as 1252, yields nullopt, which the refusal test
    // relies on.
    EXPECT_EQ(iconvNameOf(kCodePageBig5), "CP950");
    EXPECT_EQ(iconvNameOf(kCodePageUtf8), "UTF-8");
    EXPECT_EQ(iconvNameOf(kCodePageAnsi), "UTF-8");
    EXPECT_EQ(iconvNameOf(1252), std::nullopt);
}

TEST(CodePage, big5RoundTrip) {
    // The ASCII prefix is the same in both encodings, so only the Chinese and euro bytes exercise
    // the mapping table.
    const std::string utf8 = "Ver " + kChineseUtf8 + kEuroUtf8;
    const std::string big5 = "Ver " + kChineseBig5 + kEuroCp950;
    EXPECT_EQ(convertCodePage(utf8, kCodePageUtf8, kCodePageBig5), big5);
    EXPECT_EQ(convertCodePage(big5, kCodePageBig5, kCodePageUtf8), utf8);
    // Converting to the ANSI code page gives the same bytes as converting to UTF-8, matching the
    // name lookup above.
    EXPECT_EQ(convertCodePage(big5, kCodePageBig5, kCodePageAnsi), utf8);
    // Empty input gives an empty string, not nullopt, so callers can tell empty text from a failed
    // conversion.
    EXPECT_EQ(convertCodePage("", kCodePageBig5, kCodePageUtf8), "");
}

TEST(CodePage, longTextGrowsTheOutput) {
    std::string utf8, big5;
    // 5000 copies make 40000 Big5 bytes that become 60000 UTF-8 bytes. An output buffer sized only
    // from the input length would have to grow by half to pass.
    for (int i = 0; i < 5000; ++i) utf8 += kChineseUtf8, big5 += kChineseBig5;
    EXPECT_EQ(convertCodePage(big5, kCodePageBig5, kCodePageUtf8), utf8);
}

TEST(CodePage, refusesInvalidOrUnconvertibleInput) {
    const std::tuple<std::string, int, int, const char*> cases[] = {
        {"\xA4", kCodePageBig5, kCodePageUtf8, "Big5 character cut short"},
        {"\xE4\xB8", kCodePageUtf8, kCodePageBig5, "UTF-8 sequence cut short"},
        {"a\xFF" "b", kCodePageUtf8, kCodePageUtf8, "invalid UTF-8 even to UTF-8"},
        {"\xF0\x9F\x98\x80", kCodePageUtf8, kCodePageBig5, "emoji has no Big5 form"},
        {"abc", 1252, kCodePageUtf8, "unknown code page"},
        {"abc", kCodePageUtf8, 12345, "unknown code page"},
    };
    // Every case must give nullopt, never a shortened string. The third case shows that input is
    // validated even when source and target are the same code page, and the last two that an
    // unknown code page on either side fails.
    for (const auto& [text, from, to, why] : cases) EXPECT_EQ(convertCodePage(text, from, to), std::nullopt) << why;
}

TEST(CodePage, utf8ToUtf16AndWideRoundTrip) {
    // The sample is 19 UTF-8 bytes (1 + 2 + 12 + 4) and 8 UTF-16 units. The emoji needs a
    // surrogate pair, so both the one-unit and two-unit paths are covered.
    const std::string utf8 = "A\xC3\xA9" + kChineseUtf8 + "\xF0\x9F\x98\x80"; // A é 中文測試 😀
    const std::u16string utf16 = u"A\u00E9\u4E2D\u6587\u6E2C\u8A66\U0001F600";
    const std::wstring wide = L"A\u00E9\u4E2D\u6587\u6E2C\u8A66\U0001F600";
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
    // Into a caller's buffer: the same bytes, only when they fit.
    char buffer[32];
    // The buffer form returns the count of bytes written, 19 here, which fits the 32-byte buffer.
    ASSERT_EQ(utf16ToUtf8(utf16, buffer), utf8.size());
    EXPECT_EQ(std::string(buffer, utf8.size()), utf8);
    // A span of 18 bytes, one short, makes the call return nullopt instead of a smaller count.
    EXPECT_EQ(utf16ToUtf8(utf16, std::span(buffer, utf8.size() - 1)), std::nullopt);
    EXPECT_EQ(utf8ToWide(utf8), wide);
    EXPECT_EQ(wideToUtf8(wide), utf8);
    EXPECT_EQ(utf8ToUtf16(""), u"");
    // ASCII runs between other characters, and the sizes counted beforehand.
    const std::string mixed = utf8 + "<a b=\"1\">" + utf8 + "z";
    const std::u16string mixed16 = utf16 + u"<a b=\"1\">" + utf16 + u"z";
    // The counters must agree with the real conversions: 48 bytes count as 26 units, with the
    // emoji counting twice.
    EXPECT_EQ(utf16LengthOfUtf8(mixed), mixed16.size());
    EXPECT_EQ(utf8LengthOfUtf16(mixed16), mixed.size());
    EXPECT_EQ(utf8ToUtf16(mixed), mixed16);
    EXPECT_EQ(utf16ToUtf8(mixed16), mixed);
    char16_t units[32];
    ASSERT_EQ(utf8ToUtf16(mixed, units), mixed16.size());
    EXPECT_EQ(std::u16string(units, mixed16.size()), mixed16);
    // 25 units are one too few for the 26 needed, so the call yields nullopt.
    EXPECT_EQ(utf8ToUtf16(mixed, std::span(units, mixed16.size() - 1)), std::nullopt);
}

TEST(CodePage, invalidUtf8GivesNothing) {
    const std::pair<std::string, const char*> cases[] = {
        {"\x80", "continuation byte without a lead"},
        {"\xC0\x80", "overlong NUL"},
        {"\xE0\x80\xAF", "overlong slash"},
        {"\xED\xA0\x80", "surrogate D800"},
        {"\xF4\x90\x80\x80", "beyond U+10FFFF"},
        {"\xE4\xB8", "cut short"},
        {"\xE4\x41\xAD", "lead followed by ASCII"},
        {"\xF8\x88\x80\x80\x80", "five-byte form"},
    };
    for (const auto& [text, why] : cases) {
        // The "ok" prefix checks that an error found after valid text still makes the whole result
        // nullopt, for both the UTF-16 and the wide conversion.
        EXPECT_EQ(utf8ToUtf16("ok" + text), std::nullopt) << why;
        EXPECT_EQ(utf8ToWide("ok" + text), std::nullopt) << why;
    }
}

TEST(CodePage, unpairedSurrogatesAndOutOfRangeWideCharactersGiveNothing) {
    // The three inputs are a high surrogate at the end, a lone low surrogate, and a high surrogate
    // followed by an ordinary unit; all are unpaired.
    for (const std::u16string& text : {std::u16string(u"a") + char16_t(0xD83D), std::u16string(1, char16_t(0xDE00)),
                                       std::u16string{char16_t(0xD83D), u'x'}}) {
        EXPECT_EQ(utf16ToUtf8(text), std::nullopt);
        char buffer[16];
        EXPECT_EQ(utf16ToUtf8(text, buffer), std::nullopt);
    }
    // A surrogate value, one past U+10FFFF, and -1 must all fail. -1 is negative where wchar_t is
    // signed and above the range where it is not.
    for (const wchar_t c : {wchar_t(0xD800), wchar_t(0x110000), wchar_t(-1)})
        EXPECT_EQ(wideToUtf8(std::wstring(1, c)), std::nullopt);
}

} // namespace
} // namespace kora::platform
