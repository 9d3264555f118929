// The browser path: a page from http://localhost, loaded in headless Chromium, calls the
// running service with fetch(). Chromium trusts the service's local authority only
// through the NSS database in its home folder, as after `KoraVeltra --install-cert`.
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "MissingTool.h"
#include "HeadlessChromium.h"
#include "PageServer.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

// Non-ASCII on purpose: the page encodes UTF-8 into base64 and decodes the answer back.
constexpr const char* kEchoText = "browser echo Grüße";
constexpr const char* kEchoTextInQuery = "browser%20echo%20Gr%C3%BC%C3%9Fe";

struct TrustCase {
    const char* name;
    bool authorityInstalled; // by `KoraVeltra --install-cert`; otherwise the database is empty
};

void PrintTo(const TrustCase& trust, std::ostream* out) {
    *out << trust.name;
}

class BrowserPage : public ::testing::TestWithParam<TrustCase> {
  protected:
    void SetUp() override {
        chromium_ = chromiumProgram();
        if (chromium_.empty())
            KV_SKIP_MISSING_TOOL("chromium is not installed (apt-get install chromium); the browser path is not tested");
    }

    fs::path nssDatabase() const { return browserHome_.path() / ".pki" / "nssdb"; }

    // The service program's own install, with the browser's home as HOME: it keeps the
    // sound set of the working folder and trusts its authority in the browser's database.
    void installAuthority() {
        ServiceOptions install;
        install.arguments = {"--install-cert"};
        install.environment = {{"HOME", browserHome_.path().string()}, {"KORAVELTRA_NSSDB_DIR", ""}};
        ServiceProcess installer(home_, install);
        ASSERT_EQ(installer.waitForExit(std::chrono::minutes(2)), 0) << home_.logText();
        ASSERT_TRUE(fs::exists(nssDatabase() / "cert9.db"));
    }

    void makeEmptyDatabase() {
        fs::create_directories(nssDatabase());
        const ToolResult made =
            runTool({"certutil", "-N", "--empty-password", "-d", "sql:" + nssDatabase().string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    fs::path chromium_;
    ServiceHome home_;
    TempFolder browserHome_;
};

// With the authority trusted, the page reads both answers, which also needs the service's
// CORS headers to admit the page's origin. With an empty database the same page gets a
// failed fetch and no request reaches the service, so the trust comes from the database.
TEST_P(BrowserPage, fetchReachesTheServiceOnlyWhenTheNssDatabaseTrustsItsAuthority) {
    const TrustCase& trust = GetParam();
    if (trust.authorityInstalled) {
        ASSERT_NO_FATAL_FAILURE(installAuthority());
    } else {
        ASSERT_NO_FATAL_FAILURE(makeEmptyDatabase());
    }
    ServiceProcess service(home_);
    ASSERT_TRUE(service.started()) << home_.logText();
    PageServer pages(KV_TEST_PAGE_FOLDER);
    ASSERT_TRUE(pages.ready()) << pages.logText();

    const std::string url =
        pages.url("echo.html?port=" + std::to_string(service.ports()[0]) + "&text=" + kEchoTextInQuery);
    const ToolResult browser = dumpDom(chromium_, browserHome_.path(), url);
    const std::string& dom = browser.output;
    const auto shown = [&](const char* id) { return elementText(dom, id).value_or("<absent>"); };
    const std::string diagnostics = "Chromium:\n" + dom + "\nPage server:\n" + pages.logText();

    ASSERT_EQ(browser.exitCode, 0) << diagnostics;
    ASSERT_EQ(shown("state"), "finished") << diagnostics;
    if (trust.authorityInstalled) {
        EXPECT_EQ(shown("error"), "") << diagnostics << home_.logText();
        EXPECT_EQ(shown("open-result"), "0") << diagnostics;
        EXPECT_TRUE(std::regex_match(shown("session"), std::regex("[0-9A-Z]{8}_SID"))) << diagnostics;
        EXPECT_EQ(shown("echo-result"), kEchoText) << diagnostics << home_.logText();
    } else {
        EXPECT_NE(shown("error").find("Failed to fetch"), std::string::npos) << diagnostics;
        EXPECT_EQ(shown("session"), "") << diagnostics;
        EXPECT_EQ(shown("echo-result"), "") << diagnostics;
        EXPECT_FALSE(home_.logContains("Session id: ")) << "a request got past the refused handshake:\n"
                                                        << home_.logText();
    }
}

INSTANTIATE_TEST_SUITE_P(Trust, BrowserPage,
                         ::testing::Values(TrustCase{"authorityInstalled", true},
                                           TrustCase{"authorityNotInstalled", false}),
                         [](const auto& trustCase) { return std::string(trustCase.param.name); });

} // namespace
} // namespace kora::test
