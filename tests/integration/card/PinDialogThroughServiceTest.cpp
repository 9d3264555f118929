// The product's main path: an operator's page asks for a signature without a PIN, the
// running service's component opens the PIN window on the user's desktop, the user types
// the PIN there, and the page gets a signature that openssl verifies. The PIN never
// travels with the page's request and never reaches the service's log. The window names
// the page that asked, as the service's session knows it.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "CardPage.h"
#include "CardServiceTest.h"
#include "SoftHsmTokens.h"
#include "XvfbDesktop.h"

namespace {

using kora::test::Answer;
using kora::test::SoftHsmTokens;
namespace person = kora::test::person;

class PinDialogThroughService : public kora::test::CardServiceTest {
  protected:
    void SetUp() override {
        // The desktop first: the service inherits DISPLAY and hands it to its dialogs.
        KV_START_XVFB_DESKTOP(desktop_);
        CardServiceTest::SetUp();
    }
    kora::test::XvfbDesktop desktop_;
};

TEST_F(PinDialogThroughService, pageSignsWithThePinTypedIntoTheDesktopWindow) {
    kora::test::CardPage page(service());
    ASSERT_TRUE(page.useMainToken()) << service().logText();
    auto pending = std::async(std::launch::async, [&] {
        return page.call("GPKI_SignData", {{"sOptPIN", ""},
                                           {"sData", "signed after the user typed the PIN"},
                                           {"signcodepage", "UTF8"},
                                           {"iFlags", "0"}});
    });
    const std::string window = person::waitForWindow("Please input password", std::chrono::seconds(20));
    ASSERT_FALSE(window.empty()) << service().logText();
    EXPECT_TRUE(person::find(person::controls("Please input password"), "label",
                             std::string("Requested by ") + kora::test::kPageOrigin))
        << "the page's origin passes from the session through the adapter to the window";
    ASSERT_TRUE(person::type(SoftHsmTokens::kUserPin));
    ASSERT_TRUE(person::key("Return"));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Answer signature = pending.get();
    ASSERT_TRUE(signature.has("result")) << "received " << signature.response.received << " status "
                                         << signature.response.status << " body " << signature.response.body
                                         << "\n" << service().logText();
    EXPECT_EQ(page.lastError(), "0");
    EXPECT_TRUE(opensslVerifies(signature.result(), "signed after the user typed the PIN"));
    EXPECT_EQ(service().logText().find(SoftHsmTokens::kUserPin), std::string::npos)
        << "the PIN must never reach the log";
}

} // namespace
