#pragma once
// Reading a file a caller names (XML templates and the files their references name): only
// a regular file on an ordinary file system is read. A folder, FIFO, socket or device, and
// any file of the kernel's own file systems (procfs, sysfs, devtmpfs, cgroup, debugfs,
// securityfs, tracefs, bpf ...), is refused, and opening never waits (a FIFO without a
// writer would block a plain open). Links are followed: what counts is the file opened.
#include <filesystem>
#include <optional>
#include <string>

namespace kora::platform {

// Larger files are not read (a path such as /proc/kcore claims to be an enormous regular file).
constexpr std::size_t kMaxRegularFileBytes = 256u * 1024u * 1024u;

// Why a file was not read.
enum class FileRefusal {
    none,
    missing,          // no such file or folder on the way
    unreadable,       // the open or a read failed (permissions, I/O)
    notRegular,       // a folder, FIFO, socket or device
    pseudoFileSystem, // a file of the kernel's own file systems
    tooLarge,         // more bytes than the caller's maximum
};

// The whole content of a regular file, or nothing and the reason.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           FileRefusal& refusal);
// The same without the reason.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           std::size_t maxBytes = kMaxRegularFileBytes);

// A few words for the log: "not a regular file" ...
const char* describeRefusal(FileRefusal refusal) noexcept;

} // namespace kora::platform
