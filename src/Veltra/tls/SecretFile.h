#pragma once
// Reading a file that holds a secret straight into a wiping buffer.
#include <filesystem>
#include <optional>

#include "VeltraUtil/SecretBuffer.h"

namespace kora::veltra::tls {

// The whole file (at most 1 MiB), or nothing when it is missing, unreadable or larger.
std::optional<SecretBytes> readSecretFile(const std::filesystem::path& path);

} // namespace kora::veltra::tls
