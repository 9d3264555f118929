// A card driver that hangs, through the running service: the page whose call it holds gets
// the driver-failure code once the call's time limit has passed, other pages are answered
// meanwhile (their card calls after it, as the card lock orders them), and the next
// signatures, on another driver and on the same one in a fresh driver process, verify with
// openssl.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "CardPage.h"
#include "CardServiceTest.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using kora::test::Answer;
using kora::test::SoftHsmTokens;
using Page = kora::test::CardPage;

constexpr const char* kFaultyDriver = "libfaultyreader.so";
constexpr int kCallLimitMs = 4000;

class DriverFaultThroughService : public kora::test::CardServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        if (!pcscdStarted_) {
            KV_START_VIRTUAL_PCSCD(*pcscd_);
            pcscdStarted_ = true;
        }
        // The drivers' folder: SoftHSM itself and a copy of the test driver in front of it.
        fs::create_symlink("/usr/lib/softhsm/libsofthsm2.so", drivers_.path() / "libsofthsm2.so");
        fs::copy_file(KV_TEST_FAULTY_DRIVER, drivers_.path() / kFaultyDriver);
        kora::test::ServiceOptions options;
        options.environment = {{"SOFTHSM2_CONF", tokens_->config()},
                               {"KORAVELTRA_PKCS11_DIR", drivers_.path().string()},
                               {"KORAVELTRA_DRIVER_CALL_LIMIT_MS", std::to_string(kCallLimitMs)}};
        service_ = std::make_unique<kora::test::TestService>(std::move(options));
        ASSERT_TRUE(service_->process.started()) << service_->process.logText();
    }
    void faults(const std::string& lines) {
        std::ofstream((drivers_.path() / kFaultyDriver).string() + ".faults") << lines;
    }
    static Answer sign(Page& page, const std::string& content) {
        return page.call("GPKI_SignData", {{"sOptPIN", SoftHsmTokens::kUserPin},
                                           {"sData", content},
                                           {"signcodepage", "UTF8"},
                                           {"iFlags", "0"}});
    }

    kora::test::TempFolder drivers_;
};

TEST_F(DriverFaultThroughService, aHangingDriverFailsItsPageInTimeWhileOtherPagesAreAnswered) {
    // The driver setting is the component's, for every page of the service.
    Page stuck(service()), other(service());
    ASSERT_TRUE(stuck.useMainToken(kFaultyDriver));
    faults("hang C_Login\n");

    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] {
        sign(stuck, "held by a hanging driver");
        return stuck.lastError();
    });
    // A call that needs no card is answered while the driver hangs.
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kCallLimitMs / 4)), std::future_status::timeout)
        << "ended early: " << pending.get();
    const std::string pem = kora::test::readFile(tokens_->pki("sign.pem"));
    const Answer subject = other.call("CAPICertGetSubject", {{"strCert", pem}, {"iFlags", "0"}});
    EXPECT_NE(subject.result().find("CN="), std::string::npos) << subject.result();
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the certificate query was answered while the driver still held the signature";

    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kCallLimitMs + 8000)), std::future_status::ready);
    EXPECT_EQ(pending.get(), "9016") << "the driver-failure code";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kCallLimitMs + 8000));
    // Card calls go on at once: a driver without faults signs as before, and the faulty
    // one starts afresh.
    const Answer healthy = [&] {
        Page page(service());
        EXPECT_TRUE(page.useMainToken());
        const Answer answer = sign(page, "signed after a driver hung");
        EXPECT_EQ(page.lastError(), "0");
        return answer;
    }();
    EXPECT_TRUE(opensslVerifies(healthy.result(), "signed after a driver hung"));
    ASSERT_TRUE(stuck.useMainToken(kFaultyDriver));

    // The driver mended: the same page signs through a fresh driver process.
    faults("");
    const Answer again = sign(stuck, "signed after the driver was ended");
    ASSERT_EQ(stuck.lastError(), "0");
    EXPECT_TRUE(opensslVerifies(again.result(), "signed after the driver was ended"));
}

} // namespace
