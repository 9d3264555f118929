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

InstallRun install(const std::filesystem::path& workingFolder,
                   int (*action)(const std::filesystem::path&, std::FILE*) = installCertificate) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    InstallRun run;
    run.exitCode = action(workingFolder, out);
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

TEST(InstallCertificate, firefoxProfilesGetItTooAndTheUninstallTakesItOutOfEveryDatabase) {
    if (!certutilInstalled()) GTEST_SKIP() << "certutil is not installed (libnss3-tools)";
    test::TempFolder working;
    test::TempFolder home;
    test::ScopedEnv homeFolder("HOME", home.path().string());
    const std::filesystem::path chromium = home / "nssdb";
    test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", chromium.string());
    const std::filesystem::path profile = home / ".mozilla" / "firefox" / "k7.default-release";
    const std::filesystem::path profileWithoutDatabase = home / ".mozilla" / "firefox" / "q2.fresh";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(profileWithoutDatabase);
    ASSERT_TRUE(platform::runAndCaptureOutput({"certutil", "-N", "--empty-password", "-d", "sql:" + profile.string()}));
    const auto holdsIt = [](const std::filesystem::path& database) {
        const auto listing = platform::runAndCaptureOutput({"certutil", "-L", "-d", "sql:" + database.string()});
        return listing && listing->find(kNickname) != std::string::npos;
    };

    const InstallRun installed = install(working.path());
    ASSERT_EQ(installed.exitCode, 0) << installed.printed;
    EXPECT_TRUE(holdsIt(chromium));
    EXPECT_TRUE(holdsIt(profile));
    EXPECT_NE(installed.printed.find("(Firefox reads it): " + profile.string()), std::string::npos)
        << installed.printed;
    EXPECT_FALSE(std::filesystem::exists(profileWithoutDatabase / "cert9.db")) << "a profile's database is never made";

    const InstallRun removed = install(working.path(), uninstallCertificate);
    ASSERT_EQ(removed.exitCode, 0) << removed.printed;
    EXPECT_FALSE(holdsIt(chromium));
    EXPECT_FALSE(holdsIt(profile));
    EXPECT_EQ(count(removed.printed, "Removed the local authority from "), 2u) << removed.printed;
    EXPECT_TRUE(std::filesystem::exists(credentialFiles(working.path()).authority)) << "the files stay";
    const InstallRun again = install(working.path(), uninstallCertificate);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.printed.find("in no NSS database"), std::string::npos) << again.printed;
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
