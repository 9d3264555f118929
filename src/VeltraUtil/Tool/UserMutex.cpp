// tryLockUserMutex: the per-user named lock, as a lock file in the user's runtime folder.
#include <cerrno>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"
#include "platform/Files.h"

kora::platform::LockAttempt lockUserMutex(const char* inputMutexLock, int waitMs) {
    kora::platform::LockAttempt result;
    if (inputMutexLock == nullptr) {
        KV_LOG_NULL_PARAMETER("inputMutexLock");
        result.error = EINVAL;
        return result;
    }
    const std::filesystem::path path = kora::platform::userLockPath(inputMutexLock);
    if (path.empty()) {
        KV_LOG_ALLOCATION_FAILURE(); // no runtime folder: the lock cannot be created
        result.error = ENOENT;
        return result;
    }
    // A negative wait is the "wait forever" of the original interface.
    const auto wait = waitMs < 0 ? std::chrono::milliseconds::max() : std::chrono::milliseconds(waitMs);
    result = kora::platform::FileLock::attempt(path, wait);
    if (result.outcome == kora::platform::LockOutcome::failed) KV_LOG_ALLOCATION_FAILURE(); // the lock file could not be used
    return result;
}

std::optional<kora::platform::FileLock> tryLockUserMutex(const char* inputMutexLock, int waitMs) {
    return lockUserMutex(inputMutexLock, waitMs).lock;
}
