// GPKI_Base64Encode and GPKI_Base64Decode: code-page selection, the line-broken form and
// argument errors.
#include <gtest/gtest.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/EncodingMethods.h"

namespace kora::component::methods {
namespace {

TEST(EncodingMethods, encodeUsesTheNamedCodePage) {
    std::u16string base64;
    ASSERT_EQ(GPKI_Base64Encode(u"中文", "ms950", base64), kOk);
    EXPECT_EQ(base64, u"pKSk5Q==\n"); // A4 A4 A4 E5
    ASSERT_EQ(GPKI_Base64Encode(u"中文", "UTF8", base64), kOk);
    EXPECT_EQ(base64, u"5Lit5paH\n"); // E4 B8 AD E6 96 87

    // 48 bytes make one full line.
    ASSERT_EQ(GPKI_Base64Encode(std::u16string(48, u'a'), "UTF8", base64), kOk);
    EXPECT_EQ(base64.size(), 65u);
    EXPECT_EQ(base64.back(), u'\n');
}

TEST(EncodingMethods, decodeReadsTheBytesInTheNamedCodePage) {
    std::u16string text;
    ASSERT_EQ(GPKI_Base64Decode(u"pKSk5Q==", "MS950", text), kOk);
    EXPECT_EQ(text, u"中文");
    ASSERT_EQ(GPKI_Base64Decode(u"5Lit\r\n5paH\r\n", "UTF8", text), kOk);
    EXPECT_EQ(text, u"中文");
    // The Big5 bytes are no UTF-8: each becomes a replacement character.
    ASSERT_EQ(GPKI_Base64Decode(u"pKSk5Q==", "UTF8", text), kOk);
    EXPECT_EQ(text, u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(EncodingMethods, argumentErrorsLeaveTheResultUnset) {
    struct Case {
        const char* name;
        int code;
        int (*call)(std::u16string&);
    };
    const Case cases[] = {
        {"encode empty data", kBadArgument,
         [](std::u16string& r) { return GPKI_Base64Encode(u"", "UTF8", r); }},
        {"encode empty code page", kBadArgument,
         [](std::u16string& r) { return GPKI_Base64Encode(u"a", "", r); }},
        {"encode text Big5 lacks", kBadArgument,
         [](std::u16string& r) { return GPKI_Base64Encode(u"\U0001F600", "MS950", r); }},
        {"decode empty text", kBadArgument,
         [](std::u16string& r) { return GPKI_Base64Decode(u"", "UTF8", r); }},
        {"decode empty code page", kBadArgument,
         [](std::u16string& r) { return GPKI_Base64Decode(u"YQ==", "", r); }},
        {"decode bad length", kBadBase64,
         [](std::u16string& r) { return GPKI_Base64Decode(u"YQ=", "UTF8", r); }},
        {"decode bad character", kBadBase64,
         [](std::u16string& r) { return GPKI_Base64Decode(u"Y*==", "UTF8", r); }},
    };
    for (const Case& c : cases) {
        std::u16string result = u"unset";
        EXPECT_EQ(c.call(result), c.code) << c.name;
        EXPECT_EQ(result, u"unset") << c.name;
    }
}

} // namespace
} // namespace kora::component::methods
