// A stored set is used as long as it is sound; anything wrong with either certificate
// makes a whole new set (logged with the reason).
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "TlsTestFiles.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra {
namespace {

using test::readText;

TEST(CredentialRenewal, soundSetMadeElsewhereIsUsedAsItIs) {
    test::TempFolder working;
    ASSERT_TRUE(test::makeSetWithOpenssl(working.path(), 100, 100));
    const CredentialFiles files = credentialFiles(working.path());
    const std::string authority = readText(files.authority);
    for (ServerKeyKind kind : {ServerKeyKind::ecdsaP384, ServerKeyKind::rsa4096}) {
        const auto credentials = loadOrCreateServerCredentials(working.path(), kind);
        ASSERT_TRUE(credentials.has_value());
        EXPECT_EQ(credentials->certificatePem, readText(files.certificate(kind)));
    }
    EXPECT_EQ(readText(files.authority), authority);
}

struct BrokenSet {
    const char* name;
    void (*breakIt)(const CredentialFiles& files);
    int ecdsaDays;
    const char* loggedReason;
};

void PrintTo(const BrokenSet& broken, std::ostream* out) {
    *out << broken.name;
}

void noChange(const CredentialFiles&) {}

const BrokenSet kBrokenSets[] = {
    {"damagedKey",
     [](const CredentialFiles& files) {
         const std::string key = readText(files.key(ServerKeyKind::ecdsaP384));
         test::writeText(files.key(ServerKeyKind::ecdsaP384), key.substr(0, key.size() / 2));
     },
     100, "ECDSA P-384: key does not parse; making a new set"},
    {"keyOfAnotherCertificate",
     [](const CredentialFiles& files) {
         test::openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out",
                        files.key(ServerKeyKind::ecdsaP384).string()});
     },
     100, "ECDSA P-384: key does not match the certificate; making a new set"},
    {"certificateOfAnotherAuthority",
     [](const CredentialFiles& files) {
         test::TempFolder other;
         test::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", (other / "k").string(), "-subj", "/CN=Test authority", "-days", "30",
                        "-out", files.authority.string()});
     },
     100, "ECDSA P-384: certificate does not verify against the authority"},
    {"certificateExpiringSoon", noChange, 20,
     "ECDSA P-384: certificate expires within 30 days; making a new set"},
    {"partnerCertificateBroken",
     [](const CredentialFiles& files) {
         test::writeText(files.certificate(ServerKeyKind::rsa4096), "garbage");
     },
     100, "RSA 4096: certificate does not parse; making a new set"},
};

class BrokenSetIsReplaced : public testing::TestWithParam<BrokenSet> {};

TEST_P(BrokenSetIsReplaced, loadMakesANewAuthorityAndBothCertificates) {
    const BrokenSet& broken = GetParam();
    test::TempFolder working;
    ASSERT_TRUE(test::makeSetWithOpenssl(working.path(), broken.ecdsaDays, 100));
    const CredentialFiles files = credentialFiles(working.path());
    broken.breakIt(files);
    const std::string oldRsaCertificate = readText(files.certificate(ServerKeyKind::rsa4096));
    test::LogCapture log;

    const auto credentials = loadOrCreateServerCredentials(working.path(), ServerKeyKind::ecdsaP384);

    ASSERT_TRUE(credentials.has_value());
    EXPECT_TRUE(log.contains(std::string("Server certificate: ") + broken.loggedReason)) << log.text();
    EXPECT_TRUE(log.contains("Server certificate: Created"));
    EXPECT_EQ(credentials->certificatePem, readText(files.certificate(ServerKeyKind::ecdsaP384)));
    EXPECT_NE(readText(files.authority).find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(readText(files.certificate(ServerKeyKind::rsa4096)), oldRsaCertificate);
    for (ServerKeyKind kind : {ServerKeyKind::ecdsaP384, ServerKeyKind::rsa4096})
        EXPECT_TRUE(test::opensslVerifiesServer(files.authority, files.certificate(kind)));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenSetIsReplaced, testing::ValuesIn(kBrokenSets),
                         [](const testing::TestParamInfo<BrokenSet>& param) { return param.param.name; });

} // namespace
} // namespace kora::veltra
