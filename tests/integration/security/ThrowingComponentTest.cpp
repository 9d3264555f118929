// An exception inside the component must not end the service: the member's call becomes
// a failure answer, and the page and the service go on.
#include <string>

#include <gtest/gtest.h>

#include "CardPage.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

TEST(ThrowingComponent, aMemberThatThrowsGivesAFailureAnswerAndTheServiceStaysUp) {
    const struct {
        const char* name;
        const char* member; // the member that throws, ":int" for a thrown int
    } cases[] = {
        {"a standard exception", "CAPICertGetSubject"},
        {"something that is no exception class", "CAPICertGetSubject:int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceOptions options;
        options.environment = {{"KORAVELTRA_COM_REGISTRY", KV_TEST_THROWING_COMPONENT_REGISTRY},
                               {"KORAVELTRA_TEST_THROWING_MEMBER", c.member}};
        TestService service(options);
        ASSERT_TRUE(service.process.started()) << service.home.logText();
        CardPage page(service.process);
        const Answer thrown = page.call("CAPICertGetSubject", {{"strCert", "x"}, {"iFlags", "0"}});
        EXPECT_EQ(thrown.result(), "61011") << service.home.logText();
        EXPECT_EQ(page.lastError(), "5001");
        EXPECT_TRUE(service.process.running());
        // The same session and the service keep answering.
        EXPECT_EQ(page.call("GPKI_Base64Encode", {{"srcData", "hi"}, {"codePage", "UTF8"}}).result(), "aGk=\n");
        EXPECT_EQ(page.call("VeltraEcho").result(), "0");
    }
}

} // namespace
} // namespace kora::test
