// `--install-cert`: a new credential set, and its authority in the user's NSS database
// through certutil (run without a shell).
#include <cstdio>
#include <cstdlib>
#include <string>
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

int addToNssDatabase(std::FILE* out, const std::filesystem::path& certutil, const CredentialFiles& files) {
    const std::filesystem::path database = nssDatabaseFolder();
    const std::string databaseArgument = "sql:" + database.string();
    if (platform::probeFile(database / "cert9.db") != platform::FilePresence::present) {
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
    // Entries of earlier installs go first; certutil fails once none is left.
    for (int i = 0; i < kMaxOlderEntries; ++i) {
        if (tls::runTool({certutil, "-D", "-n", tls::kAuthorityName, "-d", databaseArgument}).exitCode != 0)
            break;
    }
    const tls::ToolResult added = tls::runTool({certutil, "-A", "-n", tls::kAuthorityName, "-t", "C,,", "-i",
                                                files.authority, "-d", databaseArgument});
    if (added.exitCode != 0) {
        printToolFailure(out, "add the local authority", added);
        return kInstallFailed;
    }
    std::fprintf(out, "Added it to the shared NSS database of %s (Chromium reads it): %s\n",
                 platform::userName().c_str(), database.c_str());
    logNormal("Install certificate: added to the NSS database ", database.c_str());
    return kInstallDone;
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
        return addToNssDatabase(out, certutil, files);
    } catch (...) {
        std::fprintf(out, "Installing the local certificate failed.\n");
        logError("Install certificate: ", "failed");
        return kInstallFailed;
    }
}

} // namespace kora::veltra
