/*
 * Holds the demo tests' scripted parts: Person fills PIN windows on a background thread,
 * demoPageRuns lists each demo scenario with the windows to fill and the page elements and log
 * lines that prove its outcome, and expectPageShows checks a dumped DOM and the demo server's log
 * against one run. shown and occurrences are plain string searches over serialised HTML.
 * DemoDesk::start brings up pcscd, then the desktop, installs the certificate into the browser
 * home's NSS database through a one-off service run, and then starts the long-running service.
 */
#include "DemoDesk.h"

#include <stdexcept>

namespace kora::test {

namespace fs = std::filesystem;

namespace {

// count identical entries, each typing the user PIN into the PIN window, e.g. 2 for a page that
// signs twice.
std::vector<Typing> pinWindows(int count) {
    return std::vector<Typing>(count, {kPinWindow, SoftHsmTokens::kUserPin});
}

} // namespace

// The worker starts at construction and handles the typings in order, returning how many windows
// it filled.
Person::Person(std::vector<Typing> typings)
    : done_(std::async(std::launch::async, [this, typings = std::move(typings)] {
          int typed = 0;
          for (const Typing& typing : typings) {
              // Waits in 500 ms slices so that finish() can stop it within about half a second.
              while (!stop_ && person::waitForWindow(typing.window, std::chrono::milliseconds(500)).empty()) {
              }
              if (stop_) break;
              // Empty keys mean the person cancels: the window's Cancel button is clicked instead
              // of typing.
              const bool done = typing.keys.empty() ? person::click(typing.window, "Cancel")
                                                    : person::type(typing.keys) && person::key("Return");
              // A failed click or keystroke ends the script, and typed counts only the windows
              // handled before it.
              if (!done) break;
              ++typed;
              // Waits for the window to close so the next typing does not act on it again; its
              // result is ignored.
              person::waitUntilGone(typing.window, std::chrono::seconds(20));
          }
          return typed;
      })) {}

// Setting stop_ first ends any wait for a window that will never appear; after the first get() the
// future is no longer valid, so later calls return the saved count.
int Person::finish() {
    stop_ = true;
    if (done_.valid()) typed_ = done_.get();
    return typed_;
}

// The PIN change is proven by the signature that follows it: the card takes the new PIN.
const std::vector<PageRun>& demoPageRuns() {
    // Built once, on first use, and kept for the program; the change-PIN run types the old PIN and
    // the new one twice, separated by tabs, into one window, then the new PIN into the PIN window.
    static const std::vector<PageRun> runs = {
        PageRun{"signText", "sign", pinWindows(1), "sign-status", "ok", "sign-verdict", "Signature verified",
                "pkcs7", 1, "sign-signer"},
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
        PageRun{"signingCancelledInThePinWindow",
                "sign",
                {{kPinWindow, ""}},
                "sign-status",
                "bad",
                "sign-card-error",
                "The PIN entry was cancelled.",
                "",
                0,
                ""},
    };
    return runs;
}

// Searches the runs in order; an unknown name throws invalid_argument.
const PageRun& demoPageRun(const std::string& name) {
    for (const PageRun& run : demoPageRuns())
        if (run.name == name) return run;
    throw std::invalid_argument("no page run named " + name);
}

// For <span id="x" data-state="ok">done</span>, shown(dom, "x", "data-state") gives "ok" and an
// empty attribute gives "done". The leading space keeps, for example, data-id="x" from matching.
std::optional<std::string> shown(const std::string& dom, const std::string& id,
                                 const std::string& attribute) {
    const auto at = dom.find(" id=\"" + id + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto close = dom.find('>', at);
    if (close == std::string::npos) return std::nullopt;
    if (!attribute.empty()) {
        const std::string opening = attribute + "=\"";
        const auto value = dom.find(opening, at);
        // The attribute must come after the id and before the tag's '>', so one written before the
        // id counts as absent.
        if (value == std::string::npos || value > close) return std::nullopt;
        return dom.substr(value + opening.size(),
                          dom.find('"', value + opening.size()) - value - opening.size());
    }
    // The text ends at the next '<', so an element with nested tags yields only its text before
    // the first child.
    return dom.substr(close + 1, dom.find('<', close) - close - 1);
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    // The search restarts one character after each match, so overlapping matches count: "aa"
    // occurs three times in "aaaa".
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

void expectPageShows(const PageRun& run, const std::string& dom, const std::string& demoServerLog) {
    // An absent element shows as "<absent>", so the failure message names the gap.
    const auto text = [&](const char* id) { return shown(dom, id).value_or("<absent>"); };
    const std::string diagnostics = "Page:\n" + dom + "\nDemo server:\n" + demoServerLog;

    EXPECT_EQ(shown(dom, "service-state", "data-state"), "ok") << diagnostics;
    // The main token's three certificates, each with its holder and validity.
    EXPECT_EQ(occurrences(dom, "<tr class=\"cert\">"), 3u) << diagnostics;
    EXPECT_EQ(occurrences(dom, "<div class=\"holder-name\">Test Holder</div>"), 2u) << diagnostics;
    EXPECT_EQ(occurrences(dom, "<div class=\"holder-name\">Test EC Holder</div>"), 1u) << diagnostics;

    EXPECT_EQ(shown(dom, run.badge, "data-state"), run.outcome) << text(run.badge) << "\n" << diagnostics;
    EXPECT_TRUE(text(run.resultId).starts_with(run.resultText)) << text(run.resultId) << "\n" << diagnostics;
    // Every verification result is counted, true or not, so a failed check shows up as a mismatch
    // in the next expectation.
    EXPECT_EQ(occurrences(demoServerLog, ": verified="), static_cast<std::size_t>(run.verifications))
        << diagnostics;
    if (run.verifications > 0) {
        const std::string verified = std::string("verify ") + run.verifyKind + ": verified=True";
        EXPECT_EQ(occurrences(demoServerLog, verified), static_cast<std::size_t>(run.verifications))
            << diagnostics;
        // The holder of the RSA or of the EC signing key, whichever the card chose.
        EXPECT_TRUE(text(run.signerId) == "Test Holder" || text(run.signerId) == "Test EC Holder")
            << text(run.signerId) << "\n"
            << diagnostics;
    }
    // The new PIN is searched for as well, so it applies to every run, not only the change-PIN
    // run.
    for (const std::string pin : {SoftHsmTokens::kUserPin, kNewPin})
        EXPECT_EQ(dom.find(pin), std::string::npos) << "the page never sees a PIN";
}

void DemoDesk::start(const SoftHsmTokens& tokens, const std::function<void(const fs::path&)>& prepareHome) {
    // The desktop comes after pcscd and before the service, which hands DISPLAY on to its PIN
    // window.
    KV_START_VIRTUAL_PCSCD(pcscd_);
    // The desktop before the service: the service hands DISPLAY to its PIN window.
    KV_START_XVFB_DESKTOP(desktop_);

    // The hook may seed the browser home before the certificate is installed into it.
    if (prepareHome) prepareHome(browserHome_.path());
    ServiceOptions install;
    install.arguments = {"--install-cert"};
    // HOME points the installer at the browser home, and an empty KORAVELTRA_NSSDB_DIR is passed
    // along with it.
    install.environment = {{"HOME", browserHome_.path().string()}, {"KORAVELTRA_NSSDB_DIR", ""}};
    {
        // Scoped so that the installer has exited and been destroyed before the service itself
        // starts.
        ServiceProcess installer(home_, install);
        ASSERT_EQ(installer.waitForExit(std::chrono::minutes(2)), 0) << home_.logText();
    }
    // The database under <home>/.pki/nssdb is the one headless Chromium trusts when run with that
    // home.
    ASSERT_TRUE(fs::exists(browserHome_.path() / ".pki" / "nssdb" / "cert9.db"));

    ServiceOptions options;
    options.environment = {{"SOFTHSM2_CONF", tokens.config()}, {"KORAVELTRA_PKCS11_DIR", "/usr/lib/softhsm"}};
    // Kept in an optional so the service runs until the desk is destroyed.
    service_.emplace(home_, options);
    ASSERT_TRUE(service_->started()) << home_.logText();
}

} // namespace kora::test
