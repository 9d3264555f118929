/*
 * Describes a path without following a link, for the permission checks: its kind, its owner and
 * its permission bits, or an error text when it cannot be examined. modeText prints those bits as
 * four octal digits.
 */
#include "FileSafety.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace kora::veltra::doctor {

PathFacts lookAt(const std::filesystem::path& path) {
    PathFacts facts;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // A missing file, or a path with a component that is not a folder, counts as absent rather
        // than unreadable.
        if (errno == ENOENT || errno == ENOTDIR) {
            facts.kind = PathKind::absent;
        } else {
            facts.kind = PathKind::unreadable;
            facts.error = std::strerror(errno);
        }
        return facts;
    }
    facts.owner = info.st_uid;
    // Keeps the setuid, setgid and sticky bits and the nine permission bits, and drops the
    // file-type bits.
    facts.mode = info.st_mode & 07777;
    facts.kind = S_ISLNK(info.st_mode)   ? PathKind::link
                 : S_ISREG(info.st_mode) ? PathKind::file
                 : S_ISDIR(info.st_mode) ? PathKind::folder
                                         : PathKind::other;
    return facts;
}

std::string modeText(mode_t mode) {
    char text[8];
    // For example, 0644 prints as "0644" and 04755 as "4755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace kora::veltra::doctor
