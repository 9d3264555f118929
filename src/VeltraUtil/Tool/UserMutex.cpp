// tryLockUserMutex: the per-user named lock, as a lock file in the user's runtime folder.
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"
#include "platform/Files.h"

std::optional<kora::platform::FileLock> tryLockUserMutex(const char* inputMutexLock, int waitMs) {
    if (inputMutexLock == nullptr) {
        KV_LOG_NULL_PARAMETER("inputMutexLock");
        return std::nullopt;
    }
    const std::filesystem::path path = kora::platform::userLockPath(inputMutexLock);
    if (path.empty()) {
        KV_LOG_ALLOCATION_FAILURE(); // no runtime folder: the lock cannot be created
        return std::nullopt;
    }
    // A negative wait is the "wait forever" of the original interface.
    auto lock = waitMs < 0 ? kora::platform::FileLock::acquireBlocking(path)
                           : kora::platform::FileLock::acquire(path, std::chrono::milliseconds(waitMs));
    if (!lock && kora::platform::probeFile(path) == kora::platform::FilePresence::absent)
        KV_LOG_ALLOCATION_FAILURE(); // the lock file could not be created
    return lock;
}
