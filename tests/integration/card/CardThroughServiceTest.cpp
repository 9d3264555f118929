// Pages using the real adapter and component through the running service: certificate
// queries without a card, and signing with the soft token, checked by the openssl
// command line.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "HexText.h"
#include "ServiceCalls.h"
#include "SoftHsmTokens.h"
#include "ToolRun.h"
#include "VirtualPcscd.h"
#include "VeltraUtil/JsonMap.h"

namespace {

using kora::test::Answer;
using kora::test::JsonMembers;
using kora::test::SoftHsmTokens;

constexpr const char* kSharedSecret = "page-secret-Qx9w-Hr7k-Zt3m-Lp8v-Nc2y";

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a page does to send a PIN: AES-256-CBC under the first 32 bytes of its shared
// secret and the fixed parameter IV, the text with its terminating zero, as hex.
std::string encryptedPin(const std::string& pin) {
    unsigned char out[64];
    int length = 0, tail = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kSharedSecret),
                       kJsonParameterIv);
    EVP_EncryptUpdate(context, out, &length, reinterpret_cast<const unsigned char*>(pin.c_str()),
                      static_cast<int>(pin.size() + 1));
    EVP_EncryptFinal_ex(context, out + length, &tail);
    EVP_CIPHER_CTX_free(context);
    return kora::test::hexText(std::string_view(reinterpret_cast<const char*>(out), length + tail));
}

// One page: a session on the real adapter, kept in browser mode, its calls carrying the id.
class Page {
public:
    explicit Page(const kora::test::ServiceProcess& service) : service_(service) {}

    Answer call(const std::string& functionName, JsonMembers members = {}) {
        members.insert(members.begin(), {{"FunctionName", functionName},
                                         {"PathID", kora::test::kRealAdapterPathId},
                                         {"minServerVersion", "1.0.0.0"},
                                         {"VeltraMode", "true"}});
        if (!sessionId_.empty()) members.emplace_back("SessionId", sessionId_);
        Answer answer = kora::test::post(service_, kora::test::jsonObject(members));
        if (answer.has("SessionID")) sessionId_ = answer["SessionID"];
        return answer;
    }
    std::string lastError() { return call("get_lastError").result(); }

    // The driver by its bare name (found through KORAVELTRA_PKCS11_DIR) and the slot of
    // the main token: the one that holds the decryption certificate.
    bool useMainToken() {
        const Answer driver = call("GPKI_SetPKCS11Driver", {{"bPath", "libsofthsm2.so"}});
        EXPECT_EQ(driver.result(), "0") << driver.response.body;
        if (driver.result() != "0") return false;
        for (int slot = 0; slot < 4; ++slot) {
            call("GPKI_SetReaderSlot", {{"iFlags", "0"}, {"slot", std::to_string(slot)}});
            const Answer pems = call("GPKI_EnumCertsToString", {{"iFlags", "16"}});
            if (pems.result().find("BEGIN CERTIFICATE") != std::string::npos) return true;
        }
        return false;
    }

private:
    const kora::test::ServiceProcess& service_;
    std::string sessionId_;
};

class CardThroughService : public testing::Test {
protected:
    static void SetUpTestSuite() {
        tokens_ = SoftHsmTokens::get();
        pcscd_ = new kora::test::VirtualPcscd();
    }
    static void TearDownTestSuite() {
        delete pcscd_;
        pcscd_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        if (!pcscdStarted_) {
            KV_START_VIRTUAL_PCSCD(*pcscd_);
            pcscdStarted_ = true;
        }
        kora::test::ServiceOptions options;
        options.environment = {{"SOFTHSM2_CONF", tokens_->config()}, {"KORAVELTRA_PKCS11_DIR", "/usr/lib/softhsm"}};
        service_ = std::make_unique<kora::test::TestService>(std::move(options));
        ASSERT_TRUE(service_->process.started()) << service_->process.logText();
    }

    // openssl cms -verify of a base64 SignedData against the fixture root.
    bool opensslVerifies(const std::string& base64, const std::string& content) {
        const auto pem = tokens_->scratch("service-signed.pem");
        std::ofstream(pem) << "-----BEGIN PKCS7-----\n" << base64 << "-----END PKCS7-----\n";
        const auto out = tokens_->scratch("service-signed.txt");
        const auto run = kora::test::runTool({"openssl", "cms", "-verify", "-inform", "PEM", "-in", pem.string(),
                                              "-CAfile", tokens_->pki("root.pem"), "-purpose", "any", "-out",
                                              out.string()});
        return run.exitCode == 0 && readFile(out.string()) == content;
    }

    const kora::test::ServiceProcess& service() const { return service_->process; }

    static inline const SoftHsmTokens* tokens_ = nullptr;
    static inline kora::test::VirtualPcscd* pcscd_ = nullptr;
    static inline bool pcscdStarted_ = false;
    std::unique_ptr<kora::test::TestService> service_;
};

TEST_F(CardThroughService, pageReadsSubjectAndSerialOfACertificate) {
    Page page(service());
    const std::string pem = readFile(tokens_->pki("sign.pem"));
    const Answer subject = page.call("CAPICertGetSubject", {{"strCert", pem}, {"iFlags", "0"}});
    EXPECT_NE(subject.result().find("CN="), std::string::npos) << subject.result();
    EXPECT_EQ(page.lastError(), "0");

    const auto expected = kora::test::runTool({"openssl", "x509", "-noout", "-serial", "-in", tokens_->pki("sign.pem")});
    ASSERT_EQ(expected.exitCode, 0);
    std::string serial = page.call("CAPICertGetSerialNumber", {{"strCert", pem}, {"iFlags", "0"}}).result();
    std::string opensslSerial = expected.output.substr(expected.output.find('=') + 1);
    for (auto* text : {&serial, &opensslSerial}) {
        std::erase_if(*text, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
        std::transform(text->begin(), text->end(), text->begin(), [](char c) { return std::toupper(c); });
    }
    EXPECT_EQ(serial, opensslSerial);
    EXPECT_TRUE(service().logText().find("Copied adapter: Active") != std::string::npos);
}

TEST_F(CardThroughService, pageListsCertificatesAndSignsWithAnEncryptedPin) {
    Page page(service());
    ASSERT_TRUE(page.useMainToken());
    const Answer listed = page.call("GPKI_EnumCertsToString", {{"iFlags", "0"}});
    EXPECT_NE(listed.result().find("BEGIN CERTIFICATE"), std::string::npos);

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
    EXPECT_EQ(log.find(SoftHsmTokens::kUserPin), std::string::npos) << "the PIN must never reach the log";
    EXPECT_EQ(log.find(kSharedSecret), std::string::npos) << "nor the secret that decrypts it";
}

TEST_F(CardThroughService, anotherPagesCardCallsLeaveAKeptSigningSessionWorking) {
    Page signer(service()), other(service());
    ASSERT_TRUE(signer.useMainToken());
    ASSERT_EQ(signer.call("GPKI_SignInit", {{"sOptPIN", SoftHsmTokens::kUserPin}, {"lFlags", "0"}}).result(), "0");
    ASSERT_TRUE(other.useMainToken());
    other.call("GPKI_GetSlotCount");
    const Answer signature = signer.call("GPKI_SignDataUpdate", {{"sData", "still open"},
                                                                 {"signcodepage", "UTF8"},
                                                                 {"iFlags", "0"},
                                                                 {"iHashFlag", "4"}});
    ASSERT_EQ(signer.lastError(), "0");
    EXPECT_TRUE(opensslVerifies(signature.result(), "still open"));
    EXPECT_EQ(signer.call("GPKI_SignFinal", {{"lFlags", "0"}}).result(), "0");
}

TEST_F(CardThroughService, anotherPagesWrongPinNeverSignsOnAKeptLogin) {
    Page signer(service()), other(service());
    ASSERT_TRUE(signer.useMainToken());
    ASSERT_EQ(signer.call("GPKI_SignInit", {{"sOptPIN", SoftHsmTokens::kUserPin}, {"lFlags", "0"}}).result(), "0");
    ASSERT_TRUE(other.useMainToken());
    const Answer forged = other.call("GPKI_SignData", {{"sOptPIN", "999999"},
                                                       {"sData", "forged"},
                                                       {"signcodepage", "UTF8"},
                                                       {"iFlags", "0"}});
    EXPECT_EQ(forged.result().find("MII"), std::string::npos) << "no signature for a wrong PIN";
    EXPECT_NE(other.lastError(), "0");
    signer.call("GPKI_SignFinal", {{"lFlags", "0"}});
}

} // namespace
