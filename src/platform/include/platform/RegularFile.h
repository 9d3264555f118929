#pragma once
// Reading a file a caller names (XML templates and the files their references name): only
// a regular file is read. A folder, FIFO, socket or device is treated as missing, and
// opening never waits (a FIFO without a writer would block a plain open).
#include <filesystem>
#include <optional>
#include <string>

namespace kora::platform {

// The whole content of a regular file, or nothing when the path is missing, unreadable
// or not a regular file (links are followed to what they name).
std::optional<std::string> readRegularFile(const std::filesystem::path& path);

} // namespace kora::platform
