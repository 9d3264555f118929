#include "component/CardMutex.h"

#include "component/ComponentLog.h"

namespace kora::component {

std::string cardMutexPath(const char* name) {
    return platform::globalLockPath(std::string("KoraVeltra-") + (name ? name : "") + ".lock").string();
}

CardMutex::CardMutex(const char* name, std::chrono::milliseconds wait)
    : lock_(platform::FileLock::acquire(cardMutexPath(name), wait, 0666)) {
    if (!lock_) LX_LOG_WARNING("card mutex %s not obtained, going on", name ? name : "");
}

} // namespace kora::component
