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

// Opens the lock file, creating it with exactly `mode` when it is missing. A lock file
// is never reached through a link, and an existing one counts only when it is a plain
// file of the user's own: a file someone else made could be held by them for ever.
// Sets errno on failure.
detail::UniqueFd openLockFile(const std::filesystem::path& path, unsigned mode) {
    if (path.empty()) {
        errno = ENOENT;
        return {};
    }
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const auto fileMode = static_cast<mode_t>(mode & 07777);
    for (;;) {
        detail::UniqueFd created(open(path.c_str(), flags | O_CREAT | O_EXCL, fileMode));
        if (created) {
            fchmod(created.get(), fileMode); // the umask narrowed the mode given to open
            return created;
        }
        if (errno == EINTR) continue;
        if (errno != EEXIST) return {};
        detail::UniqueFd existing(open(path.c_str(), flags));
        if (existing) {
            struct stat info {};
            if (fstat(existing.get(), &info) != 0) return {};
            if (!S_ISREG(info.st_mode)) {
                errno = EINVAL;
                return {};
            }
            if (info.st_uid != geteuid()) {
                errno = EPERM;
                return {};
            }
            return existing;
        }
        if (errno != ENOENT && errno != EINTR) return {};
        // Removed between the two opens: create it again.
    }
}

// flock, retried when a signal interrupts it; false with errno set when it fails
// (EWOULDBLOCK: another open file holds the lock).
bool flockRetrying(int fd, int operation) noexcept {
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

LockAttempt failure(int error) {
    LockAttempt result;
    result.outcome = LockOutcome::failed;
    result.error = error;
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

LockAttempt FileLock::attempt(const std::filesystem::path& path, std::chrono::milliseconds wait, unsigned mode) {
    detail::UniqueFd fd = openLockFile(path, mode);
    if (!fd) return failure(errno);
    const auto deadline = deadlineAfter(wait);
    for (;;) {
        if (flockRetrying(fd.get(), LOCK_EX | LOCK_NB)) {
            LockAttempt result;
            result.outcome = LockOutcome::acquired;
            result.lock = FileLock(fd.release());
            return result;
        }
        if (errno != EWOULDBLOCK) return failure(errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            LockAttempt result;
            result.outcome = LockOutcome::held;
            return result;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                          unsigned mode) {
    return attempt(path, wait, mode).lock;
}

std::optional<FileLock> FileLock::acquireBlocking(const std::filesystem::path& path, unsigned mode) {
    detail::UniqueFd fd = openLockFile(path, mode);
    if (!fd || !flockRetrying(fd.get(), LOCK_EX)) return std::nullopt;
    return FileLock(fd.release());
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) close(fd_);
}

LockFile LockFile::open(const std::filesystem::path& path, unsigned mode, int* error) {
    detail::UniqueFd fd = openLockFile(path, mode);
    if (!fd) {
        if (error != nullptr) *error = errno;
        return {};
    }
    return LockFile(fd.release());
}

bool LockFile::lock() noexcept { return fd_ >= 0 && flockRetrying(fd_, LOCK_EX); }

void LockFile::unlock() noexcept {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
}

std::filesystem::path userLockPath(std::string_view name) {
    const std::filesystem::path folder = runtimeDir();
    if (folder.empty()) return {};
    return folder / safeFileName(userName() + "_" + std::string(name) + ".lock");
}

std::filesystem::path privateLockPath(std::string_view fileName) {
    const std::filesystem::path folder = privateLockDir();
    if (folder.empty()) return {};
    return folder / safeFileName(fileName);
}

} // namespace kora::platform
