// `--install-cert`: the set kept or made anew, and its authority in NSS databases under a
// private HOME, checked with NSS itself (certutil, vfychain).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "MissingTool.h"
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

// Adds a certificate to the database under the nickname, trusted for web sites.
void addToDatabase(const std::filesystem::path& database, const std::string& nickname,
                   const std::filesystem::path& certificate) {
    const std::string argument = "sql:" + database.string();
    if (!std::filesystem::exists(database / "cert9.db")) {
        std::filesystem::create_directories(database);
        ASSERT_TRUE(platform::runAndCaptureOutput({"certutil", "-N", "--empty-password", "-d", argument}));
    }
    ASSERT_TRUE(platform::runAndCaptureOutput({"certutil", "-A", "-n", nickname, "-t", "C,,", "-i",
                                               certificate.string(), "-d", argument}));
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

enum class SetBefore { none, sound, expiring, damaged };

// A set that passes is kept and trusted; a missing, expiring or damaged one is made anew
// and the authority it replaced leaves the database an earlier install put it in, while
// another authority of our name stays.
TEST(InstallCertificate, keepsASoundSetAndReplacesAnyOtherTakingTheOldAuthorityOut) {
    if (!certutilInstalled()) KV_SKIP_MISSING_TOOL("certutil is not installed (libnss3-tools)");
    const struct {
        SetBefore before;
        bool madeAnew;
    } cases[] = {
        {SetBefore::none, true}, {SetBefore::sound, false}, {SetBefore::expiring, true}, {SetBefore::damaged, true}};
    // Another program's authority of the same name, in the database before every install.
    test::TempFolder shared;
    const auto foreign = shared / "foreign.crt";
    ASSERT_TRUE(test::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                               "-keyout", (shared / "foreign.key").string(), "-subj",
                               "/O=KoraVeltra/CN=KoraVeltra Local CA", "-days", "30", "-out", foreign.string()}));
    for (const auto& [before, madeAnew] : cases) {
        SCOPED_TRACE(static_cast<int>(before));
        test::TempFolder working;
        test::TempFolder home;
        test::ScopedEnv homeFolder("HOME", home.path().string());
        const std::filesystem::path database = home / "nssdb";
        test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", database.string());
        const CredentialFiles files = credentialFiles(working.path());
        addToDatabase(database, kNickname, foreign);
        if (before != SetBefore::none) {
            ASSERT_TRUE(test::makeSetWithOpenssl(working.path(), before == SetBefore::expiring ? 10 : 400, 400));
            if (before == SetBefore::damaged) std::filesystem::remove(files.key(ServerKeyKind::rsa4096));
            // An earlier install trusted it.
            addToDatabase(database, test::installedNickname(files.authority), files.authority);
            test::writeText(files.folder / "trusted-in", database.string() + "\n");
        }
        const std::string oldAuthority = test::fingerprintHex(files.authority);

        const InstallRun run = install(working.path());
        ASSERT_EQ(run.exitCode, 0) << run.printed;

        const std::string authority = test::fingerprintHex(files.authority);
        EXPECT_EQ(authority != oldAuthority, madeAnew);
        EXPECT_NE(run.printed.find(madeAnew ? "Made new credentials" : "The existing credentials are sound and now trusted in " + database.string()),
                  std::string::npos)
            << run.printed;
        if (madeAnew) {
            EXPECT_NE(run.printed.find("the running service serves them from its next connection"), std::string::npos);
        }
        for (const ServerKeyKind kind : {ServerKeyKind::ecdsaP384, ServerKeyKind::rsa4096})
            EXPECT_TRUE(test::nssVerifiesServer(database, files.certificate(kind))) << run.printed;
        const std::vector<std::string> trusted = test::nssFingerprints(database);
        EXPECT_TRUE(contains(trusted, authority));
        EXPECT_TRUE(contains(trusted, test::fingerprintHex(foreign))) << "another authority of our name stays";
        if (madeAnew) {
            EXPECT_FALSE(contains(trusted, oldAuthority)) << "the replaced authority is gone";
        }
        EXPECT_EQ(trusted.size(), 2u);

        // The uninstall takes ours out, and only ours.
        const InstallRun removed = install(working.path(), uninstallCertificate);
        ASSERT_EQ(removed.exitCode, 0) << removed.printed;
        EXPECT_EQ(test::nssFingerprints(database), std::vector<std::string>{test::fingerprintHex(foreign)});
    }
}

// An entry an earlier install left under the plain name is ours when the name leads to
// our authority alone: a replaced authority's goes, as does the current one's at the
// uninstall; next to another certificate answering to that name it is left alone.
TEST(InstallCertificate, entriesOfEarlierInstallsUnderThePlainNameAreTakenOutWhenTheyAreOurs) {
    if (!certutilInstalled()) KV_SKIP_MISSING_TOOL("certutil is not installed (libnss3-tools)");
    test::TempFolder working;
    test::TempFolder home;
    test::ScopedEnv homeFolder("HOME", home.path().string());
    const std::filesystem::path database = home / "nssdb";
    test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", database.string());
    const CredentialFiles files = credentialFiles(working.path());
    ASSERT_TRUE(test::makeSetWithOpenssl(working.path(), 10, 400)); // expiring: replaced at the install
    const std::string replaced = test::fingerprintHex(files.authority);
    addToDatabase(database, kNickname, files.authority);

    const InstallRun installed = install(working.path());
    ASSERT_EQ(installed.exitCode, 0) << installed.printed;
    const std::string current = test::fingerprintHex(files.authority);
    EXPECT_EQ(test::nssFingerprints(database), std::vector<std::string>{current}) << installed.printed;

    // The current one under the plain name, as an earlier version would have left it.
    const InstallRun removed = install(working.path(), uninstallCertificate);
    ASSERT_EQ(removed.exitCode, 0) << removed.printed;
    addToDatabase(database, kNickname, files.authority);
    const InstallRun again = install(working.path(), uninstallCertificate);
    ASSERT_EQ(again.exitCode, 0) << again.printed;
    EXPECT_TRUE(test::nssFingerprints(database).empty()) << again.printed;
    EXPECT_NE(replaced, current);
}

// Every place a browser of a Linux user keeps certificates: the shared database (made
// when missing), the sandboxed Chromium and Chrome ones and the Firefox profiles of the
// Debian, snap and flatpak packages; a browser or profile never started gets no database,
// only the advice to start it once.
TEST(InstallCertificate, fillsEveryBrowserDatabaseAndMakesNoneForABrowserNotStarted) {
    if (!certutilInstalled()) KV_SKIP_MISSING_TOOL("certutil is not installed (libnss3-tools)");
    test::TempFolder working;
    test::TempFolder home;
    test::ScopedEnv homeFolder("HOME", home.path().string());
    test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", "");
    const std::filesystem::path shared = home / ".pki" / "nssdb";
    const std::vector<std::filesystem::path> started = {
        home / "snap" / "chromium" / "current" / ".pki" / "nssdb",
        home / ".var" / "app" / "org.chromium.Chromium" / ".pki" / "nssdb",
        home / ".mozilla" / "firefox" / "k7.default-release",
        home / "snap" / "firefox" / "common" / ".mozilla" / "firefox" / "s3.default",
        home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox" / "f1.default-release",
    };
    const std::vector<std::filesystem::path> notStarted = {
        home / ".var" / "app" / "com.google.Chrome" / ".pki" / "nssdb",
        home / ".mozilla" / "firefox" / "q2.fresh",
    };
    for (const auto& database : started) {
        std::filesystem::create_directories(database);
        ASSERT_TRUE(platform::runAndCaptureOutput({"certutil", "-N", "--empty-password", "-d", "sql:" + database.string()}));
    }
    std::filesystem::create_directories(home / ".var" / "app" / "com.google.Chrome");
    std::filesystem::create_directories(notStarted[1]);
    std::filesystem::create_directories(home / ".mozilla" / "firefox" / "Crash Reports");

    const InstallRun installed = install(working.path());
    ASSERT_EQ(installed.exitCode, 0) << installed.printed;
    const CredentialFiles files = credentialFiles(working.path());
    const std::string authority = test::fingerprintHex(files.authority);
    std::vector<std::filesystem::path> filled = started;
    filled.push_back(shared);
    for (const auto& database : filled) {
        EXPECT_EQ(test::nssFingerprints(database), std::vector<std::string>{authority}) << database;
        EXPECT_TRUE(test::nssVerifiesServer(database, files.certificate(ServerKeyKind::ecdsaP384))) << database;
        EXPECT_NE(installed.printed.find("reads: " + database.string() + "\n"), std::string::npos) << installed.printed;
    }
    for (const auto& folder : notStarted) {
        EXPECT_FALSE(std::filesystem::exists(folder / "cert9.db")) << "a browser's own database is never made";
        EXPECT_NE(installed.printed.find("no certificate database yet in " + folder.string() +
                                         " (it has not been started): start it once"),
                  std::string::npos)
            << installed.printed;
    }
    EXPECT_EQ(installed.printed.find("Crash Reports"), std::string::npos) << installed.printed;

    const InstallRun removed = install(working.path(), uninstallCertificate);
    ASSERT_EQ(removed.exitCode, 0) << removed.printed;
    for (const auto& database : filled) EXPECT_TRUE(test::nssFingerprints(database).empty()) << database;
    EXPECT_EQ(count(removed.printed, "Removed the local authority from "), filled.size()) << removed.printed;
    EXPECT_TRUE(std::filesystem::exists(files.authority)) << "the files stay";
    const InstallRun again = install(working.path(), uninstallCertificate);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.printed.find("in no NSS database"), std::string::npos) << again.printed;
}

// Without any Firefox profile, the ways an administrator or the person can still get
// Firefox to trust the authority.
TEST(InstallCertificate, withoutAFirefoxProfileSaysHowFirefoxCanTrustIt) {
    if (!certutilInstalled()) KV_SKIP_MISSING_TOOL("certutil is not installed (libnss3-tools)");
    test::TempFolder working;
    test::TempFolder home;
    test::ScopedEnv homeFolder("HOME", home.path().string());
    test::ScopedEnv databaseFolder("KORAVELTRA_NSSDB_DIR", (home / "nssdb").string());
    const std::string authority = (working / "tls" / "KoraVeltra-LocalCA.crt").string();
    ASSERT_TRUE(test::makeSetWithOpenssl(working.path(), 400, 400));

    const InstallRun installed = install(working.path());

    ASSERT_EQ(installed.exitCode, 0) << installed.printed;
    for (const std::string& piece : {std::string("Certificates.Install in /etc/firefox/policies/policies.json"),
                                     std::string("/etc/koraveltra/README"), "Import:\n  " + authority})
        EXPECT_NE(installed.printed.find(piece), std::string::npos) << piece << "\n" << installed.printed;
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
