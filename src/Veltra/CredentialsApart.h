#pragma once
// The TLS credentials are checked, or made, in a child process that hands the certificate
// and key back through a pipe: the service itself then never sets up the certificate and
// key machinery of the crypto library, which would stay resident for the whole life of an
// otherwise idle service. The child starts before the service's other start-up work and
// runs beside it; when it has to make a new set, it hands over the requested certificate
// as soon as that is stored and makes the set's other (slow) certificate afterwards, on
// its own, while the service already serves.
#include <filesystem>
#include <optional>
#include <sys/types.h>

#include "Veltra/LocalCertificate.h"

namespace kora::veltra {

class CredentialsApart {
public:
    // Starts the child (or nothing, when no child can be started: then collect() does the
    // work in this process).
    CredentialsApart(std::filesystem::path workingFolder, ServerKeyKind kind);
    ~CredentialsApart();
    CredentialsApart(const CredentialsApart&) = delete;
    CredentialsApart& operator=(const CredentialsApart&) = delete;

    // What loadOrCreateServerCredentials gives; waits for the child's answer (not for
    // the rest of a set it is making). Once.
    std::optional<ServerCredentials> collect();

private:
    std::filesystem::path workingFolder_;
    ServerKeyKind kind_;
    pid_t child_ = -1;
    int answer_ = -1; // the read end of the child's pipe
};

} // namespace kora::veltra
