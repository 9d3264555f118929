#pragma once
// Reading a file a caller names (XML templates and the files their references name): only
// a regular file is read. A folder, FIFO, socket or device is treated as missing, and
// opening never waits (a FIFO without a writer would block a plain open).
#include <filesystem>
#include <optional>
#include <string>

namespace kora::platform {

// Larger files are not read (a path such as /proc/kcore claims to be an enormous regular file).
constexpr std::size_t kMaxRegularFileBytes = 256u * 1024u * 1024u;

// The whole content of a regular file, or nothing when the path is missing, unreadable,
// not a regular file (links are followed to what they name) or larger than the maximum.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           std::size_t maxBytes = kMaxRegularFileBytes);

} // namespace kora::platform
