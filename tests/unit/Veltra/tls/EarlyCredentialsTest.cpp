// A new set hands over the requested certificate before its slow partner is made, and a
// start that finds another start completing a set serves the part already stored.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "TlsTestFiles.h"
#include "Veltra/LocalCertificate.h"
#include "platform/FileLock.h"

namespace kora::veltra {
namespace {

using test::readText;

TEST(EarlyCredentials, requestedKindIsHandedOverBeforeThePartnerIsMadeAndTheSetEndsWhole) {
    test::TempFolder working;
    const CredentialFiles files = credentialFiles(working.path());
    int calls = 0;
    bool partnerThereAtHandOver = true;
    std::string handedCertificate;
    const auto credentials = loadOrCreateServerCredentials(
        working.path(), ServerKeyKind::ecdsaP384, [&](const ServerCredentials& ready) {
            ++calls;
            partnerThereAtHandOver = std::filesystem::exists(files.key(ServerKeyKind::rsa4096));
            handedCertificate = ready.certificatePem;
            // What is handed over is already stored and vouched for by the stored authority.
            EXPECT_EQ(ready.certificatePem, readText(files.certificate(ServerKeyKind::ecdsaP384)));
            EXPECT_TRUE(test::opensslVerifiesServer(files.authority, files.certificate(ServerKeyKind::ecdsaP384)));
            EXPECT_EQ(ready.keyPem.back(), '\0');
        });
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(partnerThereAtHandOver);
    EXPECT_EQ(credentials->certificatePem, handedCertificate);
    for (ServerKeyKind kind : {ServerKeyKind::ecdsaP384, ServerKeyKind::rsa4096})
        EXPECT_TRUE(test::opensslVerifiesServer(files.authority, files.certificate(kind)));

    // A sound set is only read: nobody is told about credentials that were not made.
    calls = 0;
    ASSERT_TRUE(loadOrCreateServerCredentials(working.path(), ServerKeyKind::ecdsaP384,
                                              [&](const ServerCredentials&) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

// While another start holds the set's lock (it is making the partner), the stored
// requested kind is served at once; without a usable requested kind the start waits for
// the lock (here: it is free again and the set is made).
TEST(EarlyCredentials, setBeingCompletedElsewhereServesTheStoredKindWithoutWaiting) {
    test::TempFolder working;
    ASSERT_TRUE(test::makeSetWithOpenssl(working.path(), 100, 100));
    const CredentialFiles files = credentialFiles(working.path());
    std::filesystem::remove(files.key(ServerKeyKind::rsa4096));
    std::filesystem::remove(files.certificate(ServerKeyKind::rsa4096));
    const std::string authority = readText(files.authority);
    {
        const auto otherStart = platform::FileLock::acquire(files.folder / ".credentials.lock", std::chrono::seconds(1));
        ASSERT_TRUE(otherStart.has_value());
        test::LogCapture log;
        const auto served = loadOrCreateServerCredentials(working.path(), ServerKeyKind::ecdsaP384);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->certificatePem, readText(files.certificate(ServerKeyKind::ecdsaP384)));
        EXPECT_TRUE(log.contains("the set is being completed by another start"));
        EXPECT_EQ(readText(files.authority), authority);
    }
    // The lock free and the partner still missing: a broken set, made anew.
    test::LogCapture log;
    ASSERT_TRUE(loadOrCreateServerCredentials(working.path(), ServerKeyKind::ecdsaP384).has_value());
    EXPECT_TRUE(log.contains("RSA 4096: certificate missing; making a new set")) << log.text();
    EXPECT_NE(readText(files.authority), authority);
}

} // namespace
} // namespace kora::veltra
