/*
 * Tests how a parsed JSON map reads a value under its companion flag keys: the "_VeltraFlag"
 * companion turns '*' into '\', "_VeltraSlashFlag" turns the slash placeholder into '\',
 * "_VeltraBase64Flag" base64-decodes, and "_VeltraEncryptFlag" decrypts hex ciphertext under the
 * record's shared secret. A flag key matches in any case, and its value must be "true" in any case
 * or a bare JSON true. Only the first true flag, in the order encrypt, star, slash, base64, is
 * applied. readByFlagLookups rebuilds that rule from separate lookups, and a randomized test
 * compares it with valueOf on sorted and unsorted tables.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <string>
#include <strings.h>

#include "MissingTool.h"
#include "HexText.h"
#include "JsonTestSupport.h"
#include "TempFolder.h"
#include "VeltraUtil/Base64.h"

namespace {

using kora::test::parse;
using kora::test::take;
using kora::test::valueOf;

// One record and the text its "v" must read as.
struct FlagCase {
    const char* name;
    const char* json;
    const char* expected; // value of "v"
};

// A flag counts only for its own key and only with a value of exactly "true" in any case or bare
// true; a trailing blank or a longer text leaves the value raw.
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
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        const auto map = parse(c.json);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(valueOf(map.get(), "v"), c.expected);
        // The raw value found by binary search and then decoded on its own must read the same as
        // valueOf.
        const kora::HeapText raw(BinarySearchVeltraJsonMap(map.get(), 0, map->count - 1, "v"));
        EXPECT_EQ(take(decodeJsonMapValue(map.get(), "v", raw.get())), c.expected);
    }
}

TEST(DecodeJsonMapValue, keepsTheRawValueWithoutARecordOrKey) {
    // With no map or no key the raw value is copied unchanged; with no raw value there is no
    // result.
    EXPECT_EQ(take(decodeJsonMapValue(nullptr, "v", "a*b")), "a*b");
    const auto map = parse(R"({"v":"a*b","v_VeltraFlag":"true"})");
    EXPECT_EQ(take(decodeJsonMapValue(map.get(), nullptr, "a*b")), "a*b");
    EXPECT_EQ(take(decodeJsonMapValue(map.get(), "v", nullptr)), std::nullopt);
}

// ---- encrypted values ----

constexpr const char* kSecret = "0123456789abcdefghijklmnopqrstuvWXYZ"; // key: its first 32 bytes


// What a page produces: the plaintext encrypted by the openssl command line under the
// shared secret and the record's fixed IV, as hexadecimal text.
std::string encryptWithOpenSsl(const std::string& plain) {
    const kora::test::TempFolder folder;
    const std::string in = (folder / "plain").string(), out = (folder / "cipher").string();
    std::ofstream(in, std::ios::binary) << plain;
    const std::string command = "openssl enc -aes-256-cbc -K " + kora::test::hexText(std::string_view(kSecret, 32)) +
                                " -iv " +
                                kora::test::hexText(std::string_view(reinterpret_cast<const char*>(kJsonParameterIv), 16)) +
                                " -in " + in + " -out " + out + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out, std::ios::binary);
    return kora::test::hexText(std::string(std::istreambuf_iterator<char>(file), {}));
}

// Builds a record whose userData carries both the encrypt flag and the star flag, with the secret
// in Veltra_share_secret.
std::string encryptedRequest(const std::string& cipherHex, const char* secret) {
    return R"({"userData":")" + cipherHex +
           R"(","userData_VeltraEncryptFlag":"True","Veltra_share_secret":")" + secret +
           R"(","userData_VeltraFlag":"true"})";
}

TEST(JsonMapEncryptedValue, readsBackWhatTheOpenSslCommandLineEncrypted) {
    // The page encrypts the text with its terminating zero byte, with or without marker.
    const std::string plain = std::string("PIN 1234 \xE5\xAF\x86*", 13);
    for (const std::string& framed : {plain + '\0', "VeltraAESCBC" + plain + '\0'}) {
        const std::string cipherHex = encryptWithOpenSsl(framed);
        if (cipherHex.empty()) KV_SKIP_MISSING_TOOL("openssl command line not available");
        // Upper-case hex must decrypt the same as lower-case.
        std::string upperHex = cipherHex;
        for (char& c : upperHex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& written : {cipherHex, upperHex}) {
            const auto map = parse(encryptedRequest(written, kSecret));
            ASSERT_NE(map, nullptr);
            // The encrypt flag comes first: the "*" is not touched.
            EXPECT_EQ(valueOf(map.get(), "userData"), plain);
        }
    }
}

TEST(JsonMapEncryptedValue, keepsTheRawValueWhenItCannotBeDecrypted) {
    const std::string cipherHex = encryptWithOpenSsl(std::string("secret", 7));
    if (cipherHex.empty()) KV_SKIP_MISSING_TOOL("openssl command line not available");
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    // One byte short of the 32 the key is taken from, so the secret cannot supply a key.
    const std::string shortSecret(kSecret, 31);
    const Case cases[] = {
        {"secret of 31 bytes", encryptedRequest(cipherHex, shortSecret.c_str()), cipherHex},
        {"wrong secret", encryptedRequest(cipherHex, "another secret of at least 32 bytes"), cipherHex},
        {"ciphertext cut", encryptedRequest(cipherHex.substr(2), kSecret), cipherHex.substr(2)},
        {"not hexadecimal", encryptedRequest("zz", kSecret), "zz"},
        {"empty", encryptedRequest("", kSecret), ""},
        {"no secret", R"({"v":"00ff","v_VeltraEncryptFlag":"true","userData":"x"})", "00ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = parse(c.json);
        ASSERT_NE(map, nullptr);
        // The last case stores its value under "v"; the others use "userData".
        const char* key = c.json.find("\"v\"") != std::string::npos ? "v" : "userData";
        EXPECT_EQ(valueOf(map.get(), key), c.expected);
    }
}

// ---- reads against the four flag lookups done one by one ----

// What a read must give: each companion looked up in turn with BinarySearchVeltraJsonMap,
// the first "true" one applied.
std::optional<std::string> readByFlagLookups(const JsonMap* map, const std::string& key) {
    // Each key and each flag key is found by its own binary search over the whole table.
    const auto raw = take(BinarySearchVeltraJsonMap(map, 0, map->count - 1, key.c_str()));
    if (!raw) return std::nullopt;
    const auto flag = [&](const char* suffix) {
        const auto value = take(BinarySearchVeltraJsonMap(map, 0, map->count - 1, (key + suffix).c_str()));
        // A flag counts only when its value is four characters equal to "true" without regard to
        // case.
        return value && value->size() == 4 && strcasecmp(value->c_str(), "true") == 0;
    };
    // Replaces occurrences left to right without overlap: in "==VeltraSlash==VeltraSlash==" the
    // first match takes the shared "==", leaving "VeltraSlash==".
    const auto replaced = [&](const std::string& from) {
        std::string out;
        std::size_t at = 0;
        for (std::size_t found; (found = raw->find(from, at)) != std::string::npos; at = found + from.size())
            out += raw->substr(at, found - at) + "\\";
        return out + raw->substr(at);
    };
    // These records carry no shared secret, so an encrypted value reads raw.
    if (flag(kJsonEncryptFlagSuffix)) return raw; // no shared secret in these records
    if (flag(kJsonBackslashFlagSuffix)) return replaced("*");
    if (flag(kJsonSlashFlagSuffix)) return replaced("==VeltraSlash==");
    if (flag(kJsonBase64FlagSuffix)) {
        const std::vector<std::uint8_t> bytes = kora::base64DecodePrefix(*raw);
        return std::string(bytes.begin(), bytes.end());
    }
    return raw;
}

TEST(DecodeJsonMapValue, readsLikeTheFourFlagLookupsInAnyTable) {
    // Keys that share prefixes with each other and with the companion suffixes, in
    // sorted tables (with duplicates, as parsing leaves them) and in unsorted ones (as a
    // parse cut short leaves them).
    const char* const stems[] = {"d", "D", "d1", "d_", "d_V", "d_Veltra", "d_VeltraZ", "e", "_"};
    // The empty suffix is listed three times, so three in ten drawn keys are bare stems.
    const char* const suffixes[] = {"",
                                    "",
                                    "",
                                    "_VeltraFlag",
                                    "_veltraflag",
                                    "_VeltraSlashFlag",
                                    "_VeltraBase64Flag",
                                    "_VeltraEncryptFlag",
                                    "_VeltraFlagX",
                                    "1"};
    const char* const values[] = {"true", "TRUE", "false", "a*b", "x==VeltraSlash==y", "YWI=", "true "};
    // The fixed seed gives the same 400 rounds on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const int members = 1 + static_cast<int>(random() % 24);
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < members; ++i)
            pairs.emplace_back(std::string(stems[random() % std::size(stems)]) +
                                   suffixes[random() % std::size(suffixes)],
                               values[random() % std::size(values)]);
        kora::JsonMapPtr map;
        // Even rounds build the map by parsing JSON text; odd rounds write the drawn pairs
        // straight into entries in the order drawn.
        if (round % 2 == 0) {
            std::string json = "{";
            for (const auto& [key, value] : pairs)
                json += (json.size() > 1 ? ",\"" : "\"") + key + "\":\"" + value + "\"";
            map = parse(json + "}");
        } else {
            map.reset(newJsonMap());
            for (const auto& [key, value] : pairs)
                map->entries[map->count++] =
                    JsonMapEntry{kora::copyText(key), kora::copyText(value), nullptr, 0};
        }
        ASSERT_NE(map, nullptr);
        // Every drawn key, and every bare stem whether present or not, must read the same through
        // valueOf as through the separate lookups.
        for (const auto& [key, value] : pairs)
            ASSERT_EQ(valueOf(map.get(), key.c_str()), readByFlagLookups(map.get(), key)) << key;
        for (const char* stem : stems)
            ASSERT_EQ(valueOf(map.get(), stem), readByFlagLookups(map.get(), stem)) << stem;
    }
}

} // namespace
