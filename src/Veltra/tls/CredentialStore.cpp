// The credential set in the working folder: made all at once (the authority's key lives
// only as long as it takes to issue both server certificates), checked on every load.
// A sound set is read without the set's lock: every file is replaced by renaming, and
// the check verifies the files against each other, so a set being replaced never passes
// as a mixture.
#include <chrono>
#include <string>

#include <sys/stat.h>

#include "AuthorityMaker.h"
#include "CredentialCheck.h"
#include "PemText.h"
#include "ServerCertificateMaker.h"
#include "ServerKeyKinds.h"
#include "Veltra/LocalCertificate.h"
#include "VeltraUtil/Log.h"
#include "platform/FileLock.h"
#include "platform/Files.h"

namespace kora::veltra {
namespace {

constexpr unsigned kPrivateFolderMode = 0700;
constexpr unsigned kKeyFileMode = 0600;
constexpr unsigned kCertificateFileMode = 0644;
// Making a set takes seconds (RSA 4096); a second process waits for the first one's set.
constexpr std::chrono::minutes kSetLockWait{2};
constexpr const char* kSetLockName = ".credentials.lock";

// The credentials folder exists, is a real folder (not a link) and only the user may enter it.
bool preparePrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (!platform::makePrivateFolder(folder, kPrivateFolderMode) || lstat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        logError("Server certificate: cannot use the folder ", folder.c_str());
        return false;
    }
    if ((info.st_mode & 07777) != kPrivateFolderMode && chmod(folder.c_str(), kPrivateFolderMode) != 0) {
        logError("Server certificate: cannot make the folder private ", folder.c_str());
        return false;
    }
    return true;
}

// Held while a process checks or makes the set, so two starts never mix their files.
std::optional<platform::FileLock> lockSet(const CredentialFiles& files) {
    auto lock = platform::FileLock::acquire(files.folder / kSetLockName, kSetLockWait);
    if (!lock)
        logWarning("Server certificate: the credentials lock is busy; going on without it in ",
                   files.folder.c_str());
    return lock;
}

bool writeServer(const CredentialFiles& files, ServerKeyKind kind, const tls::CertifiedKey& server) {
    const SecretBytes keyPem = tls::privateKeyPem(server.key.get());
    const std::string certificatePem = tls::certificatePem(server.certificate.get());
    if (keyPem.empty() || certificatePem.empty()) return false;
    const std::string_view keyText(reinterpret_cast<const char*>(keyPem.data()), keyPem.size());
    if (!platform::writeFileAtomically(files.key(kind), keyText, kKeyFileMode) ||
        !platform::writeFileAtomically(files.certificate(kind), certificatePem, kCertificateFileMode)) {
        logError("Server certificate: cannot write ", files.certificate(kind).c_str());
        return false;
    }
    return true;
}

bool writeAuthority(const CredentialFiles& files, X509* authority) {
    const std::string authorityPem = tls::certificatePem(authority);
    if (authorityPem.empty() ||
        !platform::writeFileAtomically(files.authority, authorityPem, kCertificateFileMode)) {
        logError("Server certificate: cannot write ", files.authority.c_str());
        return false;
    }
    return true;
}

// Issues one server certificate under the authority and stores it.
bool issueAndWrite(const CredentialFiles& files, const tls::CertifiedKey& authority, const tls::ServerKeyTraits& kind) {
    const tls::CertifiedKey server = tls::issueServerCertificate(authority, kind.kind);
    if (!server.certificate) {
        logError("Server certificate: could not be issued: ", kind.displayName);
        return false;
    }
    return writeServer(files, kind.kind, server);
}

// Makes and stores a new set; the caller holds the lock. The first kind is issued and
// stored first, then the authority, and `ready` gets that kind's credentials before the
// others are made (an RSA 4096 key takes seconds, an ECDSA one a millisecond). A set cut
// short lacks a partner, or holds one of the old authority: it fails its check and is
// made again.
bool makeSet(const CredentialFiles& files, ServerKeyKind first, const CredentialsReady& ready) {
    tls::CertifiedKey authority = tls::makeAuthority();
    if (!authority.certificate) {
        logError("Server certificate: ", "the local authority could not be made");
        return false;
    }
    if (!issueAndWrite(files, authority, tls::traitsOf(first)) || !writeAuthority(files, authority.certificate.get()))
        return false;
    logNormal("Server certificate: local authority ", files.authority.c_str());
    if (ready) {
        tls::StoredCredentials stored = tls::readStoredCredentials(files, first);
        if (!stored.credentials) {
            logError("Server certificate: the new set fails its check: ", stored.problem.c_str());
            return false;
        }
        ready(*stored.credentials);
    }
    for (const tls::ServerKeyTraits& other : tls::kServerKeyKinds)
        if (other.kind != first && !issueAndWrite(files, authority, other)) return false;
    authority.key.reset(); // never stored: nothing can be issued under this authority again
    logNormal("Server certificate: ", "Created");
    return true;
}

// The first problem of the stored set, checking the requested kind first; empty when
// the whole set is usable.
tls::StoredCredentials checkSet(const CredentialFiles& files, ServerKeyKind requested) {
    tls::StoredCredentials wanted = tls::readStoredCredentials(files, requested);
    if (!wanted.credentials) {
        wanted.problem = std::string(tls::traitsOf(requested).displayName) + ": " + wanted.problem;
        return wanted;
    }
    // A broken partner means a new authority for both, so the service never serves a
    // pair of certificates from two different authorities.
    for (const tls::ServerKeyTraits& other : tls::kServerKeyKinds) {
        if (other.kind == requested) continue;
        tls::StoredCredentials partner = tls::readStoredCredentials(files, other.kind);
        if (!partner.credentials) {
            partner.problem = std::string(other.displayName) + ": " + partner.problem;
            return partner;
        }
    }
    return wanted;
}

} // namespace

bool createCredentialSet(const std::filesystem::path& workingFolder) {
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        if (!preparePrivateFolder(files.folder)) return false;
        const auto lock = lockSet(files);
        return makeSet(files, tls::kServerKeyKinds[0].kind, {});
    } catch (...) {
        logError("Server certificate: ", "making the set failed");
        return false;
    }
}

CredentialSetOutcome ensureCredentialSet(const std::filesystem::path& workingFolder) {
    CredentialSetOutcome outcome;
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        if (!preparePrivateFolder(files.folder)) return outcome;
        const auto lock = lockSet(files);
        const tls::StoredCredentials stored = checkSet(files, tls::kServerKeyKinds[0].kind);
        if (stored.credentials) {
            outcome.sound = true;
            return outcome;
        }
        outcome.reason = stored.problem;
        // The authority being replaced, so that its trust can be taken back.
        outcome.replacedAuthorityPem = platform::readWholeFile(files.authority).value_or("");
        logNormal("Server certificate: ", (stored.problem + "; making a new set").c_str());
        outcome.made = makeSet(files, tls::kServerKeyKinds[0].kind, {});
        outcome.sound = outcome.made;
    } catch (...) {
        logError("Server certificate: ", "checking the set failed");
        outcome.sound = false;
    }
    return outcome;
}

std::optional<ServerCredentials> loadOrCreateServerCredentials(const std::filesystem::path& workingFolder,
                                                               ServerKeyKind kind, const CredentialsReady& ready) {
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        if (!preparePrivateFolder(files.folder)) return std::nullopt;
        tls::StoredCredentials stored = checkSet(files, kind);
        if (stored.credentials) return std::move(stored.credentials);

        auto lock = platform::FileLock::acquire(files.folder / kSetLockName, std::chrono::milliseconds(0));
        if (!lock) {
            // Another start is making a set and has stored this kind already: serve it
            // while the other one finishes the partner.
            stored = tls::readStoredCredentials(files, kind);
            if (stored.credentials) {
                logNormal("Server certificate: ", "the set is being completed by another start");
                return std::move(stored.credentials);
            }
            lock = lockSet(files);
        }
        stored = checkSet(files, kind);
        if (stored.credentials) return std::move(stored.credentials);

        const std::string reason = stored.problem + "; making a new set";
        if (stored.missing)
            logNormal("Server certificate: ", reason.c_str());
        else
            logWarning("Server certificate: ", reason.c_str());
        if (!makeSet(files, kind, ready)) return std::nullopt;

        stored = tls::readStoredCredentials(files, kind);
        if (!stored.credentials)
            logError("Server certificate: the new set fails its check: ", stored.problem.c_str());
        return std::move(stored.credentials);
    } catch (...) {
        logError("Server certificate: ", "loading the set failed");
        return std::nullopt;
    }
}

} // namespace kora::veltra
