#include "platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"
#include "platform/Folders.h"

namespace kora::platform {
namespace {

// How often a waiting acquire looks again.
constexpr std::chrono::milliseconds kPollInterval{10};

// Opens the lock file, creating it with exactly `mode` when it is missing. Lock files
// are never followed through links: several of them live in a shared /tmp.
detail::UniqueFd openLockFile(const std::filesystem::path& path, unsigned mode) {
    if (path.empty()) return {};
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW;
    const auto fileMode = static_cast<mode_t>(mode & 07777);
    for (;;) {
        detail::UniqueFd created(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, fileMode));
        if (created) {
            fchmod(created.get(), fileMode); // the umask narrowed the mode given to open
            return created;
        }
        if (errno == EINTR) continue;
        if (errno != EEXIST) return {};
        detail::UniqueFd existing(open(path.c_str(), O_RDWR | flags));
        // flock works on a read-only descriptor too, e.g. on another user's 0644 file.
        if (!existing && errno == EACCES) existing.reset(open(path.c_str(), O_RDONLY | flags));
        if (existing) return existing;
        if (errno != ENOENT && errno != EINTR) return {};
        // Removed between the two opens: create it again.
    }
}

// flock, retried when a signal interrupts it; false only when the lock is taken (or
// flock fails for good).
bool lock(int fd, int operation) noexcept {
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// now + wait, without overflowing for a huge wait (which then has no end).
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (wait <= std::chrono::milliseconds::zero()) return now;
    if (wait >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + wait;
}

std::string safeFileName(std::string_view name) {
    std::string result(name);
    std::replace(result.begin(), result.end(), '/', '_');
    return result;
}

} // namespace

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
    if (fd_ >= 0) close(std::exchange(fd_, -1)); // closing the last descriptor drops the flock
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                          unsigned mode) {
    detail::UniqueFd fd = openLockFile(path, mode);
    if (!fd) return std::nullopt;
    const auto deadline = deadlineAfter(wait);
    for (;;) {
        if (lock(fd.get(), LOCK_EX | LOCK_NB)) return FileLock(fd.release());
        if (errno != EWOULDBLOCK) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

std::optional<FileLock> FileLock::acquireBlocking(const std::filesystem::path& path, unsigned mode) {
    detail::UniqueFd fd = openLockFile(path, mode);
    if (!fd || !lock(fd.get(), LOCK_EX)) return std::nullopt;
    return FileLock(fd.release());
}

std::filesystem::path userLockPath(std::string_view name) {
    const std::filesystem::path folder = runtimeDir();
    if (folder.empty()) return {};
    return folder / safeFileName(userName() + "_" + std::string(name) + ".lock");
}

std::filesystem::path globalLockPath(std::string_view fileName) { return globalLockDir() / fileName; }

} // namespace kora::platform
