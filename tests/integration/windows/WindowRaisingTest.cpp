// Windows that come up during an adapter call, on a private X desktop with a window
// manager: the service's own (its child's, as the dialogs are) are kept above the others
// once; with "topuialldetect" those of other programs too; helper windows never; and
// without a display the call simply goes on.
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "MissingTool.h"
#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "ToolRun.h"
#include "XvfbDesktop.h"

namespace kora::test {
namespace {

// Each test gets its own private desktop and a fresh service, started in that order so the
// process's DISPLAY and session bus already point at the desktop when the service is made.
class WindowRaising : public ::testing::Test {
protected:
    void SetUp() override {
        const auto started = desktop.start();
        if (started == XvfbDesktop::Start::packagesMissing) KV_SKIP_MISSING_TOOL("Xvfb or openbox missing");
        ASSERT_EQ(started, XvfbDesktop::Start::started);
        service = std::make_unique<TestService>();
        ASSERT_TRUE(service->process.started()) << service->home.logText();
    }

    Answer call(const std::string& function, const JsonMembers& extra) const {
        return post(service->process, jsonObject(testAdapterRequest(function, "KoraTestAdapter", extra)));
    }
    std::string log() const { return service->home.logText(); }

    // Members are destroyed in reverse order: the service goes first, then the desktop is stopped
    // and the saved environment put back.
    XvfbDesktop desktop;
    std::unique_ptr<TestService> service;
};

TEST_F(WindowRaising, aWindowTheServiceOpensDuringTheCallIsKeptAboveOnceAndHelperWindowsNever) {
    const struct {
        const char* title;
        const char* flag;
        const char* answer;
    } cases[] = {
        {"Kora PIN", "topuidetect", "shown above"},
        {"Kora PIN everywhere", "topuialldetect", "shown above"},
        {"Default IME", "topuidetect", "shown"},
        {"Kora PIN unwatched", "", "shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        JsonMembers members{{"title", c.title}, {"count", "1"}, {"ms", "1500"}};
        // An empty flag adds no watch member, which gives the unwatched case.
        if (*c.flag != '\0') members.emplace_back(c.flag, "true");
        EXPECT_EQ(call("TestOpenWindow", members).result(), c.answer);
        const bool raised = std::string(c.answer) == "shown above";
        // The trailing line feed keeps Kora PIN from matching the lines of Kora PIN everywhere or
        // Kora PIN unwatched, since all cases write to one service log.
        EXPECT_EQ(occurrences(log(), std::string("Set UI top: ") + c.title + "\n"), raised ? 1U : 0U) << log();
    }
}

TEST_F(WindowRaising, anotherProgramsWindowIsRaisedOnlyWhenAllProgramsAreWatched) {
    for (const char* flag : {"topuidetect", "topuialldetect"}) {
        SCOPED_TRACE(flag);
        // The 2500 ms call runs on another thread; the other program's window appears about 500 ms
        // in and lives 1200 ms, so it comes and goes during the call.
        auto call = std::async(std::launch::async, [&] {
            return this->call("TestSleep", {{"ms", "2500"}, {flag, "true"}}).result();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto other = runTool({KV_TEST_WINDOW_PROGRAM, "Another program", "1", "1200"});
        EXPECT_EQ(call.get(), "slept");
        // The window program exits 0 only when its window was kept above, so only topuialldetect
        // expects 0.
        EXPECT_EQ(other.exitCode, std::string(flag) == "topuialldetect" ? 0 : 1);
    }
}

TEST_F(WindowRaising, theWindowListGrowsWhenMoreThan256WindowsExistAtTheStart) {
    auto many = std::async(std::launch::async, [] { return runTool({KV_TEST_WINDOW_PROGRAM, "Many", "300", "10000"}); });
    // Until the window manager lists all 300.
    const auto managed = [] {
        const auto listed = runTool({"xprop", "-root", "_NET_CLIENT_LIST"});
        // Ids are separated by commas, so commas plus one is the window count: 300 ids have 299
        // commas.
        return std::count(listed.output.begin(), listed.output.end(), ',') + 1;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The windows must be managed before the call starts so they count as existing ones; 300 is
    // past 256, which the log check expects to grow the list to 512 once.
    while (managed() < 300 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(managed(), 300);
    EXPECT_EQ(call("TestSleep", {{"ms", "400"}, {"topuialldetect", "true"}}).result(), "slept");
    EXPECT_EQ(occurrences(log(), "Resize WNDListSize to 512"), 1U);
    EXPECT_EQ(occurrences(log(), "Set UI top: Many"), 0U) << "windows that existed before the call stay as they are";
    // Waits for the window program, which keeps its windows for 10 s.
    many.get();
}

TEST(WindowRaisingWithoutDisplay, theCallGoesOnAndTheLogSaysWhy) {
    ServiceOptions options;
    // Empty DISPLAY and WAYLAND_DISPLAY in the service's environment leave it no desktop, and no
    // desktop fixture is started here.
    options.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    TestService service(options);
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const auto answer =
        post(service.process, jsonObject(testAdapterRequest("TestSleep", "KoraTestAdapter",
                                                            {{"ms", "10"}, {"topuidetect", "true"}})));
    EXPECT_EQ(answer.result(), "slept");
    EXPECT_TRUE(service.home.logContains("Window raising is off: no DISPLAY")) << service.home.logText();
}

} // namespace
} // namespace kora::test
