// CMS decryption with software keys of the fixture PKI: EnvelopedData made by the openssl
// command line comes back as the original bytes; wrong keys, recipients and messages
// give their codes and log lines.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include "LogCapture.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/Decryption.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/TextEncoding.h"
#include "PkiHandles.h"
#include "TestPki.h"

namespace kora::component {
namespace {

using test::openssl;
using test::TestPki;

using test::logged;

class CmsDecrypt : public ::testing::Test {
  protected:
    void SetUp() override {
        pki_ = TestPki::get();
        ASSERT_NE(pki_, nullptr) << "tests/fixtures/make-test-pki.sh failed";
        encCert_ = certificate("enc.der");
        signCert_ = certificate("sign.der");
        encKey_ = privateKey("enc.key");
        signKey_ = privateKey("sign.key");
        ASSERT_TRUE(encCert_ && signCert_ && encKey_ && signKey_);
    }

    CryptoHandlePtr certificate(const std::string& file) const { return test::certificateHandle(*pki_, file); }
    CryptoHandlePtr privateKey(const std::string& file) const { return test::privateKeyHandle(*pki_, file); }

    // EnvelopedData (DER) of the data to the recipients' PEM files, made by openssl.
    std::string encrypted(const std::string& data, std::vector<std::string> recipients,
                          const std::string& cipher = "-aes256") const {
        test::writeFile(pki_->scratch("plain.bin"), data);
        std::vector<std::string> arguments{"cms",      "-encrypt", cipher,
                                           "-binary",  "-in",      pki_->scratch("plain.bin").string(),
                                           "-outform", "DER"};
        for (const std::string& recipient : recipients)
            arguments.push_back(pki_->path(recipient));
        return openssl(arguments).value_or("");
    }

    static int decrypt(const CryptoHandle* cert, const CryptoHandle* key, const std::string& der,
                       SecretBytes& clear, int flags = 0, const std::string& content = {}) {
        return LxXCrypt_Decrypt(cert, key, asBytes(der).data(), der.size(), flags,
                                content.empty() ? nullptr : asBytes(content).data(), content.size(), clear);
    }

    static std::string text(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    const TestPki* pki_ = nullptr;
    CryptoHandlePtr encCert_, signCert_, encKey_, signKey_;
};

TEST_F(CmsDecrypt, opensslEnvelopedDataComesBackWhole) {
    const std::string data("clear \0 bytes\r\n and more", 24);
    const std::string forEnc = encrypted(data, {"enc.pem"});
    ASSERT_FALSE(forEnc.empty());
    SecretBytes clear;
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), forEnc, clear), kOk);
    EXPECT_EQ(text(clear), data);
    clear.clear();
    EXPECT_EQ(decrypt(nullptr, encKey_.get(), forEnc, clear), kOk);
    EXPECT_EQ(text(clear), data);

    // the certificate picks its own recipient info among several
    const std::string forBoth = encrypted(data, {"sign.pem", "enc.pem"}, "-aes128");
    ASSERT_FALSE(forBoth.empty());
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), forBoth, clear), kOk);
    EXPECT_EQ(text(clear), data);
    EXPECT_EQ(decrypt(signCert_.get(), signKey_.get(), forBoth, clear), kOk);
    EXPECT_EQ(text(clear), data);

    // an EC recipient gets the key by key agreement
    const std::string forEc = encrypted(data, {"ec.pem"});
    const auto ecCert = certificate("ec.der");
    const auto ecKey = privateKey("ec.key");
    ASSERT_TRUE(!forEc.empty() && ecCert && ecKey);
    EXPECT_EQ(decrypt(ecCert.get(), ecKey.get(), forEc, clear), kOk);
    EXPECT_EQ(text(clear), data);
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), forEc, clear), kDecryptFailed);
}

TEST_F(CmsDecrypt, detachedContentIsTakenFromTheCaller) {
    const std::string data = "detached clear text";
    const std::string whole = encrypted(data, {"enc.pem"});
    // Split the message: its encrypted content goes separately, the rest stays.
    const std::uint8_t* cursor = asBytes(whole).data();
    const CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(whole.size())));
    ASSERT_TRUE(cms);
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    ASSERT_TRUE(content != nullptr && *content != nullptr);
    const std::string encryptedContent(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                                       static_cast<std::size_t>(ASN1_STRING_length(*content)));
    ASSERT_EQ(CMS_set_detached(cms.get(), 1), 1);
    std::uint8_t* bytes = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &bytes);
    ASSERT_GT(length, 0);
    const OpenSslBytes owner(bytes);
    const std::string detached(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));

    SecretBytes clear;
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), detached, clear, kDecryptDetached, encryptedContent),
              kOk);
    EXPECT_EQ(text(clear), data);
    SecretBytes untouched{1, 2, 3};
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), detached, untouched, kDecryptDetached), kBadArgument);
    // without the flag the content is missing (reason 127)
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), detached, untouched), kCertificateDecodeFailed);
    EXPECT_EQ(untouched, (SecretBytes{1, 2, 3}));
}

TEST_F(CmsDecrypt, wrongKeysRecipientsAndMessagesGiveTheirCodes) {
    const std::string forEnc = encrypted("secret", {"enc.pem"});
    ASSERT_FALSE(forEnc.empty());
    test::writeFile(pki_->scratch("plain.bin"), "signed");
    const std::string signedData =
        openssl({"cms", "-sign", "-in", pki_->scratch("plain.bin").string(), "-signer",
                 pki_->path("sign.pem"), "-inkey", pki_->path("sign.key"), "-outform", "DER"})
            .value_or("");
    ASSERT_FALSE(signedData.empty());
    struct Case {
        const char* what;
        const CryptoHandle* cert;
        const CryptoHandle* key;
        std::string der;
        int code;
    };
    const Case cases[] = {
        {"key of another certificate", encCert_.get(), signKey_.get(), forEnc, kCertificateDecodeFailed},
        {"certificate without a recipient info", signCert_.get(), signKey_.get(), forEnc, kDecryptFailed},
        {"garbage", encCert_.get(), encKey_.get(), "not a CMS message at all", kPkcs7DecodeFailed},
        {"truncated", encCert_.get(), encKey_.get(), forEnc.substr(0, forEnc.size() / 2), kPkcs7DecodeFailed},
        {"signed data", encCert_.get(), encKey_.get(), signedData, kPkcs7DecodeFailed},
        {"empty", encCert_.get(), encKey_.get(), "", kBadArgument},
        {"no key", encCert_.get(), nullptr, forEnc, kBadArgument},
        {"certificate as key", encCert_.get(), encCert_.get(), forEnc, kWrongHandleType},
        {"key as certificate", encKey_.get(), encKey_.get(), forEnc, kWrongHandleType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SecretBytes clear{9};
        EXPECT_EQ(decrypt(c.cert, c.key, c.der, clear), c.code);
        EXPECT_EQ(clear, SecretBytes{9});
    }
}

TEST_F(CmsDecrypt, failuresAreLoggedWithTheFailingCallAndReason) {
    test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    SecretBytes clear;
    EXPECT_EQ(decrypt(encCert_.get(), encKey_.get(), "garbage", clear), kPkcs7DecodeFailed);
    EXPECT_TRUE(logged(log.text(), "LxXCrypt_Decrypt d2i_CMS_ContentInfo ", "'", true)) << log.text();
    EXPECT_EQ(decrypt(signCert_.get(), signKey_.get(), encrypted("secret", {"enc.pem"}), clear),
              kDecryptFailed);
    EXPECT_TRUE(logged(log.text(), "LxXCrypt_Decrypt CMS_decrypt ", " 'no matching recipient'", true))
        << log.text();
}

} // namespace
} // namespace kora::component
