// `--install-cert`: the credential set (kept when sound, else made anew), and its
// authority in the user's NSS databases (Chromium's shared one, made when missing, the
// snap's and flatpak's, and every Firefox profile's) through certutil (run without a
// shell). An authority the new set replaced is taken out of every database it was put
// in. `--uninstall-cert` takes the current one out of every database.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Veltra/LocalCertificate.h"
#include "VeltraUtil/Log.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Spawn.h"

namespace kora::veltra {
namespace {

namespace fs = std::filesystem;

// The exit codes of both commands: 0 done, 1 failed, 2 certutil is not installed.
constexpr int kInstallDone = 0;
constexpr int kInstallFailed = 1;
constexpr int kInstallNeedsCertutil = 2;
// Each successful certutil -D takes out one entry of the nickname, so the removal loop runs until
// certutil fails; this cap also stops it if certutil keeps reporting success.
constexpr int kMaxEntries = 16; // bounds the removal loop of one nickname

// A printf format whose %s gets the authority's certificate path.
constexpr const char* kFirefoxHelp =
    "Firefox can also be told to trust the authority without a profile: an administrator can deploy the\n"
    "enterprise policy Certificates.Install in /etc/firefox/policies/policies.json (see /etc/koraveltra/README),\n"
    "or import it by hand: Settings, Privacy & Security, Certificates, View Certificates, Authorities, Import:\n"
    "  %s\n";

// Prints the step, certutil's exit code and everything it printed to the user's stream, and writes
// a shorter line to the log.
void printToolFailure(std::FILE* out, const char* step, const platform::ProgramRun& result) {
    std::fprintf(out, "certutil could not %s (exit code %d):\n%s\n", step, result.exitCode,
                 result.output.c_str());
    logError("Install certificate: certutil failed to ", step);
}

// The databases the authority was put in, kept beside the credentials for the uninstall
// and for taking a replaced authority out again.
fs::path trustRecord(const CredentialFiles& files) { return files.folder / "trusted-in"; }

// A missing or unreadable record yields an empty list, because getline fails at once; blank lines
// are skipped.
std::vector<fs::path> readTrustRecord(const CredentialFiles& files) {
    std::vector<fs::path> databases;
    std::ifstream in(trustRecord(files));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) databases.emplace_back(line);
    return databases;
}

// One path per line, written by renaming and readable only by the user; a failed write is only a
// warning and does not change the install's result.
void writeTrustRecord(const CredentialFiles& files, const std::vector<fs::path>& databases) {
    std::string record;
    for (const auto& database : databases) record += database.string() + "\n";
    if (!platform::writeFileAtomically(trustRecord(files), record, 0600))
        logWarning("Install certificate: the list of databases could not be written: ", trustRecord(files).c_str());
}

// Removes the entries of one of our authorities (its nickname carries its fingerprint, so
// another certificate of the same name stays); how many went.
int removeAuthority(const fs::path& certutil, const fs::path& database, const std::string& nickname) {
    // An empty nickname (the authority did not parse) or a folder without a database runs no
    // certutil and counts 0.
    if (nickname.empty() || !hasNssDatabase(database)) return 0;
    int removed = 0;
    // Exit code 0 means one entry went; with two entries of the nickname, two runs succeed, the
    // third fails, and 2 is returned.
    while (removed < kMaxEntries &&
           platform::runAndCaptureAll({certutil, "-D", "-n", nickname, "-d", "sql:" + database.string()}).exitCode == 0)
        ++removed;
    return removed;
}

// The SHA-256 fingerprints of the certificates certutil lists for the nickname.
std::vector<std::string> fingerprintsOf(const fs::path& certutil, const fs::path& database, const std::string& nickname) {
    std::vector<std::string> found;
    // -a asks certutil for PEM text; a nonzero exit, as when no entry has the nickname, gives an
    // empty list.
    const platform::ProgramRun listed = platform::runAndCaptureAll({certutil, "-L", "-d", "sql:" + database.string(), "-n", nickname, "-a"});
    if (listed.exitCode != 0) return found;
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    // Each search resumes one character after the last BEGIN marker, and the matching END marker
    // is searched from that BEGIN.
    for (auto begin = listed.output.find("-----BEGIN CERTIFICATE-----"); begin != std::string::npos;
         begin = listed.output.find("-----BEGIN CERTIFICATE-----", begin + 1)) {
        const auto end = listed.output.find(kEnd, begin);
        // A block without an END marker stops the scan; the blocks before it are kept.
        if (end == std::string::npos) break;
        // The block runs from BEGIN through the whole END marker: a BEGIN at 0 and an END at 1000
        // give 1000 plus the marker's 25 characters, 1025 in all.
        found.push_back(sha256Fingerprint(std::string_view(listed.output).substr(begin, end + kEnd.size() - begin)));
    }
    return found;
}

// Earlier installs named the entry "KoraVeltra Local CA" alone. When that name leads to
// this authority and to nothing else, the entry gets the fingerprint nickname, so that it
// can be taken out exactly; when another certificate answers to the name too, it is left.
void adoptEarlierEntry(const fs::path& certutil, const fs::path& database, const std::string& authorityPem) {
    const std::string nickname = authorityNickname(authorityPem);
    if (nickname.empty() || !hasNssDatabase(database)) return;
    const std::vector<std::string> named = fingerprintsOf(certutil, database, kAuthorityName);
    // Zero certificates or two or more under the plain name, or one that is another authority,
    // leave the entry as it is.
    if (named.size() != 1 || named.front() != sha256Fingerprint(authorityPem)) return;
    if (platform::runAndCaptureAll({certutil, "--rename", "-n", kAuthorityName, "--new-n", nickname, "-d",
                      "sql:" + database.string()})
            .exitCode == 0)
        logNormal("Install certificate: the entry of an earlier install renamed in ", database.c_str());
}

// Chromium's shared database is made when it is missing; every other one is only used.
int addToNssDatabase(std::FILE* out, const fs::path& certutil, const CredentialFiles& files,
                     const BrowserDatabase& database, const std::string& nickname) {
    // The sql: prefix tells certutil to open the SQLite form of the NSS database.
    const std::string databaseArgument = "sql:" + database.folder.string();
    // A folder without a database gets a private folder and a new database without a password
    // before anything is added.
    if (!hasNssDatabase(database.folder)) {
        if (!platform::makePrivateFolder(database.folder)) {
            std::fprintf(out, "Could not make the NSS database folder %s\n", database.folder.c_str());
            return kInstallFailed;
        }
        const platform::ProgramRun made = platform::runAndCaptureAll({certutil, "-N", "--empty-password", "-d", databaseArgument});
        if (made.exitCode != 0) {
            printToolFailure(out, "make the NSS database", made);
            return kInstallFailed;
        }
    }
    // The authority is read again for each database; if it cannot be read, the text is empty and
    // adoptEarlierEntry returns at once.
    const std::string authorityPem = platform::readWholeFile(files.authority).value_or("");
    // Renaming before adding turns a plain-named entry of this same authority into the fingerprint
    // nickname, so the add does not leave a second entry beside it under the old name.
    adoptEarlierEntry(certutil, database.folder, authorityPem);
    const platform::ProgramRun added =
        platform::runAndCaptureAll({certutil, "-A", "-n", nickname, "-t", "C,,", "-i", files.authority, "-d", databaseArgument});
    if (added.exitCode != 0) {
        printToolFailure(out, "add the local authority", added);
        return kInstallFailed;
    }
    std::fprintf(out, "Added it to the NSS database %s reads: %s\n", database.reader.c_str(), database.folder.c_str());
    logNormal("Install certificate: added to the NSS database ", database.folder.c_str());
    return kInstallDone;
}

// Lists each browser place that exists but has no database yet, with the steps to create one.
void printNotStarted(std::FILE* out, const BrowserPlaces& places) {
    for (const auto& place : places.notStarted)
        std::fprintf(out,
                     "%s has no certificate database yet in %s (it has not been started): start it once, close "
                     "it, then run KoraVeltra --install-cert again\n",
                     place.reader.c_str(), place.folder.c_str());
}

// Joins with ", ": {a, b} gives "a, b", and an empty list gives an empty string.
std::string joined(const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& folder : folders) text += (text.empty() ? "" : ", ") + folder.string();
    return text;
}

// Adds the current authority to every database found, tells the user about places still without a
// database, removes a replaced authority, and updates the trust record.
int trustInBrowsers(std::FILE* out, const fs::path& certutil, const CredentialFiles& files,
                    const CredentialSetOutcome& outcome) {
    const std::string authorityPem = platform::readWholeFile(files.authority).value_or("");
    const std::string nickname = authorityNickname(authorityPem);
    // An authority that does not parse stops the install before any database is touched.
    if (nickname.empty()) {
        std::fprintf(out, "The local authority %s cannot be read.\n", files.authority.c_str());
        return kInstallFailed;
    }
    const BrowserPlaces places = browserPlaces();
    std::vector<fs::path> trustedIn;
    int code = kInstallDone;
    bool firefoxFilled = false;
    for (const auto& database : places.databases) {
        const int added = addToNssDatabase(out, certutil, files, database, nickname);
        // A failed database does not stop the others; its code is kept, so the function returns
        // the code of the last failure, or done if none failed.
        if (added != kInstallDone) {
            code = added;
            continue;
        }
        trustedIn.push_back(database.folder);
        // Set when any database whose reader's name starts with "Firefox" got the authority;
        // otherwise the help on importing it by hand is printed.
        firefoxFilled |= database.reader.starts_with("Firefox");
    }
    printNotStarted(out, places);
    if (!firefoxFilled) std::fprintf(out, kFirefoxHelp, files.authority.c_str());

    // The replaced authority out of every database it was put in, and of those found now.
    std::vector<fs::path> earlier = readTrustRecord(files);
    // The nickname is empty when no earlier authority text was kept, as when the set was sound; an
    // equal nickname means the same authority, which was just added and must stay.
    const std::string replaced = authorityNickname(outcome.replacedAuthorityPem);
    if (!replaced.empty() && replaced != nickname) {
        // The recorded databases and those found now are merged, sorted and made unique, so each
        // one is visited once.
        std::vector<fs::path> everywhere = earlier;
        for (const auto& database : places.databases) everywhere.push_back(database.folder);
        std::sort(everywhere.begin(), everywhere.end());
        everywhere.erase(std::unique(everywhere.begin(), everywhere.end()), everywhere.end());
        for (const auto& database : everywhere) {
            // A plain-named entry of the replaced authority is first given its fingerprint
            // nickname, so that the removal below finds it as well.
            adoptEarlierEntry(certutil, database, outcome.replacedAuthorityPem);
            if (removeAuthority(certutil, database, replaced) != 0) {
                std::fprintf(out, "Removed the replaced authority from %s\n", database.c_str());
                logNormal("Install certificate: removed the replaced authority from ", database.c_str());
            }
        }
    }
    // Databases of earlier installs stay recorded until an uninstall has cleared them.
    std::vector<fs::path> record = trustedIn;
    // Databases recorded earlier but not filled this time are kept in the record, so that a later
    // uninstall still visits them.
    for (const auto& database : earlier)
        if (std::find(record.begin(), record.end(), database) == record.end()) record.push_back(database);
    writeTrustRecord(files, record);

    // Made is true only when the check failed and a new set was created, so the reason shown is
    // the first problem found in the old set.
    if (outcome.made)
        std::fprintf(out,
                     "Made new credentials (%s) in %s; the running service serves them from its next connection.\n"
                     "The new authority is trusted in %s\n",
                     outcome.reason.c_str(), files.folder.c_str(), joined(trustedIn).c_str());
    else
        std::fprintf(out, "The existing credentials are sound and now trusted in %s\n", joined(trustedIn).c_str());
    return code;
}

} // namespace

// The credential set is checked or made before certutil is looked up, so the credentials exist
// even when the browsers cannot be given the authority.
int installCertificate(const fs::path& workingFolder, std::FILE* out) {
    // A null stream sends all messages to standard output.
    if (out == nullptr) out = stdout;
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        const CredentialSetOutcome outcome = ensureCredentialSet(workingFolder);
        // A set that was neither sound nor made successfully ends the install with code 1; the log
        // holds the reason.
        if (!outcome.sound) {
            std::fprintf(
                out, "Could not make the local authority and server certificates in %s (the log says why).\n",
                files.folder.c_str());
            return kInstallFailed;
        }
        std::fprintf(out, "%s the local authority: %s\n", outcome.made ? "Made" : "Kept", files.authority.c_str());
        std::fprintf(out, "Server certificates in %s\n", files.folder.c_str());

        const fs::path certutil = platform::findOnPath("certutil");
        if (certutil.empty()) {
            std::fprintf(
                out,
                "certutil is not installed, so the authority was not added to the browsers' NSS database.\n"
                "Install it with:  sudo apt-get install libnss3-tools\n"
                "then run the install again, or import the authority yourself: %s\n",
                files.authority.c_str());
            logWarning("Install certificate: ", "certutil is not installed");
            // Code 2 tells the caller the set is in place and only the certutil step is missing.
            return kInstallNeedsCertutil;
        }
        return trustInBrowsers(out, certutil, files, outcome);
    } catch (...) {
        std::fprintf(out, "Installing the local certificate failed.\n");
        logError("Install certificate: ", "failed");
        return kInstallFailed;
    }
}

// Takes the current authority out of every recorded or known database, then deletes the trust
// record; the credential files themselves are left.
int uninstallCertificate(const fs::path& workingFolder, std::FILE* out) {
    if (out == nullptr) out = stdout;
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        const fs::path certutil = platform::findOnPath("certutil");
        // Without certutil nothing is removed, and the trust record stays for a later run.
        if (certutil.empty()) {
            std::fprintf(out, "certutil is not installed, so nothing could be taken out of the NSS databases.\n"
                              "Install it with:  sudo apt-get install libnss3-tools\n");
            return kInstallNeedsCertutil;
        }
        const std::string authorityPem = platform::readWholeFile(files.authority).value_or("");
        // If the authority cannot be read, the nickname is empty and no database has anything
        // removed.
        const std::string nickname = authorityNickname(authorityPem);
        // Where the installs put it, and the databases it is usually in.
        std::vector<fs::path> databases = readTrustRecord(files);
        // Recorded and currently found databases are merged and made unique, as in the install.
        for (const auto& database : browserPlaces().databases) databases.push_back(database.folder);
        std::sort(databases.begin(), databases.end());
        databases.erase(std::unique(databases.begin(), databases.end()), databases.end());
        int removedAnywhere = 0;
        for (const auto& database : databases) {
            // Renaming first lets a plain-named entry of this authority, left by an earlier
            // install, be removed under the fingerprint nickname.
            adoptEarlierEntry(certutil, database, authorityPem);
            const int removed = removeAuthority(certutil, database, nickname);
            if (removed == 0) continue;
            removedAnywhere += removed;
            std::fprintf(out, "Removed the local authority from %s\n", database.c_str());
            logNormal("Uninstall certificate: removed from the NSS database ", database.c_str());
        }
        // The record is removed whatever was taken out; the error code is ignored, so a record
        // that is already gone is no failure.
        std::error_code ignored;
        fs::remove(trustRecord(files), ignored);
        // Finding the authority in no database still counts as done.
        if (removedAnywhere == 0) std::fprintf(out, "The local authority was in no NSS database.\n");
        return kInstallDone;
    } catch (...) {
        std::fprintf(out, "Removing the local certificate failed.\n");
        logError("Uninstall certificate: ", "failed");
        return kInstallFailed;
    }
}

} // namespace kora::veltra
