// The request gate and the response headers: which requests get an answer, the Host
// and origin checks, the CORS preflight and keep-alive.
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HttpsClient.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "VeltraUtil/Base64.h"

namespace kora::test {
namespace {

// Origin with an explicit port that the origin and preflight tests expect the service to name back
// unchanged in Access-Control-Allow-Origin.
constexpr const char* kPageSite = "https://example.org:8443";

// Each test gets its own service process. SetUp fails the test, with the service log attached,
// when that process did not start.
class RequestGate : public ::testing::Test {
protected:
    // An ASSERT in SetUp keeps the test body from running against a dead process. Streaming the
    // log makes the failure show why start-up went wrong.
    void SetUp() override { ASSERT_TRUE(service.process.started()) << service.home.logText(); }

    // First configured listener. Tests that build a Host header use this port so that the Host
    // names the listener the request really reaches.
    int port() const { return service.process.ports()[0]; }
    // A TestEcho call to the test adapter answers with the same text as its result, so a request
    // that passes every check is recognised by getting "hello" back.
    std::string echoRequest(const std::string& text) const {
        return jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", text}}));
    }
    HttpResponse send(const std::string& request, int portIndex = 0) const {
        HttpsClient client(service.process.authorityFile(), "127.0.0.1",
                           service.process.ports()[static_cast<std::size_t>(portIndex)]);
        // A refused request comes back as a response with received false rather than as an error,
        // which the refusal tests rely on.
        return client.exchange(request);
    }

    TestService service;
};

// The headers this service writes itself, in the order they arrived.
std::vector<std::pair<std::string, std::string>> serviceHeaders(const HttpResponse& response) {
    // Only these names are compared, so extra headers do not affect the tests. Order comes from
    // the response, not from this list.
    static const std::vector<std::string> names{"Access-Control-Allow-Origin", "Keep-Alive",
                                                "Access-Control-Allow-Methods", "Access-Control-Allow-Private-Network",
                                                "Access-Control-Max-Age", "X-XSS-Protection", "Content-Type"};
    std::vector<std::pair<std::string, std::string>> ours;
    // The outer loop follows the response, so the result keeps the service's write order. Matching
    // ignores case but stores the spelling from the list, so "content-type: x" becomes
    // {"Content-Type", "x"}.
    for (const auto& [name, value] : response.headers) {
        for (const auto& known : names)
            if (strcasecmp(name.c_str(), known.c_str()) == 0) ours.emplace_back(known, value);
    }
    return ours;
}

TEST_F(RequestGate, answersOnlyHostsNamingLocalhostWithAPort) {
    const std::string withPort = "localhost:" + std::to_string(port());
    const struct {
        std::optional<std::string> host;
        bool passes;
    } cases[] = {
        {withPort, true},
        {"127.0.0.1:" + std::to_string(port()), true},
        {"localhost", false},
        {"[::1]:" + std::to_string(port()), false},
        {std::nullopt, false},
    };
    for (const auto& hostCase : cases) {
        SCOPED_TRACE(hostCase.host.value_or("<no Host>"));
        RequestHeaders headers = pageHeaders(port());
        // nullopt leaves the Host header out of the request entirely.
        headers.host = hostCase.host;
        const Answer answer = post(service.process, echoRequest("hello"), headers);
        ASSERT_TRUE(answer.response.received);
        EXPECT_EQ(answer.response.status, 200);
        if (hostCase.passes) {
            EXPECT_EQ(answer.result(), "hello");
            // Exactly these two service headers, in this order. Because Content-Type is among the
            // compared names, this also checks that a passing answer carries no Content-Type in
            // any casing.
            const std::vector<std::pair<std::string, std::string>> expected{
                {"Access-Control-Allow-Origin", kPageOrigin}, {"X-XSS-Protection", "1; mode=block"}};
            EXPECT_EQ(serviceHeaders(answer.response), expected);
        } else {
            EXPECT_EQ(answer.values, (std::map<std::string, std::string>{{"result", "61904"}}));
            EXPECT_FALSE(answer.response.hasHeader("Access-Control-Allow-Origin"));
        }
    }
    EXPECT_TRUE(service.home.logContains("This connection is NOT from localhost"));
}

// Origin "null" or a missing Origin falls back to the Referer, cut to scheme, host and port, so
// ".../page/x" becomes kPageSite. A real Origin wins over any Referer. A Referer that is not a
// URL, "null", or neither header gives 61012 and no CORS header.
TEST_F(RequestGate, takesTheOriginFromTheRefererWhenOriginIsMissingOrNull) {
    const struct {
        std::optional<std::string> origin;
        std::optional<std::string> referer;
        std::string result;
        std::optional<std::string> allowedOrigin;
    } cases[] = {
        {"null", "https://example.org:8443/page/x", "hello", kPageSite},
        {std::nullopt, "https://example.org:8443/page/x", "hello", kPageSite},
        {kPageSite, "https://elsewhere.example/", "hello", kPageSite},
        {std::nullopt, "abc", "61012", std::nullopt},
        {"null", "null", "61012", std::nullopt},
        {std::nullopt, std::nullopt, "61012", std::nullopt},
    };
    for (const auto& originCase : cases) {
        SCOPED_TRACE(originCase.origin.value_or("<no Origin>") + " / " + originCase.referer.value_or("<no Referer>"));
        RequestHeaders headers = pageHeaders(port());
        headers.origin = originCase.origin;
        headers.referer = originCase.referer;
        const Answer answer = post(service.process, echoRequest("hello"), headers);
        ASSERT_TRUE(answer.response.received);
        EXPECT_EQ(answer.result(), originCase.result);
        EXPECT_EQ(answer.response.header("Access-Control-Allow-Origin"), originCase.allowedOrigin);
    }
    // The Referer fallback is logged as the new origin, and the unparsable "abc" appears in the
    // log as the first URL list entry.
    EXPECT_TRUE(service.home.logContains("New Origin: https://example.org:8443"));
    EXPECT_TRUE(service.home.logContains("UrlList[0]: abc"));
}

// Any method other than POST is dropped, and so is an OPTIONS preflight that lacks either request
// header. The connection closes with no response at all.
TEST_F(RequestGate, closesOtherMethodsAndUnmatchedPreflightsWithoutAnswer) {
    RequestHeaders preflight = pageHeaders(port(), kPageSite);
    // GET and preflight requests carry no body, so the Content-Type default is removed.
    preflight.contentType.reset();
    RequestHeaders withoutPrivateNetwork = preflight;
    // Each preflight copy keeps the explicit origin and gets only one of the two
    // Access-Control-Request headers, so it lacks exactly the other.
    withoutPrivateNetwork.extra = {{"Access-Control-Request-Method", "POST"}};
    RequestHeaders withoutMethod = preflight;
    withoutMethod.extra = {{"Access-Control-Request-Private-Network", "true"}};
    RequestHeaders getHeaders = pageHeaders(port());
    getHeaders.contentType.reset();

    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"GET", httpRequest("GET", getHeaders)},
        {"preflight without private network", httpRequest("OPTIONS", withoutPrivateNetwork)},
        {"preflight without method", httpRequest("OPTIONS", withoutMethod)},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        EXPECT_FALSE(send(refused.request).received);
    }
    // Both log lines place the refusals at the method check.
    EXPECT_TRUE(service.home.logContains("Request method error: GET"));
    EXPECT_TRUE(service.home.logContains("Request method error: OPTIONS"));
}

// A complete private-network preflight gets 204 with an empty body and fixed CORS headers. The
// origin is named back only for the https origin, not for the extension-scheme one.
TEST_F(RequestGate, answersAPrivateNetworkPreflightWith204AndTheCorsHeaders) {
    const struct {
        const char* origin;
        bool allowed; // only web origins are named back
    } cases[] = {{kPageSite, true}, {"chrome-extension://abcdef", false}};
    for (const auto& preflightCase : cases) {
        SCOPED_TRACE(preflightCase.origin);
        RequestHeaders headers = pageHeaders(port(), preflightCase.origin);
        headers.contentType.reset();
        // Keep-alive is requested so that the Keep-Alive header belongs to the expected set.
        headers.connection = "keep-alive";
        headers.extra = {{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Private-Network", "true"}};
        const HttpResponse response = send(httpRequest("OPTIONS", headers));
        ASSERT_TRUE(response.received);
        EXPECT_EQ(response.status, 204);
        std::vector<std::pair<std::string, std::string>> expected{
            {"Keep-Alive", "timeout=15, max=100"},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Private-Network", "true"},
            {"Access-Control-Max-Age", "30"},
        };
        // The service writes Access-Control-Allow-Origin first, so it goes at the front of the
        // expected list.
        if (preflightCase.allowed) expected.insert(expected.begin(), {"Access-Control-Allow-Origin", kPageSite});
        EXPECT_EQ(serviceHeaders(response), expected);
        EXPECT_TRUE(response.body.empty());
    }
}

// The Connection value is compared without regard to case. Every spelling of keep-alive gets
// "timeout=15, max=100", while "close" gets no Keep-Alive header.
TEST_F(RequestGate, sendsKeepAliveOnlyWhenTheClientAsksForIt) {
    const struct {
        const char* connection;
        bool keepAlive;
    } cases[] = {{"keep-alive", true}, {"Keep-Alive", true}, {"KEEP-ALIVE", true}, {"close", false}};
    for (const auto& connectionCase : cases) {
        SCOPED_TRACE(connectionCase.connection);
        RequestHeaders headers = pageHeaders(port());
        headers.connection = connectionCase.connection;
        const Answer answer = post(service.process, echoRequest("hello"), headers);
        ASSERT_TRUE(answer.response.received);
        EXPECT_EQ(answer.response.header("Keep-Alive"),
                  connectionCase.keepAlive ? std::optional<std::string>("timeout=15, max=100") : std::nullopt);
    }
}

// Uses the second listener over IPv6 loopback. One client reuses its connection, so
// connectionsOpened() being 1 shows that both requests shared it.
TEST_F(RequestGate, servesTwoRequestsOnOneKeptConnection) {
    RequestHeaders headers = pageHeaders(port());
    headers.connection = "keep-alive";
    HttpsClient client(service.process.authorityFile(), "::1", service.process.ports()[1]);

    const Answer first = decodedAnswer(client.exchange(httpRequest("POST", headers, postParameter(echoRequest("one")))));
    ASSERT_EQ(first.result(), "one");
    ASSERT_TRUE(first.has("SessionID"));
    ASSERT_TRUE(client.connectionOpen());

    // The request key is SessionId, the answer key SessionID. Naming an open session gets no new
    // SessionID back.
    const std::string again = jsonObject({{"FunctionName", "TestEcho"}, {"SessionId", first["SessionID"]}, {"text", "two"}});
    const Answer second = decodedAnswer(client.exchange(httpRequest("POST", headers, postParameter(again))));
    EXPECT_EQ(second.result(), "two");
    EXPECT_FALSE(second.has("SessionID"));
    EXPECT_EQ(client.connectionsOpened(), 1);
}

// Each malformed body is dropped without an answer, and the process must survive it. The final
// echo shows it still serves.
TEST_F(RequestGate, dropsBadBodiesWithoutAnswerAndKeepsServing) {
    std::string manyMembers = "{";
    // Builds {"k0":"v",...,"k128":"v"}, which is 129 members. The i ? test leaves the comma off
    // the first one.
    for (int i = 0; i < 129; ++i) manyMembers += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
    manyMembers += "}";
    // The field is named "parameter" in lower case. The test expects this body refused, so the
    // field name must match case exactly.
    const std::string multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"parameter\"\r\n\r\n" +
                                  formEscaped(kora::base64Encode(echoRequest("lower"))) + "\r\n--XyZ--\r\n";

    const struct {
        const char* name;
        std::string contentType;
        std::string body;
    } cases[] = {
        {"not base64", "application/x-www-form-urlencoded", "Parameter=!!!!"},
        {"not JSON (one bare word)", "application/x-www-form-urlencoded", postParameter("hello")},
        {"129 members", "application/x-www-form-urlencoded", postParameter(manyMembers)},
        {"2 MB of text", "application/x-www-form-urlencoded", postParameter(std::string(1536 * 1024, 'x'))},
        {"field name in lower case", "multipart/form-data; boundary=XyZ", multipart},
        {"other content type", "text/plain", postParameter(echoRequest("plain"))},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        RequestHeaders headers = pageHeaders(port());
        headers.contentType = bad.contentType;
        EXPECT_FALSE(send(httpRequest("POST", headers, bad.body)).received);
        // ASSERT stops the loop after a crash so later cases are not blamed for it.
        ASSERT_TRUE(service.process.running());
    }
    EXPECT_EQ(post(service.process, echoRequest("still here")).result(), "still here") << service.home.logText();
}

} // namespace
} // namespace kora::test
