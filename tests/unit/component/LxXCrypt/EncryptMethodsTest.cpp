// GPKI_EncryptByCert and GPKI_RSAEncryptByCert, checked by decrypting with the openssl
// command line and the test PKI's private keys.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestPki.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component::methods {
namespace {

using test::openssl;
using test::TestPki;

// The explicit length of 31 keeps the zero byte and the text after it, which a plain C string
// would cut off, so the methods are checked with binary data.
const std::string kMessage("clear text \x00 with a zero byte\n", 31);

// The helpers turn a base64 result into openssl input: derOf decodes it, saveDer stores the DER,
// and cmsDecrypt or cmsPrint read that file. Each writes fixed scratch names, so every call
// replaces the previous file and a result must be used before the next call.
class EncryptMethods : public ::testing::Test {
  protected:
    void SetUp() override {
        pki_ = TestPki::get();
        ASSERT_NE(pki_, nullptr) << "tests/fixtures/make-test-pki.sh failed";
    }

    // The DER behind a line-broken base64 result, read back by openssl.
    std::string derOf(const std::string& base64) {
        // Checks the 64-character limit on every line that ends in a line feed; text after the
        // last line feed is not checked here, but the ends_with check below requires that there is
        // none.
        for (std::size_t start = 0, end; (end = base64.find('\n', start)) != std::string::npos;
             start = end + 1)
            EXPECT_LE(end - start, 64u) << "base64 line too long";
        EXPECT_TRUE(base64.ends_with('\n'));
        const auto file = pki_->scratch("result.b64");
        test::writeFile(file, base64);
        // A failed decode gives a marker string instead of an empty one, so comparisons with real
        // DER fail visibly.
        return openssl({"base64", "-d", "-in", file.string()}).value_or("<not base64>");
    }
    std::string saveDer(const std::string& base64) {
        const auto file = pki_->scratch("result.der");
        test::writeFile(file, derOf(base64));
        return file.string();
    }
    // Clear bytes of the EnvelopedData for the named recipient, or nothing.
    std::optional<std::string> cmsDecrypt(const std::string& base64, const std::string& recipient) {
        // Both providers are loaded so that content encrypted with DES or RC4 can be opened; the
        // result is empty when openssl fails, as it does for a certificate that is not among the
        // recipients.
        return openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", saveDer(base64), "-recip",
                        pki_->path(recipient + ".pem"), "-inkey", pki_->path(recipient + ".key"), "-provider",
                        "legacy", "-provider", "default"});
    }
    std::string cmsPrint(const std::string& base64) {
        // An empty string on failure makes every find in the callers miss.
        return openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", saveDer(base64)}).value_or("");
    }
    std::string certificateBase64(const std::string& name) {
        // Gives the certificate as bare base64 lines without PEM armour, the other input form
        // GPKI_EncryptByCert accepts.
        return base64EncodeLines(asBytes(pki_->read(name + ".der")));
    }

    const TestPki* pki_ = nullptr;
};

TEST_F(EncryptMethods, everyPemCertificateIsARecipientThatCanDecrypt) {
    // Two PEM blocks joined by CRLF, with a space and CRLF after the last, show that separators
    // and trailing white space between blocks are accepted and that each block becomes a
    // recipient; the ec holder is not included and cannot decrypt.
    const std::string certificates = pki_->read("enc.pem") + "\r\n" + pki_->read("sign.pem") + " \r\n";
    std::string cipher;
    ASSERT_EQ(GPKI_EncryptByCert(certificates, kMessage, 0, cipher), kOk);
    EXPECT_EQ(cmsDecrypt(cipher, "enc"), kMessage);
    EXPECT_EQ(cmsDecrypt(cipher, "sign"), kMessage);
    EXPECT_FALSE(cmsDecrypt(cipher, "ec")) << "not a recipient";

    const std::string printed = cmsPrint(cipher);
    // The print shows key-transport recipients identified by issuer and serial number.
    EXPECT_NE(printed.find("d.ktri"), std::string::npos);
    EXPECT_NE(printed.find("rsaEncryption"), std::string::npos) << "PKCS#1 v1.5 key transport";
    EXPECT_NE(printed.find("d.issuerAndSerialNumber"), std::string::npos);
}

TEST_F(EncryptMethods, lowByteOfFlagsChoosesTheContentCipher) {
    ASSERT_TRUE(legacyProviderLoaded()) << "DES-CBC and RC4 need OpenSSL's legacy provider";
    struct Case {
        int flags;
        const char* algorithm;
    };
    // Values 0 and 5 both select AES-128-CBC, while 3 and 8 are refused in encryptByCertRefusals;
    // 0x0F07 shows that bits above the low byte leave the cipher at what 7 selects.
    const Case cases[] = {
        {0, "aes-128-cbc"}, {1, "des-cbc"},     {2, "des-ede3-cbc"}, {4, "rc4"},
        {5, "aes-128-cbc"}, {6, "aes-192-cbc"}, {7, "aes-256-cbc"},  {0x0F07, "aes-256-cbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::string cipher;
        ASSERT_EQ(GPKI_EncryptByCert(certificateBase64("enc"), kMessage, c.flags, cipher), kOk);
        // The trailing " (" marks the end of the name, so a longer name that only begins like the
        // expected one does not match.
        EXPECT_NE(cmsPrint(cipher).find(std::string("algorithm: ") + c.algorithm + " ("), std::string::npos);
        EXPECT_EQ(cmsDecrypt(cipher, "enc"), kMessage);
    }
}

// For an EC certificate the content key is agreed rather than transported, and the print shows the
// sha1kdf derivation; flags 7 picks AES-256-CBC for the content.
TEST_F(EncryptMethods, ecRecipientAgreesOnTheKey) {
    std::string cipher;
    ASSERT_EQ(GPKI_EncryptByCert(pki_->read("ec.pem"), kMessage, 7, cipher), kOk);
    EXPECT_NE(cmsPrint(cipher).find("sha1kdf"), std::string::npos);
    EXPECT_EQ(cmsDecrypt(cipher, "ec"), kMessage);
}

TEST_F(EncryptMethods, detachedMessageCarriesNoContent) {
    std::string attached, detached;
    ASSERT_EQ(GPKI_EncryptByCert(pki_->read("enc.pem"), kMessage, 0, attached), kOk);
    // Bit 0x4000 leaves the encrypted content out: the attached message must carry it, and the
    // detached one is shorter by that content.
    ASSERT_EQ(GPKI_EncryptByCert(pki_->read("enc.pem"), kMessage, 0x4000, detached), kOk);
    EXPECT_EQ(cmsPrint(attached).find("encryptedContent: <ABSENT>"), std::string::npos);
    EXPECT_NE(cmsPrint(detached).find("encryptedContent: <ABSENT>"), std::string::npos);
    EXPECT_LT(detached.size(), attached.size());
}

TEST_F(EncryptMethods, encryptByCertRefusals) {
    const std::string pem = pki_->read("enc.pem");
    struct Case {
        const char* name;
        std::string certificates;
        std::string data;
        int flags;
        int code;
    };
    // 0x40FF shows that the detached bit does not make an unknown cipher in the low byte
    // acceptable. Trailing text or a block without its end line makes the whole input fail, not
    // only the bad part, and a private key PEM is not taken as a certificate.
    const Case cases[] = {
        {"empty certificate", "", kMessage, 0, kBadArgument},
        {"empty data", pem, "", 0, kBadArgument},
        {"cipher 3", pem, kMessage, 3, kBadArgument},
        {"cipher 8", pem, kMessage, 8, kBadArgument},
        {"cipher 0xFF", pem, kMessage, 0x40FF, kBadArgument},
        {"not a certificate", "TWFu", kMessage, 0, kCertificateDecodeFailed},
        {"text after the last block", pem + "junk\n", kMessage, 0, kCertificateDecodeFailed},
        {"block without end line", pem + pem.substr(0, 100), kMessage, 0, kCertificateDecodeFailed},
        {"key instead of certificate", pki_->read("enc.key"), kMessage, 0, kCertificateDecodeFailed},
    };
    for (const Case& c : cases) {
        // The sentinel shows that no refusal writes to the output string.
        std::string cipher = "unset";
        EXPECT_EQ(GPKI_EncryptByCert(c.certificates, c.data, c.flags, cipher), c.code) << c.name;
        EXPECT_EQ(cipher, "unset") << c.name;
    }
}

TEST_F(EncryptMethods, rsaBlockDecryptsToTheDataInEachForm) {
    struct Case {
        int flags;
        std::string data;
        std::string clear;
    };
    // kDataIsHex decodes digit pairs and drops a final odd digit, so "00ff4869a" gives 4 bytes;
    // base64 text may contain line feeds; with both flags set, hexadecimal decoding is used. 245
    // bytes is the PKCS#1 v1.5 limit for a 256-byte modulus: 256 minus the 11 bytes of padding
    // overhead.
    const Case cases[] = {
        {0, "plain \xA4\xA4 bytes", "plain \xA4\xA4 bytes"},
        {kDataIsHex, "00ff4869a", std::string("\x00\xffHi", 4)}, // odd digit ignored
        {kDataIsBase64, "SGVs\nbG8=", "Hello"},
        {kDataIsHex | kDataIsBase64, "4869", "Hi"},        // hexadecimal wins
        {0, std::string(245, 'x'), std::string(245, 'x')}, // the most a 2048-bit key takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        std::string cipher;
        ASSERT_EQ(GPKI_RSAEncryptByCert(pki_->read("enc.pem"), c.data, c.flags, cipher), kOk);
        // The result is base64 text of the raw RSA block, not a CMS structure, so derOf gives
        // exactly the 256-byte ciphertext that pkeyutl decrypts.
        const std::string block = derOf(cipher);
        EXPECT_EQ(block.size(), 256u);
        const auto file = pki_->scratch("block.bin");
        test::writeFile(file, block);
        EXPECT_EQ(openssl({"pkeyutl", "-decrypt", "-inkey", pki_->path("enc.key"), "-in", file.string(),
                           "-pkeyopt", "rsa_padding_mode:pkcs1"}),
                  c.clear);
    }
}

TEST_F(EncryptMethods, rsaEncryptByCertRefusals) {
    const std::string pem = pki_->read("enc.pem");
    struct Case {
        const char* name;
        std::string certificate;
        std::string data;
        int flags;
        int code;
    };
    // Both digits of a hex pair are checked; "SGVsbG8" has 7 characters, not a multiple of 4; an
    // EC certificate gives kPublicKeyDecodeFailed, so only RSA keys are taken here; 246 bytes is
    // one more than the 245-byte limit and fails in the encryption step.
    const Case cases[] = {
        {"empty certificate", "", "a", 0, kBadArgument},
        {"empty data", pem, "", 0, kBadArgument},
        {"bad first digit", pem, "G0", kDataIsHex, kBadHex},
        {"bad second digit", pem, "0G", kDataIsHex, kBadHex},
        {"bad base64 length", pem, "SGVsbG8", kDataIsBase64, kBadBase64},
        {"not a certificate", "TWFu", "a", 0, kCertificateDecodeFailed},
        {"EC key", pki_->read("ec.pem"), "a", 0, kPublicKeyDecodeFailed},
        {"too long for the key", pem, std::string(246, 'x'), 0, kEncryptFailed},
    };
    for (const Case& c : cases) {
        // The sentinel shows that no refusal writes to the output string.
        std::string cipher = "unset";
        EXPECT_EQ(GPKI_RSAEncryptByCert(c.certificate, c.data, c.flags, cipher), c.code) << c.name;
        EXPECT_EQ(cipher, "unset") << c.name;
    }
}

// The OpenSSL error text for the oversized input is logged under LxXCrypt_PublicEncrypt, so the
// log names both the failing call and the reason.
TEST_F(EncryptMethods, tooLongDataLogsOpensslReason) {
    test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    std::string cipher;
    ASSERT_EQ(GPKI_RSAEncryptByCert(pki_->read("enc.pem"), std::string(300, 'x'), 0, cipher), kEncryptFailed);
    EXPECT_TRUE(log.contains("LxXCrypt_PublicEncrypt RSA_public_encrypt error:")) << log.text();
    EXPECT_TRUE(log.contains("too large")) << log.text();
}

} // namespace
} // namespace kora::component::methods
