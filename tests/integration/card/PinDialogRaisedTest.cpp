// A page that asks for a signature with "topuidetect": the PIN window the component opens
// (a child process of the service) is raised by the service above the browser.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "CardPage.h"
#include "CardServiceTest.h"
#include "Eventually.h"
#include "LogText.h"
#include "SoftHsmTokens.h"
#include "XvfbDesktop.h"

namespace {

using kora::test::SoftHsmTokens;
namespace person = kora::test::person;

// The Xvfb desktop starts before the base SetUp, so the service it starts inherits that display
// for the PIN window.
class PinDialogRaised : public kora::test::CardServiceTest {
  protected:
    void SetUp() override {
        KV_START_XVFB_DESKTOP(desktop_);
        CardServiceTest::SetUp();
    }
    kora::test::XvfbDesktop desktop_;
};

TEST_F(PinDialogRaised, thePinWindowOfASignatureWithTopuidetectIsRaisedOnce) {
    kora::test::CardPage page(service());
    ASSERT_TRUE(page.useMainToken()) << service().logText();
    // Run on another thread because the call returns only after the PIN has been typed into the
    // window.
    auto pending = std::async(std::launch::async, [&] {
        return page.call("GPKI_SignData", {{"sOptPIN", ""},
                                           {"sData", "raised"},
                                           {"signcodepage", "UTF8"},
                                           {"iFlags", "0"},
                                           {"topuidetect", "true"}});
    });
    const std::string title = "Please input password";
    // Waits up to 20 s for the window with this exact title to appear.
    ASSERT_FALSE(person::waitForWindow(title, std::chrono::seconds(20)).empty()) << service().logText();
    // Re-reads the whole service log on each call and counts the lines that report raising this
    // window.
    const auto raised = [&] { return kora::test::occurrences(service().logText(), "Set UI top: " + title); };
    // Exactly one raise must be seen, not merely at least one.
    ASSERT_TRUE(kora::test::eventually([&] { return raised() == 1; })) << service().logText();
    EXPECT_TRUE(kora::test::holdsFor(std::chrono::milliseconds(700), [&] { return raised() == 1; })) // two rounds
        << "raised again:\n" << service().logText();
    // The PIN is typed into the window, then Return sends it and lets the blocked call finish.
    ASSERT_TRUE(person::type(SoftHsmTokens::kUserPin));
    ASSERT_TRUE(person::key("Return"));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(opensslVerifies(pending.get().result(), "raised"));
    const std::string log = service().logText();
    // Counted again after signing, so a raise logged while the PIN was being typed also fails the
    // test.
    EXPECT_EQ(kora::test::occurrences(log, "Set UI top: " + title), 1U) << log;
}

} // namespace
