// The component's base64 forms and its decoder with PEM armour.
#include <gtest/gtest.h>

#include <string>

#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

Bytes sequence(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

std::string withoutNewlines(std::string text) {
    std::erase(text, '\n');
    return text;
}

TEST(EncodingBase64, lineBrokenFormEndsEveryLineWithOneLineFeed) {
    EXPECT_EQ(base64EncodeLines({}), "");
    EXPECT_EQ(base64EncodeLines(asBytes("f")), "Zg==\n");

    const std::string full = base64EncodeLines(sequence(48));
    ASSERT_EQ(full.size(), 65u);
    EXPECT_EQ(full.find('\n'), 64u);

    const std::string over = base64EncodeLines(sequence(49));
    ASSERT_EQ(over.size(), 65u + 5u);
    EXPECT_EQ(over.substr(0, 65), full);
    EXPECT_EQ(over.substr(67), "==\n");

    // Several lines: each full line 64 characters, the same characters as one line.
    const Bytes long_ = sequence(1000);
    const std::string lines = base64EncodeLines(long_);
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 64u);
    EXPECT_EQ(start, lines.size());
    EXPECT_EQ(withoutNewlines(lines), base64EncodeSingleLine(long_));
    EXPECT_EQ(base64EncodeSingleLine(sequence(48)).find('\n'), std::string::npos);
}

TEST(EncodingBase64, decodesWhatItEncodesForEveryTailLength) {
    for (std::size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 50u, 300u}) {
        const Bytes bytes = sequence(n);
        Bytes decoded;
        ASSERT_EQ(base64DecodeArmoured(base64EncodeLines(bytes), "", decoded), kOk) << n;
        EXPECT_EQ(decoded, bytes) << n;
    }
}

TEST(EncodingBase64, decoderRules) {
    struct Case {
        std::string text;
        int code;
        std::string bytes;
    };
    const Case cases[] = {
        {"Zm9v\r\nYmFy\r\n", kOk, "foobar"},    // CR LF line breaks
        {"  \t\nZm9vYg==\n \r\n", kOk, "foob"}, // white space around the text
        {"a b/", kOk, "\x6b\xe6\xff"},          // a blank stands for '+'
        {"a+b/", kOk, "\x6b\xe6\xff"},
        {"Zm9vYmE=", kOk, "fooba"},
        {std::string("Zm9v\0!!!", 8), kOk, "foo"}, // a zero byte ends the text
        {"Zm9vY", kBadBase64, ""},                 // 5 characters
        {"Zm9vYmF", kBadBase64, ""},
        {"Zm9v\tYmFy", kBadBase64, ""}, // tab inside the text
        {"Zm9v!mFy", kBadBase64, ""},
        {"Zm9vY===", kBadBase64, ""}, // one character before the pad
        {"====", kBadBase64, ""},
        {"", kBadArgument, ""},
        {" \r\n ", kBadArgument, ""},
    };
    for (const Case& c : cases) {
        Bytes decoded{0xAA};
        EXPECT_EQ(base64DecodeArmoured(c.text, "", decoded), c.code) << c.text;
        if (c.code == kOk)
            EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
        else
            EXPECT_EQ(decoded, Bytes{0xAA}) << "output changed for " << c.text;
    }
}

TEST(EncodingBase64, armourIsTakenOffForAnyListedLabel) {
    const Bytes bytes = sequence(100);
    const std::string pem = pemArmour(bytes, "X509 CERTIFICATE");
    EXPECT_TRUE(pem.starts_with("-----BEGIN X509 CERTIFICATE-----\n"));
    EXPECT_TRUE(pem.ends_with("\n-----END X509 CERTIFICATE-----\n"));

    Bytes decoded;
    ASSERT_EQ(base64DecodeArmoured("\r\n" + pem, "CERTIFICATE;X509 CERTIFICATE", decoded), kOk);
    EXPECT_EQ(decoded, bytes);

    // Armour is left alone when no label is given or none matches: '-' is not base64.
    EXPECT_EQ(base64DecodeArmoured(pem, "", decoded), kBadBase64);
    EXPECT_EQ(base64DecodeArmoured(pem, "PKCS7", decoded), kBadBase64);
    // "CERTIFICATE" does not match the begin line of "CERTIFICATE REQUEST".
    EXPECT_EQ(base64DecodeArmoured(pemArmour(bytes, "CERTIFICATE REQUEST"), "CERTIFICATE", decoded),
              kBadBase64);
}

TEST(EncodingBase64, malformedArmourGives5045) {
    const std::string pem = pemArmour(sequence(10), "PKCS7");
    const std::string noEnd = pem.substr(0, pem.find("-----END"));
    const std::string otherEnd = noEnd + "-----END CERTIFICATE-----\n";
    const std::string empty = "-----BEGIN PKCS7-----\n \n-----END PKCS7-----\n";
    for (const std::string& text : {noEnd, otherEnd, empty}) {
        Bytes decoded;
        EXPECT_EQ(base64DecodeArmoured(text, "PKCS7", decoded), kBadEncoding) << text;
    }
}

TEST(EncodingBase64, hugeTextIsCountedWithoutOverflow) {
    // 3 * 2^22 characters of "AAAA" groups with one bad length at the end.
    std::string text(std::size_t{3} << 22, 'A');
    Bytes decoded;
    ASSERT_EQ(base64DecodeArmoured(text, "", decoded), kOk);
    EXPECT_EQ(decoded.size(), text.size() / 4 * 3);
    text.push_back('A');
    EXPECT_EQ(base64DecodeArmoured(text, "", decoded), kBadBase64);
}

} // namespace
} // namespace kora::component
