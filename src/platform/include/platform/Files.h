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

// What tells one file at a path from another made there later: its device, inode and
// status-change time as stat() reads them (following links).
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long changedSeconds = 0;
    long changedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of whatever is at the path now (file, folder, socket), or nothing.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) noexcept;

// The whole file as bytes, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Writes the whole content to a temporary file beside the target and renames it over
// the target, so a reader never sees half a file. The file gets `mode` (default 0600).
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                       unsigned mode = 0600);

// Creates the folder and its missing parents; folders created here get `mode`
// (default 0700). True when the folder exists afterwards.
[[nodiscard]] bool makePrivateFolder(const std::filesystem::path& path, unsigned mode = 0700);

// Creates the folder 0700 when missing and accepts it only when it is a real folder (not
// a link) that belongs to the user; an existing one open to group or others is made
// private. Someone else's folder at a predictable place in a shared folder is refused.
[[nodiscard]] bool ensureOwnedPrivateFolder(const std::filesystem::path& path);

// Who may own a settings file for it to count.
enum class SettingsOwner { userOrRoot, rootOnly };

// A settings file that steers the programs (log settings, allowed domains) read so that
// another user cannot have planted or changed it: opened without following a link, it
// counts only when the open file is a regular file of the user or root (of root alone
// with rootOnly) that neither group nor others may write. Nothing when it cannot be
// opened or is refused; `refusal` (when given) then says why a file that is there was
// refused, and stays empty when the file is simply missing or unreadable.
std::optional<std::string> readTrustedSettingsFile(const std::filesystem::path& path,
                                                   std::string* refusal = nullptr,
                                                   SettingsOwner owner = SettingsOwner::userOrRoot);

// Removes a file or a whole folder tree without a shell; true when nothing is left.
bool removeTree(const std::filesystem::path& path) noexcept;

} // namespace kora::platform
