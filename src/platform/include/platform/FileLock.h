#pragma once
// Cross-process locks with flock(2) on lock files.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kora::platform {

class FileLock;

// What became of one try to take a lock. `held` means only this: the file was opened
// and flock answered that another open file holds the lock. A lock file that cannot be
// opened or locked is `failed`, with the reason in `error` (an errno value; EPERM for a
// file that is not the user's own, EINVAL for one that is not a plain file, ELOOP for a
// link).
enum class LockOutcome { acquired, held, failed };

struct LockAttempt;

// An exclusive flock held on an open lock file; released when destroyed.
class FileLock {
public:
    FileLock() noexcept = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Tries without blocking, then waits up to `wait` (polling) while someone else holds
    // the lock. The file is created with `mode` when missing (the mode is applied
    // regardless of the umask); it is never reached through a link, and an existing file
    // counts only when it is a plain file of the user's own.
    static LockAttempt attempt(const std::filesystem::path& path, std::chrono::milliseconds wait,
                               unsigned mode = 0600);

    // attempt() for callers that need no reason: nothing when the lock is held by someone
    // else or the file cannot be used.
    static std::optional<FileLock> acquire(const std::filesystem::path& path,
                                           std::chrono::milliseconds wait, unsigned mode = 0600);

    // Waits without time-out.
    static std::optional<FileLock> acquireBlocking(const std::filesystem::path& path,
                                                   unsigned mode = 0600);

    bool held() const noexcept { return fd_ >= 0; }
    void release() noexcept;

private:
    explicit FileLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

struct LockAttempt {
    LockOutcome outcome = LockOutcome::failed;
    int error = 0;               // set when failed
    std::optional<FileLock> lock; // set when acquired
};

// A lock file kept open for the life of its owner, taken and let go many times (a writer
// that serialises each line with other processes). Same file rules as FileLock.
class LockFile {
public:
    LockFile() noexcept = default;
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // Opens (creating with `mode`) the file; on failure the result is not open and
    // `error` (when given) holds the errno value.
    static LockFile open(const std::filesystem::path& path, unsigned mode = 0600, int* error = nullptr);

    bool isOpen() const noexcept { return fd_ >= 0; }
    // Waits until the lock is ours; false when the file is not open or flock fails.
    bool lock() noexcept;
    void unlock() noexcept;

private:
    explicit LockFile(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// <runtimeDir()>/<user>_<name>.lock: the per-user named lock. A '/' in the name becomes
// '_' so the file stays in the folder; empty when the runtime folder is not usable.
std::filesystem::path userLockPath(std::string_view name);

// <privateLockDir()>/<fileName>: the lock files that serialise the user's own processes
// (LxLog.lock, the card locks); empty when that folder is not usable.
std::filesystem::path privateLockPath(std::string_view fileName);

} // namespace kora::platform
