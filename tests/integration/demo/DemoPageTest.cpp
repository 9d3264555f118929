// The demo page as a person uses it: a fresh home whose browser trusts the service after
// `KoraVeltra --install-cert`, the page served by the demo server on http://localhost,
// headless Chromium pressing the page's buttons (autorun), the service's PIN window on a
// private X desktop getting the PIN typed, and the page showing the results the demo
// server checked: signatures verified against the token's authority, a message decrypted
// by the card.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DemoDesk.h"
#include "MissingTool.h"
#include "DemoServer.h"
#include "HeadlessChromium.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

class DemoPage : public ::testing::TestWithParam<PageRun> {
  protected:
    static void SetUpTestSuite() { tokens_ = SoftHsmTokens::get(); }

    void SetUp() override {
        chromium_ = chromiumProgram();
        if (chromium_.empty()) KV_SKIP_MISSING_TOOL("chromium is not installed; the demo page is not tested");
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        desk_.start(*tokens_);
    }

    // Loads the page in headless Chromium with the browser's home, and answers its DOM
    // once the page's scripts are done. Virtual time stands still while a request is
    // pending, so the budget covers the page's own waiting, not the PIN windows.
    ToolResult openPage(const std::string& url) {
        const fs::path& home = desk_.browserHome();
        return runTool({"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                        "XDG_CACHE_HOME=" + (home / ".cache").string(), chromium_.string(), "--headless",
                        "--no-sandbox", "--disable-gpu", "--no-first-run", "--log-level=3",
                        "--user-data-dir=" + (home / "chromium-profile").string(),
                        "--virtual-time-budget=60000", "--dump-dom", url},
                       std::chrono::seconds(240));
    }

    static inline const SoftHsmTokens* tokens_ = nullptr;
    fs::path chromium_;
    DemoDesk desk_;
};

TEST_P(DemoPage, showsTheCardsResultsCheckedByTheDemoServer) {
    const PageRun& run = GetParam();
    DemoServer server(tokens_->pki("root.pem"));
    ASSERT_TRUE(server.ready()) << server.logText();

    Person person(run.typings);
    const ToolResult browser =
        openPage(server.url("?port=" + std::to_string(desk_.port()) + "&autorun=" + run.autorun));
    const int typed = person.finish();

    ASSERT_EQ(browser.exitCode, 0) << "Chromium:\n"
                                   << browser.output << "\nDemo server:\n"
                                   << server.logText();
    expectPageShows(run, browser.output, server.logText());
    EXPECT_EQ(typed, static_cast<int>(run.typings.size())) << "windows answered\n" << desk_.serviceLog();
    for (const std::string pin : {SoftHsmTokens::kUserPin, kNewPin})
        EXPECT_EQ(desk_.serviceLog().find(pin), std::string::npos) << "a PIN must never reach the log";
}

INSTANTIATE_TEST_SUITE_P(Actions, DemoPage, ::testing::ValuesIn(demoPageRuns()),
                         [](const auto& run) { return std::string(run.param.name); });

} // namespace
} // namespace kora::test
