#pragma once
// The TLS credentials are checked, or made, in a short-lived child process that hands
// the certificate and key back through a pipe: the service itself then never sets up
// the certificate and key machinery of the crypto library, which would stay resident
// for the whole life of an otherwise idle service.
#include <filesystem>
#include <optional>

#include "Veltra/LocalCertificate.h"

namespace kora::veltra {

// What loadOrCreateServerCredentials gives, made in a child process; done in this process
// when no child can be started.
std::optional<ServerCredentials> loadCredentialsApart(const std::filesystem::path& workingFolder, ServerKeyKind kind);

} // namespace kora::veltra
