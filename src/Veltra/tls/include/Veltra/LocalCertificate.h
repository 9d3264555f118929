#pragma once
// The service's local TLS credentials. No private key ships with the program: the first
// start (or `KoraVeltra --install-cert`) makes a local certification authority restricted
// by name constraints to localhost, 127.0.0.1 and ::1, issues the two "localhost" server
// certificates from it, keeps the server keys (0600) in the working folder and throws the
// authority's private key away. The authority's certificate is what browsers are told
// to trust.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraUtil/SecretBuffer.h"

namespace kora::veltra {

// The local authority's common name.
inline constexpr const char* kAuthorityName = "KoraVeltra Local CA";

// The certificate's SHA-256 fingerprint in upper-case hex; empty when the text does not parse.
std::string sha256Fingerprint(std::string_view certificatePem);

// The nickname an authority of ours gets in an NSS database: the common name and the start
// of its SHA-256 fingerprint ("KoraVeltra Local CA 6B131135112A9DD2"), so that one authority
// can be taken out without touching another of the same name; empty when the text does
// not parse.
std::string authorityNickname(std::string_view authorityPem);

// ECDSA P-384 for current systems, RSA 4096 for the old-system rule.
enum class ServerKeyKind { ecdsaP384, rsa4096 };

// One server certificate and its key as PEM text, ready for the TLS listeners.
struct ServerCredentials {
    std::string certificatePem;
    SecretBytes keyPem; // PEM text of the private key, NUL-terminated; wiped on release
};

// Files of the credentials under the working folder.
struct CredentialFiles {
    std::filesystem::path folder;    // <working>/tls (0700)
    std::filesystem::path authority; // <working>/tls/KoraVeltra-LocalCA.crt (0644)
    std::filesystem::path certificate(ServerKeyKind kind) const;
    std::filesystem::path key(ServerKeyKind kind) const;
};
CredentialFiles credentialFiles(const std::filesystem::path& workingFolder);

// Given the requested credentials of a new set as soon as they are stored, before the
// set's other certificate is made.
using CredentialsReady = std::function<void(const ServerCredentials&)>;

// The server certificate and key of the kind. When the set is missing, unreadable,
// mismatched, or the certificate expires within 30 days, a new authority and both server
// certificates are made first (the reason logged); the requested kind first, handed to
// `ready` (when given) before the other one is made. Nothing on failure (logged).
std::optional<ServerCredentials> loadOrCreateServerCredentials(const std::filesystem::path& workingFolder,
                                                               ServerKeyKind kind,
                                                               const CredentialsReady& ready = {});

// Always makes a new authority and both server certificates (replacing the old set); for
// tests and tools that need a fresh set.
[[nodiscard]] bool createCredentialSet(const std::filesystem::path& workingFolder);

// The set as `--install-cert` leaves it: kept when every file passes the check the service
// makes at start, else made anew (none, damaged, or a certificate expiring within 30 days).
struct CredentialSetOutcome {
    bool sound = false;               // a usable set is stored now
    bool made = false;                // it was made by this call
    std::string reason;               // why a new one was made
    std::string replacedAuthorityPem; // the authority it replaced (PEM), empty when none
};
CredentialSetOutcome ensureCredentialSet(const std::filesystem::path& workingFolder);

// A certificate database a browser of the user reads.
struct BrowserDatabase {
    std::filesystem::path folder;
    std::string reader;       // who reads it, for the install's output ("Firefox (snap)")
    std::string label;        // its short name in the self-check ("firefox snap <profile>")
    bool makeMissing = false; // only the shared database is made; a browser makes its own
};

// Where the user's browsers keep certificates: the databases that exist (the shared one
// always, made by the install when missing), and the browser folders (profiles not
// started yet, sandboxed browsers never started) that have none.
struct BrowserPlaces {
    std::vector<BrowserDatabase> databases;
    std::vector<BrowserDatabase> notStarted;
};
BrowserPlaces browserPlaces();

// $KORAVELTRA_NSSDB_DIR, else ~/.pki/nssdb (the shared database Chromium and Chrome read).
std::filesystem::path nssDatabaseFolder();

// Whether the folder holds an NSS database (cert9.db).
bool hasNssDatabase(const std::filesystem::path& folder);

// `--install-cert`: keeps a sound set or makes a new one (a running service serves a new
// one from its next connection), then adds the authority with certutil to every NSS
// database of the user's browsers: the shared ~/.pki/nssdb (made when missing; or
// $KORAVELTRA_NSSDB_DIR, for tests), the snap's and flatpak's Chromium and Chrome ones, and
// every Firefox profile (Debian, snap, flatpak) that has a database; a browser or profile
// without one is named with what to do, none is made. The entry's nickname is
// "KoraVeltra Local CA <start of the SHA-256 fingerprint>", so the authority a new set
// replaced is taken out of every database it was put in (listed in <tls>/trusted-in)
// without touching another certificate of that name. Prints to `out` (stdout when null)
// which happened and where; the process exit code: 0 done, 1 failed, 2 set ready but
// certutil is missing (the message says how to get it).
int installCertificate(const std::filesystem::path& workingFolder, std::FILE* out);

// `--uninstall-cert`: the current authority's entries (by their fingerprint nickname) out of
// every database an install put them in and of every browser database found now; 0 done (also when it was in
// none), 1 failed, 2 certutil is missing. The credential files stay.
int uninstallCertificate(const std::filesystem::path& workingFolder, std::FILE* out);

} // namespace kora::veltra
