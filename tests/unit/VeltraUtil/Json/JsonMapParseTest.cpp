/*
 * Checks how parseJsonMap turns text into a sorted record: which texts it refuses, the limit of
 * 128 members, how values are unescaped, how tokens are paired and how keys are ordered.
 * unescapeByChain restates the unescaping as seven plain string replacements, so a randomized test
 * can compare unescapeJsonValue against it on thousands of inputs.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "JsonTestSupport.h"

namespace {

using kora::test::objectWithMembers;
using kora::test::parse;
using kora::test::take;
using kora::test::valueOf;

TEST(ParseJsonMap, refusesTextsThatDoNotTokeniseIntoAPair) {
    // These cover no pair at all, empty or blank text, a lone string, an unclosed object, a
    // mismatched bracket, an unquoted non-ASCII value and an unknown escape.
    for (const char* text : {"{}", "", "   ", "\"lonely\"", "{\"a\":\"b\"", "{\"a\":\"b\"]}",
                             "{\"a\":caf\xC3\xA9}", "{\"a\":\"bad \\x escape\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), nullptr);
    }
    EXPECT_EQ(parseJsonMap(nullptr), nullptr);
}

TEST(ParseJsonMap, keepsOneMemberAndTheSourceText) {
    const std::string text = R"({"FunctionName":"SignData"})";
    const auto map = parse(text);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, 1);
    EXPECT_STREQ(map->entries[0].key, "FunctionName");
    EXPECT_STREQ(map->entries[0].value, "SignData");
    // The record keeps a copy of the text it was parsed from.
    EXPECT_EQ(map->sourceText, text);
}

TEST(ParseJsonMap, takes128MembersAndRefuses129) {
    const auto full = parse(objectWithMembers(128));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->count, 128);
    EXPECT_EQ(valueOf(full.get(), "k0"), "v0");
    EXPECT_EQ(valueOf(full.get(), "k127"), "v127");

    // With one member over the limit, the whole parse fails rather than keeping the first 128.
    EXPECT_EQ(parse(objectWithMembers(129)), nullptr);
}

TEST(ParseJsonMap, storesValuesWithOnlyTheEscapeChainApplied) {
    // The JSON text holds the escapes as written (backslash n, two backslashes, ...).
    const auto map = parse(R"({"text":"one\ntwo\r\tend","path":"C:\\dir","quote":"say \"hi\"",)"
                           R"("controls":"\u000f\u000e\u001b","other":"\u0041\/\b","empty":"","bare":42})");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(valueOf(map.get(), "text"), "one\ntwo\r\tend");
    EXPECT_EQ(valueOf(map.get(), "path"), R"(C:\\dir)");
    EXPECT_EQ(valueOf(map.get(), "quote"), R"(say "hi")");
    EXPECT_EQ(valueOf(map.get(), "controls"), "\x0f\x0e\x1b");
    EXPECT_EQ(valueOf(map.get(), "other"), R"(\u0041\/\b)");
    EXPECT_EQ(valueOf(map.get(), "empty"), "");
    EXPECT_EQ(valueOf(map.get(), "bare"), "42");
}

// The escape chain as it is defined: seven whole-text replacements, one after the other.
std::string unescapeByChain(std::string text) {
    // The order matters, because each step sees what earlier steps produced; the \r step runs
    // before \n, for instance.
    const std::pair<std::string, std::string> steps[] = {
        {"\\r", "\r"},       {"\\n", "\n"},       {"\\t", "\t"},  {"\\u000f", "\x0f"},
        {"\\u000e", "\x0e"}, {"\\u001b", "\x1b"}, {"\\\"", "\""},
    };
    for (const auto& [from, to] : steps) {
        std::string out;
        std::size_t at = 0;
        // Matches are found left to right without overlap; the text before each match is copied
        // followed by the replacement, and the search resumes after the match.
        for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
            out += text.substr(at, found - at) + to;
        // The tail after the last match is kept; with no match, out is empty and the whole text
        // passes through unchanged.
        text = out + text.substr(at);
    }
    return text;
}

TEST(UnescapeJsonValue, givesWhatTheReplacementChainGives) {
    // Texts dense in backslashes and pattern characters, where ordering matters most.
    constexpr char kAlphabet[] = {'\\', '\\', '\\', 'r', 'n', 't', 'u', '0',
                                  '0',  '1',  'f',  'e', 'b', '"', 'x'};
    // A fixed seed makes every run draw the same 5000 texts, each 0 to 23 characters long, with a
    // backslash in 3 of every 15 draws.
    std::mt19937 random(20240305);
    for (int round = 0; round < 5000; ++round) {
        std::string text(random() % 24, ' ');
        for (char& c : text)
            c = kAlphabet[random() % sizeof kAlphabet];
        ASSERT_EQ(take(unescapeJsonValue(text.data(), text.size())), unescapeByChain(text)) << text;
    }
    EXPECT_EQ(take(unescapeJsonValue("\\\\n", 3)), "\\\n"); // a doubled backslash does not protect the n
    // A null text gives nothing.
    EXPECT_EQ(take(unescapeJsonValue(nullptr, 0)), std::nullopt);
}

struct PairingCase {
    const char* text;
    std::vector<std::pair<const char*, const char*>> members;
};

// Pairs are counted from the end and containers are values like any other token.
const PairingCase kPairingCases[] = {
    {R"({"a":{"b":"c"},"d":"e"})", {{"a", R"({"b":"c"})"}, {"b", "c"}, {"d", "e"}}},
    {R"({"list":[1,2,3]})", {{"2", "3"}, {"[1,2,3]", "1"}}}, // even count: token 1 is left over
    {R"(["a","b","c"])", {{"b", "c"}}},
    {R"({"":"x","a":"b"})", {{"a", "b"}}}, // an empty member name is left out
    {"{a : 1, b:true}", {{"a", "1"}, {"b", "true"}}},
};

// The member count is checked as well, so no extra pair may appear; the last case shows that
// unquoted keys and bare values are accepted.
TEST(ParseJsonMap, pairsTokensFromTheEndWhateverTheirKind) {
    for (const PairingCase& c : kPairingCases) {
        SCOPED_TRACE(c.text);
        const auto map = parse(c.text);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->count, static_cast<int>(c.members.size()));
        for (const auto& [key, value] : c.members)
            EXPECT_EQ(valueOf(map.get(), key), value) << key;
    }
}

TEST(ParseJsonMap, sortsKeysIgnoringCase) {
    // Folded to lower case, "[" and "_" come before every letter, whereas raw "A" would sort
    // before them. "c" sorts before "C_" because it is a prefix of it.
    const auto map = parse(R"({"b":"1","_x":"2","A":"3","C_":"4","c":"5","Z":"6","[":"7"})");
    ASSERT_NE(map, nullptr);
    std::vector<std::string> keys;
    for (int i = 0; i < map->count; ++i)
        keys.emplace_back(map->entries[i].key);
    // Letters compare as lower case, so '_' and '[' sort before every letter.
    const std::vector<std::string> sorted = {"[", "_x", "A", "b", "c", "C_", "Z"};
    EXPECT_EQ(keys, sorted);
}

} // namespace
