// Where the credential files live under the working folder.
#include "ServerKeyKinds.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra {

// The certificate and key of one kind share the kind's file stem in the same folder and differ
// only in the .crt or .key ending.
std::filesystem::path CredentialFiles::certificate(ServerKeyKind kind) const {
    return folder / (std::string(tls::traitsOf(kind).fileStem) + ".crt");
}

std::filesystem::path CredentialFiles::key(ServerKeyKind kind) const {
    return folder / (std::string(tls::traitsOf(kind).fileStem) + ".key");
}

// Only composes paths: the credentials folder is the tls subfolder of the working folder, and the
// authority's certificate lies in it beside the server files; nothing is created on disk here.
CredentialFiles credentialFiles(const std::filesystem::path& workingFolder) {
    CredentialFiles files;
    files.folder = workingFolder / "tls";
    files.authority = files.folder / "KoraVeltra-LocalCA.crt";
    return files;
}

} // namespace kora::veltra
