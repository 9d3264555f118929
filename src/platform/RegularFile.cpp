#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace kora::platform {
namespace {

// The kernel's own file systems: their "files" are views of processes, devices and kernel
// state (environments, memory maps, keys), never documents.
constexpr std::uint64_t kPseudoFileSystems[] = {
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,        CGROUP_SUPER_MAGIC,    CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
    SECURITYFS_MAGIC,     TRACEFS_MAGIC,      BPF_FS_MAGIC,          PSTOREFS_MAGIC,      EFIVARFS_MAGIC,
    DEVPTS_SUPER_MAGIC,   SELINUX_MAGIC,      SMACK_MAGIC,           BINFMTFS_MAGIC,      NSFS_MAGIC,
    PIPEFS_MAGIC,         SOCKFS_MAGIC,       ANON_INODE_FS_MAGIC,   RDTGROUP_SUPER_MAGIC, USBDEVICE_SUPER_MAGIC,
    BDEVFS_MAGIC,         SECRETMEM_MAGIC,    DEVMEM_MAGIC,
    0x62656570, // configfs
    0x65735543, // fusectl
    0x19800202, // mqueue
};

// devtmpfs reports itself as tmpfs, like /tmp and /dev/shm: its files are told by the
// device of /dev when /dev is a mount of its own.
std::optional<dev_t> deviceFolderMount() {
    static const std::optional<dev_t> device = []() -> std::optional<dev_t> {
        struct stat dev {}, root {};
        if (::stat("/dev", &dev) != 0 || ::stat("/", &root) != 0 || dev.st_dev == root.st_dev) return std::nullopt;
        return dev.st_dev;
    }();
    return device;
}

bool onPseudoFileSystem(int fd, const struct stat& info) {
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return true; // unknown: not taken as ordinary
    const auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(system.f_type));
    if (std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), type) !=
        std::end(kPseudoFileSystems))
        return true;
    const auto dev = deviceFolderMount();
    return dev && info.st_dev == *dev;
}

} // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           FileRefusal& refusal) {
    const auto refuse = [&refusal](FileRefusal why) -> std::optional<std::string> {
        refusal = why;
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a
    // writer; the kind is then checked on the open file, so it cannot change in between.
    detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return refuse(errno == ENOENT || errno == ENOTDIR ? FileRefusal::missing : FileRefusal::unreadable);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return refuse(FileRefusal::unreadable);
    if (!S_ISREG(info.st_mode)) return refuse(FileRefusal::notRegular);
    if (onPseudoFileSystem(fd.get(), info)) return refuse(FileRefusal::pseudoFileSystem);
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxBytes) return refuse(FileRefusal::tooLarge);
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return refuse(FileRefusal::unreadable);
        }
        // A file that grows while it is read counts with what it holds.
        if (content.size() + static_cast<std::size_t>(got) > maxBytes) return refuse(FileRefusal::tooLarge);
        content.append(chunk, static_cast<std::size_t>(got));
    }
    refusal = FileRefusal::none;
    return content;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    FileRefusal ignored = FileRefusal::none;
    return readRegularFile(path, maxBytes, ignored);
}

const char* describeRefusal(FileRefusal refusal) noexcept {
    switch (refusal) {
    case FileRefusal::none: return "read";
    case FileRefusal::missing: return "not found";
    case FileRefusal::unreadable: return "not readable";
    case FileRefusal::notRegular: return "not a regular file";
    case FileRefusal::pseudoFileSystem: return "on a kernel file system";
    case FileRefusal::tooLarge: return "too large";
    }
    return "refused";
}

} // namespace kora::platform
