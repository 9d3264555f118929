#pragma once
// What the demo page's end-to-end tests share, whichever browser opens the page: the desk
// (the soft token behind the fixture's pcscd, a private X desktop for the service's PIN
// window, a fresh home whose browser databases `KoraVeltra --install-cert` filled, the
// service), the person who types into the service's windows, the page's runs, and what
// the page must show after each run.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "SoftHsmTokens.h"
#include "TempFolder.h"
#include "VirtualPcscd.h"
#include "XvfbDesktop.h"

namespace kora::test {

inline constexpr const char* kPinWindow = "Please input password";
inline constexpr const char* kChangeWindow = "Change Password";
inline constexpr const char* kNewPin = "654321";

// What the person types into which of the service's windows, in order.
struct Typing {
    const char* window; // part of its title
    std::string keys;   // typed, then Return; none: the window's Cancel button is clicked
};

// A person at the desktop: waits for each window in turn and types into it, until all
// got their keys or told to stop. Answers how many windows got them.
class Person {
  public:
    explicit Person(std::vector<Typing> typings);
    ~Person() { finish(); }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    int finish();

  private:
    std::atomic<bool> stop_{false};
    int typed_ = 0;
    std::future<int> done_;
};

struct PageRun {
    const char* name;
    const char* autorun;         // the page's actions, as its buttons would run them
    std::vector<Typing> typings; // what the service's windows ask, in order
    const char* badge;           // the card whose badge tells the outcome
    const char* outcome;         // the badge's state: "ok" or "bad"
    const char* resultId;        // an element of that card's result
    const char* resultText;      // what it must say (at its start)
    const char* verifyKind;      // what the demo server checked, always verified ("" when nothing)
    int verifications;           // how many times
    const char* signerId;        // where the page names the signer ("" when nothing was signed)
};

inline void PrintTo(const PageRun& run, std::ostream* out) {
    *out << run.name;
}

// Every run of the page the tests know: signing a text, XML in one and in two steps,
// encryption and decryption, a PIN change, a signature cancelled in the PIN window.
const std::vector<PageRun>& demoPageRuns();
const PageRun& demoPageRun(const std::string& name);

// The element with the id in a serialised DOM: its first text, or an attribute of it.
std::optional<std::string> shown(const std::string& dom, const std::string& id,
                                 const std::string& attribute = {});
std::size_t occurrences(const std::string& text, const std::string& piece);

// What the page shows after the run: the service reached, the main token's certificates
// listed, the run's outcome, the signatures the demo server verified (its log), no PIN.
void expectPageShows(const PageRun& run, const std::string& dom, const std::string& demoServerLog);

// The desk a person signs at. start() is called from a fixture's SetUp; it skips or
// fails the test as gtest does, so the caller returns when IsSkipped() or HasFatalFailure().
class DemoDesk {
  public:
    // `prepareHome` makes what the browser keeps in its home before the install (a
    // Firefox profile); Chromium's database is made by the install itself.
    void start(const SoftHsmTokens& tokens,
               const std::function<void(const std::filesystem::path&)>& prepareHome = {});

    const std::filesystem::path& browserHome() const { return browserHome_.path(); }
    int port() const { return service_->ports()[0]; }
    std::string serviceLog() const { return home_.logText(); }

  private:
    VirtualPcscd pcscd_;
    XvfbDesktop desktop_;
    ServiceHome home_;
    TempFolder browserHome_;
    std::optional<ServiceProcess> service_;
};

} // namespace kora::test
