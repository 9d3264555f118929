// Certificate and encryption requests through the adapter, checked with the openssl
// command line against the fixture PKI.
#include <dlfcn.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LoadedAdapter.h"
#include "TestPki.h"

namespace {

using kora::test::TestPki;

// A JSON string literal of the text (PEM line feeds written as \n).
std::string jsonString(const std::string& text) {
    // Line feeds become \n, quotes become \" and carriage returns are dropped: a\r\nb becomes the
    // literal "a\nb", quotes included.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else if (c != '\r') out += c;
    }
    return out + "\"";
}

class AdapterCertificates : public testing::Test {
protected:
    // The adapter is unlocked from a localhost origin first, because component functions answer
    // 61908 until an allowed origin unlocks them.
    static void SetUpTestSuite() {
        adapter_ = std::make_unique<kora::test::LoadedAdapter>();
        ASSERT_TRUE(adapter_->loaded()) << dlerror();
        ASSERT_EQ(call(R"({"FunctionName": "Veltra_Unlock", "url": "https://localhost:56469"})"), "0");
        // Results in UTF-8, as pages send and read them.
        ASSERT_EQ(call(R"({"FunctionName": "SetCodePage", "codePage": "65001"})"), "0");
    }
    // Release comes before unloading, while the library is still loaded.
    static void TearDownTestSuite() {
        call(R"({"FunctionName": "Veltra_Release"})");
        adapter_.reset();
    }
    void SetUp() override {
        pki_ = TestPki::get();
        ASSERT_NE(pki_, nullptr) << "the fixture PKI could not be made";
    }

    static std::string call(const std::string& json) { return adapter_->call(json); }
    // Sends the PEM text of a fixture file as strCert and the flags as a string in iFlags.
    std::string certificateCall(const char* function, const std::string& pemFile, int flags) {
        return call(std::string(R"({"FunctionName": ")") + function + R"(", "strCert": )" +
                    jsonString(pki_->read(pemFile)) + R"(, "iFlags": ")" + std::to_string(flags) + "\"}");
    }

    const TestPki* pki_ = nullptr;
    // Static, so every test shares one loaded adapter and its unlocked state.
    static inline std::unique_ptr<kora::test::LoadedAdapter> adapter_;
};

TEST_F(AdapterCertificates, serialNumberAndTypeMatchTheCertificate) {
    const auto serial = kora::test::openssl({"x509", "-noout", "-serial", "-in", pki_->path("sign.pem")});
    ASSERT_TRUE(serial);
    // openssl prints serial= and the hex number with a line feed, so the adapter's answer is
    // wrapped the same way.
    EXPECT_EQ("serial=" + certificateCall("CAPICertGetSerialNumber", "sign.pem", 0) + "\n", *serial);
    EXPECT_EQ(certificateCall("GPKI_GetCertType", "sign.pem", 0), "101");
    EXPECT_EQ(certificateCall("GPKI_GetCertType", "unlisted.pem", 0), "70");
    EXPECT_EQ(certificateCall("GPKI_GetCardHolderRank", "sign.pem", 0), "Sección Chief");
    // A key file is not a certificate: the answer is empty and the next get_lastError reports why,
    // so these two calls must stay in this order.
    EXPECT_EQ(certificateCall("CAPICertGetSerialNumber", "sign.key", 0), "");
    EXPECT_EQ(call(R"({"FunctionName": "get_lastError"})"), "5040");
}

TEST_F(AdapterCertificates, encryptedDataOpensWithTheRecipientsKey) {
    const std::string request = R"({"FunctionName": "GPKI_EncryptByCert", "strCert": )" +
                                jsonString(pki_->read("enc.pem")) +
                                R"(, "strData": "card secret", "iFlags": "7"})";
    const std::string envelope = call(request);
    ASSERT_FALSE(envelope.empty()) << call(R"({"FunctionName": "get_lastError"})");
    // The answer is base64 in 64-character lines: PEM armour makes it readable for openssl.
    kora::test::writeFile(pki_->scratch("envelope.pem"), "-----BEGIN CMS-----\n" + envelope + "-----END CMS-----\n");
    // The envelope opens only with the recipient certificate and its private key from the fixture
    // PKI, and must give back the exact plaintext.
    const auto opened = kora::test::openssl({"cms", "-decrypt", "-inform", "PEM", "-in",
                                             pki_->scratch("envelope.pem").string(), "-recip", pki_->path("enc.pem"),
                                             "-inkey", pki_->path("enc.key")});
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "card secret");

    // Cipher 3 is not in the table.
    const std::string refused = R"({"FunctionName": "GPKI_EncryptByCert", "strCert": )" +
                                jsonString(pki_->read("enc.pem")) + R"(, "strData": "card secret", "iFlags": "3"})";
    EXPECT_EQ(call(refused), "");
    // get_lastError answers for the refused call just before it.
    EXPECT_EQ(call(R"({"FunctionName": "get_lastError"})"), "5005");
}

} // namespace
