/*
 * File helpers for the platform layer: probing whether a file exists and what identifies it,
 * reading whole files, and reading settings files only when their type, owner and permissions
 * pass. Writes replace a file atomically through a temporary file and a rename. Folders can be
 * created with a fixed mode or checked as owned and private, and a tree can be removed.
 * Descriptors are held in UniqueFd, so every early return closes them.
 */
#include "platform/Files.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace kora::platform {
namespace {

bool writeAll(int fd, std::string_view content) noexcept {
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes a rename in the folder durable; a failure here does not undo the write.
void syncFolder(const std::filesystem::path& folder) noexcept {
    detail::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) fsync(fd.get());
}

// ENOTDIR means a component of the path is a file, so the path cannot exist either.
bool missingPathError(int error) noexcept { return error == ENOENT || error == ENOTDIR; }

// All of an open file, read from where it stands.
std::optional<std::string> readAll(int fd, const struct stat& info) {
    std::string content;
    // Space is reserved only for a regular file whose size is known. Otherwise the content grows
    // as it is read.
    if (S_ISREG(info.st_mode) && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[8192];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// Why an open settings file may not be trusted; nothing when it may.
const char* settingsFileRefusal(const struct stat& info, SettingsOwner owner) noexcept {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    // A file owned by root always passes this check. rootOnly demands root, and otherwise the
    // effective user may own it too: a file owned by uid 1000 under rootOnly is refused as "not
    // owned by root".
    if (info.st_uid != 0 && (owner == SettingsOwner::rootOnly || info.st_uid != geteuid()))
        return owner == SettingsOwner::rootOnly ? "not owned by root" : "owned by another user";
    // Group or other write permission refuses the file even when root owns it.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    return nullptr;
}

} // namespace

FilePresence probeFile(const std::filesystem::path& path) noexcept {
    struct stat info{};
    // stat follows links. A folder or other non-regular file counts as absent, while errors such
    // as EACCES give unknown.
    if (stat(path.c_str(), &info) != 0) return missingPathError(errno) ? FilePresence::absent : FilePresence::unknown;
    return S_ISREG(info.st_mode) ? FilePresence::present : FilePresence::absent;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) noexcept {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    // Device, inode and change time together: a file replaced by another or changed in place gives
    // a different identity.
    return FileIdentity{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                        static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec};
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    detail::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info{};
    // A failed fstat only costs the size hint, as a zeroed stat is not a regular file.
    if (fstat(fd.get(), &info) != 0) info = {};
    return readAll(fd.get(), info);
}

std::optional<std::string> readTrustedSettingsFile(const std::filesystem::path& path, std::string* refusal,
                                                   SettingsOwner owner) {
    if (refusal) refusal->clear();
    // O_NONBLOCK: a fifo in place of the file must not hang the reader; it is refused below.
    detail::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // ELOOP is what O_NOFOLLOW gives for a link at the last component.
        if (errno == ELOOP && refusal) *refusal = "a link";
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return std::nullopt;
    if (const char* why = settingsFileRefusal(info, owner)) {
        if (refusal) *refusal = why;
        return std::nullopt;
    }
    return readAll(fd.get(), info);
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    if (!path.has_filename()) return false;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // mkostemp replaces the XXXXXX with a unique suffix and creates the file, hidden beside the
    // target, so the rename stays within one folder.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

    detail::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return false;
    // fchmod sets the requested mode, since mkostemp creates the file as 0600.
    const bool written = fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) == 0 && writeAll(fd.get(), content) &&
                         fsync(fd.get()) == 0;
    // On any failure the temporary file is removed and the old file is left untouched.
    if (!fd.close() || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

bool makePrivateFolder(const std::filesystem::path& path, unsigned mode) {
    if (path.empty()) return false;
    const auto folderMode = static_cast<mode_t>(mode & 07777);
    std::filesystem::path current;
    // Creates each component in turn. Components that already exist fail mkdir silently and keep
    // their mode, and only the final path is checked to be a folder.
    for (const std::filesystem::path& part : path) {
        current /= part;
        // chmod after mkdir so that the umask does not narrow the mode.
        if (mkdir(current.c_str(), folderMode) == 0) chmod(current.c_str(), folderMode);
    }
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ensureOwnedPrivateFolder(const std::filesystem::path& path) {
    if (path.empty()) return false;
    // An existing path is accepted here and checked through the descriptor below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Opened without following a link, so the checks and the chmod concern one folder.
    detail::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // Any group or other bits are dropped to 0700. True only when the folder ends up private.
    return (info.st_mode & 077) == 0 || fchmod(fd.get(), 0700) == 0;
}

bool removeTree(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ignored;
        // remove_all's error code is ignored because the lstat below decides the result.
        std::filesystem::remove_all(path, ignored); // does not follow links out of the tree
    } catch (...) {
        return false;
    }
    struct stat info{};
    // True only when nothing is left at the path, which includes a path that never existed.
    return lstat(path.c_str(), &info) != 0 && missingPathError(errno);
}

} // namespace kora::platform
