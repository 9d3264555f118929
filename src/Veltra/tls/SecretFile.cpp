/*
 * Reads a file that holds a secret straight into a wiping SecretBytes buffer. The file is opened
 * read-only and close-on-exec through a scoped descriptor owner. It is checked with fstat to be a
 * regular file of at most kMaxSecretFile bytes. It is then read until the size fstat gave is
 * reached or the file ends early.
 */
#include "SecretFile.h"

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kora::veltra::tls {
namespace {

constexpr std::size_t kMaxSecretFile = 1024 * 1024;

// Closes the descriptor when it leaves scope, so every return path of readSecretFile closes it;
// copying is deleted so only one owner ever closes it.
class OpenFile {
  public:
    explicit OpenFile(const std::filesystem::path& path) noexcept
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

} // namespace

std::optional<SecretBytes> readSecretFile(const std::filesystem::path& path) {
    OpenFile file(path);
    struct stat info {};
    // A failed open leaves fd_ negative and skips the fstat; directories, pipes and devices fail
    // S_ISREG before any byte is read.
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxSecretFile)
        return std::nullopt;
    // Sized once from the file's length; a file that shrank meanwhile is cut to what was read.
    SecretBytes content(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < content.size()) {
        // Reads into the part not yet filled, so a short read only advances filled: 300 of 500
        // bytes leaves 200 for the next call, and bytes a growing file adds beyond its fstat size
        // are never read.
        const ssize_t got = read(file.get(), content.data() + filled, content.size() - filled);
        // A read interrupted by a signal is retried instead of failing the whole read.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

} // namespace kora::veltra::tls
