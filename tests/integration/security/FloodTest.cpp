// One local process against the listeners: many idle connections, stalled large uploads,
// bodies declared larger than any request can be.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Flood.h"
#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

constexpr std::size_t kMB = 1024 * 1024;

class Flood : public ::testing::Test {
protected:
    static void SetUpTestSuite() { raiseOwnDescriptorLimit(); }
    void SetUp() override { ASSERT_TRUE(service.process.started()) << service.home.logText(); }

    Answer newSession() const { return post(service.process, jsonObject(testAdapterRequest("VeltraEcho"))); }
    int port() const { return service.process.ports()[0]; }

    TestService service;
};

TEST_F(Flood, aNewPageIsServedWhileOneProcessHoldsElevenHundredIdleConnections) {
    const auto held = holdIdleConnections(port(), 1100);
    ASSERT_EQ(held.size(), 1100U);
    const Answer opened = newSession();
    EXPECT_EQ(opened.result(), "0") << service.home.logText();
    EXPECT_TRUE(opened.has("SessionID"));
}

TEST_F(Flood, stalledUploadsAreCutOffOnceTheyHoldTooMuchAndTheRefusalIsLoggedOnce) {
    std::vector<std::unique_ptr<StalledUpload>> uploads;
    for (int i = 0; i < 8; ++i)
        uploads.push_back(std::make_unique<StalledUpload>(service.process.authorityFile(), port(), 31 * kMB,
                                                          31 * kMB / 2));
    int cutOff = 0;
    for (auto& upload : uploads) cutOff += upload->closedByService(2000) ? 1 : 0;
    // 40 MB are shared by the large unfinished bodies: two halves of 31 MB fit, the rest do not.
    EXPECT_EQ(cutOff, 6) << service.home.logText();
    EXPECT_EQ(occurrences(service.home.logText(), "Request bodies in progress hold too much memory: "), 1U);
    EXPECT_EQ(newSession().result(), "0") << "small requests still pass beside the stalled ones";
    uploads.clear();
    EXPECT_EQ(newSession().result(), "0");
}

TEST_F(Flood, bodiesDeclaredLargerThanAnyRequestAreRefusedBeforeTheyArriveAndLoggedOnce) {
    for (const char* declared : {"200000000", "18446744073709551615"}) {
        SCOPED_TRACE(declared);
        HttpsClient client(service.process.authorityFile(), "127.0.0.1", port());
        RequestHeaders headers = pageHeaders(port());
        std::string head = httpRequest("POST", headers);
        const std::string noLength = "Content-Length: 0\r\n";
        head.replace(head.find(noLength), noLength.size(), std::string("Content-Length: ") + declared + "\r\n");
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.send(head));
        EXPECT_TRUE(client.closedByServer(5000)) << "refused without waiting for the body";
    }
    EXPECT_EQ(occurrences(service.home.logText(), "Declared request body too large: "), 1U);
    EXPECT_EQ(newSession().result(), "0");
}

// A page's signing flow keeps its connection busier than a minute; a connection left idle
// longer is closed so that idle ones cannot pile up.
TEST_F(Flood, anIdleConnectionIsClosedAfterAboutAMinute) {
    HttpsClient client(service.process.authorityFile(), "127.0.0.1", port());
    ASSERT_TRUE(client.connect());
    EXPECT_FALSE(client.closedByServer(45'000)) << "still open after 45 s";
    EXPECT_TRUE(client.closedByServer(30'000)) << "closed within 75 s";
}

} // namespace
} // namespace kora::test
