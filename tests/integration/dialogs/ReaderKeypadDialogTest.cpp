// The window shown while the card reader's own keypad takes the PIN, as the card layer
// uses it: shown before a blocking login, the person's cancel reaching the caller on the
// notice's thread while the caller still waits, and closed once the card has answered.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include "DialogFixture.h"
#include "Eventually.h"
#include "component/ComponentCodes.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/Language.h"
#include "dialogs/ReaderKeypadNotice.h"
#include "dialogs/Requester.h"

namespace {

using namespace kora;
using namespace kora::test;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Enter PIN on card reader";
constexpr const char* kReader = "Virtual PCD 00 00";

// The dialog programs this process started that are still there, ended but unreaped
// ones included.
int dialogChildren() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        const long parent = std::atol(line.c_str() + line.find(' ', close + 2) + 1);
        if (parent == ::getpid() && std::string(dialogs::protocol::kProgramName).starts_with(name)) ++count;
    }
    return count;
}

class ReaderKeypadDialog : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(dialogs::selectLanguage("english"), 0);
    }
};

TEST_F(ReaderKeypadDialog, showsReaderAndPageWithoutAPinFieldAndTheirCancelReachesTheWaitingCaller) {
    struct Case {
        const char* what;
        std::function<bool()> act;
    };
    const Case cases[] = {
        {"Cancel button", [] { return person::click(kTitle, "Cancel"); }},
        {"Escape", [] { return person::key("Escape"); }},
        {"closing the window", [] { return person::key("alt+F4"); }},
    };
    const std::string origin = "https://sign.example.org";
    const dialogs::RequesterScope requester(origin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> calls{0};
        std::promise<std::thread::id> cancelledOn;
        auto login = cancelledOn.get_future(); // stands for the login the cancel ends
        dialogs::ReaderKeypadNotice notice;
        ASSERT_EQ(notice.start(kReader,
                               [&] {
                                   if (++calls == 1) cancelledOn.set_value(std::this_thread::get_id());
                               }),
                  component::kOk);
        const std::string window = person::waitForWindow(kTitle);
        ASSERT_FALSE(window.empty());
        if (&c == &cases[0]) {
            const auto all = person::controls(kTitle);
            EXPECT_TRUE(person::find(all, "label", "Requested by " + origin));
            EXPECT_TRUE(person::find(all, "label", std::string("Card reader: ") + kReader));
            EXPECT_TRUE(person::find(all, "label", "Enter your PIN on the card reader's keypad."));
            for (const auto& control : all)
                EXPECT_TRUE(control.role == "label" || control.role == "button")
                    << control.role << " " << control.name;
            EXPECT_TRUE(person::screenshot(window, artefact("reader-keypad-cancel-english")));
        }
        ASSERT_TRUE(c.act());
        ASSERT_EQ(login.wait_for(20s), std::future_status::ready);
        EXPECT_NE(login.get(), std::this_thread::get_id()) << "onCancel runs on the notice's thread";
        EXPECT_TRUE(person::waitUntilGone(kTitle));
        notice.close();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(dialogChildren(), 0);
    }
}

TEST_F(ReaderKeypadDialog, closeEndsTheWindowAndNoCancelFollowsIt) {
    // Closing an untouched window, and closing it just as the person cancels: in the race
    // onCancel may run, but only before close() returns.
    for (const bool personCancels : {false, true}) {
        SCOPED_TRACE(personCancels ? "cancel racing close" : "untouched");
        std::atomic<int> calls{0};
        dialogs::ReaderKeypadNotice notice;
        ASSERT_EQ(notice.start(kReader, [&] { ++calls; }), component::kOk);
        ASSERT_FALSE(person::waitForWindow(kTitle).empty());
        if (personCancels) {
            ASSERT_TRUE(person::key("Escape"));
        }
        notice.close();
        const int atClose = calls;
        EXPECT_LE(atClose, personCancels ? 1 : 0);
        EXPECT_EQ(dialogChildren(), 0) << "the program ended and was reaped";
        EXPECT_TRUE(person::waitUntilGone(kTitle, 2s));
        EXPECT_TRUE(holdsFor(300ms, [&] { return calls == atClose; }));
        notice.close(); // again: nothing more to do
    }
}

TEST_F(ReaderKeypadDialog, withoutAUsableDisplayTheCallerGoesOnWithoutAWindow) {
    struct Case {
        const char* display;
        int started; // no display named: refused at once; an unusable one: found later
    };
    const std::string ours = std::getenv("DISPLAY");
    for (const Case c : {Case{nullptr, component::kGeneralFailure}, Case{":9", component::kOk}}) {
        SCOPED_TRACE(c.display ? c.display : "none");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        std::atomic<int> calls{0};
        {
            dialogs::ReaderKeypadNotice notice;
            EXPECT_EQ(notice.start(kReader, [&] { ++calls; }), c.started);
            // The program gives up on the display within a moment; the notice only logs it.
            EXPECT_TRUE(holdsFor(1s, [&] { return calls == 0; }));
        } // the destructor closes what there is
        EXPECT_EQ(calls, 0) << "a window that was never shown was not cancelled";
        EXPECT_EQ(dialogChildren(), 0);
    }
    setenv("DISPLAY", ours.c_str(), 1);
}

} // namespace
