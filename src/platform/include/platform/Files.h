#pragma once
// File helpers. Files that hold secrets or session data are created 0600, folders 0700.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kora::platform {

enum class FilePresence { present, absent, unknown };

// stat() of the path: a regular file is present; a path that does not exist (ENOENT,
// ENOTDIR) is absent; anything else that stops stat() (EACCES, ELOOP, ...) is unknown.
// A folder or other non-regular file is absent.
FilePresence probeFile(const std::filesystem::path& path) noexcept;

// The whole file as bytes, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Writes the whole content to a temporary file beside the target and renames it over
// the target, so a reader never sees half a file. The file gets `mode` (default 0600).
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                       unsigned mode = 0600);

// Creates the folder and its missing parents; folders created here get `mode`
// (default 0700). True when the folder exists afterwards.
[[nodiscard]] bool makePrivateFolder(const std::filesystem::path& path, unsigned mode = 0700);

// Removes a file or a whole folder tree without a shell; true when nothing is left.
bool removeTree(const std::filesystem::path& path) noexcept;

} // namespace kora::platform
