// Extensions and key usage of the fixture certificates as the component formats them.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "../../../fixtures/CertificateBuilder.h"
#include "TestPki.h"
#include "LxXCrypt/CertQueries.h"
#include "component/ComponentCodes.h"

namespace kora::component {
namespace {

using test::TestPki;

// "X509v3 Subject Key Identifier: \n    1E:02:..." -> "1E02..."
std::string keyIdFromOpenssl(const std::string& pem, const char* extension) {
    const auto text = test::openssl({"x509", "-noout", "-in", TestPki::get()->path(pem), "-ext", extension});
    if (!text) return "openssl failed";
    const auto start = text->find('\n');
    std::string hex;
    for (char c : text->substr(start + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    return hex;
}

class CertQueryExtension : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NE(TestPki::get(), nullptr) << "make-test-pki.sh failed"; }

    static CryptoHandlePtr fixture(const std::string& name) {
        return test::certificateHandle(TestPki::get()->read(name));
    }
};

TEST_F(CertQueryExtension, formatsEachSelectorOfTheFixtureCertificates) {
    const std::string signDirName = "/C=ZZ/O=Kora Test Agency/CN=Holder Directory Name";
    struct Case {
        const char* cert;
        int selector;
        std::string expected;
    };
    const Case cases[] = {
        {"sign.pem", 1, "http://pki.example.org/crl/root.crl"},
        {"sign.pem", 2, "2.16.886.1.100.0.1\nid-qt-cps\nhttps://pki.example.org/cps\n"},
        {"sign.pem", 3, "http://pki.example.org/aia/root.crt"},
        {"sign.pem", 6, "0\n0\n"},
        // path length 261 is the bytes 01 05, each printed with %X
        {"root.pem", 6, "1\n15\n"},
        {"sign.pem", 7, "192"},
        {"enc.pem", 7, "48"},
        {"root.pem", 7, "6"},
        {"sign.pem", 8,
         "Email=holder@example.org,DNS=holder.example.org,URI=https://example.org/holder,IP "
         "Address=192.0.2.10,"
         "DirName=" +
             signDirName},
        {"sign.pem", 9, "holder.example.org,https://example.org/holder,192.0.2.10," + signDirName},
        {"enc.pem", 9, "holder.example.org"},
        {"unlisted.pem", 10, std::string("\x04\x08MERCHANT", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " selector " + std::to_string(c.selector));
        const auto cert = fixture(c.cert);
        ASSERT_TRUE(cert);
        std::string text;
        EXPECT_EQ(LxXCrypt_CertGetExtension(cert.get(), c.selector, text), kOk);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(CertQueryExtension, keyIdentifiersMatchOpenssl) {
    const auto sign = fixture("sign.pem");
    std::string authority;
    std::string subject;
    ASSERT_EQ(LxXCrypt_CertGetExtension(sign.get(), 4, authority), kOk);
    ASSERT_EQ(LxXCrypt_CertGetExtension(sign.get(), 5, subject), kOk);
    EXPECT_EQ(authority, keyIdFromOpenssl("sign.pem", "authorityKeyIdentifier"));
    EXPECT_EQ(subject, keyIdFromOpenssl("sign.pem", "subjectKeyIdentifier"));
    EXPECT_EQ(authority, keyIdFromOpenssl("root.pem", "subjectKeyIdentifier"));
}

TEST_F(CertQueryExtension, failuresLeaveTheTextAndSayWhy) {
    test::CertificateBuilder broken;
    broken.rawExtension(NID_crl_distribution_points, std::string("\x30\x05\x02\x01", 4));
    const auto brokenCert = test::certificateHandle(broken.der());
    ASSERT_TRUE(brokenCert);
    struct Case {
        const char* cert; // nullptr: the certificate with the broken extension
        int selector;
        int expected;
    };
    const Case cases[] = {
        {"sign.pem", 0, kBadArgument}, {"sign.pem", 11, kBadArgument}, {"unlisted.pem", 1, kNotFound},
        {"sign.pem", 10, kNotFound},   {"root.pem", 4, kNotFound},     {"unlisted.pem", 8, kNotFound},
        {"ec.pem", 9, kBadEncoding}, // a single alternative name
        {nullptr, 1, kBadEncoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert ? c.cert : "broken") + " selector " + std::to_string(c.selector));
        const auto owned = c.cert ? fixture(c.cert) : nullptr;
        std::string text = "untouched";
        EXPECT_EQ(LxXCrypt_CertGetExtension(c.cert ? owned.get() : brokenCert.get(), c.selector, text),
                  c.expected);
        EXPECT_EQ(text, "untouched");
    }
}

TEST_F(CertQueryExtension, keyUsageKeepsTheSecondByteAboveTheFirst) {
    test::CertificateBuilder builder;
    builder.extension(NID_key_usage, "critical,keyAgreement,decipherOnly");
    const auto built = test::certificateHandle(builder.der());
    std::uint32_t usage = 0;
    ASSERT_EQ(LxXCrypt_CertGetKeyUsage(built.get(), usage), kOk);
    EXPECT_EQ(usage, 0x8008u);

    ASSERT_EQ(LxXCrypt_CertGetKeyUsage(fixture("sign.pem").get(), usage), kOk);
    EXPECT_EQ(usage, 0xC0u);

    test::CertificateBuilder without;
    usage = 7;
    EXPECT_EQ(LxXCrypt_CertGetKeyUsage(test::certificateHandle(without.der()).get(), usage), kNotFound);
    EXPECT_EQ(usage, 7u);
}

TEST_F(CertQueryExtension, unknownExtensionIsNamedByDottedTextOrRegisteredName) {
    const auto cert = fixture("unlisted.pem");
    for (const char* name : {"1.2.840.113635.100.6.32", "appleMerchantID"}) {
        std::string value;
        EXPECT_EQ(LxXCrypt_CertGetUnknownExtension(cert.get(), name, value), kOk) << name;
        EXPECT_EQ(value, std::string("\x04\x08MERCHANT", 10)) << name;
    }
    std::string value;
    EXPECT_EQ(LxXCrypt_CertGetUnknownExtension(cert.get(), "noSuchObjectName", value), kBadArgument);
}

TEST_F(CertQueryExtension, handleChecksComeFirst) {
    std::string text;
    EXPECT_EQ(LxXCrypt_CertGetExtension(nullptr, 1, text), kBadArgument);
    const auto cert = fixture("sign.pem");
    CryptoHandle wrongType = *cert;
    wrongType.type = HandleType::pkcs7;
    EXPECT_EQ(LxXCrypt_CertGetExtension(&wrongType, 1, text), kWrongHandleType);
    EXPECT_TRUE(text.empty());
}

} // namespace
} // namespace kora::component
