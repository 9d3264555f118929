/*
 * Checks getJsonTextValue, which reads one member straight from raw JSON text without building a
 * record. The key matches in any case, values are never taken for keys, the first match wins, and
 * only \" is unescaped. An empty value, a missing key, a null argument or broken text gives
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "JsonTestSupport.h"

namespace {

using kora::test::take;

TEST(GetJsonTextValue, findsOneMemberInRawText) {
    struct Case {
        const char* json;
        const char* key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"cmd":"start","time":"1709600000"})", "TIME", "1709600000"},
        {R"({"cmd":"say \"hi\"\n"})", "cmd", R"(say "hi"\n)"}, // only \" is undone
        {R"({"a":"cmd","cmd":"x"})", "cmd", "x"},              // values are never taken as keys
        {R"({"cmd":"x","cmd":"y"})", "cmd", "x"},              // the first match wins
        {R"({"n":42})", "n", "42"},
        {R"({"cmd":""})", "cmd", std::nullopt},
        {R"({"":"x"})", "", std::nullopt},
        {R"({"cmd":"x"})", "hash", std::nullopt},
        {"{}", "cmd", std::nullopt},
        {R"({"cmd":"x")", "cmd", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(take(getJsonTextValue(c.json, c.key)), c.expected);
    }
    EXPECT_EQ(take(getJsonTextValue(nullptr, "cmd")), std::nullopt);
    EXPECT_EQ(take(getJsonTextValue("{\"cmd\":\"x\"}", nullptr)), std::nullopt);
}

TEST(GetJsonTextValue, givesNothingForTextsOfMoreThan64Tokens) {
    // The root object plus two tokens per member gives 1 + 2 × 31 = 63 tokens, which still parses;
    // 32 members make 65, one too many.
    EXPECT_EQ(take(getJsonTextValue(kora::test::objectWithMembers(31).c_str(), "k0")), "v0"); // 63 tokens
    EXPECT_EQ(take(getJsonTextValue(kora::test::objectWithMembers(32).c_str(), "k0")), std::nullopt);
}

} // namespace
