// The credential set in the working folder: made all at once (the authority's key lives
// only as long as it takes to issue both server certificates), checked on every load.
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
    auto lock = platform::FileLock::acquire(files.folder / ".credentials.lock", kSetLockWait);
    if (!lock)
        logWarning("Server certificate: the credentials lock is busy; going on without it in ",
                   files.folder.c_str());
    return lock;
}

bool writeSet(const CredentialFiles& files,
              const tls::CertifiedKey (&servers)[std::size(tls::kServerKeyKinds)], X509* authority) {
    for (std::size_t i = 0; i < std::size(tls::kServerKeyKinds); ++i) {
        const ServerKeyKind kind = tls::kServerKeyKinds[i].kind;
        const SecretBytes keyPem = tls::privateKeyPem(servers[i].key.get());
        const std::string certificatePem = tls::certificatePem(servers[i].certificate.get());
        if (keyPem.empty() || certificatePem.empty()) return false;
        const std::string_view keyText(reinterpret_cast<const char*>(keyPem.data()), keyPem.size());
        if (!platform::writeFileAtomically(files.key(kind), keyText, kKeyFileMode) ||
            !platform::writeFileAtomically(files.certificate(kind), certificatePem, kCertificateFileMode)) {
            logError("Server certificate: cannot write ", files.certificate(kind).c_str());
            return false;
        }
    }
    // The authority goes last: a set cut short by a crash fails its check and is made again.
    const std::string authorityPem = tls::certificatePem(authority);
    if (authorityPem.empty() ||
        !platform::writeFileAtomically(files.authority, authorityPem, kCertificateFileMode)) {
        logError("Server certificate: cannot write ", files.authority.c_str());
        return false;
    }
    return true;
}

// Makes and stores a new set; the caller holds the lock.
bool makeSet(const CredentialFiles& files) {
    tls::CertifiedKey authority = tls::makeAuthority();
    if (!authority.certificate) {
        logError("Server certificate: ", "the local authority could not be made");
        return false;
    }
    tls::CertifiedKey servers[std::size(tls::kServerKeyKinds)];
    for (std::size_t i = 0; i < std::size(tls::kServerKeyKinds); ++i) {
        servers[i] = tls::issueServerCertificate(authority, tls::kServerKeyKinds[i].kind);
        if (!servers[i].certificate) {
            logError("Server certificate: could not be issued: ", tls::kServerKeyKinds[i].displayName);
            return false;
        }
    }
    authority.key.reset(); // never stored: nothing can be issued under this authority again
    if (!writeSet(files, servers, authority.certificate.get())) return false;
    logNormal("Server certificate: ", "Created");
    logNormal("Server certificate: local authority ", files.authority.c_str());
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
        return makeSet(files);
    } catch (...) {
        logError("Server certificate: ", "making the set failed");
        return false;
    }
}

std::optional<ServerCredentials> loadOrCreateServerCredentials(const std::filesystem::path& workingFolder,
                                                               ServerKeyKind kind) {
    try {
        const CredentialFiles files = credentialFiles(workingFolder);
        if (!preparePrivateFolder(files.folder)) return std::nullopt;
        const auto lock = lockSet(files);
        tls::StoredCredentials stored = checkSet(files, kind);
        if (stored.credentials) return std::move(stored.credentials);

        const std::string reason = stored.problem + "; making a new set";
        if (stored.missing)
            logNormal("Server certificate: ", reason.c_str());
        else
            logWarning("Server certificate: ", reason.c_str());
        if (!makeSet(files)) return std::nullopt;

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
