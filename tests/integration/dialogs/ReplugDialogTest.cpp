// The re-plug procedure's windows as the component drives them: the re-plug window stays
// open between the component's looks at it until the person cancels, and the closing
// boxes end on their own (countdown) or on the person's confirmation.
#include <chrono>
#include <thread>

#include "DialogFixture.h"
#include "component/ComponentCodes.h"
#include "dialogs/Language.h"

namespace {

using namespace kora;
using namespace kora::test;
using namespace std::chrono_literals;

// The window's code, looking at it as the procedure does, a tenth of a second at a time.
int resultWithin(dialogs::ReplugWindow& window, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
        if (const int code = window.result(100ms); code >= 0) return code;
    return -1;
}

class ReplugDialog : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(dialogs::selectLanguage("english"), 0);
    }
};

TEST_F(ReplugDialog, windowStaysOpenThroughPhasesUntilCancelled) {
    dialogs::ReplugWindow window;
    ASSERT_EQ(window.open(0x10000), component::kOk);
    for (const int phase : {1, 2}) {
        window.show(phase, 9);
        EXPECT_EQ(window.result(500ms), -1) << "phase " << phase; // no answer: still open
    }
    ASSERT_TRUE(person::key("Return")); // the focused Cancel button
    EXPECT_EQ(resultWithin(window, 10s), component::kCancelled);
}

TEST_F(ReplugDialog, pleaseWaitCountsDownAndTheConfirmBoxWaitsForThePerson) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(dialogs::showPleaseWait(2), component::kOk);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

    auto pending = prompt([] { return dialogs::askConfirmInserted(); });
    EXPECT_EQ(pending.wait_for(1s), std::future_status::timeout);
    ASSERT_TRUE(person::key("Return"));
    EXPECT_EQ(codeOf(pending), component::kOk);
}

} // namespace
