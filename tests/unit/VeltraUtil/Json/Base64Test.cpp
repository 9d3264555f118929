/*
 * Checks the encoder and the prefix decoder against the RFC 4648 vectors, shows that decoding
 * stops at the first character outside the standard alphabet and keeps only the whole bytes read
 * so far, and round-trips every byte value at many lengths against base64EncodedLength.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraUtil/Base64.h"

namespace {

// Turns the decoded bytes into a string one for one, so results compare as text.
std::string decodeToText(std::string_view text) {
    const std::vector<std::uint8_t> bytes = kora::base64DecodePrefix(text);
    return std::string(bytes.begin(), bytes.end());
}

struct Rfc4648Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
constexpr Rfc4648Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, encodesAndDecodesTheRfc4648Vectors) {
    for (const auto& vector : kRfcVectors) {
        SCOPED_TRACE(vector.plain);
        EXPECT_EQ(kora::base64Encode(std::string_view(vector.plain)), vector.encoded);
        EXPECT_EQ(decodeToText(vector.encoded), vector.plain);
    }
}

TEST(Base64, decodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    const Case cases[] = {
        {"Zm9vYmFy=Zm9v", "foobar"}, // '=' ends it even between whole groups
        {"Zm9v\nYmFy", "foo"},       // so does a line break
        {"Zm9vY-mFy", "foo"},        // and the URL-safe alphabet
        {"Zm9vYm", "foob"},          // a partial group gives the whole bytes it holds
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"}, // one character holds no whole byte
        {"%2B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeToText(c.text), c.decoded);
    }
}

TEST(Base64, roundTripsEveryByteValueAtEveryTailLength) {
    std::vector<std::uint8_t> bytes;
    // Lengths 0 to 258 cover each remainder modulo 3 many times; bytes count down from 255 and
    // wrap, so every byte value occurs.
    for (int i = 0; i < 256 + 3; ++i) {
        const std::string encoded = kora::base64Encode(bytes);
        // The encoded length must match base64EncodedLength for every input length, padding
        // included.
        ASSERT_EQ(encoded.size(), kora::base64EncodedLength(bytes.size()));
        ASSERT_EQ(kora::base64DecodePrefix(encoded), bytes) << "length " << bytes.size();
        bytes.push_back(static_cast<std::uint8_t>(255 - i));
    }
}

} // namespace
