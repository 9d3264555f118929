// The requesting page as the PIN windows show it: one line of plain printable text, of a
// bounded length, whatever the page's origin holds.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dialogs/Requester.h"

namespace {

using kora::dialogs::currentRequester;
using kora::dialogs::kMaxRequesterChars;
using kora::dialogs::RequesterScope;
using kora::dialogs::requesterLabel;

TEST(Requester, labelIsOnePlainLineOfBoundedLength) {
    const std::string longHost = "https://" + std::string(80, 'a') + ".bank.example:8443";
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.org", "https://example.org"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"", ""},
        {"https://evil.example\n<b>Your bank</b>", "https://evil.example?<b>Your?bank</b>"},
        {"https://x.example\r\x1b[2J\t\x7f", "https://x.example??[2J??"},
        {"https://\xe2\x80\xaegro.elpmaxe", "https://???gro.elpmaxe"}, // right-to-left override
        {longHost, "https://..." + longHost.substr(longHost.size() - (kMaxRequesterChars - 11))},
        {std::string(100, 'x'), "..." + std::string(kMaxRequesterChars - 3, 'x')},
    };
    for (const auto& [origin, label] : cases) {
        EXPECT_EQ(requesterLabel(origin), label);
        EXPECT_LE(requesterLabel(origin).size(), kMaxRequesterChars);
        // Labelling a label again must not change it, so the '?' and "..." the first pass added
        // are already in their final form.
        EXPECT_EQ(requesterLabel(requesterLabel(origin)), requesterLabel(origin)) << "a second pass changes nothing";
    }
}

// A RequesterScope names the page for the calling thread while it lives and puts back the previous
// name when destroyed; nesting b inside a shows the restore.
TEST(Requester, scopeNamesThePageForItsOwnThreadOnlyAndRestoresTheOneBefore) {
    const std::string a = "https://a.example", b = "https://b.example";
    EXPECT_EQ(currentRequester(), "");
    {
        const RequesterScope outer(a);
        {
            const RequesterScope inner(b);
            EXPECT_EQ(currentRequester(), "https://b.example");
            std::string elsewhere = "unset";
            // The thread is joined before elsewhere is read, so the value it wrote is seen.
            std::thread([&] { elsewhere = std::string(currentRequester()); }).join();
            EXPECT_EQ(elsewhere, "") << "another thread's calls serve another page";
        }
        EXPECT_EQ(currentRequester(), "https://a.example");
    }
    EXPECT_EQ(currentRequester(), "");
}

} // namespace
