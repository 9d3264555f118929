#pragma once
// What a path is, looked at without following a link (lstat), for the permission checks.
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace kora::veltra::doctor {

enum class PathKind { absent, link, file, folder, other, unreadable };

struct PathFacts {
    PathKind kind = PathKind::unreadable;
    uid_t owner = 0;
    mode_t mode = 0;   // permission bits only
    std::string error; // why it could not be looked at (unreadable)
};

PathFacts lookAt(const std::filesystem::path& path);

// "0644" and the like.
std::string modeText(mode_t mode);

} // namespace kora::veltra::doctor
