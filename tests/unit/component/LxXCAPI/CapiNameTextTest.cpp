// Issuer and subject names as X.500 text.
#include <string>

#include <gtest/gtest.h>

#include "../../../fixtures/CertificateBuilder.h"
#include "TestPki.h"
#include "LxXCAPI/LxXCAPI.h"
#include "component/ComponentCodes.h"

namespace kora::component {
namespace {

using test::TestPki;

// Relative names are joined by CRLF with none after the last, in the order they are encoded.
// Attributes with no short label appear as OID. plus the dotted number, and the values of a
// multi-valued name are joined by " + ".
TEST(CapiNameText, fixtureNamesOneRelativeNamePerLineInEncodingOrder) {
    ASSERT_NE(TestPki::get(), nullptr) << "make-test-pki.sh failed";
    struct Case {
        const char* cert;
        bool issuer;
        const char* expected;
    };
    const Case cases[] = {
        {"sign.pem", true, "C=ZZ\r\nO=Kora Test Agency\r\nCN=Kora Test Root CA"},
        {"sign.pem", false,
         "C=ZZ\r\nO=Kora Test Agency\r\nOU=Signing Unit\r\nCN=Test Holder\r\nE=holder@example.org\r\n"
         "SERIALNUMBER=0000000001\r\nOID.2.5.4.12=Officer"},
        {"unlisted.pem", false, "C=ZZ\r\nO=Kora Test Agency\r\nOU=Unit A + OU=Unit B\r\nCN=Unlisted Holder"},
    };
    for (const auto& c : cases) {
        const auto cert = test::certificateHandle(TestPki::get()->read(c.cert));
        std::string text;
        EXPECT_EQ(c.issuer ? LxXCAPI_CertGetIssuerName(cert.get(), text)
                           : LxXCAPI_CertGetSubjectName(cert.get(), text),
                  kOk);
        EXPECT_EQ(text, c.expected) << c.cert;
    }
}

// The name is built in memory, not from a fixture, so the exact string types are known. The
// locality appears as OID.2.5.4.7, not as a short label.
TEST(CapiNameText, wideStringsBecomeUtf8AndNarrowOnesStayAsTheyAre) {
    const std::unique_ptr<X509_NAME, Free<X509_NAME_free>> name(X509_NAME_new());
    // "Zoë" as a BMPString (UTF-16BE)
    X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_BMPSTRING,
                               reinterpret_cast<const unsigned char*>("\0Z\0o\0\xEB"), 6, -1, 0);
    // Latin-1 bytes in a T61String pass through unconverted
    X509_NAME_add_entry_by_NID(name.get(), NID_localityName, V_ASN1_T61STRING,
                               reinterpret_cast<const unsigned char*>("M\xFCnster"), 7, -1, 0);
    EXPECT_EQ(capi::nameToText(name.get()), "CN=Zo\xC3\xAB\r\nOID.2.5.4.7=M\xFCnster");
}

// A name with no entries gives an empty string, not a stray CRLF.
TEST(CapiNameText, emptyNameIsEmptyText) {
    const std::unique_ptr<X509_NAME, Free<X509_NAME_free>> name(X509_NAME_new());
    EXPECT_EQ(capi::nameToText(name.get()), "");
}

} // namespace
} // namespace kora::component
