#pragma once
// Cross-process locks with flock(2) on lock files.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kora::platform {

// An exclusive flock held on an open lock file; released when destroyed.
class FileLock {
public:
    FileLock() noexcept = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Tries without blocking, then waits up to `wait` (polling); nothing when the lock
    // is still held by someone else or the file cannot be opened. The file is created
    // with `mode` when missing (the mode is applied regardless of the umask). A lock file
    // that is a symbolic link is refused.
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

// <runtimeDir()>/<user>_<name>.lock: the per-user named lock. A '/' in the name becomes
// '_' so the file stays in the folder; empty when the runtime folder is not usable.
std::filesystem::path userLockPath(std::string_view name);

// <globalLockDir()>/<fileName>: machine-wide lock files (LxLog.lock, KoraVeltra-LxGPKI.lock).
std::filesystem::path globalLockPath(std::string_view fileName);

} // namespace kora::platform
