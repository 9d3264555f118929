// `--install-cert`: a new set and its authority in an NSS database (a temporary one,
// through KORAVELTRA_NSSDB_DIR), checked with certutil itself.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "FileModes.h"
#include "TempFolder.h"
#include "TlsTestFiles.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra {
namespace {

using test::readText;

constexpr const char* kNickname = "KoraVeltra Local CA";

// What installCertificate printed, and its exit code.
struct InstallRun {
    int exitCode = -1;
    std::string printed;
};

InstallRun install(const std::filesystem::path& workingFolder) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    InstallRun run;
    run.exitCode = installCertificate(workingFolder, out);
    std::fclose(out);
    run.printed.assign(buffer, size);
    std::free(buffer);
    return run;
}

bool certutilInstalled() {
    return platform::runAndCaptureOutput({"sh", "-c", "command -v certutil"}).has_value();
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t found = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++found;
    return found;
}

TEST(InstallCertificate, addsTheAuthorityAndReplacesTheEntryOfAnEarlierInstall) {
    if (!certutilInstalled()) GTEST_SKIP() << "certutil is not installed (libnss3-tools)";
    test::TempFolder working;
    test::TempFolder home;
    const std::filesystem::path database = home / "nssdb";
    test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", database.string());
    const CredentialFiles files = credentialFiles(working.path());

    const InstallRun first = install(working.path());
    ASSERT_EQ(first.exitCode, 0) << first.printed;
    EXPECT_EQ(test::permissionsOf(database), 0700u);
    const std::string firstAuthority = readText(files.authority);
    const InstallRun second = install(working.path());
    ASSERT_EQ(second.exitCode, 0) << second.printed;
    EXPECT_NE(readText(files.authority), firstAuthority); // always a new authority

    for (const std::string& line : {"Made the local authority: " + files.authority.string() + "\n",
                                    "Server certificates in " + files.folder.string() + "\n",
                                    "(Chromium reads it): " + database.string() + "\n"})
        EXPECT_NE(second.printed.find(line), std::string::npos) << line << "\n" << second.printed;

    const std::string databaseArgument = "sql:" + database.string();
    const auto listing = platform::runAndCaptureOutput({"certutil", "-L", "-d", databaseArgument});
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(count(*listing, kNickname), 1u) << *listing;
    EXPECT_NE(listing->find("C,,"), std::string::npos) << *listing;

    // The entry is the authority of the second install, the one the server certificates trust.
    const auto stored =
        platform::runAndCaptureOutput({"certutil", "-L", "-n", kNickname, "-a", "-d", databaseArgument});
    ASSERT_TRUE(stored.has_value());
    test::writeText(home / "stored.crt", *stored);
    EXPECT_EQ(test::sha256Fingerprint(home / "stored.crt"), test::sha256Fingerprint(files.authority));
    EXPECT_TRUE(test::opensslVerifiesServer(home / "stored.crt", files.certificate(ServerKeyKind::rsa4096)));
}

TEST(InstallCertificate, withoutCertutilSaysHowToGetItAndWhereTheAuthorityIs) {
    test::TempFolder working;
    test::TempFolder emptyPath;
    test::ScopedEnv path("PATH", emptyPath.path().string());
    test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", (emptyPath / "nssdb").string());

    const InstallRun run = install(working.path());

    EXPECT_EQ(run.exitCode, 2); // the set is made, certutil is missing
    const CredentialFiles files = credentialFiles(working.path());
    EXPECT_NE(run.printed.find("apt-get install libnss3-tools"), std::string::npos) << run.printed;
    EXPECT_NE(run.printed.find(files.authority.string()), std::string::npos) << run.printed;
    EXPECT_TRUE(std::filesystem::exists(files.authority));
    EXPECT_FALSE(std::filesystem::exists(emptyPath / "nssdb"));
}

} // namespace
} // namespace kora::veltra
