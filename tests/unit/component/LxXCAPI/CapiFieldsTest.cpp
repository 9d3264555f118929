// Serial number, version and public key of a certificate.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../fixtures/CertificateBuilder.h"
#include "TestPki.h"
#include "LxXCAPI/LxXCAPI.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

using test::TestPki;

// The base64 body of a PEM text, lines and line feeds kept.
std::string pemBody(const std::string& pem) {
    // Skips the header line through its line feed and stops at "-----END", so the last base64 line
    // keeps its line feed. If there is no line feed, npos + 1 wraps to 0 and the text is taken
    // from its start.
    const auto begin = pem.find('\n') + 1;
    return pem.substr(begin, pem.find("-----END") - begin);
}

// openssl prints "serial=" followed by the hex digits and a line feed, so the same text is rebuilt
// around this code's answer.
TEST(CapiFields, serialNumberOfTheFixtureMatchesOpenssl) {
    ASSERT_NE(TestPki::get(), nullptr) << "make-test-pki.sh failed";
    for (const char* name : {"root.pem", "sign.pem", "unlisted.pem"}) {
        const auto expected = test::openssl({"x509", "-noout", "-serial", "-in", TestPki::get()->path(name)});
        ASSERT_TRUE(expected);
        std::string serial;
        EXPECT_EQ(
            LxXCAPI_CertGetSerialNumber(test::certificateHandle(TestPki::get()->read(name)).get(), serial),
            kOk);
        EXPECT_EQ("serial=" + serial + "\n", *expected);
    }
}

// Each magnitude becomes the certificate's DER integer, and the answer is its content bytes in
// upper-case hex. 0x80 gains a 00 sign byte, giving "0080". Forty-nine bytes of 0x11 give 98
// digits. Fifty bytes fail with kBufferTooSmall and leave the output string as it was.
TEST(CapiFields, serialNumberIsTheIntegerBytesUpToFortyNine) {
    struct Case {
        std::vector<std::uint8_t> magnitude;
        int expected;
        std::string text;
    };
    const Case cases[] = {
        {{0x01}, kOk, "01"},
        {{0x80}, kOk, "0080"}, // the sign byte of the DER integer is part of it
        {{0x0A, 0xBC, 0xDE}, kOk, "0ABCDE"},
        {std::vector<std::uint8_t>(49, 0x11), kOk, std::string(98, '1')},
        {std::vector<std::uint8_t>(50, 0x11), kBufferTooSmall, "untouched"},
    };
    for (const auto& c : cases) {
        test::CertificateBuilder builder;
        builder.serial(c.magnitude);
        std::string serial = "untouched";
        EXPECT_EQ(LxXCAPI_CertGetSerialNumber(test::certificateHandle(builder.der()).get(), serial),
                  c.expected);
        EXPECT_EQ(serial, c.text);
    }
}

// The X509 version constants map to the texts V1, V2 and V3.
TEST(CapiFields, versionText) {
    struct Case {
        long version;
        const char* text;
    };
    for (const auto& c :
         {Case{X509_VERSION_1, "V1"}, Case{X509_VERSION_2, "V2"}, Case{X509_VERSION_3, "V3"}}) {
        test::CertificateBuilder builder;
        builder.version(c.version);
        std::string text;
        EXPECT_EQ(LxXCAPI_CertGetVersion(test::certificateHandle(builder.der()).get(), text), kOk);
        EXPECT_EQ(text, c.text);
    }
}

// The answer must be the same base64 body, line feeds included, that openssl prints for the
// certificate's public key, for both fixtures.
TEST(CapiFields, publicKeyIsTheSubjectPublicKeyInfoOpensslPrints) {
    ASSERT_NE(TestPki::get(), nullptr);
    for (const char* name : {"sign.pem", "ec.pem"}) {
        const auto pem = test::openssl({"x509", "-noout", "-pubkey", "-in", TestPki::get()->path(name)});
        ASSERT_TRUE(pem);
        std::string key;
        EXPECT_EQ(LxXCAPI_GetCertPublicKey(test::certificateHandle(TestPki::get()->read(name)).get(), key),
                  kOk);
        EXPECT_EQ(key, pemBody(*pem)) << name;
    }
}

// A certificate whose key is RSA-PSS is answered with an rsaEncryption key. The answer is decoded
// as armoured PUBLIC KEY, openssl's asn1parse must show rsaEncryption, and the key's modulus must
// equal the one openssl reads from the certificate.
TEST(CapiFields, rsaPssKeyIsAnsweredAsRsaEncryptionWithTheSameModulus) {
    ASSERT_NE(TestPki::get(), nullptr);
    test::CertificateBuilder builder("RSA-PSS");
    const auto der = builder.der();
    std::string key;
    ASSERT_EQ(LxXCAPI_GetCertPublicKey(test::certificateHandle(der).get(), key), kOk);

    Bytes spki;
    ASSERT_EQ(base64DecodeArmoured(key, "PUBLIC KEY", spki), kOk);
    const auto keyFile = TestPki::get()->scratch("pss-key.der");
    const auto certFile = TestPki::get()->scratch("pss-cert.der");
    test::writeFile(keyFile, {reinterpret_cast<const char*>(spki.data()), spki.size()});
    test::writeFile(certFile, {reinterpret_cast<const char*>(der.data()), der.size()});
    const auto parsed = test::openssl({"asn1parse", "-inform", "DER", "-in", keyFile.string()});
    ASSERT_TRUE(parsed);
    EXPECT_NE(parsed->find(":rsaEncryption"), std::string::npos) << *parsed;
    const auto ours =
        test::openssl({"rsa", "-pubin", "-inform", "DER", "-in", keyFile.string(), "-noout", "-modulus"});
    const auto theirs =
        test::openssl({"x509", "-inform", "DER", "-in", certFile.string(), "-noout", "-modulus"});
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(*ours, *theirs);
}

} // namespace
} // namespace kora::component
