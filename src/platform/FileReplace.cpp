/*
 * Replaces a file's content by writing a new file beside it under a random hidden name, flushing
 * it to disk and renaming it over the target, so the target holds either the old content or the
 * new. Only a missing path or a plain file, judged without following a link, may be replaced. This
 * is checked before writing and again just before the rename. On any failure the temporary file is
 * removed and the target is left as it was. The outcome tells a refused target from other
 * failures.
 */
#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"
#include "platform/Random.h"

namespace kora::platform {
namespace {

// Up to eight random names are tried when a name is already taken.
constexpr int kNameAttempts = 8;

// Loops over partial writes and retries when a signal interrupts.
bool writeAll(int fd, std::span<const std::byte> content) noexcept {
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content = content.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// "<folder>/.<name>.<16 random hex digits>": unguessable, so nobody can lay a link or a
// FIFO there in advance (O_EXCL would refuse it anyway).
bool temporaryNameBeside(const std::filesystem::path& target, std::string& name) noexcept {
    // Eight random bytes give 16 hex digits. Each snprintf call writes two digits plus a
    // terminator, so the last terminator ends the suffix.
    unsigned char random[8];
    if (!fillRandomBytes(random, sizeof random)) return false;
    char suffix[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i)
        std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    try {
        std::filesystem::path folder = target.parent_path();
        // A bare file name is placed in the current folder.
        if (folder.empty()) folder = ".";
        name = (folder / ("." + target.filename().string() + "." + suffix)).string();
        return true;
    } catch (...) {
        return false;
    }
}

// Flushes the folder so that the rename itself survives a crash. A failure here is ignored.
void syncFolderOf(const std::filesystem::path& target) noexcept {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    detail::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) fsync(fd.get());
}

} // namespace

bool isReplaceableTarget(const std::filesystem::path& target) noexcept {
    if (target.empty() || !target.has_filename()) return false;
    struct stat info {};
    // lstat judges a link as itself, so a link is refused. A missing target counts as replaceable,
    // and any other stat error refuses it.
    if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

ReplaceOutcome replaceFileWith(const std::filesystem::path& target,
                               std::span<const std::byte> content) noexcept {
    if (!isReplaceableTarget(target)) return ReplaceOutcome::refusedTarget;
    std::string temporary;
    detail::UniqueFd fd;
    for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
        if (!temporaryNameBeside(target, temporary)) return ReplaceOutcome::failed;
        fd.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only a taken name leads to another try; any other open error stops at once.
        if (!fd && errno != EEXIST) return ReplaceOutcome::failed;
    }
    if (!fd) return ReplaceOutcome::failed;
    const bool written = writeAll(fd.get(), content) && fsync(fd.get()) == 0;
    // Checked once more just before the rename: a rename never follows a link, but a
    // folder or FIFO put there meanwhile is still refused rather than replaced.
    const bool stillReplaceable = isReplaceableTarget(target);
    // The close result is checked because a write error can show up only at close.
    if (!fd.close() || !written || !stillReplaceable || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return stillReplaceable ? ReplaceOutcome::failed : ReplaceOutcome::refusedTarget;
    }
    syncFolderOf(target);
    return ReplaceOutcome::replaced;
}

} // namespace kora::platform
