// Code pages and hexadecimal text.
#include <gtest/gtest.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

TEST(EncodingText, codePageNameSelectsBig5OnlyForMs950Prefix) {
    EXPECT_EQ(codePageFromName("MS950"), kCodePageBig5);
    EXPECT_EQ(codePageFromName("ms950x"), kCodePageBig5);
    EXPECT_EQ(codePageFromName("MS95"), kCodePageUtf8);
    EXPECT_EQ(codePageFromName("UTF8"), kCodePageUtf8);
    EXPECT_EQ(codePageFromName(""), kCodePageUtf8);
    EXPECT_EQ(codePageFromName(nullptr), kCodePageUtf8);
}

TEST(EncodingText, big5RoundTrip) {
    const std::u16string text = u"中文 ABC";
    const auto bytes = stringToBytes(kCodePageBig5, text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "\xA4\xA4\xA4\xE5 ABC");
    EXPECT_EQ(bytesToString(kCodePageBig5, *bytes), text);

    const auto utf8 = stringToBytes(kCodePageUtf8, text);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, "\xE4\xB8\xAD\xE6\x96\x87 ABC");
    EXPECT_EQ(bytesToString(kCodePageUtf8, *utf8), text);
}

TEST(EncodingText, textThatYieldsNoBytesIsMissing) {
    EXPECT_FALSE(stringToBytes(kCodePageUtf8, u""));
    EXPECT_FALSE(stringToBytes(kCodePageUtf8, nullptr, 3));
    EXPECT_FALSE(stringToBytes(kCodePageUtf8, std::u16string(1, char16_t{0xD800}))); // lone surrogate
    EXPECT_FALSE(stringToBytes(kCodePageBig5, u"\U0001F600"));                       // not in Big5
    EXPECT_EQ(bytesToString(kCodePageBig5, ""), u"");
}

TEST(EncodingText, bytesThatDoNotConvertBecomeReplacementCharacters) {
    EXPECT_EQ(bytesToString(kCodePageUtf8, "a\xFF"
                                           "b\xC3"),
              u"a\uFFFDb\uFFFD");
    EXPECT_EQ(bytesToString(kCodePageUtf8, "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    EXPECT_EQ(bytesToString(kCodePageBig5, "\xA4\xA4\xA4 x"), u"中\uFFFD x");       // 0x20 is no trail byte
}

TEST(EncodingText, hexadecimal) {
    const Bytes bytes{0x00, 0x9F, 0xA0, 0xFF};
    EXPECT_EQ(hexUpper(bytes), "009FA0FF");

    struct Case {
        const char* text;
        int code;
        Bytes bytes;
    };
    const Case cases[] = {
        {"009fA0Ff", kOk, bytes},
        {"009fA0Ff1", kOk, bytes}, // trailing odd digit ignored
        {"", kOk, {}},
        {"0G", kBadHex, {}},
        {"G0", kBadHex, {}},
        {"00 1", kBadHex, {}},
    };
    for (const Case& c : cases) {
        Bytes decoded;
        EXPECT_EQ(hexDecode(c.text, decoded), c.code) << c.text;
        if (c.code == kOk) {
            EXPECT_EQ(decoded, c.bytes) << c.text;
        }
    }
}

} // namespace
} // namespace kora::component
