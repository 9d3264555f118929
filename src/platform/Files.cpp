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

bool missingPathError(int error) noexcept { return error == ENOENT || error == ENOTDIR; }

} // namespace

FilePresence probeFile(const std::filesystem::path& path) noexcept {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return missingPathError(errno) ? FilePresence::absent : FilePresence::unknown;
    return S_ISREG(info.st_mode) ? FilePresence::present : FilePresence::absent;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    detail::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string content;
    struct stat info{};
    if (fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[8192];
    for (;;) {
        const ssize_t got = read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    if (!path.has_filename()) return false;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

    detail::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return false;
    const bool written = fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) == 0 && writeAll(fd.get(), content) &&
                         fsync(fd.get()) == 0;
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
    for (const std::filesystem::path& part : path) {
        current /= part;
        // chmod after mkdir so that the umask does not narrow the mode.
        if (mkdir(current.c_str(), folderMode) == 0) chmod(current.c_str(), folderMode);
    }
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool removeTree(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored); // does not follow links out of the tree
    } catch (...) {
        return false;
    }
    struct stat info{};
    return lstat(path.c_str(), &info) != 0 && missingPathError(errno);
}

} // namespace kora::platform
