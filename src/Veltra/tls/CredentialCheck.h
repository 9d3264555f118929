#pragma once
// Whether the stored server certificate and key of a kind can be used as they are.
#include <optional>
#include <string>

#include "Veltra/LocalCertificate.h"

namespace kora::veltra::tls {

struct StoredCredentials {
    std::optional<ServerCredentials> credentials; // set when every check passed
    std::string problem;                          // why not, for the log
    bool missing = false;                         // a file is simply not there (first start)
};

// Reads the certificate and key of the kind and checks that both parse, that the key is
// of the kind and matches the certificate, that the certificate verifies against the
// stored authority certificate as a server certificate for "localhost", and that it
// does not expire within 30 days.
StoredCredentials readStoredCredentials(const CredentialFiles& files, ServerKeyKind kind);

} // namespace kora::veltra::tls
