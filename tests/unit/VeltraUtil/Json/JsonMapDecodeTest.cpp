#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "JsonTestSupport.h"
#include "TempFolder.h"

namespace {

using kora::test::parse;
using kora::test::take;
using kora::test::valueOf;

struct FlagCase {
    const char *name;
    const char *json;
    const char *expected; // value of "v"
};

const FlagCase kFlagCases[] = {
    {"no flag", R"({"v":"C:*dir"})", "C:*dir"},
    {"star flag in upper case", R"({"v":"C:*dir*file.txt","v_VeltraFlag":"TRUE"})", R"(C:\dir\file.txt)"},
    {"flag key in another case", R"({"v":"a*b","V_VELTRAFLAG":"tRuE"})", R"(a\b)"},
    {"slash flag", R"({"v":"C:==VeltraSlash==dir==VeltraSlash==VeltraSlash==","v_VeltraSlashFlag":"true"})",
     R"(C:\dir\VeltraSlash==)"}, // overlapping placeholders: the leftmost one counts
    {"base64 flag with escaped padding", R"({"v":"b2s%3D","v_VeltraBase64Flag":"true"})", "ok"},
    {"base64 flag with escaped + and /", R"({"v":"Pz4%2BPz8%2F","v_VeltraBase64Flag":"true"})", "?>>???"},
    {"base64 flag, lower-case escape is no escape", R"({"v":"Pz4%2bPz8%2F","v_VeltraBase64Flag":"true"})",
     "?>"},
    {"star before base64", R"({"v":"YQ%3D%3D*","v_VeltraFlag":"true","v_VeltraBase64Flag":"true"})",
     R"(YQ%3D%3D\)"},
    {"slash before base64", R"({"v":"YQ==","v_VeltraSlashFlag":"true","v_VeltraBase64Flag":"true"})", "YQ=="},
    {"star before slash", R"({"v":"*==VeltraSlash==","v_VeltraFlag":"true","v_VeltraSlashFlag":"true"})",
     R"(\==VeltraSlash==)"},
    {"flag with trailing blank", R"({"v":"a*b","v_VeltraFlag":"true "})", "a*b"},
    {"flag of eight characters", R"({"v":"a*b","v_VeltraFlag":"truetrue"})", "a*b"},
    {"flag false", R"({"v":"a*b","v_VeltraFlag":"false"})", "a*b"},
    {"bare true flag", R"({"v":"a*b","v_VeltraFlag":true})", R"(a\b)"},
    {"flag of another key", R"({"v":"a*b","w_VeltraFlag":"true"})", "a*b"},
};

TEST(DecodeJsonMapValue, appliesTheFirstTrueFlagOnly) {
    for (const FlagCase &c : kFlagCases) {
        SCOPED_TRACE(c.name);
        const auto map = parse(c.json);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(valueOf(map.get(), "v"), c.expected);
        const kora::HeapText raw(BinarySearchVeltraJsonMap(map.get(), 0, map->count - 1, "v"));
        EXPECT_EQ(take(decodeJsonMapValue(map.get(), "v", raw.get())), c.expected);
    }
}

TEST(DecodeJsonMapValue, keepsTheRawValueWithoutARecordOrKey) {
    EXPECT_EQ(take(decodeJsonMapValue(nullptr, "v", "a*b")), "a*b");
    const auto map = parse(R"({"v":"a*b","v_VeltraFlag":"true"})");
    EXPECT_EQ(take(decodeJsonMapValue(map.get(), nullptr, "a*b")), "a*b");
    EXPECT_EQ(take(decodeJsonMapValue(map.get(), "v", nullptr)), std::nullopt);
}

// ---- encrypted values ----

constexpr const char *kSecret = "0123456789abcdefghijklmnopqrstuvWXYZ"; // key: its first 32 bytes

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// What a page produces: the plaintext encrypted by the openssl command line under the
// shared secret and the record's fixed IV, as hexadecimal text.
std::string encryptWithOpenSsl(const std::string &plain) {
    const kora::test::TempFolder folder;
    const std::string in = (folder / "plain").string(), out = (folder / "cipher").string();
    std::ofstream(in, std::ios::binary) << plain;
    const std::string command = "openssl enc -aes-256-cbc -K " + hex(std::string_view(kSecret, 32)) +
                                " -iv " +
                                hex(std::string_view(reinterpret_cast<const char *>(kJsonParameterIv), 16)) +
                                " -in " + in + " -out " + out + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out, std::ios::binary);
    return hex(std::string(std::istreambuf_iterator<char>(file), {}));
}

std::string encryptedRequest(const std::string &cipherHex, const char *secret) {
    return R"({"userData":")" + cipherHex +
           R"(","userData_VeltraEncryptFlag":"True","Veltra_share_secret":")" + secret +
           R"(","userData_VeltraFlag":"true"})";
}

TEST(JsonMapEncryptedValue, readsBackWhatTheOpenSslCommandLineEncrypted) {
    // The page encrypts the text with its terminating zero byte, with or without marker.
    const std::string plain = std::string("PIN 1234 \xE5\xAF\x86*", 13);
    for (const std::string &framed : {plain + '\0', "VeltraAESCBC" + plain + '\0'}) {
        const std::string cipherHex = encryptWithOpenSsl(framed);
        if (cipherHex.empty()) GTEST_SKIP() << "openssl command line not available";
        std::string upperHex = cipherHex;
        for (char &c : upperHex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string &written : {cipherHex, upperHex}) {
            const auto map = parse(encryptedRequest(written, kSecret));
            ASSERT_NE(map, nullptr);
            // The encrypt flag comes first: the "*" is not touched.
            EXPECT_EQ(valueOf(map.get(), "userData"), plain);
        }
    }
}

TEST(JsonMapEncryptedValue, keepsTheRawValueWhenItCannotBeDecrypted) {
    const std::string cipherHex = encryptWithOpenSsl(std::string("secret", 7));
    if (cipherHex.empty()) GTEST_SKIP() << "openssl command line not available";
    struct Case {
        const char *name;
        std::string json;
        std::string expected;
    };
    const std::string shortSecret(kSecret, 31);
    const Case cases[] = {
        {"secret of 31 bytes", encryptedRequest(cipherHex, shortSecret.c_str()), cipherHex},
        {"wrong secret", encryptedRequest(cipherHex, "another secret of at least 32 bytes"), cipherHex},
        {"ciphertext cut", encryptedRequest(cipherHex.substr(2), kSecret), cipherHex.substr(2)},
        {"not hexadecimal", encryptedRequest("zz", kSecret), "zz"},
        {"empty", encryptedRequest("", kSecret), ""},
        {"no secret", R"({"v":"00ff","v_VeltraEncryptFlag":"true","userData":"x"})", "00ff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = parse(c.json);
        ASSERT_NE(map, nullptr);
        const char *key = c.json.find("\"v\"") != std::string::npos ? "v" : "userData";
        EXPECT_EQ(valueOf(map.get(), key), c.expected);
    }
}

} // namespace
