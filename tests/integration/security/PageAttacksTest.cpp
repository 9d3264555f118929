// What other pages can try against the running service: use a session whose id they
// learnt, capture other pages' requests with a crafted id, overwrite what another origin
// stored, and find secrets in the log.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

// Origin of the page whose session and stored value the other origins try to reach in the tests
// below.
constexpr const char* kVictimOrigin = "https://localhost";
// Every hijack case sends the victim's id from this origin, and the service must refuse it with
// 61908.
constexpr const char* kForeignOrigin = "https://attacker.example";
// Allowed by the test adapter too, but another origin.
constexpr const char* kSecondAllowedOrigin = "https://127.0.0.1:9443";

// Each test gets its own running service through the member below. SetUp stops the test, printing
// the log text, if the process did not start.
class PageAttacks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.process.started()) << service.home.logText(); }

    // Posts the members as one JSON object to the first listener port, with page headers naming
    // the given origin, so every call takes the same path a browser page would.
    Answer as(const std::string& origin, JsonMembers members) const {
        return post(service.process, jsonObject(members), pageHeaders(service.process.ports()[0], origin));
    }
    // A new session of the origin on the test adapter; its id.
    std::string openSession(const std::string& origin) const {
        // VeltraEcho on the test adapter opens the session. A result of "0" means it opened, and
        // the answer's SessionID member carries the new id.
        const Answer opened = as(origin, testAdapterRequest("VeltraEcho"));
        EXPECT_EQ(opened.result(), "0") << service.home.logText();
        return opened["SessionID"];
    }
    // TestEcho answers with the sent text as its result, so a working session gets back exactly
    // what it sent.
    Answer echo(const std::string& origin, const std::string& sessionId, const std::string& text) const {
        return as(origin, {{"FunctionName", "TestEcho"}, {"SessionId", sessionId}, {"text", text}});
    }
    std::string log() const { return service.home.logText(); }

    TestService service;
};

// One victim session is opened once for all cases. After every case the loop checks that this
// session still echoes and was never released, so a case that disturbs it fails under its own
// trace name.
TEST_F(PageAttacks, sessionsServeOnlyTheirOwnPageWhateverIdIsNamed) {
    const std::string victim = openSession(kVictimOrigin);
    ASSERT_EQ(victim.size(), 12U);

    // The named cases label each attempt's failures through SCOPED_TRACE in the loop below.
    const struct {
        const char* name;
        std::function<void()> attack;
    } cases[] = {
        {"a foreign origin names the stolen id",
         [&] {
             const Answer stolen = echo(kForeignOrigin, victim, "hijack");
             // The whole answer must be the single result member. With no SessionID in it, the
             // foreign page gets neither the victim's session nor a new one.
             EXPECT_EQ(stolen.values, (std::map<std::string, std::string>{{"result", "61908"}}));
             EXPECT_TRUE(service.home.logContains("Session of another origin: https://attacker.example"));
         }},
        {"a foreign origin closes the stolen session",
         [&] {
             // Releasing the session with the stolen id is refused with the same code. The check
             // after the case confirms that no release line was logged for the victim.
             EXPECT_EQ(as(kForeignOrigin, {{"FunctionName", "VeltraForceRelease"}, {"SessionId", victim}}).result(),
                       "61908");
         }},
        {"a page opens a session named \"_SID\", a piece of every id",
         [&] {
             // Asks for a session with the crafted text as its id. The adapter still echoes, but
             // the id the service hands out must be a fresh one, neither the text nor the
             // victim's.
             const Answer capture = as(kVictimOrigin, testAdapterRequest("TestEcho", "KoraTestAdapter",
                                                                        {{"SessionId", "_SID"}, {"text", "trap"}}));
             EXPECT_EQ(capture.result(), "trap");
             ASSERT_TRUE(capture.has("SessionID")) << "the crafted text is not taken as an id";
             EXPECT_NE(capture["SessionID"], "_SID");
             EXPECT_NE(capture["SessionID"], victim);
         }},
        {"a text holding the victim's id inside it",
         [&] {
             // Wrapping the victim's id in other characters must not match it as a substring; the
             // service opens a new session instead.
             const Answer wrapped = as(kVictimOrigin, testAdapterRequest("TestEcho", "KoraTestAdapter",
                                                                        {{"SessionId", "x" + victim + "x"}, {"text", "t"}}));
             ASSERT_TRUE(wrapped.has("SessionID")) << "a new session, not the victim's";
             EXPECT_NE(wrapped["SessionID"], victim);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.attack();
        // The victim's session answers its page as before and was never released.
        EXPECT_EQ(echo(kVictimOrigin, victim, "mine").result(), "mine");
        // Any release line for the victim's id would mean that the case just run closed it.
        EXPECT_EQ(occurrences(log(), "Release Session id: " + victim), 0U);
    }
    // Checked over the whole log once all cases have run.
    EXPECT_EQ(occurrences(log(), "Session id: _SID"), 0U) << "no session ever carries the crafted id";
}

// Both origins are allowed by the adapter, so the refusal here comes from who stored the value and
// its domain list, not from origin filtering.
TEST_F(PageAttacks, anAllowedOriginCannotOverwriteWhatAnotherOriginStored) {
    const std::string owner = openSession(kVictimOrigin);
    const std::string other = openSession(kSecondAllowedOrigin);
    // The domain list names the sites that may read the value. Each call returns only the answer's
    // result member.
    const auto set = [&](const std::string& origin, const std::string& sessionId, const std::string& channel,
                         const std::string& list, const std::string& value) {
        return as(origin, {{"FunctionName", "setVeltraValue"},
                           {"SessionId", sessionId},
                           {"channel", channel},
                           {"domain_list", list},
                           {"timeout", "0"},
                           {"value", value}})
            .result();
    };
    const auto get = [&](const std::string& origin, const std::string& sessionId) {
        return as(origin, {{"FunctionName", "getVeltraValue"}, {"SessionId", sessionId}, {"channel", "ticket"}})
            .result();
    };
    // The channel is spelled Ticket here, TICKET below and ticket in get. The owner reads back its
    // value under the lowercase name, so the refused write targets the same channel under another
    // case.
    ASSERT_EQ(set(kVictimOrigin, owner, "Ticket", "localhost", "owner's value"), "0");
    // A replace from the second origin, naming its own site in the list, is refused with 61908 and
    // logged with that origin.
    EXPECT_EQ(set(kSecondAllowedOrigin, other, "TICKET", "127.0.0.1", "forged"), "61908");
    EXPECT_TRUE(service.home.logContains("VeltraValue replace refused: https://127.0.0.1:9443"));
    EXPECT_EQ(get(kVictimOrigin, owner), "owner's value");
    // An empty result for the second origin shows that the stored value's list was not widened to
    // its site.
    EXPECT_EQ(get(kSecondAllowedOrigin, other), "") << "the list still admits only the owner's site";
    // The owner itself may still replace it.
    EXPECT_EQ(set(kVictimOrigin, owner, "ticket", "localhost", "renewed"), "0");
    EXPECT_EQ(get(kVictimOrigin, owner), "renewed");
}

// Each secret travels under a member name that pages use for PINs, data, ciphers, XML or shared
// keys. After all calls, none of these values may appear anywhere in the log.
TEST_F(PageAttacks, noSecretAPageSendsReachesTheLog) {
    const std::string page = openSession(kVictimOrigin);
    const struct {
        const char* key;
        const char* secret;
    } secrets[] = {
        {"bPIN", "PIN-4711-secret"},
        {"sOptPIN", "OPT-PIN-0815-secret"},
        {"sData", "DATA-to-sign-secret"},
        {"strData", "DATA-to-encrypt-secret"},
        {"strCipher", "CIPHER-text-secret"},
        {"strXML", "<doc>XML-secret</doc>"},
        {"Veltra_share_secret", "SHARED-secret-key-material"},
    };
    // TestSleep with 1 ms only gives a request that is dumped to the log; the secret members ride
    // along with it.
    JsonMembers members{{"FunctionName", "TestSleep"}, {"SessionId", page}, {"ms", "1"}};
    for (const auto& s : secrets) members.emplace_back(s.key, s.secret);
    EXPECT_EQ(as(kVictimOrigin, members).result(), "slept");

    // A stored value is a secret too. It is set and read back so that both calls run and have a
    // chance to log it.
    EXPECT_EQ(as(kVictimOrigin, {{"FunctionName", "setVeltraValue"},
                                 {"SessionId", page},
                                 {"channel", "c"},
                                 {"domain_list", "localhost"},
                                 {"value", "STORED-value-secret"}})
                  .result(),
              "0");
    EXPECT_EQ(as(kVictimOrigin, {{"FunctionName", "getVeltraValue"}, {"SessionId", page}, {"channel", "c"}}).result(),
              "STORED-value-secret");

    // A request that does not parse is not logged as it came, PIN and all.
    HttpsClient client(service.process.authorityFile(), "127.0.0.1", service.process.ports()[0]);
    // The object never closes, so parsing fails. The exchange must get no answer, and the PIN
    // inside must still stay out of the log.
    const std::string broken = R"({"FunctionName":"GPKI_SignData","bPIN":"BROKEN-PIN-secret",)";
    EXPECT_FALSE(client.exchange(httpRequest("POST", pageHeaders(service.process.ports()[0]), postParameter(broken)))
                     .received);

    const std::string text = log();
    // Without this check, the secret checks would pass on a log that never held the request dump.
    ASSERT_TRUE(text.find("FunctionName: TestSleep") != std::string::npos) << "the request dump was written";
    for (const auto& s : secrets) EXPECT_EQ(text.find(s.secret), std::string::npos) << s.key;
    EXPECT_EQ(text.find("STORED-value-secret"), std::string::npos);
    EXPECT_EQ(text.find("BROKEN-PIN-secret"), std::string::npos);
}

} // namespace
} // namespace kora::test
