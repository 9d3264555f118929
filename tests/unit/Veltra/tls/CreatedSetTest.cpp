// A set the module makes on first start, checked with the openssl command line, and
// used again as it is on the next start.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "FileModes.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TlsTestFiles.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra {
namespace {

using test::openssl;
using test::readText;

struct Expected {
    ServerKeyKind kind;
    const char* keyText; // in `openssl x509 -text`
    const char* keyUsage;
};

constexpr Expected kKinds[] = {
    {ServerKeyKind::ecdsaP384, "NIST CURVE: P-384", "Digital Signature"},
    {ServerKeyKind::rsa4096, "Public-Key: (4096 bit)", "Digital Signature, Key Encipherment"},
};

std::string text(const std::optional<std::string>& output) {
    return output.value_or("openssl failed");
}

TEST(CreatedCredentialSet, firstStartMakesASetThatOpensslAcceptsAndTheNextStartUsesIt) {
    test::TempFolder working;
    test::LogCapture log;
    const test::UmaskScope permissive(0); // the modes must not depend on the umask
    const CredentialFiles files = credentialFiles(working.path());

    const auto first = loadOrCreateServerCredentials(working.path(), ServerKeyKind::ecdsaP384);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(log.contains("Server certificate: Created"));
    EXPECT_FALSE(log.contains("PRIVATE KEY"));

    // Files and modes: the two server keys are the only keys; the authority's is nowhere.
    EXPECT_EQ(test::permissionsOf(files.folder), 0700u);
    EXPECT_EQ(test::permissionsOf(files.authority), 0644u);
    std::set<std::filesystem::path> keyFiles;
    for (const auto& entry : std::filesystem::directory_iterator(files.folder))
        if (readText(entry.path()).find("PRIVATE KEY") != std::string::npos) keyFiles.insert(entry.path());
    EXPECT_EQ(keyFiles, (std::set{files.key(ServerKeyKind::ecdsaP384), files.key(ServerKeyKind::rsa4096)}));

    // The authority: CA for one level, signing certificates only, bound to this machine's names.
    const std::string authority =
        text(openssl({"x509", "-in", files.authority.string(), "-noout", "-subject", "-text"}));
    for (const char* piece :
         {"CN = KoraVeltra Local CA", "O = KoraVeltra", "Basic Constraints: critical", "CA:TRUE, pathlen:0",
          "Key Usage: critical", "Certificate Sign, CRL Sign", "Name Constraints: critical", "DNS:localhost",
          "IP:127.0.0.1/255.255.255.255", "IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF",
          "NIST CURVE: P-384", "ecdsa-with-SHA384", "Subject Key Identifier"})
        EXPECT_NE(authority.find(piece), std::string::npos) << piece << "\n" << authority;

    for (const Expected& expected : kKinds) {
        SCOPED_TRACE(files.certificate(expected.kind).string());
        const std::filesystem::path certificate = files.certificate(expected.kind);
        const std::filesystem::path key = files.key(expected.kind);
        EXPECT_EQ(test::permissionsOf(key), 0600u);
        EXPECT_EQ(test::permissionsOf(certificate), 0644u);
        EXPECT_TRUE(readText(key).starts_with("-----BEGIN PRIVATE KEY-----\n")); // PKCS#8, unencrypted
        EXPECT_TRUE(test::opensslVerifiesServer(files.authority, certificate));
        for (const char* address : {"127.0.0.1", "::1"})
            EXPECT_TRUE(openssl(
                {"verify", "-CAfile", files.authority.string(), "-verify_ip", address, certificate.string()}))
                << address;

        const std::string server = text(openssl({"x509", "-in", certificate.string(), "-noout", "-text"}));
        for (const char* piece :
             {"Subject: CN = localhost", "Signature Algorithm: ecdsa-with-SHA384", "CA:FALSE",
              "TLS Web Server Authentication",
              "DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1", "Authority Key Identifier",
              "Subject Key Identifier", expected.keyText, expected.keyUsage})
            EXPECT_NE(server.find(piece), std::string::npos) << piece << "\n" << server;
        EXPECT_EQ(openssl({"pkey", "-in", key.string(), "-pubout"}),
                  openssl({"x509", "-in", certificate.string(), "-noout", "-pubkey"}));
    }

    // The next start reads the same files: the TLS library gets them as C strings.
    const std::string authorityBefore = readText(files.authority);
    for (const Expected& expected : kKinds) {
        const auto again = loadOrCreateServerCredentials(working.path(), expected.kind);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->certificatePem, readText(files.certificate(expected.kind)));
        const std::string keyFile = readText(files.key(expected.kind));
        ASSERT_EQ(again->keyPem.size(), keyFile.size() + 1);
        EXPECT_TRUE(std::equal(keyFile.begin(), keyFile.end(), again->keyPem.begin()));
        EXPECT_EQ(again->keyPem.back(), '\0');
    }
    EXPECT_EQ(readText(files.authority), authorityBefore);
    EXPECT_EQ(first->certificatePem, readText(files.certificate(ServerKeyKind::ecdsaP384)));
}

} // namespace
} // namespace kora::veltra
