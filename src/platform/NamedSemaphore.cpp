#include "platform/NamedSemaphore.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kora::platform {
namespace {

// Why the semaphore's file may not be used; nullptr when it is the user's own.
const char* foreignFileRefusal(const struct stat& info) noexcept {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != geteuid()) return "owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    return nullptr;
}

} // namespace

std::filesystem::path namedSemaphoreFile(std::string_view name) {
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    return std::filesystem::path("/dev/shm") / ("sem." + std::string(name));
}

sem_t* openOwnNamedSemaphore(const std::string& name, std::string& refusal) noexcept {
    try {
        refusal.clear();
        const std::filesystem::path file = namedSemaphoreFile(name);
        struct stat before {};
        if (lstat(file.c_str(), &before) != 0) return nullptr; // errno says why
        if (const char* why = foreignFileRefusal(before)) {
            refusal = why;
            return nullptr;
        }
        sem_t* semaphore = sem_open(name.c_str(), 0);
        if (semaphore == SEM_FAILED) return nullptr;
        // /dev/shm is sticky, so nobody else can swap our file; this catches the one gap
        // left, the file removed and made again by someone else between the two calls.
        struct stat after {};
        if (lstat(file.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
            after.st_ino != before.st_ino || foreignFileRefusal(after) != nullptr) {
            sem_close(semaphore);
            refusal = "replaced while it was opened";
            return nullptr;
        }
        return semaphore;
    } catch (...) {
        errno = ENOMEM;
        return nullptr;
    }
}

} // namespace kora::platform
