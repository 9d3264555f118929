// The demo page as a person uses it: a fresh home whose browser trusts the service after
// `KoraVeltra --install-cert`, the page served by the demo server on http://localhost,
// headless Chromium pressing the page's buttons (autorun), the service's PIN window on a
// private X desktop getting the PIN typed, and the page showing the results the demo
// server checked: signatures verified against the token's authority, a message decrypted
// by the card.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MissingTool.h"
#include "DemoServer.h"
#include "HeadlessChromium.h"
#include "ServiceProcess.h"
#include "SoftHsmTokens.h"
#include "TempFolder.h"
#include "ToolRun.h"
#include "VirtualPcscd.h"
#include "XvfbDesktop.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPinWindow = "Please input password";

// The element with the id in a serialised DOM: its first text, or an attribute of it.
std::optional<std::string> shown(const std::string& dom, const std::string& id, const std::string& attribute = {}) {
    const auto at = dom.find(" id=\"" + id + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto close = dom.find('>', at);
    if (close == std::string::npos) return std::nullopt;
    if (!attribute.empty()) {
        const std::string opening = attribute + "=\"";
        const auto value = dom.find(opening, at);
        if (value == std::string::npos || value > close) return std::nullopt;
        return dom.substr(value + opening.size(), dom.find('"', value + opening.size()) - value - opening.size());
    }
    return dom.substr(close + 1, dom.find('<', close) - close - 1);
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// What the person types into which of the service's windows, in order.
struct Typing {
    const char* window; // part of its title
    std::string keys;   // typed, then Return; none: the window's Cancel button is clicked
};

constexpr const char* kChangeWindow = "Change Password";
constexpr const char* kNewPin = "654321";

std::vector<Typing> pinWindows(int count) { return std::vector<Typing>(count, {kPinWindow, SoftHsmTokens::kUserPin}); }

// A person at the desktop: waits for each window in turn and types into it, until all
// got their keys or told to stop. Answers how many windows got them.
class Person {
  public:
    explicit Person(std::vector<Typing> typings)
        : done_(std::async(std::launch::async, [this, typings = std::move(typings)] {
              int typed = 0;
              for (const Typing& typing : typings) {
                  while (!stop_ && person::waitForWindow(typing.window, std::chrono::milliseconds(500)).empty()) {
                  }
                  if (stop_) break;
                  const bool done = typing.keys.empty() ? person::click(typing.window, "Cancel")
                                                        : person::type(typing.keys) && person::key("Return");
                  if (!done) break;
                  ++typed;
                  person::waitUntilGone(typing.window, std::chrono::seconds(20));
              }
              return typed;
          })) {}
    ~Person() { finish(); }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    int finish() {
        stop_ = true;
        if (done_.valid()) typed_ = done_.get();
        return typed_;
    }

  private:
    std::atomic<bool> stop_{false};
    int typed_ = 0;
    std::future<int> done_;
};

struct PageRun {
    const char* name;
    const char* autorun;          // the page's actions, as its buttons would run them
    std::vector<Typing> typings;  // what the service's windows ask, in order
    const char* badge;            // the card whose badge tells the outcome
    const char* outcome;          // the badge's state: "ok" or "bad"
    const char* resultId;         // an element of that card's result
    const char* resultText;       // what it must say (at its start)
    const char* verifyKind;       // what the demo server checked, always verified ("" when nothing)
    int verifications;            // how many times
    const char* signerId;         // where the page names the signer ("" when nothing was signed)
};

void PrintTo(const PageRun& run, std::ostream* out) { *out << run.name; }

class DemoPage : public ::testing::TestWithParam<PageRun> {
  protected:
    static void SetUpTestSuite() { tokens_ = SoftHsmTokens::get(); }

    void SetUp() override {
        chromium_ = chromiumProgram();
        if (chromium_.empty()) KV_SKIP_MISSING_TOOL("chromium is not installed; the demo page is not tested");
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        KV_START_VIRTUAL_PCSCD(pcscd_);
        // The desktop before the service: the service hands DISPLAY to its PIN window.
        KV_START_XVFB_DESKTOP(desktop_);

        ServiceOptions install;
        install.arguments = {"--install-cert"};
        install.environment = {{"HOME", browserHome_.path().string()}, {"KORAVELTRA_NSSDB_DIR", ""}};
        {
            ServiceProcess installer(home_, install);
            ASSERT_EQ(installer.waitForExit(std::chrono::minutes(2)), 0) << home_.logText();
        }
        ASSERT_TRUE(fs::exists(browserHome_.path() / ".pki" / "nssdb" / "cert9.db"));

        ServiceOptions options;
        options.environment = {{"SOFTHSM2_CONF", tokens_->config()}, {"KORAVELTRA_PKCS11_DIR", "/usr/lib/softhsm"}};
        service_.emplace(home_, options);
        ASSERT_TRUE(service_->started()) << home_.logText();
    }

    // Loads the page in headless Chromium with the browser's home, and answers its DOM
    // once the page's scripts are done. Virtual time stands still while a request is
    // pending, so the budget covers the page's own waiting, not the PIN windows.
    ToolResult openPage(const std::string& url) {
        return runTool({"env", "HOME=" + browserHome_.path().string(),
                        "XDG_CONFIG_HOME=" + (browserHome_.path() / ".config").string(),
                        "XDG_CACHE_HOME=" + (browserHome_.path() / ".cache").string(), chromium_.string(),
                        "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--log-level=3",
                        "--user-data-dir=" + (browserHome_.path() / "chromium-profile").string(),
                        "--virtual-time-budget=60000", "--dump-dom", url},
                       std::chrono::seconds(240));
    }

    static inline const SoftHsmTokens* tokens_ = nullptr;
    fs::path chromium_;
    VirtualPcscd pcscd_;
    XvfbDesktop desktop_;
    ServiceHome home_;
    TempFolder browserHome_;
    std::optional<ServiceProcess> service_;
};

TEST_P(DemoPage, showsTheCardsResultsCheckedByTheDemoServer) {
    const PageRun& run = GetParam();
    DemoServer server(tokens_->pki("root.pem"));
    ASSERT_TRUE(server.ready()) << server.logText();

    Person person(run.typings);
    const ToolResult browser =
        openPage(server.url("?port=" + std::to_string(service_->ports()[0]) + "&autorun=" + run.autorun));
    const int typed = person.finish();
    const std::string& dom = browser.output;
    const auto text = [&](const char* id) { return shown(dom, id).value_or("<absent>"); };
    const std::string diagnostics = "Chromium:\n" + dom + "\nDemo server:\n" + server.logText();

    ASSERT_EQ(browser.exitCode, 0) << diagnostics;
    EXPECT_EQ(shown(dom, "service-state", "data-state"), "ok") << diagnostics;
    // The main token's three certificates, each with its holder and validity.
    EXPECT_EQ(occurrences(dom, "<tr class=\"cert\">"), 3u) << diagnostics;
    EXPECT_EQ(occurrences(dom, "<div class=\"holder-name\">Test Holder</div>"), 2u) << diagnostics;
    EXPECT_EQ(occurrences(dom, "<div class=\"holder-name\">Test EC Holder</div>"), 1u) << diagnostics;

    EXPECT_EQ(shown(dom, run.badge, "data-state"), run.outcome) << text(run.badge) << "\n" << diagnostics;
    EXPECT_TRUE(text(run.resultId).starts_with(run.resultText)) << text(run.resultId) << "\n" << diagnostics;
    EXPECT_EQ(typed, static_cast<int>(run.typings.size())) << "windows answered\n" << diagnostics << home_.logText();
    EXPECT_EQ(occurrences(server.logText(), ": verified="), static_cast<std::size_t>(run.verifications)) << diagnostics;
    if (run.verifications > 0) {
        const std::string verified = std::string("verify ") + run.verifyKind + ": verified=True";
        EXPECT_EQ(occurrences(server.logText(), verified), static_cast<std::size_t>(run.verifications)) << diagnostics;
        // The holder of the RSA or of the EC signing key, whichever the card chose.
        EXPECT_TRUE(text(run.signerId) == "Test Holder" || text(run.signerId) == "Test EC Holder")
            << text(run.signerId) << "\n" << diagnostics;
    }
    for (const std::string pin : {SoftHsmTokens::kUserPin, kNewPin}) {
        EXPECT_EQ(home_.logText().find(pin), std::string::npos) << "a PIN must never reach the log";
        EXPECT_EQ(dom.find(pin), std::string::npos) << "the page never sees a PIN";
    }
}

// The PIN change is proven by the signature that follows it: the card takes the new PIN.
INSTANTIATE_TEST_SUITE_P(
    Actions, DemoPage,
    ::testing::Values(
        PageRun{"signText", "sign", pinWindows(1), "sign-status", "ok", "sign-verdict", "Signature verified", "pkcs7",
                1, "sign-signer"},
        PageRun{"signXmlInOneAndTwoSteps", "xml,xml2", pinWindows(2), "xml-status", "ok", "xml-verdict",
                "Signature verified", "xml", 2, "xml-signer"},
        PageRun{"encryptAndDecrypt", "crypt", pinWindows(1), "crypt-status", "ok", "clear-title",
                "Decrypted by the card: the message is intact", "", 0, ""},
        PageRun{"changePinThenSignWithTheNewOne",
                "pin,sign",
                {{kChangeWindow, std::string(SoftHsmTokens::kUserPin) + "\t" + kNewPin + "\t" + kNewPin},
                 {kPinWindow, kNewPin}},
                "pin-status",
                "ok",
                "sign-verdict",
                "Signature verified",
                "pkcs7",
                1,
                "sign-signer"},
        // Cancelled in the PIN window: nothing is signed and the page says why.
        PageRun{"signingCancelledInThePinWindow", "sign", {{kPinWindow, ""}}, "sign-status", "bad", "sign-card-error",
                "The PIN entry was cancelled.", "", 0, ""}),
    [](const auto& run) { return std::string(run.param.name); });

} // namespace
} // namespace kora::test
