#pragma once
// Named POSIX semaphores that only the user's own programs may have made.
#include <filesystem>
#include <string>
#include <string_view>

#include <semaphore.h>

namespace kora::platform {

// The file under /dev/shm that holds the named semaphore "/<name>".
std::filesystem::path namedSemaphoreFile(std::string_view name);

// Opens an existing named semaphore (never creates it), but only when its file is a
// regular file of the user that neither group nor others may write; another user could
// otherwise make it first and steer whoever waits on it. nullptr when it cannot be opened
// (errno says why) or is refused; `refusal` then says why it was refused and
// stays empty when the semaphore is simply not there.
sem_t* openOwnNamedSemaphore(const std::string& name, std::string& refusal) noexcept;

} // namespace kora::platform
