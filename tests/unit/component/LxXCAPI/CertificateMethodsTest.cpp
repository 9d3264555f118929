// The certificate methods as the COM object calls them: text in, decoded, one answer out.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TestPki.h"
#include "LxXCAPI/CertificateMethods.h"
#include "component/ComponentCodes.h"
#include "VeltraUtil/Base64.h"

namespace kora::component::methods {
namespace {

using test::TestPki;

// The suite stops at its first step if the fixture PKI could not be built. pem returns a fixture's
// armoured text.
class CertificateMethods : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NE(TestPki::get(), nullptr) << "make-test-pki.sh failed"; }
    static std::string pem(const char* name) { return TestPki::get()->read(name); }
};

using TextMethod = std::function<int(std::string_view, std::string&)>;

// Pairs a method with a label for failure messages. kTextMethods wraps each method with fixed
// extra arguments, so one loop can drive all of them through the same signature.
struct NamedMethod {
    const char* name;
    TextMethod call;
};

// Every method that reads one certificate and answers a text.
const NamedMethod kTextMethods[] = {
    {"CAPICertGetSerialNumber", [](auto c, auto& o) { return CAPICertGetSerialNumber(c, 0, o); }},
    {"CAPICertGetIssuer", [](auto c, auto& o) { return CAPICertGetIssuer(c, 0, o); }},
    {"CAPICertGetSubject", [](auto c, auto& o) { return CAPICertGetSubject(c, 0, o); }},
    {"CAPICertGetNotBefore", [](auto c, auto& o) { return CAPICertGetNotBefore(c, 0, o); }},
    {"CAPICertGetNotAfter", [](auto c, auto& o) { return CAPICertGetNotAfter(c, 0, o); }},
    {"CAPICertGetVersion", [](auto c, auto& o) { return CAPICertGetVersion(c, 0, o); }},
    {"CAPICertGetPublicKey", [](auto c, auto& o) { return CAPICertGetPublicKey(c, 0, o); }},
    {"GPKI_GetTailOfCitizenID", [](auto c, auto& o) { return GPKI_GetTailOfCitizenID(c, 0, o); }},
    {"GPKI_GetOrganizationID", [](auto c, auto& o) { return GPKI_GetOrganizationID(c, 0, o); }},
    {"GPKI_GetCardHolderRank", [](auto c, auto& o) { return GPKI_GetCardHolderRank(c, 0, o); }},
    {"GPKI_GetCertTypeOID", [](auto c, auto& o) { return GPKI_GetCertTypeOID(c, 0, o); }},
    {"GPKI_GetEntityOID", [](auto c, auto& o) { return GPKI_GetEntityOID(c, 0, o); }},
    {"GPKI_CertGetSubjectDirectoryAttrs",
     [](auto c, auto& o) { return GPKI_CertGetSubjectDirectoryAttrs(c, "2.16.886.1.100.2.51", 0, o); }},
    {"CryptCertGetSignatureAlgorithm",
     [](auto c, auto& o) { return CryptCertGetSignatureAlgorithm(c, 0, o); }},
    {"CryptCertGetExtension", [](auto c, auto& o) { return CryptCertGetExtension(c, 1, o); }},
};

// Every text method gets every bad input. Empty text gives kBadArgument. Any non-empty text that
// yields no certificate gives kCertificateDecodeFailed: bad base64 characters, base64 that decodes
// to something other than a certificate, or an armour with no END line. The result must stay
// untouched in each case.
TEST_F(CertificateMethods, badCertificateTextIsRefusedAndTheResultLeftAlone) {
    struct Case {
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"", kBadArgument},
        // the certificate coder reports every way of not decoding as its own code
        {"@@@@", kCertificateDecodeFailed},
        {"AAAAAAAA", kCertificateDecodeFailed},
        {"-----BEGIN CERTIFICATE-----\nAAAA\n", kCertificateDecodeFailed},
    };
    for (const auto& method : kTextMethods)
        for (const auto& c : cases) {
            std::string result = "untouched";
            EXPECT_EQ(method.call(c.text, result), c.expected) << method.name << " on '" << c.text << "'";
            EXPECT_EQ(result, "untouched") << method.name;
        }
}

// The PEM fixture and the bare base64 of the same DER must give identical, non-empty answers from
// every method, so armour is accepted or absent alike.
TEST_F(CertificateMethods, armouredAndBareBase64GiveTheSameAnswer) {
    const std::string armoured = pem("sign.pem");
    const auto der = TestPki::get()->read("sign.der");
    const std::string bare = base64Encode(der);
    for (const auto& method : kTextMethods) {
        std::string fromPem;
        std::string fromBare;
        EXPECT_EQ(method.call(armoured, fromPem), kOk) << method.name;
        EXPECT_EQ(method.call(bare, fromBare), kOk) << method.name;
        EXPECT_FALSE(fromPem.empty()) << method.name;
        EXPECT_EQ(fromPem, fromBare) << method.name;
    }
}

// Each getter reads its own attribute from enc.pem. The rank is expected as UTF-8 text.
TEST_F(CertificateMethods, gpkiAttributeGettersReadTheirOwnAttribute) {
    struct Case {
        const char* name;
        std::function<int(std::string_view, std::string&)> call;
        const char* expected;
    };
    const Case cases[] = {
        {"tail", [](auto c, auto& o) { return GPKI_GetTailOfCitizenID(c, 0, o); }, "6789"},
        {"organization", [](auto c, auto& o) { return GPKI_GetOrganizationID(c, 0, o); }, "A12345678"},
        {"rank", [](auto c, auto& o) { return GPKI_GetCardHolderRank(c, 0, o); }, "Secci\xC3\xB3n Chief"},
        {"type", [](auto c, auto& o) { return GPKI_GetCertTypeOID(c, 0, o); }, "2.16.886.1.100.3.1.1"},
        {"entity", [](auto c, auto& o) { return GPKI_GetEntityOID(c, 0, o); }, "2.16.886.1.100.4.2.7"},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(c.call(pem("enc.pem"), value), kOk) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
}

// A listed certificate gives its table code of 101, and an unlisted one gives 70. For ec.pem the
// call returns kNotFound and leaves the -1 sentinel unchanged.
TEST_F(CertificateMethods, certTypeIsTheTableCodeOrSeventy) {
    int type = 0;
    EXPECT_EQ(GPKI_GetCertType(pem("sign.pem"), 0, type), kOk);
    EXPECT_EQ(type, 101);
    EXPECT_EQ(GPKI_GetCertType(pem("unlisted.pem"), 0, type), kOk);
    EXPECT_EQ(type, 70);
    type = -1;
    EXPECT_EQ(GPKI_GetCertType(pem("ec.pem"), 0, type), kNotFound);
    EXPECT_EQ(type, -1);
}

// Bits from 0x010000 to 0x200000 each choose one subject attribute, and the lowest set bit wins.
// So 0x030000 gives the common name, and 0x380001 gives the unit even though bit 0x1 is also set.
// Bit 0x1 alone or 0x400000 alone gives kBadArgument. For a multi-valued unit, the first value is
// returned.
TEST_F(CertificateMethods, subjectFlagsPickOneAttributeLowestBitFirst) {
    struct Case {
        const char* cert;
        int flags;
        int expected;
        const char* value;
    };
    const Case cases[] = {
        {"sign.pem", 0x010000, kOk, "Test Holder"},         {"sign.pem", 0x030000, kOk, "Test Holder"},
        {"sign.pem", 0x020000, kOk, "holder@example.org"},  {"sign.pem", 0x040000, kOk, "Kora Test Agency"},
        {"sign.pem", 0x080000, kOk, "Signing Unit"},        {"sign.pem", 0x100000, kOk, "ZZ"},
        {"sign.pem", 0x200000, kOk, "0000000001"},          {"sign.pem", 0x380001, kOk, "Signing Unit"},
        {"unlisted.pem", 0x080000, kOk, "Unit A"}, // first of a multi-valued name
        {"ec.pem", 0x080000, kGeneralFailure, "untouched"}, {"sign.pem", 0x000001, kBadArgument, "untouched"},
        {"sign.pem", 0x400000, kBadArgument, "untouched"},
    };
    for (const auto& c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(CAPICertGetSubject(pem(c.cert), c.flags, value), c.expected)
            << c.cert << std::hex << c.flags;
        EXPECT_EQ(value, c.value) << c.cert << std::hex << c.flags;
    }
}

TEST_F(CertificateMethods, subjectDirectoryAttrsNeedsAnIdentifier) {
    std::string value = "untouched";
    // An empty identifier is refused with kBadArgument and the output is not touched.
    EXPECT_EQ(GPKI_CertGetSubjectDirectoryAttrs(pem("sign.pem"), "", 0, value), kBadArgument);
    EXPECT_EQ(value, "untouched");
}

// openssl signs with sha256 and keeps the content inside, in PEM. The check on the prefix makes
// sure the input really carries PKCS7 armour.
TEST_F(CertificateMethods, signatureAlgorithmOfAnArmouredSignedData) {
    const auto data = TestPki::get()->scratch("content.txt");
    test::writeFile(data, "content");
    const auto signedData = test::openssl(
        {"smime", "-sign", "-in", data.string(), "-signer", TestPki::get()->path("sign.pem"), "-inkey",
         TestPki::get()->path("sign.key"), "-md", "sha256", "-outform", "PEM", "-nodetach"});
    ASSERT_TRUE(signedData);
    ASSERT_EQ(signedData->rfind("-----BEGIN PKCS7-----", 0), 0u) << *signedData;

    std::string name;
    EXPECT_EQ(CryptSignatureGetAlgorithm(*signedData, 0, 0, name), kOk);
    EXPECT_EQ(name, "SHA256");
    // Reset after the success so the three failures below can be shown to leave the name
    // untouched. Index 1 is out of range because the data has only the one signer at index 0.
    name = "untouched";
    EXPECT_EQ(CryptSignatureGetAlgorithm(*signedData, 0, 1, name), kSignerIndexOutOfRange);
    EXPECT_EQ(CryptSignatureGetAlgorithm("", 0, 0, name), kBadArgument);
    EXPECT_EQ(CryptSignatureGetAlgorithm(pem("sign.pem"), 0, 0, name),
              kPkcs7DecodeFailed); // wrong armour label
    EXPECT_EQ(name, "untouched");
}

} // namespace
} // namespace kora::component::methods
