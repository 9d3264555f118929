// GPKI subject directory attributes and the certificate-type table.
#include <string>

#include <gtest/gtest.h>

#include "../../../fixtures/CertificateBuilder.h"
#include "TestPki.h"
#include "LxXCrypt/CertQueries.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

using test::TestPki;

// The extension value as openssl asn1parse shows it: the hex dump after the identifier.
std::string directoryAttributesFromOpenssl(const std::string& der) {
    const auto dump = test::openssl({"asn1parse", "-inform", "DER", "-in", TestPki::get()->path(der)});
    if (!dump) return "openssl failed";
    const auto object = dump->find("Subject Directory Attributes");
    const auto marker = dump->find("[HEX DUMP]:", object);
    if (object == std::string::npos || marker == std::string::npos) return "no dump";
    const auto start = marker + 11;
    Bytes bytes;
    if (hexDecode(dump->substr(start, dump->find('\n', start) - start), bytes) != kOk) return "bad hex";
    return {bytes.begin(), bytes.end()};
}

class CertQueryDirectoryAttrs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NE(TestPki::get(), nullptr) << "make-test-pki.sh failed"; }
    static CryptoHandlePtr fixture(const std::string& name) {
        return test::certificateHandle(TestPki::get()->read(name));
    }
};

TEST_F(CertQueryDirectoryAttrs, answersEachValueTypeAsItsText) {
    struct Case {
        const char* oid;
        std::string expected;
    };
    const Case cases[] = {
        {"2.16.886.1.100.2.1", "2.16.886.1.100.3.1.1"},   // OBJECT IDENTIFIER as dotted text
        {"2.16.886.1.100.2.51", "6789"},                  // PrintableString
        {"gpkiOrganizationID", "A12345678"},              // named by the registered short name
        {"2.16.886.1.100.2.102", "2.16.886.1.100.4.2.7"}, //
        {"2.16.886.1.100.2.2", "Secci\xC3\xB3n Chief"},   // UTF8String bytes unchanged
        {"2.16.886.1.100.2.202", directoryAttributesFromOpenssl("sign.der")}, // INTEGER: whole extension
    };
    const auto cert = fixture("sign.pem");
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(LxXCrypt_CertGetSubjectDirectoryAttrs(cert.get(), c.oid, value), kOk) << c.oid;
        EXPECT_EQ(value, c.expected) << c.oid;
    }
}

TEST_F(CertQueryDirectoryAttrs, missingUnknownOrMalformedLeaveTheValue) {
    test::CertificateBuilder truncated;
    truncated.rawExtension(NID_subject_directory_attributes, std::string("\x30\x06\x30\x04\x06\x02\x2A", 7));
    const auto broken = test::certificateHandle(truncated.der());
    ASSERT_TRUE(broken);
    const auto enc = fixture("enc.pem");
    const auto ec = fixture("ec.pem");
    struct Case {
        const CryptoHandle* cert;
        const char* oid;
        int expected;
    };
    const Case cases[] = {
        {enc.get(), "2.16.886.1.100.2.202", kNotFound}, // extension present, attribute absent
        {ec.get(), "2.16.886.1.100.2.1", kNotFound},    // no extension
        {enc.get(), "noSuchObjectName", kBadArgument},
        {broken.get(), "2.16.886.1.100.2.1", kBadEncoding},
    };
    for (const auto& c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(LxXCrypt_CertGetSubjectDirectoryAttrs(c.cert, c.oid, value), c.expected) << c.oid;
        EXPECT_EQ(value, "untouched");
    }
}

TEST(GpkiCertType, exactIdentifierGivesItsCodeAnythingElseSeventy) {
    EXPECT_EQ(gpkiCertTypeCode("2.16.886.1.100.3.1.1"), 101);
    EXPECT_EQ(gpkiCertTypeCode("2.16.886.1.100.3.2.2.2.2"), 107);
    EXPECT_EQ(gpkiCertTypeCode("2.16.886.1.100.3.2.2.3"), 118);
    EXPECT_EQ(gpkiCertTypeCode("2.16.886.1.100.3.2.1"), kGpkiCertTypeUnlisted);  // prefix of 102
    EXPECT_EQ(gpkiCertTypeCode("2.16.886.1.100.3.1.11"), kGpkiCertTypeUnlisted); // 101 is its prefix
    EXPECT_EQ(gpkiCertTypeCode(""), kGpkiCertTypeUnlisted);
}

} // namespace
} // namespace kora::component
