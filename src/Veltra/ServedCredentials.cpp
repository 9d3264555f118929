// The credentials a handshake gets. At each handshake the server certificate file and the
// authority file are looked at (one stat each); when either has another identity than the
// set in use, the set is read and checked as at start, and a set that passes replaces the
// one in use. A set being written (its files are replaced one by one by renaming) fails
// the check until it is whole: the set in use stays until then, and the identity that
// failed is not read again. The files live in the user's 0700 working folder, so no other
// user can put a set there.
#include "ServedCredentials.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <sys/stat.h>

#include "VeltraUtil/Log.h"
#include "tls/CredentialCheck.h"

namespace kora::veltra {
namespace {

// What a file is now: replaced files (renamed over) get another inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && size == other.size;
    }
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_mtim, info.st_size};
}

struct SetIdentity {
    std::optional<FileIdentity> certificate;
    std::optional<FileIdentity> authority;
    bool operator==(const SetIdentity&) const = default;
};

// One certificate and key in GnuTLS's form.
class GnutlsCredentials {
public:
    GnutlsCredentials() = default;
    GnutlsCredentials(const GnutlsCredentials&) = delete;
    GnutlsCredentials& operator=(const GnutlsCredentials&) = delete;
    ~GnutlsCredentials() {
        if (certificateImported_) gnutls_pcert_deinit(&certificate_);
        if (key_ != nullptr) gnutls_privkey_deinit(key_);
    }

    bool import(const ServerCredentials& credentials) {
        certificatePem_ = credentials.certificatePem;
        const gnutls_datum_t certificateText{
            reinterpret_cast<unsigned char*>(const_cast<char*>(credentials.certificatePem.data())),
            static_cast<unsigned>(credentials.certificatePem.size())};
        if (gnutls_pcert_import_x509_raw(&certificate_, &certificateText, GNUTLS_X509_FMT_PEM, 0) < 0) return false;
        certificateImported_ = true;
        // The key text ends with the NUL the TLS library's C-string interface wanted.
        std::size_t keyLength = credentials.keyPem.size();
        if (keyLength != 0 && credentials.keyPem[keyLength - 1] == '\0') --keyLength;
        const gnutls_datum_t keyText{const_cast<unsigned char*>(credentials.keyPem.data()),
                                     static_cast<unsigned>(keyLength)};
        return gnutls_privkey_init(&key_) >= 0 &&
               gnutls_privkey_import_x509_raw(key_, &keyText, GNUTLS_X509_FMT_PEM, nullptr, 0) >= 0;
    }

    gnutls_pcert_st* certificate() { return &certificate_; }
    const std::string& certificatePem() const { return certificatePem_; }
    gnutls_privkey_t key() const { return key_; }

private:
    std::string certificatePem_;
    gnutls_pcert_st certificate_{};
    bool certificateImported_ = false;
    gnutls_privkey_t key_ = nullptr;
};

struct Served {
    std::mutex mutex;
    CredentialFiles files;
    ServerKeyKind kind = ServerKeyKind::ecdsaP384;
    SetIdentity inUse;   // the files of the set served now
    SetIdentity refused; // the files last found unusable
    // Every set served since the start: a handshake under way may still use an older one,
    // and a set is replaced only when the user installs a new one.
    std::vector<std::unique_ptr<GnutlsCredentials>> sets;
};

Served& served() {
    static Served instance;
    return instance;
}

SetIdentity currentIdentity(const Served& state) {
    return {identityOf(state.files.certificate(state.kind)), identityOf(state.files.authority)};
}

// Reads the set anew when its files changed; the caller holds the mutex.
void followTheFiles(Served& state) {
    const SetIdentity now = currentIdentity(state);
    if (now == state.inUse || now == state.refused) return;
    const tls::StoredCredentials stored = tls::readStoredCredentials(state.files, state.kind);
    if (stored.credentials && !state.sets.empty() &&
        stored.credentials->certificatePem == state.sets.back()->certificatePem()) {
        state.inUse = now; // the set served already (the first look after the start)
        return;
    }
    auto next = std::make_unique<GnutlsCredentials>();
    if (!stored.credentials || !next->import(*stored.credentials)) {
        state.refused = now;
        logWarning("Server certificate: the changed set is not used yet: ",
                   stored.credentials ? "the TLS library refused it" : stored.problem.c_str());
        return;
    }
    state.sets.push_back(std::move(next));
    state.inUse = now;
    state.refused = {};
    logNormal("Server certificate: ", "the set changed; new connections get the new one");
}

int retrieveCredentials(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                        gnutls_pcert_st** certificate, unsigned int* certificateCount, gnutls_privkey_t* key) {
    try {
        Served& state = served();
        const std::lock_guard guard(state.mutex);
        followTheFiles(state);
        if (state.sets.empty()) return -1;
        GnutlsCredentials& current = *state.sets.back();
        *certificate = current.certificate();
        *certificateCount = 1;
        *key = current.key();
        return 0;
    } catch (...) {
        return -1; // the handshake fails; nothing crosses into the TLS library
    }
}

} // namespace

bool startServedCredentials(const std::filesystem::path& workingFolder, ServerKeyKind kind,
                            const ServerCredentials& initial) {
    Served& state = served();
    const std::lock_guard guard(state.mutex);
    state.files = credentialFiles(workingFolder);
    state.kind = kind;
    // The files the child read are not known: the first handshake reads them once more,
    // so a set replaced since then is served from the start.
    state.inUse = {};
    state.refused = {};
    auto first = std::make_unique<GnutlsCredentials>();
    if (!first->import(initial)) {
        logError("Server certificate: ", "the TLS library refused the credentials");
        return false;
    }
    state.sets.clear();
    state.sets.push_back(std::move(first));
    return true;
}

gnutls_certificate_retrieve_function2* certificateRetrieveFunction() { return &retrieveCredentials; }

} // namespace kora::veltra
