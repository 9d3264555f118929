// Host, Origin and Referer come from the request's headers only: arguments in the URL
// are the page's to choose and must not stand in for them.
#include <gtest/gtest.h>

#include <string>

#include "HttpsClient.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

std::string withQuery(std::string request, const std::string& query) {
    // Replaces the start of the request line up to " HTTP/1.1" with "POST /?" plus the query. For
    // example, "POST / HTTP/1.1" becomes "POST /?origin=… HTTP/1.1", leaving headers and body
    // alone.
    request.replace(0, request.find(" HTTP/1.1"), "POST /?" + query);
    return request;
}

TEST(GateHeaderSources, urlArgumentsNeverStandInForHostOrOrigin) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const int port = service.process.ports()[0];
    const std::string body = postParameter(jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "x"}})));

    // `expected` is the result the headers alone must earn. In the first three cases the query
    // names a value the headers lack or contradict. In the last, the echo's "x" shows the header's
    // origin was the one judged.
    const struct {
        std::optional<std::string> host;
        std::optional<std::string> origin;
        std::string query;
        std::string expected;
    } cases[] = {
        {"localhost:" + std::to_string(port), std::nullopt, "origin=https%3A%2F%2Fexample.org", "61012"},
        {"localhost:" + std::to_string(port), std::nullopt, "referer=https%3A%2F%2Fexample.org%2Fa", "61012"},
        {"evil.example:443", "https://example.org", "host=localhost%3A1", "61904"},
        {"localhost:" + std::to_string(port), "https://example.org", "origin=https%3A%2F%2Fother.net", "x"},
    };
    for (const auto& c : cases) {
        RequestHeaders headers;
        headers.host = c.host;
        headers.origin = c.origin;
        // A new client per case gives each request its own connection.
        HttpsClient client(service.process.authorityFile(), "127.0.0.1", port);
        const Answer answer = decodedAnswer(client.exchange(withQuery(httpRequest("POST", headers, body), c.query)));
        EXPECT_EQ(answer.result(), c.expected) << c.query;
    }
}

} // namespace
} // namespace kora::test
