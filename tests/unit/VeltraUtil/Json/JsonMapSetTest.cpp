/*
 * Checks that setJsonMapValue inserts and replaces entries while keeping the table sorted
 * regardless of case, how it behaves at the capacity limit, and what jsonMapToString writes.
 * folded and randomKey rebuild the expected order independently of the code under test. A std::map
 * keyed by the folded key serves as the model that the random test compares against after every
 * insert.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>

#include "JsonTestSupport.h"

namespace {

using kora::test::take;
using kora::test::valueOf;

// The record's order written independently: letters folded to lower case, bytes unsigned.
std::string folded(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127; std::string then
    // compares bytes as unsigned.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string randomKey(std::mt19937& random) {
    // The characters "_", "[" and "`" lie between "Z" and "a" in raw order, so they only sort
    // correctly if letters are folded. sizeof - 1 skips the closing zero.
    static constexpr char kCharacters[] = "abcXYZ_[`09-";
    std::string key(1 + random() % 6, ' ');
    for (char& c : key)
        c = kCharacters[random() % (sizeof kCharacters - 1)];
    return key;
}

TEST(SetJsonMapValue, keepsTheTableSortedAndEveryKeyReadable) {
    std::mt19937 random(61016);
    const kora::JsonMapPtr map(newJsonMap());
    std::map<std::string, std::string> expected; // by folded key
    for (int round = 0; round < 400; ++round) {
        std::string key = randomKey(random);
        const std::string value = "value" + std::to_string(round);
        const bool isNew = expected.find(folded(key)) == expected.end();
        // Once the model holds 128 keys, a new key is skipped, so every call that is made must
        // succeed; a repeated folded key replaces its value.
        if (isNew && expected.size() == kJsonMapCapacity) continue;
        ASSERT_TRUE(setJsonMapValue(map.get(), key.c_str(), value.c_str()));
        expected[folded(key)] = value;

        ASSERT_EQ(map->count, static_cast<int>(expected.size()));
        // The order must be strict, so two keys that differ only in case can never both be in the
        // table.
        for (int i = 1; i < map->count; ++i)
            ASSERT_LT(folded(map->entries[i - 1].key), folded(map->entries[i].key)) << "after " << key;
    }
    for (const auto& [key, value] : expected) {
        std::string shouted = key;
        for (char& c : shouted)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each key is read back in upper case, checking the case-insensitive lookup at every
        // position of the final table.
        EXPECT_EQ(valueOf(map.get(), shouted.c_str()), value) << key;
    }
}

TEST(SetJsonMapValue, replacesTheValueOfAKeyInAnyCase) {
    const kora::JsonMapPtr map(newJsonMap());
    ASSERT_TRUE(setJsonMapValue(map.get(), "Result", "1"));
    // The number is written as the text of the existing "Result" entry, so the count stays 1.
    ASSERT_TRUE(setJsonMapResult(map.get(), -61016));
    EXPECT_EQ(map->count, 1);
    EXPECT_STREQ(map->entries[0].key, "Result"); // the key keeps its first spelling
    EXPECT_EQ(valueOf(map.get(), "result"), "-61016");
    // A null value clears the text but keeps the entry; the lookup then gives nothing.
    ASSERT_TRUE(setJsonMapValue(map.get(), "RESULT", nullptr));
    EXPECT_EQ(map->entries[0].value, nullptr);
    EXPECT_EQ(valueOf(map.get(), "result"), std::nullopt);

    // A null map or key is refused, and the count is unchanged.
    EXPECT_FALSE(setJsonMapValue(nullptr, "a", "b"));
    EXPECT_FALSE(setJsonMapValue(map.get(), nullptr, "b"));
    EXPECT_EQ(map->count, 1);
}

TEST(SetJsonMapValue, refusesA129thKeyAndLeavesTheTableIntact) {
    const auto map = kora::test::parse(kora::test::objectWithMembers(kJsonMapCapacity));
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(setJsonMapValue(map.get(), "extra", "x"));
    // The table refuses a new key whether it would land last or first, and the loop checks that no
    // entry moved or changed.
    EXPECT_FALSE(setJsonMapValue(map.get(), "a", "x")); // would sort first
    EXPECT_EQ(map->count, kJsonMapCapacity);
    for (int i = 0; i < kJsonMapCapacity; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(valueOf(map.get(), key.c_str()), "v" + std::to_string(i));
    }
    EXPECT_EQ(valueOf(map.get(), "extra"), std::nullopt);
    // A full table still takes new values for its keys.
    EXPECT_TRUE(setJsonMapValue(map.get(), "K5", "new"));
    EXPECT_EQ(valueOf(map.get(), "k5"), "new");
}

TEST(JsonMapToString, writesEveryValueAsBase64InTableOrder) {
    const kora::JsonMapPtr map(newJsonMap());
    EXPECT_EQ(take(jsonMapToString(map.get())), "{}");

    ASSERT_TRUE(setJsonMapValue(map.get(), "B", ""));
    ASSERT_TRUE(setJsonMapValue(map.get(), "a", "1"));
    // Entries come out in table order, "a" before "B", each value base64 encoded and the empty
    // value as "". The format is "key": "value" with ", " between members.
    EXPECT_EQ(take(jsonMapToString(map.get())), R"({"a": "MQ==", "B": ""})");

    ASSERT_TRUE(setJsonMapValue(map.get(), "c", nullptr)); // no value text: left out
    ASSERT_TRUE(setJsonMapValue(map.get(), "_d", "\"q\"\n"));
    EXPECT_EQ(take(jsonMapToString(map.get())), R"({"_d": "InEiCg==", "a": "MQ==", "B": ""})");
    EXPECT_EQ(take(jsonMapToString(nullptr)), std::nullopt);
}

// With every entry skipped, no separator is left behind and the result is just "{}".
TEST(JsonMapToString, writesAnEmptyObjectWhenNoEntryHasAValue) {
    const kora::JsonMapPtr map(newJsonMap());
    ASSERT_TRUE(setJsonMapValue(map.get(), "c", nullptr));
    EXPECT_EQ(take(jsonMapToString(map.get())), "{}");
}

TEST(JsonMapToString, givesTextThatParsesBackToTheEncodedValues) {
    const auto map =
        kora::test::parse(R"({"FunctionName":"SignData","Path":"a*b","Path_VeltraFlag":"true"})");
    ASSERT_NE(map, nullptr);
    const auto text = take(jsonMapToString(map.get()));
    ASSERT_TRUE(text);
    const auto again = kora::test::parse(*text);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->count, 3);
    EXPECT_EQ(valueOf(again.get(), "functionname"), "U2lnbkRhdGE=");
    // Path's flag has no effect on output, so the written value is the base64 of the stored "a*b".
    EXPECT_EQ(valueOf(again.get(), "path"), "YSpi"); // stored values go out, not decoded ones
}

} // namespace
