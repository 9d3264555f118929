// The demo page as a person uses it in Firefox ESR: a profile that Firefox made in a fresh
// home (its certificate database), `KoraVeltra --install-cert` trusting the service's
// authority there, and Firefox driven over WebDriver BiDi (tests/web/support/firefox-pages.mjs,
// puppeteer-core) without any certificate check relaxed. One Firefox opens the page for
// every run in turn: the certificates listed, a text signed with the PIN typed into the
// service's window, XML signed in one and in two steps, a signature cancelled in the PIN
// window; the demo server verifies every signature. Then the page as an operator's public
// site: Firefox asks the person before such a page reaches a service of this computer
// (Local Network Access), and the page says so when the person refused, and works when
// they allowed it. The pages' DOMs and screenshots are kept in <build>/test-artefacts/demo/firefox.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDesk.h"
#include "DemoServer.h"
#include "MissingTool.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirefox = "/usr/bin/firefox-esr";
constexpr const char* kProfileName = "kvdemo.default-esr";
// The page is done when its automatic run ended, or when it could not reach the service.
constexpr const char* kPageDone = R"(body[data-ready="true"], #service-state[data-state="bad"])";

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A profile as Firefox leaves it after its first start: listed in profiles.ini, with its
// certificate database (an NSS sql database without a password, as Firefox makes it).
void makeFirefoxProfile(const fs::path& home) {
    const fs::path root = home / ".mozilla" / "firefox";
    fs::create_directories(root / kProfileName);
    std::ofstream(root / "profiles.ini")
        << "[Profile0]\nName=default-esr\nIsRelative=1\nPath=" << kProfileName
        << "\nDefault=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n";
    const ToolResult made =
        runTool({"certutil", "-N", "--empty-password", "-d", "sql:" + (root / kProfileName).string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

class DemoPageInFirefox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kFirefox, X_OK) != 0)
            KV_SKIP_MISSING_TOOL("firefox-esr is not installed; the demo page is not tested in Firefox");
        tokens_ = SoftHsmTokens::get();
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        desk_.start(*tokens_, makeFirefoxProfile);
    }

    fs::path profile() const { return desk_.browserHome() / ".mozilla" / "firefox" / kProfileName; }

    const SoftHsmTokens* tokens_ = nullptr;
    DemoDesk desk_;
};

TEST_F(DemoPageInFirefox, listsSignsCancelsSignsXmlAndAsksBeforeAPublicSiteReachesTheService) {
    // The install found the profile and trusts the authority there, as it does Chromium's.
    const ToolResult listed = runTool({"certutil", "-L", "-d", "sql:" + profile().string()});
    ASSERT_NE(listed.output.find("KoraVeltra Local CA"), std::string::npos) << listed.output;

    std::vector<const PageRun*> runs;
    for (const char* name : {"signText", "signXmlInOneAndTwoSteps", "signingCancelledInThePinWindow"})
        runs.push_back(&demoPageRun(name));
    // One demo server per run, so that each run's verifications are its own.
    std::vector<std::unique_ptr<DemoServer>> servers;
    std::vector<Typing> typings;
    const fs::path out = fs::path(KV_TEST_ARTEFACT_DIR) / "firefox";
    fs::remove_all(out);
    std::vector<std::string> driver = {"env",
                                       "HOME=" + desk_.browserHome().string(),
                                       "XDG_CONFIG_HOME=" + (desk_.browserHome() / ".config").string(),
                                       "XDG_CACHE_HOME=" + (desk_.browserHome() / ".cache").string(),
                                       KV_TEST_NODE_PROGRAM,
                                       KV_TEST_FIREFOX_PAGES,
                                       "--firefox",
                                       kFirefox,
                                       "--profile",
                                       profile().string(),
                                       "--out",
                                       out.string(),
                                       "--done",
                                       kPageDone};
    for (const PageRun* run : runs) {
        servers.push_back(std::make_unique<DemoServer>(tokens_->pki("root.pem")));
        ASSERT_TRUE(servers.back()->ready()) << servers.back()->logText();
        typings.insert(typings.end(), run->typings.begin(), run->typings.end());
        driver.push_back(
            std::string(run->name) + "=" +
            servers.back()->url("?port=" + std::to_string(desk_.port()) + "&autorun=" + run->autorun));
    }

    // Two more servers whose pages Firefox counts as a public site's: the person refused
    // that site's reaching this computer, and allowed the other's.
    const char* const publicSites[] = {"publicSiteRefused", "publicSiteAllowed"};
    for (const char* site : publicSites) {
        servers.push_back(std::make_unique<DemoServer>(tokens_->pki("root.pem")));
        ASSERT_TRUE(servers.back()->ready()) << servers.back()->logText();
        const std::string port = std::to_string(servers.back()->port());
        driver.insert(driver.end(),
                      {"--public", "127.0.0.1:" + port, "--public", "[::1]:" + port, "--loopback",
                       "http://localhost:" + port + (site == publicSites[0] ? "=denied" : "=granted")});
        driver.push_back(std::string(site) + "=" +
                         servers.back()->url("?port=" + std::to_string(desk_.port())));
    }

    Person person(typings);
    const ToolResult firefox = runTool(driver, std::chrono::seconds(240));
    const int typed = person.finish();

    ASSERT_EQ(firefox.exitCode, 0) << "Firefox:\n" << firefox.output << "\nService:\n" << desk_.serviceLog();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i]->name);
        expectPageShows(*runs[i], fileText(out / (std::string(runs[i]->name) + ".html")),
                        servers[i]->logText());
    }
    {
        SCOPED_TRACE("the person refused the public site");
        const std::string dom = fileText(out / "publicSiteRefused.html");
        EXPECT_EQ(shown(dom, "service-state", "data-state"), "bad") << dom;
        EXPECT_TRUE(shown(dom, "token-line")
                        .value_or("")
                        .starts_with("The browser blocks this page from reaching services on this computer."))
            << dom;
        EXPECT_EQ(occurrences(dom, "<tr class=\"cert\">"), 0u);
    }
    {
        SCOPED_TRACE("the person allowed the public site");
        const std::string dom = fileText(out / "publicSiteAllowed.html");
        EXPECT_EQ(shown(dom, "service-state", "data-state"), "ok") << dom;
        EXPECT_EQ(occurrences(dom, "<tr class=\"cert\">"), 3u) << dom;
    }
    EXPECT_EQ(typed, static_cast<int>(typings.size())) << "windows answered\nFirefox:\n" << firefox.output;
    for (const std::string pin : {SoftHsmTokens::kUserPin, kNewPin}) {
        EXPECT_EQ(desk_.serviceLog().find(pin), std::string::npos) << "a PIN must never reach the log";
        EXPECT_EQ(firefox.output.find(pin), std::string::npos) << "nor the page's console";
    }
}

} // namespace
} // namespace kora::test
