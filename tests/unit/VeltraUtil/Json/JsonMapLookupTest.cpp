/*
 * Checks lookups in a record: keys match whatever their case, the binary search can be called with
 * explicit inclusive bounds, typed reads turn the found text into bool and int, and binary entries
 * come back as their bytes. valueOf and take wrap each malloc'd result in an optional string and
 * free it. MissingKeyTracking switches on the global key check and clears jsonKeyCheckError before
 * and after each test, so an error recorded in one test cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "JsonTestSupport.h"
#include "VeltraUtil/ResultCodes.h"

namespace {

using kora::test::parse;
using kora::test::take;
using kora::test::valueOf;

TEST(JsonMapLookup, findsKeysInAnyCase) {
    const auto map = parse(R"({"FunctionName":"SignData","PathID":"7","iFlags":"0x10"})");
    ASSERT_NE(map, nullptr);
    for (const char* key : {"FunctionName", "functionname", "FUNCTIONNAME", "fUnCtIoNnAmE"})
        EXPECT_EQ(valueOf(map.get(), key), "SignData") << key;
    EXPECT_EQ(valueOf(map.get(), "pathid"), "7");
    // Only whole keys match: neither a prefix nor a longer key finds "FunctionName".
    EXPECT_EQ(valueOf(map.get(), "Function"), std::nullopt);
    EXPECT_EQ(valueOf(map.get(), "FunctionName2"), std::nullopt);
    // The bounds are inclusive, so the last index is count - 1.
    EXPECT_EQ(take(BinarySearchVeltraJsonMap(map.get(), 0, map->count - 1, "IFLAGS")), "0x10");
    EXPECT_EQ(valueOf(nullptr, "a"), std::nullopt);
    EXPECT_EQ(valueOf(map.get(), nullptr), std::nullopt);
}

// Members are named k0, k1 and so on, and are looked up as K0, K1, so every size also exercises
// case folding. ASSERT stops at the first failure rather than flooding the output.
TEST(JsonMapLookup, findsEveryKeyOfTablesOfEverySize) {
    // Each size walks the recursive search down different paths, including its edges.
    for (int n = 1; n <= kJsonMapCapacity; ++n) {
        const auto map = parse(kora::test::objectWithMembers(n));
        ASSERT_NE(map, nullptr);
        for (int i = 0; i < n; ++i) {
            const std::string key = "K" + std::to_string(i);
            ASSERT_EQ(valueOf(map.get(), key.c_str()), "v" + std::to_string(i)) << n << " " << key;
        }
        // Each absent key lands at a different point in the order: "" and "a" before every key,
        // "k" and "k00" next to k0, and "zz" after all of them.
        for (const char* absent : {"", "a", "k", "k00", "k9999", "zz"})
            ASSERT_EQ(valueOf(map.get(), absent), std::nullopt) << n << " " << absent;
    }
}

TEST(JsonMapLookup, anEmptyRecordFindsNothing) {
    const kora::JsonMapPtr map(newJsonMap());
    EXPECT_EQ(valueOf(map.get(), "a"), std::nullopt);
    // With no entries, the upper bound is -1, below the lower bound, so the search has no range to
    // look in.
    EXPECT_EQ(take(BinarySearchVeltraJsonMap(map.get(), 0, -1, "a")), std::nullopt);
}

TEST(JsonMapLookup, handsOutBinaryValuesAsTheirBytes) {
    const kora::JsonMapPtr map(newJsonMap());
    ASSERT_TRUE(setJsonMapValue(map.get(), "blob", nullptr));
    ASSERT_TRUE(setJsonMapValue(map.get(), "none", nullptr));
    // Sorted, "blob" comes before "none", so it sits at index 0; the assertion guards that order.
    JsonMapEntry& blob = map->entries[0];
    ASSERT_STREQ(blob.key, "blob");
    constexpr unsigned char kBytes[] = {'a', 'b', 0, 'c'};
    blob.binaryValue = static_cast<unsigned char*>(std::malloc(sizeof kBytes));
    std::memcpy(blob.binaryValue, kBytes, sizeof kBytes);
    blob.binaryLength = sizeof kBytes;

    // The search copies all four bytes, including the zero at index 2, which memcmp checks over
    // the full length.
    const kora::HeapText copy(BinarySearchVeltraJsonMap(map.get(), 0, map->count - 1, "BLOB"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), kBytes, sizeof kBytes), 0);
    EXPECT_EQ(valueOf(map.get(), "blob"), "ab"); // read as text, it ends at the zero byte
    // An entry with neither text nor bytes gives nothing.
    EXPECT_EQ(take(BinarySearchVeltraJsonMap(map.get(), 0, map->count - 1, "none")), std::nullopt);
}

// Only "TRUE" or "true" read as true, so a trailing space or "False" gives false. The int read
// skips leading spaces, keeps the sign and stops at the first non-digit, which turns "  -42abc"
// into -42. It clamps "99999999999" to INT_MAX and gives 0 for non-numbers and missing keys. The
// base64 flag makes g's value decoded before it is read.
TEST(JsonMapLookup, typedReadsDecodeTheValue) {
    const auto map = parse(R"({"a":"TRUE","b":"true ","c":"  -42abc","d":"False","e":"x","f":"99999999999",)"
                           R"("g":"dHJ1ZQ%3D%3D","g_VeltraBase64Flag":"true"})");
    ASSERT_NE(map, nullptr);
    struct Case {
        const char* key;
        bool asBool;
        int asInt;
    };
    const Case cases[] = {
        {"a", true, 1},  {"b", false, 0},       {"c", false, -42},     {"d", false, 0},
        {"e", false, 0}, {"missing", false, 0}, {"f", false, INT_MAX}, {"g", true, 1}, // base64 of "true"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getJsonMapBool(map.get(), c.key), c.asBool) << c.key;
        EXPECT_EQ(getJsonMapInt(map.get(), c.key), c.asInt) << c.key;
    }
}

class MissingKeyTracking : public ::testing::Test {
  protected:
    void SetUp() override {
        jsonKeyCheckActive = true;
        jsonKeyCheckError = 0;
    }
    void TearDown() override {
        jsonKeyCheckActive = false;
        jsonKeyCheckError = 0;
    }
    // A fresh record is built for each test; Path carries a flag, so looking Path up also looks up
    // its companion keys.
    kora::JsonMapPtr map_ = parse(R"({"FunctionName":"SignData","Path":"a*b","Path_VeltraFlag":"true"})");
};

TEST_F(MissingKeyTracking, recordsAMissingMethodParameter) {
    EXPECT_EQ(valueOf(map_.get(), "iFlags"), std::nullopt);
    EXPECT_EQ(jsonKeyCheckError, kora::result::kJsonKeyNotFound);
}

TEST_F(MissingKeyTracking, ignoresOptionalKeysAndHits) {
    // Keys with the Veltra prefix, "mytopuiSetting", and hits, including the companion lookups
    // that Path triggers, all leave the error at 0 after each call.
    for (const char* key : {"VeltraFunctionIndex", "mytopuiSetting", "FunctionName", "Path"}) {
        (void)valueOf(map_.get(), key); // Path also looks up its four companion flags
        EXPECT_EQ(jsonKeyCheckError, 0) << key;
    }
    // "veltra" in lower case is not the system's prefix.
    EXPECT_EQ(valueOf(map_.get(), "veltraIndex"), std::nullopt);
    EXPECT_EQ(jsonKeyCheckError, kora::result::kJsonKeyNotFound);
}

TEST_F(MissingKeyTracking, staysSilentWhileSwitchedOff) {
    // Switching the check off inside the test overrides SetUp; TearDown clears both globals
    // anyway.
    jsonKeyCheckActive = false;
    EXPECT_EQ(valueOf(map_.get(), "iFlags"), std::nullopt);
    EXPECT_EQ(jsonKeyCheckError, 0);
}

} // namespace
