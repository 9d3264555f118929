// `--install-cert`: a new credential set, and its authority in the user's NSS databases
// (Chromium's shared one, made when missing, and every Firefox profile's) through certutil
// (run without a shell). `--uninstall-cert` takes it out of every database it was put in.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "AuthorityMaker.h"
#include "ToolRun.h"
#include "Veltra/LocalCertificate.h"
#include "VeltraUtil/Log.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::veltra {
namespace {

constexpr int kInstallDone = 0;
constexpr int kInstallFailed = 1;
constexpr int kInstallNeedsCertutil = 2;
constexpr int kMaxOlderEntries = 16; // every earlier install left one entry of the nickname

// $KORAVELTRA_NSSDB_DIR, else ~/.pki/nssdb (the shared database Chromium reads).
std::filesystem::path nssDatabaseFolder() {
    if (const char* overridden = std::getenv("KORAVELTRA_NSSDB_DIR");
        overridden != nullptr && *overridden != '\0')
        return overridden;
    return std::filesystem::path(platform::homeDir()) / ".pki" / "nssdb";
}

void printToolFailure(std::FILE* out, const char* step, const tls::ToolResult& result) {
    std::fprintf(out, "certutil could not %s (exit code %d):\n%s\n", step, result.exitCode,
                 result.output.c_str());
    logError("Install certificate: certutil failed to ", step);
}

// Every Firefox profile of the user that has a certificate database (packaged and snap).
std::vector<std::filesystem::path> firefoxDatabases() {
    std::vector<std::filesystem::path> found;
    const std::filesystem::path home = platform::homeDir();
    for (const auto& root : {home / ".mozilla" / "firefox", home / "snap" / "firefox" / "common" / ".mozilla" / "firefox"}) {
        std::error_code error;
        for (std::filesystem::directory_iterator profile(root, error), end; !error && profile != end;
             profile.increment(error)) {
            if (platform::probeFile(profile->path() / "cert9.db") == platform::FilePresence::present)
                found.push_back(profile->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The databases the authority was put in, kept beside the credentials for the uninstall.
std::filesystem::path trustRecord(const CredentialFiles& files) { return files.folder / "trusted-in"; }

std::vector<std::filesystem::path> readTrustRecord(const CredentialFiles& files) {
    std::vector<std::filesystem::path> databases;
    std::ifstream in(trustRecord(files));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) databases.emplace_back(line);
    return databases;
}

// Removes every entry of the nickname (earlier installs each left one); how many went.
int removeEntries(const std::filesystem::path& certutil, const std::string& databaseArgument) {
    int removed = 0;
    while (removed < kMaxOlderEntries &&
           tls::runTool({certutil, "-D", "-n", tls::kAuthorityName, "-d", databaseArgument}).exitCode == 0)
        ++removed;
    return removed;
}

// Chromium's database is made when it is missing; a Firefox profile's is only used.
int addToNssDatabase(std::FILE* out, const std::filesystem::path& certutil, const CredentialFiles& files,
                     const std::filesystem::path& database, bool makeMissing, const char* reader) {
    const std::string databaseArgument = "sql:" + database.string();
    if (platform::probeFile(database / "cert9.db") != platform::FilePresence::present) {
        if (!makeMissing) return kInstallDone;
        if (!platform::makePrivateFolder(database)) {
            std::fprintf(out, "Could not make the NSS database folder %s\n", database.c_str());
            return kInstallFailed;
        }
        const tls::ToolResult made =
            tls::runTool({certutil, "-N", "--empty-password", "-d", databaseArgument});
        if (made.exitCode != 0) {
            printToolFailure(out, "make the NSS database", made);
            return kInstallFailed;
        }
    }
    removeEntries(certutil, databaseArgument);
    const tls::ToolResult added = tls::runTool({certutil, "-A", "-n", tls::kAuthorityName, "-t", "C,,", "-i",
                                                files.authority, "-d", databaseArgument});
    if (added.exitCode != 0) {
        printToolFailure(out, "add the local authority", added);
        return kInstallFailed;
    }
    std::fprintf(out, "Added it to %s (%s reads it): %s\n",
                 makeMissing ? ("the shared NSS database of " + platform::userName()).c_str() : "the NSS database",
                 reader, database.c_str());
    logNormal("Install certificate: added to the NSS database ", database.c_str());
    return kInstallDone;
}

int addToNssDatabases(std::FILE* out, const std::filesystem::path& certutil, const CredentialFiles& files) {
    std::vector<std::filesystem::path> trustedIn;
    int code = addToNssDatabase(out, certutil, files, nssDatabaseFolder(), true, "Chromium");
    if (code == kInstallDone) trustedIn.push_back(nssDatabaseFolder());
    for (const auto& profile : firefoxDatabases()) {
        const int added = addToNssDatabase(out, certutil, files, profile, false, "Firefox");
        if (added == kInstallDone) trustedIn.push_back(profile);
        else code = added;
    }
    // Databases of earlier installs stay recorded until an uninstall has cleared them.
    for (const auto& earlier : readTrustRecord(files))
        if (std::find(trustedIn.begin(), trustedIn.end(), earlier) == trustedIn.end()) trustedIn.push_back(earlier);
    std::string record;
    for (const auto& database : trustedIn) record += database.string() + "\n";
    if (!platform::writeFileAtomically(trustRecord(files), record, 0600))
        logWarning("Install certificate: the list of databases could not be written: ", trustRecord(files).c_str());
    return code;
}

} // namespace

int installCertificate(const std::filesystem::path& workingFolder, std::FILE* out) {
    if (out == nullptr) out = stdout;
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        if (!createCredentialSet(workingFolder)) {
            std::fprintf(
                out, "Could not make the local authority and server certificates in %s (the log says why).\n",
                files.folder.c_str());
            return kInstallFailed;
        }
        std::fprintf(out, "Made the local authority: %s\n", files.authority.c_str());
        std::fprintf(out, "Server certificates in %s\n", files.folder.c_str());

        const std::filesystem::path certutil = tls::findOnPath("certutil");
        if (certutil.empty()) {
            std::fprintf(
                out,
                "certutil is not installed, so the authority was not added to the browsers' NSS database.\n"
                "Install it with:  sudo apt-get install libnss3-tools\n"
                "then run the install again, or import the authority yourself: %s\n",
                files.authority.c_str());
            logWarning("Install certificate: ", "certutil is not installed");
            return kInstallNeedsCertutil;
        }
        return addToNssDatabases(out, certutil, files);
    } catch (...) {
        std::fprintf(out, "Installing the local certificate failed.\n");
        logError("Install certificate: ", "failed");
        return kInstallFailed;
    }
}

int uninstallCertificate(const std::filesystem::path& workingFolder, std::FILE* out) {
    if (out == nullptr) out = stdout;
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        const std::filesystem::path certutil = tls::findOnPath("certutil");
        if (certutil.empty()) {
            std::fprintf(out, "certutil is not installed, so nothing could be taken out of the NSS databases.\n"
                              "Install it with:  sudo apt-get install libnss3-tools\n");
            return kInstallNeedsCertutil;
        }
        // Where the installs put it, and the databases it is usually in.
        std::vector<std::filesystem::path> databases = readTrustRecord(files);
        databases.push_back(nssDatabaseFolder());
        for (const auto& profile : firefoxDatabases()) databases.push_back(profile);
        std::sort(databases.begin(), databases.end());
        databases.erase(std::unique(databases.begin(), databases.end()), databases.end());
        int removedAnywhere = 0;
        for (const auto& database : databases) {
            if (platform::probeFile(database / "cert9.db") != platform::FilePresence::present) continue;
            const int removed = removeEntries(certutil, "sql:" + database.string());
            if (removed == 0) continue;
            removedAnywhere += removed;
            std::fprintf(out, "Removed the local authority from %s\n", database.c_str());
            logNormal("Uninstall certificate: removed from the NSS database ", database.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove(trustRecord(files), ignored);
        if (removedAnywhere == 0) std::fprintf(out, "The local authority was in no NSS database.\n");
        return kInstallDone;
    } catch (...) {
        std::fprintf(out, "Removing the local certificate failed.\n");
        logError("Uninstall certificate: ", "failed");
        return kInstallFailed;
    }
}

} // namespace kora::veltra
