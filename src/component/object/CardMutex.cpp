/*
 * Takes a cross-process lock file named after the card mutex, waiting up to the given time. If the
 * lock cannot be used or is not obtained, it only logs a warning and the caller goes on without
 * the lock.
 */
#include "component/CardMutex.h"

#include <cstring>

#include "component/ComponentLog.h"

namespace kora::component {

// A null name gives the path for ".lock" alone, not a failure.
std::string cardMutexPath(const char* name) {
    return platform::privateLockPath(std::string(name ? name : "") + ".lock").string();
}

CardMutex::CardMutex(const char* name, std::chrono::milliseconds wait) {
    platform::LockAttempt attempt = platform::FileLock::attempt(cardMutexPath(name), wait);
    lock_ = std::move(attempt.lock);
    if (attempt.outcome == platform::LockOutcome::failed)
        LX_LOG_WARNING("card mutex %s cannot be used (%s), going on", name ? name : "", std::strerror(attempt.error));
    else if (!lock_)
        LX_LOG_WARNING("card mutex %s not obtained, going on", name ? name : "");
}

} // namespace kora::component
