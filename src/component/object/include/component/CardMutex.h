#pragma once
// The card lock: card methods of every process of the user take it in turn (pcscd itself
// arbitrates the readers between users, so the lock is the user's own). A method
// waits up to 300 s and then goes ahead whatever the outcome of the wait, as a card
// method must still answer; the lock is released when the method returns.
#include <chrono>
#include <optional>
#include <string>

#include "platform/FileLock.h"

namespace kora::component {

inline constexpr const char* kCardMutexName = "LxGPKI";
inline constexpr const char* kLoginMutexName = "RURADE";
inline constexpr std::chrono::milliseconds kCardMutexWait{300000};

class CardMutex {
public:
    explicit CardMutex(const char* name, std::chrono::milliseconds wait = kCardMutexWait);
    bool held() const noexcept { return lock_.has_value(); }

private:
    std::optional<platform::FileLock> lock_;
};

// The lock file of a card mutex: <private lock folder>/<name>.lock (0600, never a link);
// empty when that folder is not usable.
std::string cardMutexPath(const char* name);

} // namespace kora::component
