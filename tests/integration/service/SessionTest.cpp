// Sessions as a page sees them: opening with the version checks, browser mode, ids
// chosen by the page, eviction of the oldest of 32, and the adapter loading failures.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <filesystem>

#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

using Values = std::map<std::string, std::string>;

// The adapter copies in the session folders, as "Session_N/name".
std::vector<std::string> adapterCopies(const ServiceHome& home) {
    // Lists the contents of each of the 32 session folders. A missing folder only sets the error
    // code and yields an empty iteration, so absent folders add nothing.
    std::vector<std::string> copies;
    for (int index = 0; index < 32; ++index) {
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(home.sessionFolder(index), missing))
            copies.push_back("Session_" + std::to_string(index) + "/" + entry.path().filename().string());
    }
    return copies;
}

// Like the gate tests, each test gets a fresh service, and helpers post JSON members to it.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.process.started()) << service.home.logText(); }

    Answer call(const JsonMembers& members) const { return post(service.process, jsonObject(members)); }
    // Extra members come before "text". A SessionId in extra makes the echo target an open session
    // or name a new one.
    Answer echo(const std::string& text, const JsonMembers& extra = {}) const {
        JsonMembers members = testAdapterRequest("TestEcho", "KoraTestAdapter", extra);
        members.emplace_back("text", text);
        return call(members);
    }
    // Names only the session, with no adapter path, so it works only if the service finds that
    // session.
    Answer echoIn(const std::string& sessionId, const std::string& text) const {
        return call({{"FunctionName", "TestEcho"}, {"SessionId", sessionId}, {"text", text}});
    }
    std::string log() const { return service.home.logText(); }

    TestService service;
};

// In browser mode, VeltraClose answers empty but skips the release. The same id keeps working, and
// no release line is logged for it.
TEST_F(Sessions, realAdapterEchoInBrowserModeOpensASessionThatSurvivesClose) {
    const Answer opened = call({{"FunctionName", "VeltraEcho"},
                                {"PathID", kRealAdapterPathId},
                                {"minServerVersion", "1.0.0.0"},
                                {"VeltraMode", "true"}});
    ASSERT_TRUE(opened.response.received) << log();
    EXPECT_EQ(opened.result(), "0") << log();
    const std::string id = opened["SessionID"];
    // A generated id has 12 characters ending in "_SID", meaning 8 characters before the suffix.
    EXPECT_EQ(id.size(), 12U);
    EXPECT_TRUE(id.ends_with("_SID")) << id;
    EXPECT_EQ(opened["ServerVersion"], kServiceVersion);
    ASSERT_TRUE(opened.has("LibVersion"));
    EXPECT_FALSE(opened["LibVersion"].empty());

    const Answer closed = call({{"FunctionName", "VeltraClose"}, {"SessionId", id}});
    ASSERT_TRUE(closed.response.received);
    EXPECT_EQ(closed.values, Values{});
    EXPECT_TRUE(log().find("[Browser mode] Skip release process") != std::string::npos);

    const Answer again = call({{"FunctionName", "VeltraEcho"}, {"SessionId", id}});
    EXPECT_EQ(again.result(), "0");
    EXPECT_FALSE(again.has("SessionID"));
    EXPECT_EQ(again["LibVersion"], opened["LibVersion"]);
    EXPECT_EQ(occurrences(log(), "Release Session id: " + id), 0U);
}

TEST_F(Sessions, closeReleasesASessionOutsideBrowserMode) {
    const Answer opened = echo("first");
    ASSERT_EQ(opened.result(), "first");
    const std::string id = opened["SessionID"];
    EXPECT_EQ(call({{"FunctionName", "VeltraClose"}, {"SessionId", id}}).values, Values{});
    EXPECT_NE(log().find("Release Session id: " + id), std::string::npos);
}

TEST_F(Sessions, newSessionsMustAcceptThisServiceVersion) {
    const struct {
        std::optional<std::string> minServerVersion;
        std::optional<std::string> minLibVersion;
        std::string result;
    } cases[] = {
        {std::nullopt, std::nullopt, "61203"},
        {"1.0.24.0", std::nullopt, "61203"},
        {"1.0.23.0511", std::nullopt, "61203"},
        {"1.0.23", std::nullopt, "61203"},
        {"1.0.23.0510", std::nullopt, "0"},
        {"1.0.23.509", std::nullopt, "0"},
        {"1.0.0.0", "1.0.0.8", "61204"},
        {"1.0.0.0", "1.0.0.7", "0"},
    };
    for (const auto& versionCase : cases) {
        SCOPED_TRACE(versionCase.minServerVersion.value_or("<none>") + " / " + versionCase.minLibVersion.value_or("<none>"));
        JsonMembers members{{"FunctionName", "VeltraEcho"}, {"PathID", "TEST"}, {"LibDir", "KoraTest"},
                            {"ComName", "KoraTestAdapter"}};
        if (versionCase.minServerVersion) members.emplace_back("minServerVersion", *versionCase.minServerVersion);
        if (versionCase.minLibVersion) members.emplace_back("minLibVersion", *versionCase.minLibVersion);
        const Answer answer = call(members);
        ASSERT_TRUE(answer.response.received);
        if (versionCase.result == "0") {
            EXPECT_EQ(answer.result(), "0");
            EXPECT_EQ(answer["ServerVersion"], kServiceVersion);
            EXPECT_EQ(answer["LibVersion"], "1.0.0.7");
            EXPECT_TRUE(answer.has("SessionID"));
        } else {
            EXPECT_EQ(answer.values, (Values{{"result", versionCase.result}}));
        }
    }
    // Every refusal was logged at its own check.
    EXPECT_EQ(occurrences(log(), "Verify server version: Fail"), 4U);
    EXPECT_EQ(occurrences(log(), "Verify adapter version: Fail"), 1U);
}

// An unknown id shaped like a generated one (12 characters ending in _SID) becomes the new
// session's id, so no SessionID comes back. Text of any other shape is ignored and a fresh id is
// returned.
TEST_F(Sessions, anUnknownSessionIdOfTheIdsFormBecomesTheNewSessionsIdAndAnyOtherTextGetsAFreshOne) {
    const Answer first = echo("one", {{"SessionId", "PAGE1234_SID"}});
    EXPECT_EQ(first.result(), "one");
    EXPECT_FALSE(first.has("SessionID"));
    EXPECT_EQ(echoIn("PAGE1234_SID", "two").result(), "two");
    // One lookup and one adapter copy for the first two calls show that the second call reused the
    // session.
    EXPECT_EQ(occurrences(log(), "Find the loaded adapter"), 1U);
    EXPECT_EQ(occurrences(log(), "Original adapter: "), 1U) << "one adapter copy for both requests";

    const Answer named = echo("three", {{"SessionId", "PAGE-CHOSEN-ID"}});
    EXPECT_EQ(named.result(), "three");
    ASSERT_TRUE(named.has("SessionID")) << "a text without the id's form never names a session";
    EXPECT_NE(named["SessionID"], "PAGE-CHOSEN-ID");
    EXPECT_EQ(echoIn(named["SessionID"], "four").result(), "four");
    // The second lookup is for the "three" session alone, since "four" reuses it.
    EXPECT_EQ(occurrences(log(), "Find the loaded adapter"), 2U);
}

// The 33rd session evicts exactly one, the oldest. Using an open session evicts nothing, and
// reopening the evicted id opens a new 33rd session, which evicts again.
TEST_F(Sessions, theThirtyThirdSessionEvictsTheOldest) {
    std::string oldest, second;
    for (int i = 0; i < 33; ++i) {
        const Answer opened = echo("session " + std::to_string(i));
        ASSERT_EQ(opened.result(), "session " + std::to_string(i)) << log();
        // Only two ids are kept: the oldest to check its release, and the second to check that it
        // survived.
        if (i == 0) oldest = opened["SessionID"];
        if (i == 1) second = opened["SessionID"];
    }
    EXPECT_EQ(occurrences(log(), "Veltra slot is full, release the oldest one"), 1U);
    EXPECT_NE(log().find("Release Session id: " + oldest), std::string::npos);

    // The second one is still open; the evicted id opens a new session (evicting again).
    EXPECT_EQ(echoIn(second, "kept").result(), "kept");
    // The count is still 1, so reusing an open session took no new slot.
    EXPECT_EQ(occurrences(log(), "Veltra slot is full, release the oldest one"), 1U);
    const Answer reopened = echo("back", {{"SessionId", oldest}});
    EXPECT_EQ(reopened.result(), "back");
    EXPECT_FALSE(reopened.has("SessionID"));
    EXPECT_EQ(occurrences(log(), "Veltra slot is full, release the oldest one"), 2U);
}

// Each broken adapter gets its own result code plus a matching log line, and a failed
// initialisation gets no result at all. The last two cases are refused by the path checks: no
// PathID, and a ComName that cleans to nothing.
TEST_F(Sessions, adaptersThatCannotServeAreRefusedWithTheirCode) {
    const struct {
        const char* name;
        JsonMembers members;
        std::optional<std::string> result; // nothing: the answer has no "result"
        const char* logged;
    } cases[] = {
        {"string entry only", testAdapterRequest("TestEcho", "KoraTestOnlyCallMethod"), std::nullopt,
         "Init adapter: Fail"},
        {"no entry point", testAdapterRequest("TestEcho", "KoraTestNoEntry"), "61906", "All callMethod load fail"},
        {"version query error", testAdapterRequest("TestEcho", "KoraTestVersionError"), "61777",
         "Parse component version error: 61777"},
        {"unlock refused", testAdapterRequest("TestEcho", "KoraTestUnlockRefused"), "61908", "Unlock result: 61908"},
        {"no such file", testAdapterRequest("TestEcho", "KoraTestMissing"), "61902", "Adapter load error reason: "},
        {"not in the path table",
         {{"FunctionName", "TestEcho"}, {"LibDir", "KoraTest"}, {"ComName", "KoraTestAdapter"},
          {"minServerVersion", "1.0.0.0"}},
         "61009", "Out of path table connection: Reject"},
        {"name cleaned to nothing", testAdapterRequest("TestEcho", ".."), "61009",
         "No path information connection: Reject"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        const Answer answer = call(refused.members);
        ASSERT_TRUE(answer.response.received);
        // Turning the result into an optional lets one comparison cover both a missing result and
        // a code.
        EXPECT_EQ(answer.has("result") ? std::optional(answer.result()) : std::nullopt, refused.result);
        EXPECT_NE(log().find(refused.logged), std::string::npos);
    }
    // None of them left a session or a copy behind: a good adapter gets the lowest slot.
    EXPECT_EQ(echo("fine").result(), "fine");
    // The only copy is in Session_0, so every refusal freed its slot and removed its copy.
    EXPECT_EQ(adapterCopies(service.home), std::vector<std::string>{"Session_0/KoraTestAdapter.so"});
}

} // namespace
} // namespace kora::test
