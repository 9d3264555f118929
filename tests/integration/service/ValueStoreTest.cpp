// The value store through the service functions setVeltraValue and getVeltraValue.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

// Each test gets a fresh service. The writing session opened in SetUp serves every set call, and
// get opens one reading session per origin and keeps it in readerSessions.
class ValueStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.process.started()) << service.home.logText();
        // The value functions are the service's own only inside an open session.
        const Answer opened = post(service.process, jsonObject(testAdapterRequest("VeltraEcho")));
        // "0" is the success result, and the answer's SessionID becomes the id every set call
        // sends.
        ASSERT_EQ(opened.result(), "0") << service.home.logText();
        sessionId = opened["SessionID"];
    }

    std::string set(const std::string& channel, const std::string& value, const std::string& timeout) const {
        return post(service.process, jsonObject({{"FunctionName", "setVeltraValue"},
                                                 {"SessionId", sessionId},
                                                 {"channel", channel},
                                                 {"domain_list", "localhost;127.0.0.1"},
                                                 {"timeout", timeout},
                                                 {"value", value}}))
            .result();
    }
    // A session serves only the origin that opened it: every reading origin opens its own.
    std::string get(const std::string& channel, const std::string& origin = kPageOrigin) {
        // The headers carry the reading origin. The session for an origin is opened with those
        // same headers on its first get and reused after that.
        const auto headers = pageHeaders(service.process.ports()[0], origin);
        if (!readerSessions.contains(origin))
            readerSessions[origin] = post(service.process, jsonObject(testAdapterRequest("VeltraEcho")), headers)["SessionID"];
        const std::string request = jsonObject(
            {{"FunctionName", "getVeltraValue"}, {"SessionId", readerSessions[origin]}, {"channel", channel}});
        return post(service.process, request, headers).result();
    }

    TestService service;
    std::string sessionId;
    std::map<std::string, std::string> readerSessions;
};

TEST_F(ValueStore, givesAStoredValueOnlyToAllowedOrigins) {
    ASSERT_EQ(set("Channel-A", "secret value", "5"), "0");
    EXPECT_EQ(get("channel-a"), "secret value");
    EXPECT_EQ(get("Channel-A", "https://127.0.0.1:9443"), "secret value");
    EXPECT_EQ(get("Channel-A", "https://example.org"), "");
    EXPECT_TRUE(service.home.logContains("VeltraValue url check fail"));
    EXPECT_EQ(get("no-such-channel"), "");

    ASSERT_EQ(set("CHANNEL-A", "replaced", "0"), "0");
    EXPECT_EQ(get("Channel-A"), "replaced");
}

// Sixteen channels with a timeout of 5 fill the store: the seventeenth is answered 61019, and the
// stored ones stay readable.
TEST_F(ValueStore, refusesASeventeenthChannelWhileSixteenHaveTimeOuts) {
    for (int i = 0; i < 16; ++i) ASSERT_EQ(set("channel " + std::to_string(i), "v", "5"), "0") << i;
    EXPECT_EQ(set("channel 16", "v", "5"), "61019");
    EXPECT_TRUE(service.home.logContains("VeltraValue: Full"));
    EXPECT_EQ(get("channel 0"), "v");
}

// With timeout "0", the seventeenth set succeeds and the sixteen earlier channels are gone, as the
// reads of channel 0 and channel 15 show.
TEST_F(ValueStore, aSeventeenthChannelClearsSixteenWithoutTimeOut) {
    for (int i = 0; i < 16; ++i) ASSERT_EQ(set("channel " + std::to_string(i), "v" + std::to_string(i), "0"), "0") << i;
    EXPECT_EQ(set("channel 16", "newest", "0"), "0");
    EXPECT_EQ(get("channel 16"), "newest");
    EXPECT_EQ(get("channel 0"), "");
    EXPECT_EQ(get("channel 15"), "");
}

// Each pass leaves out one of channel, domain_list and value, and each omission must give 61005.
// No request sends timeout, so it is not among the required inputs.
TEST_F(ValueStore, missingInputsAnswer61005) {
    const JsonMembers full{{"channel", "c"}, {"domain_list", "localhost"}, {"value", "v"}};
    for (const auto& left : {"channel", "domain_list", "value"}) {
        SCOPED_TRACE(left);
        JsonMembers members{{"FunctionName", "setVeltraValue"}, {"SessionId", sessionId}};
        for (const auto& member : full)
            if (member.first != left) members.push_back(member);
        EXPECT_EQ(post(service.process, jsonObject(members)).result(), "61005");
    }
    // A get without a channel gets the same 61005.
    EXPECT_EQ(post(service.process, jsonObject({{"FunctionName", "getVeltraValue"}, {"SessionId", sessionId}})).result(),
              "61005");
}

} // namespace
} // namespace kora::test
