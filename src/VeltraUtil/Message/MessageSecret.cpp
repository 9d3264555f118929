/*
 * Finds or makes the user's message secret. userMessageSecret first makes sure the private config
 * folder exists, then reads the secret file under strict checks. Only when the file is absent does
 * it draw new nonzero random bytes, publish them, and read the file again. Any other failure
 * returns an empty secret and logs an error.
 */
#include "MessageSecret.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeltraUtil/Log.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Random.h"

namespace kora::message {
namespace {

constexpr const char* kSecretFileName = "message-secret";

// Owns one descriptor and closes it on scope exit; a negative value means none. Copying is deleted
// so the descriptor is closed only once.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

bool hasZeroByte(const SecretBytes& bytes) { return std::find(bytes.begin(), bytes.end(), 0) != bytes.end(); }

// Only the user's own private regular file counts: anyone else able to write it could
// make the user's programs accept their messages.
SecretBytes readSecret(const std::filesystem::path& file, bool& missing) {
    missing = false;
    // O_NOFOLLOW refuses a symbolic link at the name. O_NONBLOCK keeps the open from hanging on a
    // FIFO, which the S_ISREG check below then rejects.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // Only ENOENT counts as missing, so a file that exists but cannot be opened is never
        // replaced by a new one.
        missing = errno == ENOENT;
        return {};
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0 || info.st_size != static_cast<off_t>(kMessageSecretLength))
        return {};
    SecretBytes secret(kMessageSecretLength);
    // A short read or any zero byte makes the file invalid, so the result is empty.
    if (::read(fd.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()) || hasZeroByte(secret))
        return {};
    return secret;
}

SecretBytes drawSecret() {
    SecretBytes secret(kMessageSecretLength);
    for (auto& byte : secret) {
        do {
            // Each byte is redrawn one at a time until it is nonzero, so the secret never holds a
            // zero byte. If the random source fails, the whole draw is empty.
            if (!platform::fillRandomBytes(&byte, 1)) return {};
        } while (byte == 0);
    }
    return secret;
}

// Written in full beside the target and linked into place, so a program that starts at
// the same moment either finds no file or the whole one, and the first one made stays.
bool publishSecret(const std::filesystem::path& file, const SecretBytes& secret) {
    std::string draft = file.string() + ".XXXXXX";
    Descriptor fd(::mkostemp(draft.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         ::write(fd.get(), secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                         ::fsync(fd.get()) == 0;
    // EEXIST means another process linked its secret first; this counts as success because the
    // caller reads the file back. The draft name is unlinked in every case.
    const bool linked = written && (::link(draft.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(draft.c_str());
    return linked;
}

} // namespace

SecretBytes userMessageSecret() {
    const std::filesystem::path folder = platform::userConfigDir();
    if (folder.empty() || !platform::makePrivateFolder(folder)) {
        logError("Message secret folder: ", "Fail");
        return {};
    }
    const std::filesystem::path file = folder / kSecretFileName;
    bool missing = false;
    SecretBytes secret = readSecret(file, missing);
    if (secret.empty() && missing) {
        const SecretBytes drawn = drawSecret();
        // The file is read again rather than using the drawn bytes, so a process that lost the
        // race returns the winner's secret.
        if (!drawn.empty() && publishSecret(file, drawn)) secret = readSecret(file, missing);
    }
    if (secret.empty()) logError("Message secret: ", "Fail");
    return secret;
}

} // namespace kora::message
