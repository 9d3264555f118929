// Pages using the real adapter and component through the running service: certificate
// queries without a card, and signing with the soft token, checked by the openssl
// command line.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "CardPage.h"
#include "CardServiceTest.h"
#include "ServiceCalls.h"
#include "SoftHsmTokens.h"
#include "ToolRun.h"
#include "VirtualPcscd.h"

namespace {

using kora::test::Answer;
using kora::test::JsonMembers;
using kora::test::SoftHsmTokens;

using Page = kora::test::CardPage;
using kora::test::readFile;
using kora::test::encryptedPin;
// Sent with an encrypted PIN; the signing test then requires that neither it nor the PIN appears
// in the service log.
constexpr const char* kSharedSecret = kora::test::kPageSharedSecret;

using CardThroughService = kora::test::CardServiceTest;

TEST_F(CardThroughService, pageReadsSubjectAndSerialOfACertificate) {
    Page page(service());
    const std::string pem = readFile(tokens_->pki("sign.pem"));
    // Only the presence of "CN=" is checked, so the subject's exact formatting is not pinned down.
    const Answer subject = page.call("CAPICertGetSubject", {{"strCert", pem}, {"iFlags", "0"}});
    EXPECT_NE(subject.result().find("CN="), std::string::npos) << subject.result();
    EXPECT_EQ(page.lastError(), "0");

    // openssl prints the serial as "serial=<hex>" followed by a newline.
    const auto expected = kora::test::runTool({"openssl", "x509", "-noout", "-serial", "-in", tokens_->pki("sign.pem")});
    ASSERT_EQ(expected.exitCode, 0);
    std::string serial = page.call("CAPICertGetSerialNumber", {{"strCert", pem}, {"iFlags", "0"}}).result();
    // Takes what follows the first '='; with no '=' the search gives npos, npos + 1 wraps to 0,
    // and the whole output is kept.
    std::string opensslSerial = expected.output.substr(expected.output.find('=') + 1);
    // Both texts are reduced to uppercase hex digits alone, so separators, spaces and newlines do
    // not matter: "0a:1B" and "0A1B\n" both become "0A1B".
    for (auto* text : {&serial, &opensslSerial}) {
        std::erase_if(*text, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
        std::transform(text->begin(), text->end(), text->begin(), [](char c) { return std::toupper(c); });
    }
    EXPECT_EQ(serial, opensslSerial);
    // The service log must hold this line once the calls above have run.
    EXPECT_TRUE(service().logText().find("Copied adapter: Active") != std::string::npos);
}

TEST_F(CardThroughService, pageListsCertificatesAndSignsWithAnEncryptedPin) {
    Page page(service());
    // The token must be chosen before any call that lists or signs.
    ASSERT_TRUE(page.useMainToken());
    const Answer listed = page.call("GPKI_EnumCertsToString", {{"iFlags", "0"}});
    EXPECT_NE(listed.result().find("BEGIN CERTIFICATE"), std::string::npos);

    // The PIN travels encrypted, with the flag that marks it so and the shared secret sent
    // alongside; the service must give back a base64 signature that openssl verifies over the same
    // data.
    const Answer signature = page.call("GPKI_SignData", {{"sOptPIN", encryptedPin(SoftHsmTokens::kUserPin)},
                                                         {"sOptPIN_VeltraEncryptFlag", "true"},
                                                         {"Veltra_share_secret", kSharedSecret},
                                                         {"sData", "signed through the service"},
                                                         {"signcodepage", "UTF8"},
                                                         {"iFlags", "0"},
                                                         {"hide_result", "true"}});
    ASSERT_EQ(page.lastError(), "0");
    EXPECT_TRUE(opensslVerifies(signature.result(), "signed through the service"));
    const std::string log = service().logText();
    // Both searches cover the whole log text of the service.
    EXPECT_EQ(log.find(SoftHsmTokens::kUserPin), std::string::npos) << "the PIN must never reach the log";
    EXPECT_EQ(log.find(kSharedSecret), std::string::npos) << "nor the secret that decrypts it";
}

// A login kept by GPKI_SignInit on one page must survive another page choosing the same token and
// making a card call in between.
TEST_F(CardThroughService, anotherPagesCardCallsLeaveAKeptSigningSessionWorking) {
    Page signer(service()), other(service());
    ASSERT_TRUE(signer.useMainToken());
    ASSERT_EQ(signer.call("GPKI_SignInit", {{"sOptPIN", SoftHsmTokens::kUserPin}, {"lFlags", "0"}}).result(), "0");
    ASSERT_TRUE(other.useMainToken());
    // Its answer is ignored; only its place between the signing page's init and update matters.
    other.call("GPKI_GetSlotCount");
    const Answer signature = signer.call("GPKI_SignDataUpdate", {{"sData", "still open"},
                                                                 {"signcodepage", "UTF8"},
                                                                 {"iFlags", "0"},
                                                                 {"iHashFlag", "4"}});
    ASSERT_EQ(signer.lastError(), "0");
    EXPECT_TRUE(opensslVerifies(signature.result(), "still open"));
    // GPKI_SignFinal ends the kept session, and it must answer "0".
    EXPECT_EQ(signer.call("GPKI_SignFinal", {{"lFlags", "0"}}).result(), "0");
}

TEST_F(CardThroughService, anotherPagesWrongPinNeverSignsOnAKeptLogin) {
    Page signer(service()), other(service());
    ASSERT_TRUE(signer.useMainToken());
    ASSERT_EQ(signer.call("GPKI_SignInit", {{"sOptPIN", SoftHsmTokens::kUserPin}, {"lFlags", "0"}}).result(), "0");
    ASSERT_TRUE(other.useMainToken());
    // The other page sends its own wrong PIN while the first page's login is still open on the
    // token.
    const Answer forged = other.call("GPKI_SignData", {{"sOptPIN", "999999"},
                                                       {"sData", "forged"},
                                                       {"signcodepage", "UTF8"},
                                                       {"iFlags", "0"}});
    // The answer must not hold the beginning of base64 signature text.
    EXPECT_EQ(forged.result().find("MII"), std::string::npos) << "no signature for a wrong PIN";
    EXPECT_EQ(other.lastError(), "9039"); // the token refused the PIN
    // Closes the first page's session; its answer is not checked here.
    signer.call("GPKI_SignFinal", {{"lFlags", "0"}});
}

} // namespace
